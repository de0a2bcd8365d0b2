#include "scanner/covers/records.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "db/placeholders.hpp"
#include "db/transaction.hpp"
#include "scanner/covers/store.hpp"
#include "shared_types/id.hpp"
#include "shared_types/time.hpp"

namespace scanner::covers {

namespace {

constexpr std::string_view kUnlinked =
    "id NOT IN (SELECT image_id FROM album_images) AND id NOT IN (SELECT image_id FROM artist_images) AND id NOT IN "
    "(SELECT image_id FROM track_images)";

template <class... A>
DbResult<void> run(db::Connection& c, std::string_view sql, const A&... args) {
  auto changed = c.execute(sql, args...);
  if (!changed) return tl::unexpected(std::move(changed.error()));
  return {};
}

// Runs the job's statements in one IMMEDIATE transaction.
template <class F>
auto atomically(db::Connection& c, F&& body) -> decltype(body()) {
  auto transaction = db::Transaction::begin(c);
  if (!transaction) return tl::unexpected(std::move(transaction.error()));
  auto result = body();
  if (!result) return result;
  if (auto committed = transaction->commit(); !committed) return tl::unexpected(std::move(committed.error()));
  return result;
}

std::string concat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (const auto part : parts) out += part;
  return out;
}

}  // namespace

DbResult<RemovedImage> RemovedImage::from_row(const db::Row& row) {
  RemovedImage r;
  db::Decoder d(row);
  d("sha256", r.sha256)("format", r.format);
  return d.finish(std::move(r));
}

DbResult<std::string> upsert_image(db::Connection& c, std::string_view sha256, std::string_view format,
                                   std::optional<std::int64_t> width, std::optional<std::int64_t> height,
                                   std::int64_t bytes, std::string_view now) {
  return c.fetch_one<std::string>(
      "INSERT INTO images (id, sha256, format, width, height, bytes, dominant_color, created_at, updated_at) VALUES "
      "(?, ?, ?, ?, ?, ?, NULL, ?, ?) ON CONFLICT(sha256) DO UPDATE SET format = excluded.format, width = "
      "COALESCE(excluded.width, images.width), height = COALESCE(excluded.height, images.height), bytes = "
      "excluded.bytes, updated_at = excluded.updated_at RETURNING id",
      shared_types::new_id("im"), sha256, format, width, height, bytes, now, now);
}

// A link found again as it is stays untouched: rewriting the same values
// would still write its pages.
DbResult<void> link(db::Connection& c, OwnerKind kind, std::string_view owner_id, std::string_view image_id,
                    ImageRole role, ImageSource source, std::int64_t priority, std::string_view now) {
  const auto table = link_table(kind);
  const auto owner = owner_column(kind);
  const std::string sql =
      concat({"INSERT INTO ", table, " (id, ", owner,
              ", image_id, role, source, priority, created_at) VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT(", owner,
              ", image_id) DO UPDATE SET role = excluded.role, priority = excluded.priority, source = "
              "excluded.source WHERE ",
              table, ".source != 'upload' AND (", table, ".role != excluded.role OR ", table,
              ".priority != excluded.priority OR ", table, ".source != excluded.source)"});
  return run(c, sql, shared_types::new_id("il"), owner_id, image_id, role_name(role), source_name(source), priority,
             now);
}

DbResult<void> move_upload_link(db::Connection& c, OwnerKind kind, std::string_view owner_id,
                                std::string_view image_id, ImageRole role) {
  const std::string sql = concat({"UPDATE ", link_table(kind), " SET role = ?, priority = ? WHERE ", owner_column(kind),
                                  " = ? AND image_id = ? AND source = 'upload'"});
  return run(c, sql, role_name(role), upload_priority(role), owner_id, image_id);
}

DbResult<void> add_pending_variants(db::Connection& c, std::string_view image_id, std::string_view now) {
  for (const std::uint32_t size : kVariantSizes) {
    if (auto r = run(c,
                     "INSERT INTO image_variants (image_id, size, status, updated_at) VALUES (?, ?, 'pending', ?) "
                     "ON CONFLICT(image_id, size) DO NOTHING",
                     image_id, size, now);
        !r)
      return r;
  }
  return {};
}

