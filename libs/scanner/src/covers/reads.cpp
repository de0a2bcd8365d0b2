#include "scanner/covers/reads.hpp"

#include "db/connection.hpp"

namespace scanner::covers {

tl::expected<PendingVariantRow, db::DbError> PendingVariantRow::from_row(const db::Row& row) {
  PendingVariantRow r;
  db::Decoder d(row);
  d("image_id", r.image_id)("sha256", r.sha256)("format", r.format)("size", r.size)("updated_at", r.updated_at);
  return d.finish(std::move(r));
}

tl::expected<std::vector<std::string>, db::DbError> album_ids_to_scan(const db::pool::Pool& pool, bool full) {
  return pool.read([full](db::Connection& c) {
    if (full) return c.fetch_all<std::string>("SELECT DISTINCT album_id FROM tracks ORDER BY album_id");
    // From the due files outward (CROSS JOIN fixes the order): through
    // idx_media_files_image_due a rescan that changed nothing reads no row,
    // where starting from the tracks read every track of the library.
    return c.fetch_all<std::string>(
        "SELECT DISTINCT t.album_id FROM media_files m CROSS JOIN track_streams ts ON ts.media_file_id = m.id JOIN "
        "tracks t ON t.id = ts.track_id WHERE m.image_scan_at IS NULL OR m.image_scan_at < m.updated_at ORDER BY "
        "t.album_id");
  });
}

tl::expected<std::vector<AlbumMemberRow>, db::DbError> album_members(const db::pool::Pool& pool,
                                                                     std::string_view album_id) {
  return pool.read([album_id](db::Connection& c) {
    return c.fetch_all<AlbumMemberRow>(
        "SELECT m.id AS media_file_id, m.library_path_id, m.relative_path, t.id AS track_id FROM tracks t JOIN "
        "track_streams ts ON ts.track_id = t.id JOIN media_files m ON m.id = ts.media_file_id WHERE t.album_id = ? "
        "ORDER BY m.relative_path",
        album_id);
  });
}

tl::expected<std::optional<std::string>, db::DbError> album_artist_id(const db::pool::Pool& pool,
                                                                      std::string_view album_id) {
  auto row = pool.read([album_id](db::Connection& c) {
    return c.fetch_optional<std::optional<std::string>>("SELECT artist_id FROM albums WHERE id = ?", album_id);
  });
  if (!row) return tl::unexpected(std::move(row.error()));
  if (!*row) return std::optional<std::string>{};
  return std::move(**row);
}

tl::expected<std::vector<PendingVariantRow>, db::DbError> pending_variants(
    const db::pool::Pool& pool, std::int64_t limit, const std::optional<PendingVariantRow>& after) {
  return pool.read([&](db::Connection& c) {
    if (!after) {
      return c.fetch_all<PendingVariantRow>(
          "SELECT v.image_id, i.sha256, i.format, v.size, v.updated_at FROM image_variants v JOIN images i ON i.id = "
          "v.image_id WHERE v.status = 'pending' ORDER BY v.updated_at, v.image_id, v.size LIMIT ?",
          limit);
    }
    return c.fetch_all<PendingVariantRow>(
        "SELECT v.image_id, i.sha256, i.format, v.size, v.updated_at FROM image_variants v JOIN images i ON i.id = "
        "v.image_id WHERE v.status = 'pending' AND (v.updated_at, v.image_id, v.size) > (?, ?, ?) ORDER BY "
        "v.updated_at, v.image_id, v.size LIMIT ?",
        after->updated_at, after->image_id, after->size, limit);
  });
}

}  // namespace scanner::covers
