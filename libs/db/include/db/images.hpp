#pragma once

// Image rows, their links to albums, artists and tracks, and the deletion
// of images nothing links to any more. Reads run on the read pool.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <tl/expected.hpp>

#include "db/connection.hpp"
#include "db/error.hpp"
#include "db/pool.hpp"
#include "db/read_scope.hpp"
#include "db/row.hpp"

namespace db::images {

// One row of images.
struct ImageRow {
  std::string id;
  std::string sha256;  // content address of the stored bytes
  std::string format;
  std::optional<std::int64_t> width;  // absent when the picture does not decode
  std::optional<std::int64_t> height;
  std::int64_t bytes = 0;
  std::optional<std::string> dominant_color;

  static tl::expected<ImageRow, DbError> from_row(const Row& row);
};

// An image as linked to one owner, with its largest ready variant.
struct OwnedImageRow {
  std::string owner_id;
  std::string image_id;
  std::string sha256;
  std::string format;
  std::string role;
  std::string source;
  std::optional<std::int64_t> width;
  std::optional<std::int64_t> height;
  std::optional<std::string> dominant_color;
  std::optional<std::int64_t> ready_size;  // 64, 256 or 512; absent when none is ready
  std::vector<std::int64_t> ready_sizes;   // every ready variant size, in no order

  static tl::expected<OwnedImageRow, DbError> from_row(const Row& row);
};

// A size variant waiting to be built, with its image.
struct PendingVariantRow {
  std::string image_id;
  std::string sha256;
  std::string format;
  std::int64_t size = 0;

  static tl::expected<PendingVariantRow, DbError> from_row(const Row& row);
};

enum class ImageOwnerKind { album, artist, track };

std::string_view link_table(ImageOwnerKind kind) noexcept;    // album_images, ...
std::string_view owner_column(ImageOwnerKind kind) noexcept;  // album_id, ...
std::string_view primary_role(ImageOwnerKind kind) noexcept;  // cover, main, track

// "id NOT IN (SELECT image_id FROM album_images) AND ..." over the three
// link tables.
extern const std::string_view kUnreferencedImageSql;

// Order keys of the links of one owner (link table aliased l): manually
// ranked first by rank, then the primary role, then upload, tag, others,
// then priority, then image id.
std::string image_order_sql(std::string_view primary_role);
// The rowid of the best link of one owner: "(SELECT l.rowid FROM <table> l
// WHERE l.<owner_column> = <owner_value> ORDER BY <order> LIMIT 1)". It reads
// the links alone: a link always has its image (the key restricts deleting a
// linked one), so only the winner needs joining to it.
std::string best_link_sql(std::string_view link_table, std::string_view owner_column, std::string_view owner_value,
                          std::string_view primary_role);
// "<table> l JOIN images i ON i.id = l.image_id <rest>"
std::string image_join_sql(std::string_view link_table, std::string_view rest);
// "SELECT <owner> AS owner_id, <image columns> FROM <from> WHERE <condition>"
std::string owner_select_sql(std::string_view owner_expression, std::string_view from_clause,
                             std::string_view condition);
// The links of one kind under a condition, grouped by owner, each owner's
// links in display order.
std::string image_links_sql(ImageOwnerKind kind, std::string_view condition);
// The first link of each owner, with the image columns as owner_select_sql
// names them, in no order: "<from>" holds the links of `link_table` as l
// (each joined to images i), ranked per owner by `order`, which must leave
// no ties.
std::string first_links_sql(std::string_view owner_expression, std::string_view link_table,
                            std::string_view from_clause, std::string_view condition, std::string_view order);

// Every link of one owner in display order.
tl::expected<std::vector<OwnedImageRow>, DbError> list_for_owner(const pool::Pool& pool, ImageOwnerKind kind,
                                                                 std::string_view owner_id);

// The first link of each owner (the picture lists show), 400 owners per
// statement. Owners without links are absent; a repeated owner answers once.
tl::expected<std::vector<OwnedImageRow>, DbError> list_for_owners(pool::Reads pool, ImageOwnerKind kind,
                                                                  const std::vector<std::string>& owner_ids);

// The rows whose owner is not in `seen` yet, in order; adds their owners.
std::vector<OwnedImageRow> group_links_by_owner(std::vector<OwnedImageRow> rows, std::unordered_set<std::string>& seen);

// An images row actually deleted: the caller removes the stored file of
// these and of no other candidate.
struct DeletedImage {
  std::string id;
  std::string sha256;
  std::string format;
};

// Writer job. Deletes each candidate that exists and that no link refers
// to, testing and deleting in one statement so no link can slip in between.
// No transaction: on a failure the rows deleted before it stay deleted.
tl::expected<std::vector<DeletedImage>, DbError> delete_unreferenced(Connection& connection,
                                                                     const std::vector<std::string>& image_ids);

// The picture of one id, or none.
tl::expected<std::optional<ImageRow>, DbError> image_by_id(const pool::Pool& pool, std::string_view id);

// The status text of one size variant ("pending", "ready", "failed"), or
// none when the picture has no row for that size.
tl::expected<std::optional<std::string>, DbError> variant_status(const pool::Pool& pool, std::string_view image_id,
                                                                 std::int64_t size);

// The keys of every picture at least one album, artist or track links.
tl::expected<std::vector<std::string>, DbError> referenced_keys(const pool::Pool& pool);

// The pictures no link refers to, by id.
tl::expected<std::vector<ImageRow>, DbError> list_unlinked_images(const pool::Pool& pool);

}  // namespace db::images
