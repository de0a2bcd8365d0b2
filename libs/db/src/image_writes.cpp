/*
 * Writes image rows, the links that tie images to albums, artists and tracks, the state of their
 * resized variants, and the marks that say a media file's images were scanned. The functions work
 * on a connection handed in by the caller and open no transaction, so the caller decides which
 * writes belong together. Links with source 'upload' are kept apart from the scanned ones: the
 * bulk scan deletes and the link upsert leave them alone, and separate functions move or remove
 * them. Once links are gone, an image row can be deleted if nothing else refers to it, and the
 * delete hands back the hash and format of what was removed.
 */
#include "db/image_writes.hpp"

#include <algorithm>
#include <utility>

#include "db/placeholders.hpp"
#include "shared_types/id.hpp"
#include "shared_types/expected.hpp"

namespace db::images {
namespace {

// Drops the count of changed rows, so for the callers below an UPDATE or DELETE that matches
// nothing is a success.
template <class... A>
tl::expected<void, DbError> run(Connection& c, std::string_view sql, const A&... args) {
  auto changed = c.execute(sql, args...);
  if (!changed) return shared_types::forward_error(changed);
  return {};
}

// Copies the pieces into one owned string, so the views need to live only for the call. Table and
// column names go through here because SQL cannot bind them as parameters; values stay as
// placeholders.
std::string concat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (const auto part : parts) out += part;
  return out;
}

}  // namespace

tl::expected<StoredImage, DbError> StoredImage::from_row(const Row& row) {
  StoredImage k;
  Decoder d(row);
  d("id", k.id)("format", k.format)("bytes", k.bytes);
  return d.finish(std::move(k));
}

tl::expected<ScannedLink, DbError> ScannedLink::from_row(const Row& row) {
  ScannedLink l;
  Decoder d(row);
  d("id", l.id)("owner", l.owner)("image_id", l.image_id)("album_id", l.album_id);
  return d.finish(std::move(l));
}

tl::expected<RemovedImage, DbError> RemovedImage::from_row(const Row& row) {
  RemovedImage r;
  Decoder d(row);
  d("sha256", r.sha256)("format", r.format);
  return d.finish(std::move(r));
}

// The content hash decides identity. A fresh id is generated on each call, but on a conflict the
// existing row keeps its own, so callers must go on with the returned id. A null width or height
// does not erase a known one: a row stored as 600 by 600 stays so when upserted again without a
// size. created_at and dominant_color also survive the update.
tl::expected<std::string, DbError> upsert_image(Connection& c, std::string_view sha256, std::string_view format,
                                                std::optional<std::int64_t> width, std::optional<std::int64_t> height,
                                                std::int64_t bytes, std::string_view now) {
  return c.fetch_one<std::string>(
      "INSERT INTO images (id, sha256, format, width, height, bytes, dominant_color, created_at, updated_at) VALUES "
      "(?, ?, ?, ?, ?, ?, NULL, ?, ?) ON CONFLICT(sha256) DO UPDATE SET format = excluded.format, width = "
      "COALESCE(excluded.width, images.width), height = COALESCE(excluded.height, images.height), bytes = "
      "excluded.bytes, updated_at = excluded.updated_at RETURNING id",
      shared_types::new_id("im"), sha256, format, width, height, bytes, now, now);
}

tl::expected<std::optional<StoredImage>, DbError> image_by_sha256(Connection& c, std::string_view sha256) {
  return c.fetch_optional<StoredImage>("SELECT id, format, bytes FROM images WHERE sha256 = ?", sha256);
}

// One owner has at most one link to an image, and a second call updates that link under its old
// id. The final WHERE gives two guarantees: an uploaded link is never changed by this upsert, and
// a link whose role, priority and source are already equal is not rewritten. A 'tag' link moving
// from priority 0 to 2 is updated; the same call repeated writes nothing. The caller is not told
// which case applied.
tl::expected<void, DbError> link_image(Connection& c, ImageOwnerKind kind, std::string_view owner_id,
                                       std::string_view image_id, std::string_view role, std::string_view source,
                                       std::int64_t priority, std::string_view now) {
  const auto table = link_table(kind);
  const auto owner = owner_column(kind);
  const std::string sql = concat(
      {"INSERT INTO ", table, " (id, ", owner,
       ", image_id, role, source, priority, created_at) VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT(", owner,
       ", image_id) DO UPDATE SET role = excluded.role, priority = excluded.priority, source = "
       "excluded.source WHERE ",
       table, ".source != 'upload' AND (", table, ".role != excluded.role OR ", table,
       ".priority != excluded.priority OR ", table, ".source != excluded.source)"});
  return run(c, sql, shared_types::new_id("il"), owner_id, image_id, role, source, priority, now);
}