DbResult<void> mark_variant_ready(db::Connection& c, std::string_view image_id, const VariantRecord& variant,
                                  std::string_view now) {
  return run(c,
             "INSERT INTO image_variants (image_id, size, status, width, height, bytes, failure, updated_at) VALUES "
             "(?, ?, 'ready', ?, ?, ?, NULL, ?) ON CONFLICT(image_id, size) DO UPDATE SET status = 'ready', width = "
             "excluded.width, height = excluded.height, bytes = excluded.bytes, failure = NULL, updated_at = "
             "excluded.updated_at",
             image_id, variant.size, variant.width, variant.height, variant.bytes, now);
}

DbResult<void> mark_variant_failed(db::Connection& c, std::string_view image_id, std::int64_t size,
                                   std::string_view failure, std::string_view now) {
  return run(c,
             "INSERT INTO image_variants (image_id, size, status, failure, updated_at) VALUES (?, ?, 'failed', ?, ?) "
             "ON CONFLICT(image_id, size) DO UPDATE SET status = 'failed', failure = excluded.failure, updated_at = "
             "excluded.updated_at",
             image_id, size, failure, now);
}

DbResult<void> set_image_size(db::Connection& c, std::string_view image_id, std::int64_t width,
                              std::int64_t height, std::string_view now) {
  return run(c, "UPDATE images SET width = ?, height = ?, updated_at = ? WHERE id = ?", width, height, now,
             image_id);
}

DbResult<void> set_dominant_color(db::Connection& c, std::string_view image_id, std::string_view color,
                                  std::string_view now) {
  return run(c, "UPDATE images SET dominant_color = ?, updated_at = ? WHERE id = ?", color, now, image_id);
}

DbResult<void> delete_scanned_links(db::Connection& c, std::string_view album_id) {
  if (auto r = run(c,
                   "DELETE FROM track_images WHERE source != 'upload' AND track_id IN (SELECT id FROM tracks WHERE "
                   "album_id = ?)",
                   album_id);
      !r)
    return r;
  return run(c, "DELETE FROM album_images WHERE source != 'upload' AND album_id = ?", album_id);
}

DbResult<void> mark_media_images_scanned(db::Connection& c, std::string_view now,
                                         const std::vector<std::string>& media_file_ids) {
  constexpr std::size_t batch = 400;
  for (std::size_t start = 0; start < media_file_ids.size(); start += batch) {
    const std::size_t end = std::min(media_file_ids.size(), start + batch);
    const std::vector<std::string> ids(media_file_ids.begin() + static_cast<std::ptrdiff_t>(start),
                                       media_file_ids.begin() + static_cast<std::ptrdiff_t>(end));
    std::string sql = "UPDATE media_files SET image_scan_at = ? WHERE id IN (";
    for (std::size_t i = 0; i < ids.size(); ++i) sql += i == 0 ? "?" : ", ?";
    // A file marked since its last change keeps its mark: it is not due
    // either way, and a full rescan would otherwise rewrite every file row.
    sql += ") AND (image_scan_at IS NULL OR image_scan_at < updated_at)";
    if (auto r = run(c, sql, now, ids); !r) return r;
  }
  return {};
}

DbResult<std::int64_t> mark_due_files_scanned(db::Connection& c, std::string_view now, std::int64_t from,
                                              std::int64_t to) {
  // NOT INDEXED keeps the rowid range: through the due index the rows would
  // come in id order, each on a page of its own.
  return c.execute(
      "UPDATE media_files NOT INDEXED SET image_scan_at = ? WHERE rowid >= ? AND rowid < ? AND (image_scan_at IS NULL "
      "OR image_scan_at < updated_at) AND EXISTS (SELECT 1 FROM track_streams s WHERE s.media_file_id = "
      "media_files.id)",
      now, from, to);
}

DbResult<std::vector<std::string>> delete_upload_links(db::Connection& c, OwnerKind kind, std::string_view owner_id,
                                                       ImageRole role) {
  const std::string sql = concat({"DELETE FROM ", link_table(kind), " WHERE ", owner_column(kind),
                                  " = ? AND source = 'upload' AND role = ? RETURNING image_id"});
  return c.fetch_all<std::string>(sql, owner_id, role_name(role));
}

DbResult<std::optional<std::string>> delete_upload_link(db::Connection& c, OwnerKind kind,
                                                        std::string_view owner_id, std::string_view image_id) {
  const std::string sql = concat({"DELETE FROM ", link_table(kind), " WHERE ", owner_column(kind),
                                  " = ? AND image_id = ? AND source = 'upload' RETURNING image_id"});
  return c.fetch_optional<std::string>(sql, owner_id, image_id);
}

