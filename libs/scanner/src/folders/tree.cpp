/*
 * Builds folder rows from track locations. Tracks are added one by one to a map keyed by library
 * path id and relative folder, where the empty folder is the root; finishing then drains that map
 * into rows and sorts them. A row's id and its parent's id come from the same hash of that key, so
 * rows link up without any lookup. Finishing empties the builder, so it comes after the last add.
 */
#include "scanner/folders/tree.hpp"

#include <algorithm>
#include <filesystem>
#include <tuple>
#include <utility>

#include "scanner/folders/id.hpp"
#include "shared_types/path.hpp"
#include "platform/path_text.hpp"

namespace scanner::folders {
namespace {

// A top-level folder such as "a" gives the empty string, which is the root's key.
std::string parent_of(std::string_view folder) {
  const std::size_t slash = folder.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(folder.substr(0, slash));
}

}  // namespace

std::string root_name(std::string_view configured_path) {
  std::string text(configured_path);
  while (text.size() > 1 && (text.back() == '/' || text.back() == '\\')) text.pop_back();
  // Trailing separators had to go first, since "music/" has an empty filename. A path of "/" alone
  // keeps its separator, has no filename and is returned as configured.
  const std::string last = platform::utf8_of(platform::path_from_utf8(text).filename());
  return last.empty() || last == "." || last == ".." ? std::string(configured_path) : last;
}

FolderTreeBuilder::FolderTreeBuilder(const std::map<std::string, std::string>& root_names) : root_names_(root_names) {
  // Indexing creates the entry, so a root without tracks still gets a row.
  for (const auto& [id, name] : root_names_) folders_[{id, ""}];
}

void FolderTreeBuilder::add(const db::folders::TrackLocationRow& track) {
  if (!root_names_.count(track.library_path_id)) return;
  const auto parent = shared_types::path::parent(track.relative_path);
  std::string prefix;
  if (parent) {
    std::size_t start = 0;
    const std::string_view text = *parent;
    while (start <= text.size()) {
      std::size_t end = text.find('/', start);
      if (end == std::string_view::npos) end = text.size();
      // Empty parts are skipped: "a//b" visits "a", then "a/b", and creates both even if "a" holds
      // no track itself.
      if (end > start) {
        if (!prefix.empty()) prefix += '/';
        prefix.append(text.substr(start, end - start));
        auto& acc = folders_[{track.library_path_id, prefix}];
        if (!acc.album || std::tie(track.relative_path, track.track_id) < std::tie(acc.album_path, acc.album_track)) {
          acc.album = track.album_id;
          acc.album_path = track.relative_path;
          acc.album_track = track.track_id;
        }
      }
      start = end + 1;
    }
  }
  // Count and duration go to the track's own folder alone, not to those above it. Without a parent
  // the prefix is empty and this is the root.
  auto& own = folders_[{track.library_path_id, prefix}];
  own.track_count += 1;
  if (track.duration_ms) own.duration_ms += *track.duration_ms;
}

std::vector<FolderRow> build_folder_tree(const std::vector<db::folders::TrackLocationRow>& tracks,
                                         const std::map<std::string, std::string>& root_names) {
  FolderTreeBuilder builder(root_names);
  for (const auto& track : tracks) builder.add(track);
  return builder.finish();
}

std::vector<FolderRow> FolderTreeBuilder::finish() {
  auto& folders = folders_;
  const auto& root_names = root_names_;
  std::vector<FolderRow> rows;
  rows.reserve(folders.size());
  // Each folder leaves the map as its row is made: a million-file library
  // has tens of thousands, and the map and the rows side by side held twice
  // their memory.
  while (!folders.empty()) {
    // Extracting the node makes its key mutable, so the strings can be moved out below, once the
    // hashes and names have been made from them.
    auto node = folders.extract(folders.begin());
    auto& [path_id, folder] = node.key();
    auto& acc = node.mapped();
    FolderRow row;
    row.id = folder_key_hash(path_id, folder);
    if (folder.empty()) {
      auto name = root_names.find(path_id);
      row.name = name != root_names.end() ? name->second : path_id;
    } else {
      row.name = std::string(shared_types::path::file_name(folder));
      row.parent_id = folder_key_hash(path_id, parent_of(folder));
      row.depth = static_cast<std::int64_t>(std::count(folder.begin(), folder.end(), '/')) + 1;
    }
    row.sort_key = shared_types::path::sort_key(row.name);
    row.track_count = acc.track_count;
    row.duration_ms = acc.duration_ms;
    row.representative_album_id = std::move(acc.album);
    row.library_path_id = std::move(path_id);
    row.relative_path = std::move(folder);
    rows.push_back(std::move(row));
  }
  // Lower depths come first, then ids, so the order does not depend on names.
  std::stable_sort(rows.begin(), rows.end(), [](const FolderRow& a, const FolderRow& b) {
    return a.depth != b.depth ? a.depth < b.depth : a.id < b.id;
  });
  return rows;
}

}  // namespace scanner::folders
