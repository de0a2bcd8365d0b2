#pragma once

// What the cover tests share: audio files with pictures made at test time
// (sox, metaflac, ffmpeg and the ID3/APE writers of tag_fixtures), and a
// migrated database with a small catalogue written straight through SQL.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/db.hpp"
#include "fixture_gen/temp_dir.hpp"

namespace covers_fixture {

using Bytes = std::vector<std::uint8_t>;

// Runs a program with an argument vector; true on exit status 0.
bool run(const std::string& program, const std::vector<std::string>& args);

// A 0.1 s FLAC with the pictures (ID3v2 picture type, bytes) in its
// Vorbis-comment side, in this order.
void flac(const std::filesystem::path& file, const std::vector<std::pair<int, Bytes>>& pictures = {});
// A 0.1 s MP3 without tags.
void mp3(const std::filesystem::path& file);

struct Member {
  std::string track_id;
  std::string media_file_id;
};

class Library {
 public:
  Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  const std::filesystem::path& dir() const { return temp_.path(); }
  std::filesystem::path db_path() const { return temp_.path() / "corvantique.db"; }
  std::filesystem::path store() const { return temp_.path() / "images"; }
  db::Db& db() { return *db_; }

  std::string add_path(const std::filesystem::path& root, bool enabled = true);
  std::string add_artist(const std::string& name);
  std::string add_album(const std::string& title, const std::optional<std::string>& artist_id = std::nullopt);
  Member add_track(const std::string& album_id, const std::string& path_id, const std::string& relative_path);
  // A second track on an existing file (a CUE-sheet image).
  std::string add_track_on(const std::string& album_id, const std::string& media_file_id);

  // Runs a statement through the writer; throws on failure.
  void exec(const std::string& sql);
  std::int64_t count(const std::string& sql);
  // The first column of every row, NULL as "NULL".
  std::vector<std::string> texts(const std::string& sql);

 private:
  fixture_gen::TempDir temp_;
  std::optional<db::Db> db_;
  std::string artist_;  // the tracks' artist
  int serial_ = 0;
};

}  // namespace covers_fixture