DbResult<std::optional<RemovedImage>> delete_image_if_unlinked(db::Connection& c, std::string_view image_id) {
  const std::string sql = concat({"DELETE FROM images WHERE id = ? AND ", kUnlinked, " RETURNING sha256, format"});
  return c.fetch_optional<RemovedImage>(sql, image_id);
}

DbResult<void> clear_manual_ranks(db::Connection& c, OwnerKind kind, std::string_view owner_id) {
  const std::string sql =
      concat({"UPDATE ", link_table(kind), " SET manual_rank = NULL WHERE ", owner_column(kind), " = ?"});
  return run(c, sql, owner_id);
}

DbResult<void> set_manual_rank(db::Connection& c, OwnerKind kind, std::string_view owner_id,
                               std::string_view image_id, std::int64_t position) {
  const std::string sql = concat(
      {"UPDATE ", link_table(kind), " SET manual_rank = ? WHERE ", owner_column(kind), " = ? AND image_id = ?"});
  return run(c, sql, position, owner_id, image_id);
}

namespace {

// The pictures of deleted links, each deleted where nothing links it now.
DbResult<std::vector<RemovedImage>> delete_where_unlinked(db::Connection& c, const std::vector<std::string>& ids) {
  std::vector<RemovedImage> removed;
  for (const auto& id : ids) {
    auto gone = delete_image_if_unlinked(c, id);
    if (!gone) return tl::unexpected(std::move(gone.error()));
    if (*gone) removed.push_back(std::move(**gone));
  }
  return removed;
}

}  // namespace

DbResult<StoredUpload> store_upload(db::Connection& c, const UploadRecord& record) {
  return atomically(c, [&]() -> DbResult<StoredUpload> {
    auto old_links = delete_upload_links(c, record.kind, record.owner_id, record.role);
    if (!old_links) return tl::unexpected(std::move(old_links.error()));
    auto image_id =
        upsert_image(c, record.sha256, record.format, record.width, record.height, record.bytes, record.now);
    if (!image_id) return tl::unexpected(std::move(image_id.error()));
    if (auto r = move_upload_link(c, record.kind, record.owner_id, *image_id, record.role); !r)
      return tl::unexpected(std::move(r.error()));
    if (auto r = link(c, record.kind, record.owner_id, *image_id, record.role, ImageSource::upload,
                      upload_priority(record.role), record.now);
        !r)
      return tl::unexpected(std::move(r.error()));
    for (const auto& variant : record.variants) {
      if (auto r = mark_variant_ready(c, *image_id, variant, record.now); !r)
        return tl::unexpected(std::move(r.error()));
    }
    if (record.dominant_color) {
      if (auto r = set_dominant_color(c, *image_id, *record.dominant_color, record.now); !r)
        return tl::unexpected(std::move(r.error()));
    }
    auto removed = delete_where_unlinked(c, *old_links);
    if (!removed) return tl::unexpected(std::move(removed.error()));
    return StoredUpload{std::move(*image_id), std::move(*removed)};
  });
}

DbResult<std::vector<RemovedImage>> remove_role_uploads(db::Connection& c, OwnerKind kind, std::string_view owner_id,
                                                        ImageRole role) {
  return atomically(c, [&]() -> DbResult<std::vector<RemovedImage>> {
    auto ids = delete_upload_links(c, kind, owner_id, role);
    if (!ids) return tl::unexpected(std::move(ids.error()));
    return delete_where_unlinked(c, *ids);
  });
}

DbResult<std::optional<RemovedImage>> remove_upload(db::Connection& c, OwnerKind kind, std::string_view owner_id,
                                                    std::string_view image_id) {
  return atomically(c, [&]() -> DbResult<std::optional<RemovedImage>> {
    auto deleted = delete_upload_link(c, kind, owner_id, image_id);
    if (!deleted) return tl::unexpected(std::move(deleted.error()));
    if (!*deleted) return std::optional<RemovedImage>{};
    return delete_image_if_unlinked(c, image_id);
  });
}

DbResult<void> set_order(db::Connection& c, OwnerKind kind, std::string_view owner_id,
                         const std::vector<std::string>& image_ids) {
  return atomically(c, [&]() -> DbResult<void> {
    if (auto r = clear_manual_ranks(c, kind, owner_id); !r) return r;
    for (std::size_t n = 0; n < image_ids.size(); ++n) {
      if (auto r = set_manual_rank(c, kind, owner_id, image_ids[n], static_cast<std::int64_t>(n)); !r) return r;
    }
    return {};
  });
}