// Changes role and priority of an uploaded link, which link_image refuses to touch. If the owner
// has no uploaded link to this image, nothing changes and the call still succeeds.
tl::expected<void, DbError> move_upload_link(Connection& c, ImageOwnerKind kind, std::string_view owner_id,
                                             std::string_view image_id, std::string_view role, std::int64_t priority) {
  const std::string sql = concat({"UPDATE ", link_table(kind), " SET role = ?, priority = ? WHERE ", owner_column(kind),
                                  " = ? AND image_id = ? AND source = 'upload'"});
  return run(c, sql, role, priority, owner_id, image_id);
}

// An existing variant keeps its state whatever it is, so asking again for a size does not send a
// ready or failed one back to pending.
tl::expected<void, DbError> add_pending_variant(Connection& c, std::string_view image_id, std::int64_t size,
                                                std::string_view now) {
  return run(c,
             "INSERT INTO image_variants (image_id, size, status, updated_at) VALUES (?, ?, 'pending', ?) "
             "ON CONFLICT(image_id, size) DO NOTHING",
             image_id, size, now);
}

// Works with or without an earlier pending row. Clearing failure matters when a variant that
// failed before succeeds now; otherwise it would be ready and still carry an error text.
tl::expected<void, DbError> mark_variant_ready(Connection& c, std::string_view image_id, std::int64_t size,
                                               std::int64_t width, std::int64_t height, std::int64_t bytes,
                                               std::string_view now) {
  return run(c,
             "INSERT INTO image_variants (image_id, size, status, width, height, bytes, failure, updated_at) VALUES "
             "(?, ?, 'ready', ?, ?, ?, NULL, ?) ON CONFLICT(image_id, size) DO UPDATE SET status = 'ready', width = "
             "excluded.width, height = excluded.height, bytes = excluded.bytes, failure = NULL, updated_at = "
             "excluded.updated_at",
             image_id, size, width, height, bytes, now);
}

// An existing row keeps its width, height and bytes, so those columns have to be read together
// with the status.
tl::expected<void, DbError> mark_variant_failed(Connection& c, std::string_view image_id, std::int64_t size,
                                                std::string_view failure, std::string_view now) {
  return run(c,
             "INSERT INTO image_variants (image_id, size, status, failure, updated_at) VALUES (?, ?, 'failed', ?, ?) "
             "ON CONFLICT(image_id, size) DO UPDATE SET status = 'failed', failure = excluded.failure, updated_at = "
             "excluded.updated_at",
             image_id, size, failure, now);
}

// Overwrites the stored size unconditionally, whereas upsert_image only fills it in when it has a
// value.
tl::expected<void, DbError> set_image_size(Connection& c, std::string_view image_id, std::int64_t width,
                                           std::int64_t height, std::string_view now) {
  return run(c, "UPDATE images SET width = ?, height = ?, updated_at = ? WHERE id = ?", width, height, now, image_id);
}

tl::expected<void, DbError> set_dominant_color(Connection& c, std::string_view image_id, std::string_view color,
                                               std::string_view now) {
  return run(c, "UPDATE images SET dominant_color = ?, updated_at = ? WHERE id = ?", color, now, image_id);
}

// Removes the non-upload links of an album and of its tracks; artist links are not touched. These
// are two statements, so they take effect as a unit only within a transaction held by the caller.
tl::expected<void, DbError> delete_scanned_links(Connection& c, std::string_view album_id) {
  // The tracks are found through tracks.album_id, so this has to run while the album's tracks
  // still point at it.
  if (auto r = run(c,
                   "DELETE FROM track_images WHERE source != 'upload' AND track_id IN (SELECT id FROM tracks WHERE "
                   "album_id = ?)",
                   album_id);
      !r)
    return r;
  return run(c, "DELETE FROM album_images WHERE source != 'upload' AND album_id = ?", album_id);
}

