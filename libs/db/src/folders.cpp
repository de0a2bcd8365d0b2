#include "db/folders.hpp"

#include <utility>

namespace db::folders {

const std::string_view kFolderColumns =
    "id, library_path_id, relative_path, name, parent_id, depth, track_count, duration_ms, representative_album_id";
const std::string_view kSubfolderCountSql =
    "(SELECT COUNT(*) FROM folders c WHERE c.parent_id = folders.id) AS subfolder_count";

tl::expected<FolderRow, DbError> FolderRow::from_row(const Row& row) {
  FolderRow r;
  Decoder d(row);
  d("id", r.id)("library_path_id", r.library_path_id)("relative_path", r.relative_path)("name", r.name)(
      "parent_id", r.parent_id)("depth", r.depth)("track_count", r.track_count)("duration_ms", r.duration_ms)(
      "subfolder_count", r.subfolder_count)("representative_album_id", r.representative_album_id);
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

tl::expected<std::optional<FolderRow>, DbError> get_folder(const pool::Pool& pool, std::string_view id) {
  const std::string sql = "SELECT " + std::string(kFolderColumns) + ", " + std::string(kSubfolderCountSql) +
                          " FROM folders WHERE id = ?";
  return pool.read([&](Connection& c) { return c.fetch_optional<FolderRow>(sql, id); });
}

}  // namespace db::folders