DbResult<void> reset_order(db::Connection& c, OwnerKind kind, std::string_view owner_id) {
  return clear_manual_ranks(c, kind, owner_id);
}

namespace {

// A scanned (not uploaded) link of an album or of one of its tracks.
struct ScannedLink {
  OwnerKind kind = OwnerKind::album;
  std::string id;
  std::string owner;
  std::string image_id;
  std::string album_id;
  static DbResult<ScannedLink> from_row(const db::Row& row) {
    ScannedLink l;
    db::Decoder d(row);
    d("id", l.id)("owner", l.owner)("image_id", l.image_id)("album_id", l.album_id);
    return d.finish(std::move(l));
  }
};

// The scanned links of the albums and of their tracks, read 400 albums a
// statement, keyed by album.
DbResult<std::multimap<std::string, ScannedLink>> scanned_links(db::Connection& c,
                                                                std::span<const AlbumCoverWrite> writes) {
  struct Owned {
    OwnerKind kind;
    const char* select;
  };
  const Owned owned[] = {
      {OwnerKind::album,
       "SELECT id, album_id AS owner, image_id, album_id FROM album_images WHERE source != 'upload' AND album_id IN "},
      {OwnerKind::track,
       "SELECT l.id, l.track_id AS owner, l.image_id, t.album_id FROM track_images l JOIN tracks t ON t.id = "
       "l.track_id WHERE l.source != 'upload' AND t.album_id IN "},
  };
  constexpr std::size_t kAlbumsPerRead = 400;
  // The track links are found through the albums' tracks, a table page or
  // two per album; most libraries have no scanned track link at all.
  auto track_links = c.fetch_one<std::int64_t>("SELECT EXISTS (SELECT 1 FROM track_images WHERE source != 'upload')");
  if (!track_links) return tl::unexpected(std::move(track_links.error()));
  std::multimap<std::string, ScannedLink> out;
  for (std::size_t start = 0; start < writes.size(); start += kAlbumsPerRead) {
    std::vector<std::string> ids;
    for (std::size_t i = start; i < std::min(writes.size(), start + kAlbumsPerRead); ++i) ids.push_back(writes[i].album_id);
    for (const auto& o : owned) {
      if (o.kind == OwnerKind::track && *track_links == 0) continue;
      auto links = c.fetch_all<ScannedLink>(std::string(o.select) + "(" + db::placeholders(ids.size()) + ")", ids);
      if (!links) return tl::unexpected(std::move(links.error()));
      for (auto& l : *links) {
        l.kind = o.kind;
        std::string album = l.album_id;
        out.emplace(std::move(album), std::move(l));
      }
    }
  }
  return out;
}

// Deletes the album's and its tracks' scanned links (as they were before the
// album's write: the links it made are all kept) to pictures that this write
// did not link again (`kept`: kind, owner and picture of each link made).
DbResult<void> delete_links_not_found(db::Connection& c, const std::multimap<std::string, ScannedLink>& before,
                                      std::string_view album_id,
                                      const std::set<std::tuple<OwnerKind, std::string, std::string>>& kept) {
  const auto [first, last] = before.equal_range(std::string(album_id));
  // Album links first, then track links, as they were deleted album by album.
  for (const OwnerKind kind : {OwnerKind::album, OwnerKind::track}) {
    for (auto it = first; it != last; ++it) {
      const ScannedLink& l = it->second;
      if (l.kind != kind || kept.contains({l.kind, l.owner, l.image_id})) continue;
      const char* remove =
          kind == OwnerKind::album ? "DELETE FROM album_images WHERE id = ?" : "DELETE FROM track_images WHERE id = ?";
      if (auto r = run(c, remove, l.id); !r) return r;
    }
  }
  return {};
}

}  // namespace

