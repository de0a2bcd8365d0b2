#pragma once

// The image rows (images, image_variants and the album, artist and track
// link tables) as the scan and the image routes change them, in the terms
// of the cover intake (roles, sources) over the statements of
// db/image_writes.hpp. Every job below
// is one writer job: run it on the writer's connection. Each runs inside one
// transaction, so a failing statement leaves nothing of its job behind and
// the caller sees that statement's DbError. Links with the source "upload"
// are never changed or deleted by the scan's statements.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "db/connection.hpp"
#include "db/error.hpp"
#include "db/image_writes.hpp"
#include "scanner/covers/types.hpp"

namespace scanner::covers {

template <class T>
using DbResult = tl::expected<T, db::DbError>;

struct VariantRecord {
  std::int64_t size = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t bytes = 0;
};

// An images row a job deleted; the caller deletes its files.
using RemovedImage = db::images::RemovedImage;

struct UploadRecord {
  OwnerKind kind = OwnerKind::album;
  ImageRole role = ImageRole::cover;
  std::string owner_id;
  std::string sha256;
  std::string format;
  std::optional<std::int64_t> width;
  std::optional<std::int64_t> height;
  std::int64_t bytes = 0;
  std::optional<std::string> dominant_color;
  std::vector<VariantRecord> variants;  // in the order they were built
  std::string now;                      // every row the job writes
};

struct StoredUpload {
  std::string image_id;
  std::vector<RemovedImage> removed;
};

struct AlbumCoverWrite {
  std::string album_id;
  std::optional<std::string> artist_id;
  std::vector<CollectedCover> covers;       // in the order collected
  std::vector<std::string> media_file_ids;  // repeats allowed
  std::string now;
};

// --- statements -----------------------------------------------------------

// The statements that take no role or source are db::images' own.
using db::images::clear_manual_ranks;
using db::images::delete_image_if_unlinked;
using db::images::delete_scanned_links;
using db::images::delete_upload_link;
using db::images::mark_due_files_scanned;
using db::images::mark_media_images_scanned;
using db::images::mark_variant_failed;
using db::images::set_dominant_color;
using db::images::set_image_size;
using db::images::set_manual_rank;
using db::images::upsert_image;

// An existing link takes the new role, priority and source unless its own
// source is upload; it keeps its id, created_at and manual_rank.
DbResult<void> link(db::Connection& c, OwnerKind kind, std::string_view owner_id, std::string_view image_id,
                    ImageRole role, ImageSource source, std::int64_t priority, std::string_view now);
// The owner's upload link to the picture, if any, takes the role and its
// upload priority; it keeps its id, created_at and manual_rank.
DbResult<void> move_upload_link(db::Connection& c, OwnerKind kind, std::string_view owner_id, std::string_view image_id,
                                ImageRole role);
// Pending rows for 64, 256 and 512 where none exists.
DbResult<void> add_pending_variants(db::Connection& c, std::string_view image_id, std::string_view now);
DbResult<void> mark_variant_ready(db::Connection& c, std::string_view image_id, const VariantRecord& variant,
                                  std::string_view now);
// The owner's upload links of one role; answers their image ids.
DbResult<std::vector<std::string>> delete_upload_links(db::Connection& c, OwnerKind kind, std::string_view owner_id,
                                                       ImageRole role);

// --- writer jobs ------------------------------------------------------------

// An upload replaces the owner's earlier uploads in the role: old links out,
// an upload of the same picture in another role moved to this one, picture
// stored and linked (source upload, the role's upload priority), its
// variants ready, its colour set, then the pictures of the old links deleted
// where nothing links them any more.
DbResult<StoredUpload> store_upload(db::Connection& c, const UploadRecord& record);
// Cover removal: the owner's uploads in the role, and their pictures where
// unlinked.
DbResult<std::vector<RemovedImage>> remove_role_uploads(db::Connection& c, OwnerKind kind, std::string_view owner_id,
                                                        ImageRole role);
// One uploaded picture of an owner; nothing when the owner has no upload
// link to it or the picture is still linked elsewhere.
DbResult<std::optional<RemovedImage>> remove_upload(db::Connection& c, OwnerKind kind, std::string_view owner_id,
                                                    std::string_view image_id);
// Pins the listed pictures at 0, 1, 2 ... (a repeated id ends at its later
// position); the owner's other links lose their pin.
DbResult<void> set_order(db::Connection& c, OwnerKind kind, std::string_view owner_id,
                         const std::vector<std::string>& image_ids);
DbResult<void> reset_order(db::Connection& c, OwnerKind kind, std::string_view owner_id);
// One album of the images phase: the collected covers stored, given pending
// variants and linked to their owners (a link found again keeps its id,
// created_at and manual_rank), the album's and its tracks' scanned links to
// pictures not collected deleted, its files marked image-scanned.
DbResult<void> write_album_covers(db::Connection& c, const AlbumCoverWrite& write);
// Several albums' writes, in their order, in one transaction: a failure
// leaves none of them (their files stay unmarked, so a later scan comes back).
DbResult<void> write_album_covers(db::Connection& c, std::span<const AlbumCoverWrite> writes);
// The variant pass's results for one picture (timestamp taken here).
DbResult<void> record_built_variants(db::Connection& c, std::string_view image_id,
                                     const std::vector<VariantRecord>& variants, std::int64_t width,
                                     std::int64_t height, const std::optional<std::string>& dominant_color);
DbResult<void> record_failed_variants(db::Connection& c, std::string_view image_id,
                                      const std::vector<std::int64_t>& sizes, std::string_view failure);

// What the variant pass made of one picture: the ready variants with the
// original's size and colour, or, when it did not decode, the sizes that
// failed and why.
struct VariantResults {
  std::string image_id;
  bool decoded = false;
  std::vector<VariantRecord> ready;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::optional<std::string> colour;
  std::vector<std::int64_t> failed_sizes;
  std::string failure;
};
// Several pictures' results, each recorded as record_built_variants or
// record_failed_variants would, in one transaction with one timestamp.
DbResult<void> record_variant_results(db::Connection& c, std::span<const VariantResults> results);

}  // namespace scanner::covers
