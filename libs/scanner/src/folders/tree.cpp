#include "scanner/folders/tree.hpp"

#include <algorithm>
#include <filesystem>
#include <tuple>
#include <utility>

#include "db/cache_size.hpp"
#include "db/placeholders.hpp"
#include "db/transaction.hpp"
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
        if (!acc.album || std::tie(track.relative_path, track.track_id) < std::tie(acc.album_path, acc.album_track)) {
          acc.album = track.album_id;
          acc.album_path = track.relative_path;
          acc.album_track = track.track_id;
        }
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
  // Each folder leaves the map as its row is made: a million-file library
  // has tens of thousands, and the map and the rows side by side held twice
  // their memory.
  while (!folders.empty()) {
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
  std::stable_sort(rows.begin(), rows.end(), [](const FolderRow& a, const FolderRow& b) {
    return a.depth != b.depth ? a.depth < b.depth : a.id < b.id;
  });
  return rows;
}

namespace {

// 12 values a folder: 2,400 bound values a statement.
constexpr std::size_t kFoldersPerStatement = 200;
constexpr std::size_t kStaleIdsPerStatement = 400;

// A folder row as stored, for telling which rows a rebuild changes.
struct StoredFolder {
  FolderRow row;
  static tl::expected<StoredFolder, db::DbError> from_row(const db::Row& row) {
    StoredFolder s;
    db::Decoder d(row);
    d("id", s.row.id)("library_path_id", s.row.library_path_id)("relative_path", s.row.relative_path)(
        "name", s.row.name)("parent_id", s.row.parent_id)("depth", s.row.depth)("sort_key", s.row.sort_key)(
        "track_count", s.row.track_count)("duration_ms", s.row.duration_ms)(
        "representative_album_id", s.row.representative_album_id);
    return d.finish(std::move(s));
  }
};

bool same_folder(const FolderRow& a, const FolderRow& b) {
  return a.library_path_id == b.library_path_id && a.relative_path == b.relative_path && a.name == b.name &&
         a.parent_id == b.parent_id && a.depth == b.depth && a.sort_key == b.sort_key &&
         a.track_count == b.track_count && a.duration_ms == b.duration_ms &&
         a.representative_album_id == b.representative_album_id;
}

}  // namespace

tl::expected<TreeVersions, db::DbError> TreeVersions::from_row(const db::Row& row) {
  TreeVersions v;
  db::Decoder d(row);
  d("source_version", v.source)("built_version", v.built);
  return d.finish(std::move(v));
}

tl::expected<std::optional<TreeVersions>, db::DbError> tree_versions(db::Connection& connection) {
  return connection.fetch_optional<TreeVersions>(
      "SELECT source_version, built_version FROM folder_tree_state WHERE id = 1");
}

