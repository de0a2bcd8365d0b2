#pragma once

// The statements that change image rows (images, image_variants and the
// album, artist and track link tables), as the scan's cover intake and the
// image routes' uploads run them. Each is one step of a writer job, run on
// the writer's connection in the caller's transaction; the caller sees the
// failing statement's DbError. Links with the source "upload" are never
// changed or deleted by the statements for scanned links.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "db/connection.hpp"
#include "db/error.hpp"
#include "db/images.hpp"
#include "db/row.hpp"

namespace db::images {

// Inserts or updates the row of these bytes (a fresh "im" id when new);
// answers its id. The existing row keeps its id, created_at and dominant
// colour, and its size where the new one is NULL.
tl::expected<std::string, DbError> upsert_image(Connection& connection, std::string_view sha256,
                                                std::string_view format, std::optional<std::int64_t> width,
                                                std::optional<std::int64_t> height, std::int64_t bytes,
                                                std::string_view now);

// The id, format and length of the picture of these bytes, if stored.
struct StoredImage {
  std::string id;
  std::string format;
  std::int64_t bytes = 0;
  static tl::expected<StoredImage, DbError> from_row(const Row& row);
};
tl::expected<std::optional<StoredImage>, DbError> image_by_sha256(Connection& connection, std::string_view sha256);

// Links the picture to the owner (a fresh "il" id when new). An existing
// link takes the new role, priority and source unless its own source is
// upload, and is left untouched when they are the same (rewriting the same
// values would still write its pages); it keeps its id, created_at and
// manual_rank.
tl::expected<void, DbError> link_image(Connection& connection, ImageOwnerKind kind, std::string_view owner_id,
                                       std::string_view image_id, std::string_view role, std::string_view source,
                                       std::int64_t priority, std::string_view now);

// The owner's upload link to the picture, if any, takes the role and the
// priority; it keeps its id, created_at and manual_rank.
tl::expected<void, DbError> move_upload_link(Connection& connection, ImageOwnerKind kind, std::string_view owner_id,
                                             std::string_view image_id, std::string_view role, std::int64_t priority);

// A pending variant row of the size where none exists.
tl::expected<void, DbError> add_pending_variant(Connection& connection, std::string_view image_id, std::int64_t size,
                                                std::string_view now);
tl::expected<void, DbError> mark_variant_ready(Connection& connection, std::string_view image_id, std::int64_t size,
                                               std::int64_t width, std::int64_t height, std::int64_t bytes,
                                               std::string_view now);
tl::expected<void, DbError> mark_variant_failed(Connection& connection, std::string_view image_id, std::int64_t size,
                                                std::string_view failure, std::string_view now);
tl::expected<void, DbError> set_image_size(Connection& connection, std::string_view image_id, std::int64_t width,
                                           std::int64_t height, std::string_view now);
tl::expected<void, DbError> set_dominant_color(Connection& connection, std::string_view image_id,
                                               std::string_view color, std::string_view now);

// The album's and its tracks' links that are not uploads.
tl::expected<void, DbError> delete_scanned_links(Connection& connection, std::string_view album_id);

// A scanned (not uploaded) link of an album (kind album) or of one of its
// tracks (kind track).
struct ScannedLink {
  ImageOwnerKind kind = ImageOwnerKind::album;
  std::string id;
  std::string owner;
  std::string image_id;
  std::string album_id;
  static tl::expected<ScannedLink, DbError> from_row(const Row& row);
};
// The scanned links of the albums and of their tracks, 400 albums a
// statement: per group the album links, then the track links (read only
// when any scanned track link exists).
tl::expected<std::vector<ScannedLink>, DbError> scanned_links(Connection& connection,
                                                              const std::vector<std::string>& album_ids);
// One scanned link by id; kind album or track.
tl::expected<void, DbError> delete_scanned_link(Connection& connection, ImageOwnerKind kind, std::string_view link_id);

// image_scan_at = now on the files not marked since their last change, 400
// ids per statement; no statement for no id.
tl::expected<void, DbError> mark_media_images_scanned(Connection& connection, std::string_view now,
                                                      const std::vector<std::string>& media_file_ids);
// image_scan_at = now on the files with a rowid in [from, to) that are not
// marked since their last change and carry a stream. One statement over the
// rows in storage order; answers how many it marked.
tl::expected<std::int64_t, DbError> mark_due_files_scanned(Connection& connection, std::string_view now,
                                                           std::int64_t from, std::int64_t to);

// The owner's upload links of one role; answers their image ids.
tl::expected<std::vector<std::string>, DbError> delete_upload_links(Connection& connection, ImageOwnerKind kind,
                                                                    std::string_view owner_id, std::string_view role);
tl::expected<std::optional<std::string>, DbError> delete_upload_link(Connection& connection, ImageOwnerKind kind,
                                                                     std::string_view owner_id,
                                                                     std::string_view image_id);

// An images row a job deleted; the caller deletes its files.
struct RemovedImage {
  std::string sha256;
  std::string format;

  static tl::expected<RemovedImage, DbError> from_row(const Row& row);
  friend bool operator==(const RemovedImage&, const RemovedImage&) = default;
};
// Deletes the row only while no link of any owner refers to it, testing and
// deleting in one statement; its variant rows go with it.
tl::expected<std::optional<RemovedImage>, DbError> delete_image_if_unlinked(Connection& connection,
                                                                            std::string_view image_id);

tl::expected<void, DbError> clear_manual_ranks(Connection& connection, ImageOwnerKind kind, std::string_view owner_id);
tl::expected<void, DbError> set_manual_rank(Connection& connection, ImageOwnerKind kind, std::string_view owner_id,
                                            std::string_view image_id, std::int64_t position);

}  // namespace db::images
