#pragma once

// A library made at test time (audio written by ffmpeg, DSD and SACD files by
// the fixture generators) with a fresh database beside it, and the helpers
// that add library paths, scan jobs and read the rows back.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "db/db.hpp"
#include "fixture_gen/temp_dir.hpp"
#include "scanner/pipeline/job.hpp"

namespace pipeline_test {

namespace fs = std::filesystem;

// ffmpeg writes a sine of `seconds` with the given metadata pairs.
void write_audio(const fs::path& path, double seconds, const std::vector<std::pair<std::string, std::string>>& tags,
                 const std::vector<std::string>& codec_args = {});
void write_text(const fs::path& path, std::string_view text);
// A tenth of a second of silent 16-bit mono PCM, written directly: for
// libraries of hundreds of files.
void write_silent_wav(const fs::path& path);

class Library {
 public:
  Library();

  const fs::path& root() const { return root_; }
  db::Db& database() { return *db_; }

  // A library path row; answers its id.
  std::string add_path(const std::string& path, bool enabled = true);
  // A queued scan job; answers its id.
  std::string add_job(const std::string& mode, const std::optional<std::string>& path_id,
                      const std::optional<std::string>& target = std::nullopt);

  scanner::pipeline::Result<scanner::pipeline::ScanSummary> run(const std::string& job_id,
                                                                scanner::pipeline::RunOptions options = {});

  // One scalar, or the rows of one text column.
  std::int64_t count(const std::string& sql);
  std::string text(const std::string& sql);
  std::vector<std::string> texts(const std::string& sql);

  std::vector<scanner::pipeline::ScanProgress> progress;

 private:
  fixture_gen::TempDir dir_;
  fs::path root_;
  std::optional<db::Db> db_;
};

}  // namespace pipeline_test