// Collects the non-upload links of the given albums and of their tracks. Within each batch the
// album links come before the track links, and an empty list of albums gives an empty result.
tl::expected<std::vector<ScannedLink>, DbError> scanned_links(Connection& c,
                                                              const std::vector<std::string>& album_ids) {
  struct Owned {
    ImageOwnerKind kind;
    const char* select;
  };
  // Both queries must yield the same four columns for ScannedLink and must end in "IN ", because
  // the bracketed placeholder list is appended to them. A track link has no album of its own, so
  // its album_id comes from the joined track.
  const Owned owned[] = {
      {ImageOwnerKind::album,
       "SELECT id, album_id AS owner, image_id, album_id FROM album_images WHERE source != 'upload' AND album_id IN "},
      {ImageOwnerKind::track,
       "SELECT l.id, l.track_id AS owner, l.image_id, t.album_id FROM track_images l JOIN tracks t ON t.id = "
       "l.track_id WHERE l.source != 'upload' AND t.album_id IN "},
  };
  // Caps the number of bound values in one statement: 1000 albums are read as 400, 400 and 200.
  constexpr std::size_t kAlbumsPerRead = 400;
  // The track links are found through the albums' tracks, a table page or
  // two per album; most libraries have no scanned track link at all.
  auto track_links = c.fetch_one<std::int64_t>("SELECT EXISTS (SELECT 1 FROM track_images WHERE source != 'upload')");
  if (!track_links) return shared_types::forward_error(track_links);
  std::vector<ScannedLink> out;
  for (std::size_t start = 0; start < album_ids.size(); start += kAlbumsPerRead) {
    const std::vector<std::string> ids(
        album_ids.begin() + static_cast<std::ptrdiff_t>(start),
        album_ids.begin() + static_cast<std::ptrdiff_t>(std::min(album_ids.size(), start + kAlbumsPerRead)));
    for (const auto& o : owned) {
      // The probe above ran once for the whole table; with no scanned track link anywhere, the
      // join is skipped for each batch.
      if (o.kind == ImageOwnerKind::track && *track_links == 0) continue;
      auto links = c.fetch_all<ScannedLink>(std::string(o.select) + "(" + placeholders(ids.size()) + ")", ids);
      if (!links) return shared_types::forward_error(links);
      for (auto& l : *links) {
        // The kind is not a column of the result. It is stamped from the query that produced the
        // row, and delete_scanned_link needs it to choose the right table.
        l.kind = o.kind;
        out.push_back(std::move(l));
      }
    }
  }
  return out;
}

// Takes a kind and id as scanned_links reported them, which are album or track links with a source
// other than 'upload'. The source is not tested again here.
tl::expected<void, DbError> delete_scanned_link(Connection& c, ImageOwnerKind kind, std::string_view link_id) {
  const char* remove = kind == ImageOwnerKind::album ? "DELETE FROM album_images WHERE id = ?"
                                                     : "DELETE FROM track_images WHERE id = ?";
  return run(c, remove, link_id);
}

// Marks the files as scanned in batches of at most 400 ids. An empty list runs no statement, which
// also avoids building an empty IN list. A failing batch ends the call, and the batches before it
// stay applied unless the caller rolls back.
tl::expected<void, DbError> mark_media_images_scanned(Connection& c, std::string_view now,
                                                      const std::vector<std::string>& media_file_ids) {
  constexpr std::size_t batch = 400;
  for (std::size_t start = 0; start < media_file_ids.size(); start += batch) {
    const std::size_t end = std::min(media_file_ids.size(), start + batch);
    const std::vector<std::string> ids(media_file_ids.begin() + static_cast<std::ptrdiff_t>(start),
                                       media_file_ids.begin() + static_cast<std::ptrdiff_t>(end));
    std::string sql = "UPDATE media_files SET image_scan_at = ? WHERE id IN (";
    // One placeholder per id, so three ids give "?, ?, ?". The timestamp is bound ahead of them,
    // matching its place in the SET clause.
    for (std::size_t i = 0; i < ids.size(); ++i) sql += i == 0 ? "?" : ", ?";
    // A file marked since its last change keeps its mark: it is not due
    // either way, and a full rescan would otherwise rewrite every file row.
    sql += ") AND (image_scan_at IS NULL OR image_scan_at < updated_at)";
    if (auto r = run(c, sql, now, ids); !r) return r;
  }
  return {};
}

