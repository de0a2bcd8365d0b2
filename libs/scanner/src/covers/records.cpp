/*
 * Records what scans and uploads learn about pictures: image rows, links to their owners, variants
 * and manual order. Jobs of several statements run through atomically, so a failing step returns
 * before the commit. Jobs that delete or replace uploads drop links first and then test whether
 * the pictures are still linked, handing back those whose rows went. Album writes work the other
 * way round: they make the new links, remember them, and delete the earlier ones that were not
 * made again.
 */
#include "scanner/covers/records.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "db/transaction.hpp"
#include "scanner/covers/store.hpp"
#include "shared_types/id.hpp"
#include "shared_types/time.hpp"
#include "shared_types/expected.hpp"

namespace scanner::covers {

namespace {

// Runs the job's statements in one IMMEDIATE transaction.
template <class F>
auto atomically(db::Connection& c, F&& body) -> decltype(body()) {
  // Commit is reached when the body succeeded; after an error the function leaves with the
  // transaction uncommitted. A body must not start another job that goes through here, as SQLite
  // refuses a BEGIN inside an open transaction.
  auto transaction = db::Transaction::begin(c);
  if (!transaction) return shared_types::forward_error(transaction);
  auto result = body();
  if (!result) return result;
  if (auto committed = transaction->commit(); !committed) return shared_types::forward_error(committed);
  return result;
}

}  // namespace

// Role and source are handed over as text, so the strings of role_name and source_name are part of
// the stored data and cannot be renamed freely.
DbResult<void> link(db::Connection& c, OwnerKind kind, std::string_view owner_id, std::string_view image_id,
                    ImageRole role, ImageSource source, std::int64_t priority, std::string_view now) {
  return db::images::link_image(c, kind, owner_id, image_id, role_name(role), source_name(source), priority, now);
}

// The priority follows from the role, so a moved upload gets the same one that store_upload gives
// a new link.
DbResult<void> move_upload_link(db::Connection& c, OwnerKind kind, std::string_view owner_id, std::string_view image_id,
                                ImageRole role) {
  return db::images::move_upload_link(c, kind, owner_id, image_id, role_name(role), upload_priority(role));
}

// Stops at the first failure with earlier sizes already written. A caller that needs all or none
// must run it inside a transaction, as write_one_album does.
DbResult<void> add_pending_variants(db::Connection& c, std::string_view image_id, std::string_view now) {
  for (const std::uint32_t size : kVariantSizes) {
    if (auto r = db::images::add_pending_variant(c, image_id, size, now); !r) return r;
  }
  return {};
}

DbResult<void> mark_variant_ready(db::Connection& c, std::string_view image_id, const VariantRecord& variant,
                                  std::string_view now) {
  return db::images::mark_variant_ready(c, image_id, variant.size, variant.width, variant.height, variant.bytes, now);
}

// Yields the ids of the pictures, not of the links, so that the caller can test them with
// delete_where_unlinked.
DbResult<std::vector<std::string>> delete_upload_links(db::Connection& c, OwnerKind kind, std::string_view owner_id,
                                                       ImageRole role) {
  return db::images::delete_upload_links(c, kind, owner_id, role_name(role));
}

namespace {

// The pictures of deleted links, each deleted where nothing links it now.
DbResult<std::vector<RemovedImage>> delete_where_unlinked(db::Connection& c, const std::vector<std::string>& ids) {
  std::vector<RemovedImage> removed;
  for (const auto& id : ids) {
    auto gone = delete_image_if_unlinked(c, id);
    if (!gone) return shared_types::forward_error(gone);
    // A picture that another link still uses comes back as an empty optional and is left out of
    // the list.
    if (*gone) removed.push_back(std::move(**gone));
  }
  return removed;
}

}  // namespace

// Replaces the uploads of one owner and role with one picture. The old links go first, the new one
// is made next, and the old pictures are tested last. Uploading the same picture again therefore
// keeps its row: its id is among the old ones, but by then the new link holds it.
DbResult<StoredUpload> store_upload(db::Connection& c, const UploadRecord& record) {
  return atomically(c, [&]() -> DbResult<StoredUpload> {
    auto old_links = delete_upload_links(c, record.kind, record.owner_id, record.role);
    if (!old_links) return shared_types::forward_error(old_links);
    auto image_id = upsert_image(c, record.sha256, record.format, record.width, record.height, record.bytes,
                                 record.now);
    if (!image_id) return shared_types::forward_error(image_id);
    if (auto r = move_upload_link(c, record.kind, record.owner_id, *image_id, record.role); !r)
      return shared_types::forward_error(r);
    if (auto r = link(c, record.kind, record.owner_id, *image_id, record.role, ImageSource::upload,
                      upload_priority(record.role), record.now);
        !r)
      return shared_types::forward_error(r);
    // An upload brings its variants already built, so they become ready here without the pending
    // stage of scanned pictures.
    for (const auto& variant : record.variants) {
      if (auto r = mark_variant_ready(c, *image_id, variant, record.now); !r) return shared_types::forward_error(r);
    }
    // Without a colour in the record this job leaves the stored one alone.
    if (record.dominant_color) {
      if (auto r = set_dominant_color(c, *image_id, *record.dominant_color, record.now); !r)
        return shared_types::forward_error(r);
    }
    auto removed = delete_where_unlinked(c, *old_links);
    if (!removed) return shared_types::forward_error(removed);
    return StoredUpload{std::move(*image_id), std::move(*removed)};
  });
}

// An empty list has two meanings: the role had no uploads, or each of their pictures is still
// linked elsewhere.
DbResult<std::vector<RemovedImage>> remove_role_uploads(db::Connection& c, OwnerKind kind, std::string_view owner_id,
                                                        ImageRole role) {
  return atomically(c, [&]() -> DbResult<std::vector<RemovedImage>> {
    auto ids = delete_upload_links(c, kind, owner_id, role);
    if (!ids) return shared_types::forward_error(ids);
    return delete_where_unlinked(c, *ids);
  });
}

DbResult<std::optional<RemovedImage>> remove_upload(db::Connection& c, OwnerKind kind, std::string_view owner_id,
                                                    std::string_view image_id) {
  return atomically(c, [&]() -> DbResult<std::optional<RemovedImage>> {
    auto deleted = delete_upload_link(c, kind, owner_id, image_id);
    if (!deleted) return shared_types::forward_error(deleted);
    // Without such an upload link the job ends here, so a picture this owner had not uploaded is
    // not even tested for deletion. The caller gets the same empty optional when the link went but
    // the picture is still in use.
    if (!*deleted) return std::optional<RemovedImage>{};
    return delete_image_if_unlinked(c, image_id);
  });
}

// The place in the list becomes the rank, counted from 0: {b, a} gives b rank 0 and a rank 1. The
// old ranks are cleared first, so a picture left out of the list does not keep a stale one. An
// empty list amounts to reset_order.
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

using db::images::ScannedLink;

// The scanned links of the albums and of their tracks, keyed by album.
DbResult<std::multimap<std::string, ScannedLink>> scanned_links(db::Connection& c,
                                                                std::span<const AlbumCoverWrite> writes) {
  std::vector<std::string> ids;
  ids.reserve(writes.size());
  for (const auto& write : writes) ids.push_back(write.album_id);
  auto links = db::images::scanned_links(c, ids);
  if (!links) return shared_types::forward_error(links);
  std::multimap<std::string, ScannedLink> out;
  for (auto& l : *links) {
    // The key is copied before the link is moved, because the move may empty its album_id.
    std::string album = l.album_id;
    out.emplace(std::move(album), std::move(l));
  }
  return out;
}

// Deletes the album's and its tracks' scanned links (as they were before the
// album's write: the links it made are all kept) to pictures that this write
// did not link again (`kept`: kind, owner and picture of each link made).
DbResult<void> delete_links_not_found(db::Connection& c, const std::multimap<std::string, ScannedLink>& before,
                                      std::string_view album_id,
                                      const std::set<std::tuple<OwnerKind, std::string, std::string>>& kept) {
  // An album without earlier links gets an empty range, so its first scan deletes nothing.
  const auto [first, last] = before.equal_range(std::string(album_id));
  // Album links first, then track links, as they were deleted album by album.
  for (const OwnerKind kind : {OwnerKind::album, OwnerKind::track}) {
    // The range is walked once per kind. Artist links are not deleted here, as the outer loop
    // names albums and tracks alone.
    for (auto it = first; it != last; ++it) {
      const ScannedLink& l = it->second;
      // Role and source are not compared: a link survives if this write linked the same picture to
      // the same owner in any role.
      if (l.kind != kind || kept.contains({l.kind, l.owner, l.image_id})) continue;
      if (auto r = db::images::delete_scanned_link(c, kind, l.id); !r) return r;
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
  auto known = db::images::image_by_sha256(c, cover.sha256);
  if (!known) return shared_types::forward_error(known);
  // If the format or length differs, the row is upserted without dimensions. These become known
  // when the picture is decoded, and built_variants stores them then.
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
  // Collects the links that were really made. An earlier album or track link missing from this set
  // is deleted below.
  std::set<std::tuple<OwnerKind, std::string, std::string>> kept;
  for (const auto& cover : write.covers) {
    auto image_id = scanned_image(c, cover, write.now);
    if (!image_id) return shared_types::forward_error(image_id);
    // Done for known pictures too, so taking over a stored row does not skip its variants.
    if (auto r = add_pending_variants(c, *image_id, write.now); !r) return r;
    // Without its owner (a track picture without a track, an artist picture
    // without an artist) the picture stays unlinked until the next purge.
    if (const auto owner = link_owner(cover, write.album_id, write.artist_id)) {
      if (auto r = link(c, owner->kind, owner->id, *image_id, cover.role, cover.source, cover.priority, write.now); !r)
        return r;
      kept.emplace(owner->kind, owner->id, *image_id);
    }
  }
  // Must follow the loop, as the set is complete only then. An album without covers leaves it
  // empty, and all its earlier scanned links and those of its tracks go.
  if (auto r = delete_links_not_found(c, before, write.album_id, kept); !r) return r;
  // Files are marked in the same transaction as the links, so they do not count as scanned when
  // the album's write fails.
  return mark_media_images_scanned(c, write.now, write.media_file_ids);
}

}  // namespace

// A group of one; the span points at the caller's object, which lives through the call.
DbResult<void> write_album_covers(db::Connection& c, const AlbumCoverWrite& write) {
  return write_album_covers(c, std::span<const AlbumCoverWrite>(&write, 1));
}

// The whole group shares one transaction: if the third album fails, the first two are not
// committed either.
DbResult<void> write_album_covers(db::Connection& c, std::span<const AlbumCoverWrite> writes) {
  return atomically(c, [&]() -> DbResult<void> {
    // Read before any write of the group: a write touches only its own
    // album's and tracks' scanned links, and keeps every link it makes.
    auto before = scanned_links(c, writes);
    if (!before) return shared_types::forward_error(before);
    for (const auto& write : writes) {
      if (auto r = write_one_album(c, write, *before); !r) return r;
    }
    return {};
  });
}

namespace {

// Success side of a variant job. Each built size becomes ready, and the picture gets its real
// dimensions even when the variant list is empty. A missing colour leaves the stored one
// untouched.
DbResult<void> built_variants(db::Connection& c, std::string_view image_id, const std::vector<VariantRecord>& variants,
                              std::int64_t width, std::int64_t height, const std::optional<std::string>& dominant_color,
                              std::string_view now) {
  for (const auto& variant : variants) {
    if (auto r = mark_variant_ready(c, image_id, variant, now); !r) return r;
  }
  if (auto r = set_image_size(c, image_id, width, height, now); !r) return r;
  if (dominant_color) return set_dominant_color(c, image_id, *dominant_color, now);
  return {};
}

// Failure side of a variant job: each listed size gets the same failure text, while sizes that are
// not listed keep their state.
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
  // Taken once before the transaction, so all rows of the job carry the same time.
  const std::string now = shared_types::now_utc();
  return atomically(c, [&] { return built_variants(c, image_id, variants, width, height, dominant_color, now); });
}

DbResult<void> record_failed_variants(db::Connection& c, std::string_view image_id,
                                      const std::vector<std::int64_t>& sizes, std::string_view failure) {
  const std::string now = shared_types::now_utc();
  return atomically(c, [&] { return failed_variants(c, image_id, sizes, failure, now); });
}

// Writes a batch in one transaction with one timestamp. The decoded flag picks which fields of an
// entry are read: ready, dimensions and colour, or failed_sizes and failure. A picture that could
// not be decoded is ordinary data here and the batch goes on; a database error ends it, and the
// entries before it are not committed.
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