namespace {

// The album's picture row: a picture stored before with the same format and
// length is taken as it is (the album write has no size to give), so a
// rescan does not rewrite its row.
DbResult<std::string> scanned_image(db::Connection& c, const CollectedCover& cover, std::string_view now) {
  struct Known {
    std::string id;
    std::string format;
    std::int64_t bytes = 0;
    static DbResult<Known> from_row(const db::Row& row) {
      Known k;
      db::Decoder d(row);
      d("id", k.id)("format", k.format)("bytes", k.bytes);
      return d.finish(std::move(k));
    }
  };
  auto known = c.fetch_optional<Known>("SELECT id, format, bytes FROM images WHERE sha256 = ?", cover.sha256);
  if (!known) return tl::unexpected(std::move(known.error()));
  if (*known && (*known)->format == cover.format && (*known)->bytes == static_cast<std::int64_t>(cover.bytes)) {
    return std::move((*known)->id);
  }
  return upsert_image(c, cover.sha256, cover.format, std::nullopt, std::nullopt, static_cast<std::int64_t>(cover.bytes),
                      now);
}

// Links of pictures found again are updated in place, so they keep their id,
// created_at and the user's pinned order; only the ones not found go.
DbResult<void> write_one_album(db::Connection& c, const AlbumCoverWrite& write,
                               const std::multimap<std::string, ScannedLink>& before) {
  std::set<std::tuple<OwnerKind, std::string, std::string>> kept;
  for (const auto& cover : write.covers) {
    auto image_id = scanned_image(c, cover, write.now);
    if (!image_id) return tl::unexpected(std::move(image_id.error()));
    if (auto r = add_pending_variants(c, *image_id, write.now); !r) return r;
    // Without its owner (a track picture without a track, an artist picture
    // without an artist) the picture stays unlinked until the next purge.
    if (const auto owner = link_owner(cover, write.album_id, write.artist_id)) {
      if (auto r = link(c, owner->kind, owner->id, *image_id, cover.role, cover.source, cover.priority, write.now);
          !r)
        return r;
      kept.emplace(owner->kind, owner->id, *image_id);
    }
  }
  if (auto r = delete_links_not_found(c, before, write.album_id, kept); !r) return r;
  return mark_media_images_scanned(c, write.now, write.media_file_ids);
}

}  // namespace

DbResult<void> write_album_covers(db::Connection& c, const AlbumCoverWrite& write) {
  return write_album_covers(c, std::span<const AlbumCoverWrite>(&write, 1));
}

DbResult<void> write_album_covers(db::Connection& c, std::span<const AlbumCoverWrite> writes) {
  return atomically(c, [&]() -> DbResult<void> {
    // Read before any write of the group: a write touches only its own
    // album's and tracks' scanned links, and keeps every link it makes.
    auto before = scanned_links(c, writes);
    if (!before) return tl::unexpected(std::move(before.error()));
    for (const auto& write : writes) {
      if (auto r = write_one_album(c, write, *before); !r) return r;
    }
    return {};
  });
}

namespace {

DbResult<void> built_variants(db::Connection& c, std::string_view image_id, const std::vector<VariantRecord>& variants,
                              std::int64_t width, std::int64_t height,
                              const std::optional<std::string>& dominant_color, std::string_view now) {
  for (const auto& variant : variants) {
    if (auto r = mark_variant_ready(c, image_id, variant, now); !r) return r;
  }
  if (auto r = set_image_size(c, image_id, width, height, now); !r) return r;
  if (dominant_color) return set_dominant_color(c, image_id, *dominant_color, now);
  return {};
}

DbResult<void> failed_variants(db::Connection& c, std::string_view image_id, const std::vector<std::int64_t>& sizes,
                               std::string_view failure, std::string_view now) {
  for (const std::int64_t size : sizes) {
    if (auto r = mark_variant_failed(c, image_id, size, failure, now); !r) return r;
  }
  return {};
}

}  // namespace

DbResult<void> record_built_variants(db::Connection& c, std::string_view image_id,
                                     const std::vector<VariantRecord>& variants, std::int64_t width,
                                     std::int64_t height, const std::optional<std::string>& dominant_color) {
  const std::string now = shared_types::now_utc();
  return atomically(c, [&] { return built_variants(c, image_id, variants, width, height, dominant_color, now); });
}

DbResult<void> record_failed_variants(db::Connection& c, std::string_view image_id,
                                      const std::vector<std::int64_t>& sizes, std::string_view failure) {
  const std::string now = shared_types::now_utc();
  return atomically(c, [&] { return failed_variants(c, image_id, sizes, failure, now); });
}

DbResult<void> record_variant_results(db::Connection& c, std::span<const VariantResults> results) {
  const std::string now = shared_types::now_utc();
  return atomically(c, [&]() -> DbResult<void> {
    for (const auto& r : results) {
      auto done = r.decoded ? built_variants(c, r.image_id, r.ready, r.width, r.height, r.colour, now)
                            : failed_variants(c, r.image_id, r.failed_sizes, r.failure, now);
      if (!done) return done;
    }
    return {};
  });
}

}  // namespace scanner::covers
