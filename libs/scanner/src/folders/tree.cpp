#include "scanner/folders/tree.hpp"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "scanner/folders/id.hpp"
#include "shared_types/path.hpp"

namespace scanner::folders {
namespace {

std::string parent_of(std::string_view folder) {
  const std::size_t slash = folder.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(folder.substr(0, slash));
}

}  // namespace

std::string root_name(std::string_view configured_path) {
  std::string text(configured_path);
  while (text.size() > 1 && (text.back() == '/' || text.back() == '\\')) text.pop_back();
  const std::filesystem::path path(text);
  const std::string last = path.filename().string();
  return last.empty() || last == "." || last == ".." ? std::string(configured_path) : last;
}

FolderTreeBuilder::FolderTreeBuilder(const std::map<std::string, std::string>& root_names) : root_names_(root_names) {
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
      if (end > start) {
        if (!prefix.empty()) prefix += '/';
        prefix.append(text.substr(start, end - start));
        auto& acc = folders_[{track.library_path_id, prefix}];
        if (!acc.album) acc.album = track.album_id;
      }
      start = end + 1;
    }
  }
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
  for (auto& [key, acc] : folders) {
    const auto& [path_id, folder] = key;
    FolderRow row;
    row.id = folder_key_hash(path_id, folder);
    row.library_path_id = path_id;
    row.relative_path = folder;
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
    rows.push_back(std::move(row));
  }
  std::stable_sort(rows.begin(), rows.end(), [](const FolderRow& a, const FolderRow& b) {
    return a.depth != b.depth ? a.depth < b.depth : a.id < b.id;
  });
  return rows;
}

tl::expected<std::int64_t, db::DbError> write_folder_tree(db::Connection& connection,
                                                          const std::vector<FolderRow>& rows, std::string_view now,
                                                          bool purge, const std::vector<std::string>& sweep_paths) {
  for (const auto& row : rows) {
    auto r = connection.execute(
        "INSERT INTO folders (id, library_path_id, relative_path, name, parent_id, depth, sort_key, track_count, "
        "duration_ms, representative_album_id, first_seen_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
        "?) ON CONFLICT(library_path_id, relative_path) DO UPDATE SET name = excluded.name, parent_id = "
        "excluded.parent_id, depth = excluded.depth, sort_key = excluded.sort_key, track_count = "
        "excluded.track_count, duration_ms = excluded.duration_ms, representative_album_id = "
        "excluded.representative_album_id, updated_at = excluded.updated_at",
        row.id, row.library_path_id, row.relative_path, row.name, row.parent_id, row.depth, row.sort_key,
        row.track_count, row.duration_ms, row.representative_album_id, now, now);
    if (!r) return tl::unexpected(std::move(r.error()));
  }
  if (!purge && sweep_paths.empty()) return 0;
  // The rows not written now go. Judged by id rather than by updated_at, so a
  // rescan within the same second as the last one still sweeps.
  for (const char* sql : {"CREATE TEMP TABLE IF NOT EXISTS folder_keep (id TEXT PRIMARY KEY)",
                          "DELETE FROM temp.folder_keep"}) {
    if (auto r = connection.execute(sql); !r) return tl::unexpected(std::move(r.error()));
  }
  for (const auto& row : rows) {
    if (auto r = connection.execute("INSERT OR IGNORE INTO temp.folder_keep (id) VALUES (?)", row.id); !r)
      return tl::unexpected(std::move(r.error()));
  }
  // Without the purge only the paths walked whole are swept: a row of a path
  // not walked (or walked in part) may still stand for files not looked at.
  std::string stale = "SELECT id FROM folders WHERE id NOT IN (SELECT id FROM temp.folder_keep)";
  if (!purge) {
    stale += " AND library_path_id IN (";
    for (std::size_t i = 0; i < sweep_paths.size(); ++i) stale += i == 0 ? "?" : ", ?";
    stale += ")";
  }
  const std::vector<std::string> no_paths;
  const auto& bound = purge ? no_paths : sweep_paths;
  if (auto r = connection.execute("DELETE FROM favorites WHERE kind = 'folder' AND entity_id IN (" + stale + ")", bound);
      !r) {
    return tl::unexpected(std::move(r.error()));
  }
  auto purged = connection.execute("DELETE FROM folders WHERE id IN (" + stale + ")", bound);
  (void)connection.execute("DELETE FROM temp.folder_keep");
  return purged;
}

}  // namespace scanner::folders
