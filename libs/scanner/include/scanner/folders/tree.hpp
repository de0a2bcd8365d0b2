#pragma once

// The folders table: a projection of the library's folder structure rebuilt
// at the end of every scan from where the tracks' files lie.

#include <tl/expected.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/connection.hpp"
#include "db/folders.hpp"

namespace scanner::folders {

struct FolderRow {
  std::string id;  // folder_key_hash(library path id, relative path)
  std::string library_path_id;
  std::string relative_path;  // "" for a root
  std::string name;
  std::optional<std::string> parent_id;
  std::int64_t depth = 0;
  std::string sort_key;
  std::int64_t track_count = 0;  // tracks directly in the folder
  std::int64_t duration_ms = 0;
  std::optional<std::string> representative_album_id;  // first track anywhere below
};

// The display name of a root: the last component of its configured path,
// or the whole text when it has none ("/").
std::string root_name(std::string_view configured_path);

// The tree built one track at a time, so the whole library's locations
// never sit in memory at once: what it keeps is one accumulator per folder.
// Tracks may come in any order: a folder's representative album is that of
// its first track by (relative path, track id), the order of the track list,
// so the list need not be sorted first.
class FolderTreeBuilder {
 public:
  explicit FolderTreeBuilder(const std::map<std::string, std::string>& root_names);
  void add(const db::folders::TrackLocationRow& track);
  // The rows of build_folder_tree; the builder is spent afterwards.
  std::vector<FolderRow> finish();

 private:
  struct Accumulator {
    std::int64_t track_count = 0;
    std::int64_t duration_ms = 0;
    std::optional<std::string> album;
    // Where the album's track lies, to tell whether a later track comes first.
    std::string album_path;
    std::string album_track;
  };
  const std::map<std::string, std::string>& root_names_;
  std::map<std::pair<std::string, std::string>, Accumulator> folders_;  // (library path id, folder path)
};

// Rows for every root of the map and every folder holding a track somewhere
// below, sorted by depth then id so that parents come first. Tracks of a
// library path that is not in the map (not enabled) give no rows: their
// parent chain would name a root row that is never written.
std::vector<FolderRow> build_folder_tree(const std::vector<db::folders::TrackLocationRow>& tracks,
                                         const std::map<std::string, std::string>& root_names);

// Writer job: upserts every row (first_seen_at kept), then with `purge`
// deletes every folder (and its favorites) that is not among the rows;
// without it, only the folders of the library paths in `sweep_paths` (those
// walked whole) that are not among the rows. Answers the number of folder
// rows deleted. With `built_from` (the source version the rows were read
// at) the job records last whether the stored tree is now that version's
// full rebuild. All in one transaction of its own: on the first database
// error the stored folders, favorites and build mark stay as they were.
tl::expected<std::int64_t, db::DbError> write_folder_tree(db::Connection& connection,
                                                          const std::vector<FolderRow>& rows, std::string_view now,
                                                          bool purge, const std::vector<std::string>& sweep_paths = {},
                                                          std::optional<std::int64_t> built_from = std::nullopt);

// The source version of the folder tree and the version its stored rows were
// last fully built at (absent when they are not a full rebuild of any).
struct TreeVersions {
  std::int64_t source = 0;
  std::optional<std::int64_t> built;
  bool current() const { return built && *built == source; }
  static tl::expected<TreeVersions, db::DbError> from_row(const db::Row& row);
};
tl::expected<std::optional<TreeVersions>, db::DbError> tree_versions(db::Connection& connection);

}  // namespace scanner::folders
