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
#include "db/folder_tree.hpp"
#include "db/folders.hpp"

namespace scanner::folders {

using FolderRow = db::folders::TreeFolder;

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

// The folder tree's rows and versions are written and read by db::folders.
using db::folders::tree_versions;
using db::folders::TreeVersions;
using db::folders::write_folder_tree;

}  // namespace scanner::folders
