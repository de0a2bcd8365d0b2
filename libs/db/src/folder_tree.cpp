#include "db/folder_tree.hpp"

#include <algorithm>
#include <utility>

#include "db/cache_size.hpp"
#include "db/placeholders.hpp"
#include "db/transaction.hpp"
#include "shared_types/expected.hpp"

namespace db::folders {

namespace {

// 12 values a folder: 2,400 bound values a statement.
constexpr std::size_t kFoldersPerStatement = 200;
constexpr std::size_t kStaleIdsPerStatement = 400;

// A folder row as stored, for telling which rows a rebuild changes.
struct StoredFolder {
  TreeFolder row;
  static tl::expected<StoredFolder, DbError> from_row(const Row& row) {
    StoredFolder s;
    Decoder d(row);
    d("id", s.row.id)("library_path_id", s.row.library_path_id)("relative_path", s.row.relative_path)(
        "name", s.row.name)("parent_id", s.row.parent_id)("depth", s.row.depth)("sort_key", s.row.sort_key)(
        "track_count", s.row.track_count)("duration_ms", s.row.duration_ms)("representative_album_id",
                                                                            s.row.representative_album_id);
    return d.finish(std::move(s));
  }
};

bool same_folder(const TreeFolder& a, const TreeFolder& b) {
  return a.library_path_id == b.library_path_id && a.relative_path == b.relative_path && a.name == b.name &&
         a.parent_id == b.parent_id && a.depth == b.depth && a.sort_key == b.sort_key &&
         a.track_count == b.track_count && a.duration_ms == b.duration_ms &&
         a.representative_album_id == b.representative_album_id;
}

}  // namespace

tl::expected<TreeVersions, DbError> TreeVersions::from_row(const Row& row) {
  TreeVersions v;
  Decoder d(row);
  d("source_version", v.source)("built_version", v.built);
  return d.finish(std::move(v));
}

tl::expected<std::optional<TreeVersions>, DbError> tree_versions(Connection& connection) {
  return connection.fetch_optional<TreeVersions>(
      "SELECT source_version, built_version FROM folder_tree_state WHERE id = 1");
}

tl::expected<std::int64_t, DbError> write_folder_tree(Connection& connection, const std::vector<TreeFolder>& rows,
                                                      std::string_view now, bool purge,
                                                      const std::vector<std::string>& sweep_paths,
                                                      std::optional<std::int64_t> built_from) {
  // One transaction for the whole tree: each folder's commit wrote its pages
  // of the table and its three indexes to the log again, and a job cut short
  // left a tree half old, half new. Rolled back, the tree and its build mark
  // stay as they were, and the next scan builds again.
  auto tx = Transaction::begin(connection);
  if (!tx) return shared_types::forward_error(tx);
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
  auto read = with_cache_size(connection, 4096, [&] {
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
  if (!read) return shared_types::forward_error(read);
  // In the rows' order, parents before children, as many a statement as
  // the bound values allow comfortably.
  std::vector<std::size_t> written;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (changed[i]) written.push_back(i);
  for (std::size_t start = 0; start < written.size(); start += kFoldersPerStatement) {
    const std::size_t end = std::min(written.size(), start + kFoldersPerStatement);
    Args args;
    args.reserve((end - start) * 12);
    for (std::size_t n = start; n < end; ++n) {
      const TreeFolder& row = rows[written[n]];
      push_values(args, row.id, row.library_path_id, row.relative_path, row.name, nullable(row.parent_id), row.depth,
                  row.sort_key, row.track_count, row.duration_ms, nullable(row.representative_album_id),
                  std::string(now), std::string(now));
    }
    auto r = connection.execute(
        "INSERT INTO folders (id, library_path_id, relative_path, name, parent_id, depth, sort_key, track_count, "
        "duration_ms, representative_album_id, first_seen_at, updated_at) VALUES " +
            values_rows("(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", end - start) +
            " ON CONFLICT(library_path_id, relative_path) DO UPDATE SET name = excluded.name, parent_id = "
            "excluded.parent_id, depth = excluded.depth, sort_key = excluded.sort_key, track_count = "
            "excluded.track_count, duration_ms = excluded.duration_ms, representative_album_id = "
            "excluded.representative_album_id, updated_at = excluded.updated_at",
        args);
    if (!r) return shared_types::forward_error(r);
  }
  // Written last: a tree that keeps folders a full rebuild would drop is not
  // the rebuild's, and a change made after the sources were read has moved
  // their version past `built_from`.
  auto finish = [&](std::int64_t purged) -> tl::expected<std::int64_t, DbError> {
    if (built_from) {
      constexpr std::string_view sql = "UPDATE folder_tree_state SET built_version = ?";
      // A tree that kept stale folders is no version's full rebuild.
      auto r = kept_stale == 0 ? connection.execute(sql, *built_from) : connection.execute(sql, nullptr);
      if (!r) return shared_types::forward_error(r);
    }
    if (auto r = tx->commit(); !r) return shared_types::forward_error(r);
    return purged;
  };
  if (stale.empty()) return finish(0);
  // Judged by id rather than by updated_at, so a rescan within the same
  // second as the last one still sweeps.
  for (const char* sql :
       {"CREATE TEMP TABLE IF NOT EXISTS folder_stale (id TEXT PRIMARY KEY)", "DELETE FROM temp.folder_stale"}) {
    if (auto r = connection.execute(sql); !r) return shared_types::forward_error(r);
  }
  for (std::size_t start = 0; start < stale.size(); start += kStaleIdsPerStatement) {
    const std::size_t end = std::min(stale.size(), start + kStaleIdsPerStatement);
    const std::vector<std::string> chunk(stale.begin() + static_cast<std::ptrdiff_t>(start),
                                         stale.begin() + static_cast<std::ptrdiff_t>(end));
    if (auto r = connection.execute(
            "INSERT OR IGNORE INTO temp.folder_stale (id) VALUES " + values_rows("(?)", chunk.size()), chunk);
        !r)
      return shared_types::forward_error(r);
  }
  if (auto r = connection.execute(
          "DELETE FROM favorites WHERE kind = 'folder' AND entity_id IN (SELECT id FROM temp.folder_stale)");
      !r) {
    return shared_types::forward_error(r);
  }
  auto purged = connection.execute("DELETE FROM folders WHERE id IN (SELECT id FROM temp.folder_stale)");
  (void)connection.execute("DELETE FROM temp.folder_stale");
  if (!purged) return purged;
  return finish(*purged);
}

tl::expected<std::int64_t, DbError> count_folders(Connection& connection) {
  return connection.fetch_one<std::int64_t>("SELECT count(*) FROM folders");
}

tl::expected<void, DbError> for_each_track_location(Connection& connection,
                                                    const std::function<void(TrackLocationRow)>& each) {
  // NOT INDEXED reads the tracks in storage order; through their id index
  // every track cost a page read of its own.
  return connection.for_each<TrackLocationRow>(
      "SELECT m.library_path_id, m.relative_path, m.duration_ms, t.album_id, t.id AS track_id FROM tracks t NOT "
      "INDEXED JOIN media_files m ON m.id = ( SELECT s.media_file_id FROM track_streams s WHERE s.track_id = "
      "t.id ORDER BY s.preferred DESC, s.id LIMIT 1 ) WHERE m.missing = 0",
      each);
}

}  // namespace db::folders