tl::expected<std::int64_t, db::DbError> write_folder_tree(db::Connection& connection,
                                                          const std::vector<FolderRow>& rows, std::string_view now,
                                                          bool purge, const std::vector<std::string>& sweep_paths,
                                                          std::optional<std::int64_t> built_from) {
  // One transaction for the whole tree: each folder's commit wrote its pages
  // of the table and its three indexes to the log again, and a job cut short
  // left a tree half old, half new. Rolled back, the tree and its build mark
  // stay as they were, and the next scan builds again.
  auto tx = db::Transaction::begin(connection);
  if (!tx) return tl::unexpected(std::move(tx.error()));
  // The stored rows are merged with the built ones in id order: a rescan
  // rewrites only the folders whose values changed, and the stale ones are
  // known without writing a list of every folder kept.
  std::vector<std::size_t> by_id(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) by_id[i] = i;
  std::sort(by_id.begin(), by_id.end(), [&](std::size_t a, std::size_t b) { return rows[a].id < rows[b].id; });
  std::vector<bool> changed(rows.size(), true);
  std::vector<std::string> stale;
  // Without the purge only the paths walked whole are swept: a row of a path
  // not walked (or walked in part) may still stand for files not looked at.
  auto swept = [&](const std::string& path_id) {
    return purge || std::find(sweep_paths.begin(), sweep_paths.end(), path_id) != sweep_paths.end();
  };
  std::size_t kept_stale = 0;
  std::size_t next = 0;
  auto read = db::with_cache_size(connection, 4096, [&] {
    return connection.for_each<StoredFolder>(
        "SELECT id, library_path_id, relative_path, name, parent_id, depth, sort_key, track_count, duration_ms, "
        "representative_album_id FROM folders ORDER BY id",
        [&](StoredFolder stored) {
          while (next < by_id.size() && rows[by_id[next]].id < stored.row.id) ++next;
          if (next < by_id.size() && rows[by_id[next]].id == stored.row.id) {
            changed[by_id[next]] = !same_folder(rows[by_id[next]], stored.row);
            ++next;
          } else if (swept(stored.row.library_path_id)) {
            stale.push_back(std::move(stored.row.id));
          } else {
            ++kept_stale;
          }
        });
  });
  if (!read) return tl::unexpected(std::move(read.error()));
  // In the rows' order, parents before children, as many a statement as
  // the bound values allow comfortably.
  std::vector<std::size_t> written;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (changed[i]) written.push_back(i);
  for (std::size_t start = 0; start < written.size(); start += kFoldersPerStatement) {
    const std::size_t end = std::min(written.size(), start + kFoldersPerStatement);
    db::Args args;
    args.reserve((end - start) * 12);
    for (std::size_t n = start; n < end; ++n) {
      const FolderRow& row = rows[written[n]];
      db::push_values(args, row.id, row.library_path_id, row.relative_path, row.name, db::nullable(row.parent_id),
                      row.depth, row.sort_key, row.track_count, row.duration_ms,
                      db::nullable(row.representative_album_id), std::string(now), std::string(now));
    }
    auto r = connection.execute(
        "INSERT INTO folders (id, library_path_id, relative_path, name, parent_id, depth, sort_key, track_count, "
        "duration_ms, representative_album_id, first_seen_at, updated_at) VALUES " +
            db::values_rows("(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", end - start) +
            " ON CONFLICT(library_path_id, relative_path) DO UPDATE SET name = excluded.name, parent_id = "
            "excluded.parent_id, depth = excluded.depth, sort_key = excluded.sort_key, track_count = "
            "excluded.track_count, duration_ms = excluded.duration_ms, representative_album_id = "
            "excluded.representative_album_id, updated_at = excluded.updated_at",
        args);
    if (!r) return tl::unexpected(std::move(r.error()));
  }
  // Written last: a tree that keeps folders a full rebuild would drop is not
  // the rebuild's, and a change made after the sources were read has moved
  // their version past `built_from`.
  auto finish = [&](std::int64_t purged) -> tl::expected<std::int64_t, db::DbError> {
    if (built_from) {
      const std::optional<std::int64_t> built = kept_stale == 0 ? built_from : std::nullopt;
      auto r = connection.execute("UPDATE folder_tree_state SET built_version = ?", built);
      if (!r) return tl::unexpected(std::move(r.error()));
    }
    if (auto r = tx->commit(); !r) return tl::unexpected(std::move(r.error()));
    return purged;
  };
  if (stale.empty()) return finish(0);
  // Judged by id rather than by updated_at, so a rescan within the same
  // second as the last one still sweeps.
  for (const char* sql : {"CREATE TEMP TABLE IF NOT EXISTS folder_stale (id TEXT PRIMARY KEY)",
                          "DELETE FROM temp.folder_stale"}) {
    if (auto r = connection.execute(sql); !r) return tl::unexpected(std::move(r.error()));
  }
  for (std::size_t start = 0; start < stale.size(); start += kStaleIdsPerStatement) {
    const std::size_t end = std::min(stale.size(), start + kStaleIdsPerStatement);
    const std::vector<std::string> chunk(stale.begin() + static_cast<std::ptrdiff_t>(start),
                                         stale.begin() + static_cast<std::ptrdiff_t>(end));
    if (auto r = connection.execute(
            "INSERT OR IGNORE INTO temp.folder_stale (id) VALUES " + db::values_rows("(?)", chunk.size()), chunk);
        !r)
      return tl::unexpected(std::move(r.error()));
  }
  if (auto r = connection.execute(
          "DELETE FROM favorites WHERE kind = 'folder' AND entity_id IN (SELECT id FROM temp.folder_stale)");
      !r) {
    return tl::unexpected(std::move(r.error()));
  }
  auto purged = connection.execute("DELETE FROM folders WHERE id IN (SELECT id FROM temp.folder_stale)");
  (void)connection.execute("DELETE FROM temp.folder_stale");
  if (!purged) return purged;
  return finish(*purged);
}

}  // namespace scanner::folders