// Handles one window of rowids, with from included and to excluded, so 0 to 1000 followed by 1000
// to 2000 covers each row once. Files without a track stream stay unmarked and remain due. Returns
// the number of files marked in this window, and 0 does not mean that later windows are empty.
tl::expected<std::int64_t, DbError> mark_due_files_scanned(Connection& c, std::string_view now, std::int64_t from,
                                                           std::int64_t to) {
  // NOT INDEXED keeps the rowid range: through the due index the rows would
  // come in id order, each on a page of its own.
  return c.execute(
      "UPDATE media_files NOT INDEXED SET image_scan_at = ? WHERE rowid >= ? AND rowid < ? AND (image_scan_at IS NULL "
      "OR image_scan_at < updated_at) AND EXISTS (SELECT 1 FROM track_streams s WHERE s.media_file_id = "
      "media_files.id)",
      now, from, to);
}

// Returns the image ids of the removed links, so the caller can offer each to
// delete_image_if_unlinked. Scanned links in the same role stay.
tl::expected<std::vector<std::string>, DbError> delete_upload_links(Connection& c, ImageOwnerKind kind,
                                                                    std::string_view owner_id, std::string_view role) {
  const std::string sql = concat({"DELETE FROM ", link_table(kind), " WHERE ", owner_column(kind),
                                  " = ? AND source = 'upload' AND role = ? RETURNING image_id"});
  return c.fetch_all<std::string>(sql, owner_id, role);
}

// An empty optional means the owner had no uploaded link to this image; a scanned link to it does
// not count.
tl::expected<std::optional<std::string>, DbError> delete_upload_link(Connection& c, ImageOwnerKind kind,
                                                                     std::string_view owner_id,
                                                                     std::string_view image_id) {
  const std::string sql = concat({"DELETE FROM ", link_table(kind), " WHERE ", owner_column(kind),
                                  " = ? AND image_id = ? AND source = 'upload' RETURNING image_id"});
  return c.fetch_optional<std::string>(sql, owner_id, image_id);
}

// The test for remaining links is part of the DELETE, so no link can appear between check and
// removal. An empty optional covers both an unknown id and an image still in use. Links must be
// deleted first, since one left over keeps the row.
tl::expected<std::optional<RemovedImage>, DbError> delete_image_if_unlinked(Connection& c, std::string_view image_id) {
  const std::string sql = concat(
      {"DELETE FROM images WHERE id = ? AND ", kUnreferencedImageSql, " RETURNING sha256, format"});
  return c.fetch_optional<RemovedImage>(sql, image_id);
}

// Clears the rank on all links of the owner, uploaded and scanned alike. Do this before storing a
// new order: with a, b, c at 0, 1, 2 and a new order of c, a, the forgotten b would keep rank 1
// and tie with a.
tl::expected<void, DbError> clear_manual_ranks(Connection& c, ImageOwnerKind kind, std::string_view owner_id) {
  const std::string sql = concat(
      {"UPDATE ", link_table(kind), " SET manual_rank = NULL WHERE ", owner_column(kind), " = ?"});
  return run(c, sql, owner_id);
}

// Lower positions sort first, and any ranked link goes ahead of the unranked ones in
// image_order_sql. A link that does not exist is not created.
tl::expected<void, DbError> set_manual_rank(Connection& c, ImageOwnerKind kind, std::string_view owner_id,
                                            std::string_view image_id, std::int64_t position) {
  const std::string sql = concat(
      {"UPDATE ", link_table(kind), " SET manual_rank = ? WHERE ", owner_column(kind), " = ? AND image_id = ?"});
  return run(c, sql, position, owner_id, image_id);
}

}  // namespace db::images
