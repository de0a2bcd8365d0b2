#include "scanner/covers/reads.hpp"

#include <unordered_map>

#include "db/connection.hpp"
#include "db/placeholders.hpp"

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

namespace {

struct AlbumMember {
  std::string album_id;
  AlbumMemberRow row;
  static tl::expected<AlbumMember, db::DbError> from_row(const db::Row& row) {
    auto member = AlbumMemberRow::from_row(row);
    if (!member) return tl::unexpected(std::move(member.error()));
    AlbumMember m{{}, std::move(*member)};
    db::Decoder d(row);
    d("album_id", m.album_id);
    return d.finish(std::move(m));
  }
};

struct AlbumArtist {
  std::string id;
  std::optional<std::string> artist_id;
  static tl::expected<AlbumArtist, db::DbError> from_row(const db::Row& row) {
    AlbumArtist a;
    db::Decoder d(row);
    d("id", a.id)("artist_id", a.artist_id);
    return d.finish(std::move(a));
  }
};

}  // namespace

tl::expected<std::vector<AlbumRows>, db::DbError> albums_rows(db::Connection& c,
                                                              const std::vector<std::string>& album_ids) {
  std::vector<AlbumRows> out;
  if (album_ids.empty()) return out;
  const std::string in = "(" + db::placeholders(album_ids.size()) + ")";
  // Each album's rows come from the album index and are sorted by path
  // within the album, as the one-album read sorts them.
  auto members = c.fetch_all<AlbumMember>(
      "SELECT t.album_id, m.id AS media_file_id, m.library_path_id, m.relative_path, t.id AS track_id FROM tracks t "
      "JOIN track_streams ts ON ts.track_id = t.id JOIN media_files m ON m.id = ts.media_file_id WHERE t.album_id "
      "IN " + in + " ORDER BY t.album_id, m.relative_path",
      album_ids);
  if (!members) return tl::unexpected(std::move(members.error()));
  auto artists = c.fetch_all<AlbumArtist>("SELECT id, artist_id FROM albums WHERE id IN " + in, album_ids);
  if (!artists) return tl::unexpected(std::move(artists.error()));

  std::unordered_map<std::string, std::size_t> at;
  out.reserve(album_ids.size());
  for (const auto& id : album_ids) {
    if (at.emplace(id, out.size()).second) out.push_back({id, {}, std::nullopt});
  }
  for (auto& m : *members) {
    if (auto found = at.find(m.album_id); found != at.end()) out[found->second].members.push_back(std::move(m.row));
  }
  for (auto& a : *artists) {
    if (auto found = at.find(a.id); found != at.end()) out[found->second].artist_id = std::move(a.artist_id);
  }
  return out;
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
