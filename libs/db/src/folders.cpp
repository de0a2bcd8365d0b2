/*
 * Runs the SQL that reads the folder tree and the tracks beneath a folder, and turns each result
 * row into a struct. The folder queries return one shared set of columns plus a computed subfolder
 * count, so they all decode into the same row type. Tracks are not looked up by folder id: they
 * are matched by library path and by a range over the file's relative path. Each query runs inside
 * a pool read, and failures come back as a DbError.
 */
#include "db/folders.hpp"

#include <utility>

namespace db::folders {

// FolderRow::from_row reads these columns by name, so a name dropped here must be dropped there
// too. It also reads subfolder_count, which is not in this list, so a query has to add
// kSubfolderCountSql.
const std::string_view kFolderColumns =
    "id, library_path_id, relative_path, name, parent_id, depth, track_count, duration_ms, representative_album_id";
// Counts direct children only. It refers to the outer row as folders.id, so the outer query must
// not alias that table; the recursive half of kChainSql does alias it and spells out its own
// count.
const std::string_view kSubfolderCountSql =
    "(SELECT COUNT(*) FROM folders c WHERE c.parent_id = folders.id) AS subfolder_count";

tl::expected<FolderRow, DbError> FolderRow::from_row(const Row& row) {
  FolderRow r;
  Decoder d(row);
  d("id", r.id)("library_path_id", r.library_path_id)("relative_path", r.relative_path)("name", r.name)(
      "parent_id", r.parent_id)("depth", r.depth)("track_count", r.track_count)("duration_ms", r.duration_ms)(
      "subfolder_count", r.subfolder_count)("representative_album_id", r.representative_album_id);
  // The reads above are not checked one by one; the result of finish is the only place a decoding
  // error can surface.
  return d.finish(std::move(r));
}

tl::expected<FolderTrackRow, DbError> FolderTrackRow::from_row(const Row& row) {
  FolderTrackRow r;
  Decoder d(row);
  d("track_id", r.track_id)("relative_path", r.relative_path);
  return d.finish(std::move(r));
}

tl::expected<TrackLocationRow, DbError> TrackLocationRow::from_row(const Row& row) {
  TrackLocationRow r;
  Decoder d(row);
  d("library_path_id", r.library_path_id)("relative_path", r.relative_path)("duration_ms", r.duration_ms)(
      "album_id", r.album_id)("track_id", r.track_id);
  return d.finish(std::move(r));
}

// An id with no row is a success holding an empty optional; only a database failure fills the
// error side.
tl::expected<std::optional<FolderRow>, DbError> get_folder(const pool::Pool& pool, std::string_view id) {
  const std::string sql = "SELECT " + std::string(kFolderColumns) + ", " + std::string(kSubfolderCountSql) +
                          " FROM folders WHERE id = ?";
  return pool.read([&](Connection& c) { return c.fetch_optional<FolderRow>(sql, id); });
}

namespace {

// The tail is appended directly after the subfolder_count alias, so it must begin with a space.
std::string folder_select(std::string_view tail) {
  return "SELECT " + std::string(kFolderColumns) + ", " + std::string(kSubfolderCountSql) + std::string(tail);
}

// Starts at the given folder and follows parent_id upwards until no folder matches. For A/B/C with
// depths 0, 1 and 2 the rows are found as C, B, A, and ORDER BY depth returns them as A, B, C. The
// column lists of both halves are matched to the chain header by position, so all must change
// together.
constexpr std::string_view kChainSql =
    "WITH RECURSIVE chain(id, library_path_id, relative_path, name, parent_id, depth, track_count, duration_ms, "
    "representative_album_id, subfolder_count) AS ( SELECT id, library_path_id, relative_path, name, parent_id, "
    "depth, track_count, duration_ms, representative_album_id, (SELECT COUNT(*) FROM folders c WHERE c.parent_id = "
    "folders.id) FROM folders WHERE id = ? UNION ALL SELECT f.id, f.library_path_id, f.relative_path, f.name, "
    "f.parent_id, f.depth, f.track_count, f.duration_ms, f.representative_album_id, (SELECT COUNT(*) FROM folders "
    "cc WHERE cc.parent_id = f.id) FROM folders f JOIN chain c ON f.id = c.parent_id ) SELECT id, library_path_id, "
    "relative_path, name, parent_id, depth, track_count, duration_ms, representative_album_id, subfolder_count FROM "
    "chain ORDER BY depth";

// Ends inside an open WHERE, so callers can append either another AND or the ORDER BY. Its one
// placeholder is the library path id, which therefore has to be bound first.
constexpr std::string_view kTrackBaseSql =
    "SELECT t.id AS track_id, m.relative_path AS relative_path FROM media_files m JOIN track_streams s ON "
    "s.media_file_id = m.id AND s.preferred = 1 JOIN tracks t ON t.id = s.track_id WHERE m.missing = 0 AND "
    "m.library_path_id = ?";

}  // namespace

tl::expected<std::vector<FolderRow>, DbError> root_folders(const pool::Pool& pool) {
  const std::string sql = folder_select(" FROM folders WHERE depth = 0 ORDER BY sort_key, id");
  return pool.read([&](Connection& c) { return c.fetch_all<FolderRow>(sql); });
}

tl::expected<std::vector<FolderRow>, DbError> folder_chain(const pool::Pool& pool, std::string_view id) {
  return pool.read([&](Connection& c) { return c.fetch_all<FolderRow>(kChainSql, id); });
}

// Lists one level only. An unknown id gives an empty list, just as a folder without children does.
tl::expected<std::vector<FolderRow>, DbError> child_folders(const pool::Pool& pool, std::string_view id) {
  const std::string sql = folder_select(" FROM folders WHERE parent_id = ? ORDER BY sort_key, id");
  return pool.read([&](Connection& c) { return c.fetch_all<FolderRow>(sql, id); });
}

tl::expected<std::vector<FolderTrackRow>, DbError> folder_tracks(const pool::Pool& pool,
                                                                 std::string_view library_path_id,
                                                                 std::string_view relative_path, bool recursive) {
  // Bounds on the column itself keep the (library_path_id, relative_path)
  // index usable: "0" follows "/", so [P/, P0) is exactly the subtree.
  const std::string lo = std::string(relative_path) + "/";
  // For "Rock" the bounds are "Rock/" and "Rock0": "Rock/a.flac" falls between them, "Rock
  // 2/a.flac" sorts below and "Rock1/a.flac" above.
  const std::string hi = std::string(relative_path) + "0";
  std::string sql(kTrackBaseSql);
  return pool.read([&](Connection& c) {
    // The library root has an empty path, for which the bounds would be "/" and "0" and would miss
    // names such as "song.flac". The root therefore uses no range; without recursion it keeps just
    // the paths that contain no slash.
    if (relative_path.empty()) {
      sql += recursive ? " ORDER BY m.relative_path" : " AND instr(m.relative_path, '/') = 0 ORDER BY m.relative_path";
      return c.fetch_all<FolderTrackRow>(sql, library_path_id);
    }
    if (recursive) {
      sql += " AND m.relative_path >= ? AND m.relative_path < ? ORDER BY m.relative_path";
      return c.fetch_all<FolderTrackRow>(sql, library_path_id, lo, hi);
    }
    // The lower bound is bound again to measure the prefix. With "Rock/", length 5, the rest is
    // read from character 6: "a.flac" has no slash and stays, while "Live/b.flac" has one and is
    // dropped.
    sql +=
        " AND m.relative_path >= ? AND m.relative_path < ? AND instr(substr(m.relative_path, length(?) + 1), '/') = 0 "
        "ORDER BY m.relative_path";
    return c.fetch_all<FolderTrackRow>(sql, library_path_id, lo, hi, lo);
  });
}

}  // namespace db::folders
