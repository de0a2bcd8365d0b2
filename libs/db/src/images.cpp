/*
 * Composes the SQL that picks and lists the images of albums, artists and tracks, and runs the
 * reads built from it. A small table maps each owner kind to its link table, owner column and main
 * role, so the same builders serve all three. The builders call the link table l and the images
 * table i, and any fragment passed to them has to use those aliases. One shared ordering decides
 * which link is best, both when listing all links of an owner and when choosing a single one. The
 * remaining functions look up image and variant rows and find or delete images that no link refers
 * to.
 */
#include "db/images.hpp"
#include "shared_types/text.hpp"

#include <charconv>

#include <array>
#include <utility>

#include "db/image_writes.hpp"
#include "query_support.hpp"
#include "shared_types/expected.hpp"

namespace db::images {

namespace {

struct KindSql {
  std::string_view table;
  std::string_view owner;
  std::string_view role;
};

// Indexed by the numeric value of ImageOwnerKind, so the entries must stay in the order of the
// enumerators.
constexpr std::array<KindSql, 3> kKinds{{
    {"album_images", "album_id", "cover"},
    {"artist_images", "artist_id", "main"},
    {"track_images", "track_id", "track"},
}};

// The array access is not range-checked; kind has to convert to 0, 1 or 2.
const KindSql& sql_of(ImageOwnerKind kind) { return kKinds[static_cast<std::size_t>(kind)]; }

// One look at the variants: the largest ready size is taken from the list in
// from_row. A second subquery for MAX read every variant row again, each a
// seek into the table (the status is not in the key), a tenth of an artist
// page's covers.
constexpr std::string_view kImageColumns =
    "i.id AS image_id, i.sha256, i.format, l.role, l.source, i.width, i.height, i.dominant_color, (SELECT "
    "group_concat(v.size) FROM image_variants v WHERE v.image_id = i.id AND v.status = 'ready') AS ready_sizes";

}  // namespace

// Uses a bare id, so it suits statements over images alone. It relies on image_id never being
// NULL, because NOT IN against a list containing NULL is never true and no image would count as
// unreferenced. Another link table would need a clause here and in referenced_keys, or its images
// would be deleted while in use.
const std::string_view kUnreferencedImageSql =
    "id NOT IN (SELECT image_id FROM album_images) AND id NOT IN (SELECT image_id FROM artist_images) AND id NOT "
    "IN (SELECT image_id FROM track_images)";

tl::expected<ImageRow, DbError> ImageRow::from_row(const Row& row) {
  ImageRow r;
  Decoder d(row);
  d("id", r.id)("sha256", r.sha256)("format", r.format)("width", r.width)("height", r.height)("bytes", r.bytes)(
      "dominant_color", r.dominant_color);
  return d.finish(std::move(r));
}

tl::expected<OwnedImageRow, DbError> OwnedImageRow::from_row(const Row& row) {
  OwnedImageRow r;
  Decoder d(row);
  d("owner_id", r.owner_id)("image_id", r.image_id)("sha256", r.sha256)("format", r.format)("role", r.role)(
      "source", r.source)("width", r.width)("height", r.height)("dominant_color", r.dominant_color);
  std::optional<std::string> sizes;
  d("ready_sizes", sizes);
  // group_concat gives NULL when no variant is ready, and then the list stays empty and ready_size
  // unset. "300,1200,600" fills ready_sizes in that order and sets ready_size to 1200; the order
  // is not guaranteed, hence the comparison for the maximum.
  if (sizes) {
    std::string_view rest(*sizes);
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      // Without a further comma the count is npos, and substr then takes everything that is left.
      const auto part = rest.substr(0, comma);
      std::int64_t value = 0;
      // A piece that does not parse as a number is skipped and does not fail the row.
      if (std::from_chars(part.data(), part.data() + part.size(), value).ec == std::errc{}) {
        r.ready_sizes.push_back(value);
        if (!r.ready_size || value > *r.ready_size) r.ready_size = value;
      }
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
  }
  return d.finish(std::move(r));
}

tl::expected<PendingVariantRow, DbError> PendingVariantRow::from_row(const Row& row) {
  PendingVariantRow r;
  Decoder d(row);
  d("image_id", r.image_id)("sha256", r.sha256)("format", r.format)("size", r.size);
  return d.finish(std::move(r));
}

std::string_view link_table(ImageOwnerKind kind) noexcept { return sql_of(kind).table; }
std::string_view owner_column(ImageOwnerKind kind) noexcept { return sql_of(kind).owner; }
std::string_view primary_role(ImageOwnerKind kind) noexcept { return sql_of(kind).role; }

// Sorts manually ranked links first, since "IS NULL" is 0 for them, then by rank. Next come the
// wanted role, the source with uploads ahead of tags ahead of the rest, and the priority. So an
// unranked upload with priority 9 beats a tag image with priority 0 in the same role. image_id
// comes last to make the order stable between runs. The role is pasted between quotes, so it must
// be a plain word like those in kKinds.
std::string image_order_sql(std::string_view role) {
  std::string sql = "(l.manual_rank IS NULL), l.manual_rank, CASE role WHEN '";
  sql += role;
  sql += "' THEN 0 ELSE 1 END, CASE l.source WHEN 'upload' THEN 0 WHEN 'tag' THEN 1 ELSE 2 END, l.priority, l.image_id";
  return sql;
}

// Yields the rowid of an owner's best link, or NULL if there is none. owner_value is SQL text such
// as "o.album_id", which ties the subquery to a row of the outer query; it is not a value to be
// quoted.
std::string best_link_sql(std::string_view link_table, std::string_view owner_column, std::string_view owner_value,
                          std::string_view primary_role) {
  return "(SELECT l.rowid FROM " + std::string(link_table) + " l WHERE l." + std::string(owner_column) + " = " +
         std::string(owner_value) + " ORDER BY " + image_order_sql(primary_role) + " LIMIT 1)";
}

// The result starts with the table name, so it fits after either FROM or JOIN. The inner join
// leaves out links whose image row does not exist.
std::string image_join_sql(std::string_view table, std::string_view rest) {
  std::string sql(table);
  sql += " l JOIN images i ON i.id = l.image_id ";
  sql += rest;
  return sql;
}

// The column list reads from l and i, so from_clause must supply both. WHERE is always written, so
// condition may not be empty.
std::string owner_select_sql(std::string_view owner_expression, std::string_view from_clause,
                             std::string_view condition) {
  std::string sql = "SELECT ";
  sql += owner_expression;
  sql += " AS owner_id, ";
  sql += kImageColumns;
  sql += " FROM ";
  sql += from_clause;
  sql += " WHERE ";
  sql += condition;
  return sql;
}

// Sorting by owner before rank keeps each owner's links together with the best one first.
std::string image_links_sql(ImageOwnerKind kind, std::string_view condition) {
  const KindSql& k = sql_of(kind);
  const std::string owner = "l." + std::string(k.owner);
  return owner_select_sql(owner, image_join_sql(k.table, ""), condition) + " ORDER BY " + owner + ", " +
         image_order_sql(k.role);
}

// Picks one link per owner by the order the caller passes in. from_clause must expose link_table
// as l, because the inner query returns l.rowid and the outer one uses it to find the same link
// again. Candidates are numbered within each owner, and number 1 wins.
std::string first_links_sql(std::string_view owner_expression, std::string_view link_table,
                            std::string_view from_clause, std::string_view condition, std::string_view order) {
  // The candidates are ranked on their keys alone; the image columns, with
  // their variant lookup, are read for the winners only.
  const std::string owner(owner_expression);
  const std::string ranked = "(SELECT " + owner + " AS owner_id, l.rowid AS link, row_number() OVER (PARTITION BY " +
                             owner + " ORDER BY " + std::string(order) + ") AS n FROM " + std::string(from_clause) +
                             " WHERE " + std::string(condition) + ") w";
  return owner_select_sql("w.owner_id", ranked + " JOIN " + image_join_sql(link_table, ""),
                          "w.n = 1 AND l.rowid = w.link");
}

tl::expected<std::vector<OwnedImageRow>, DbError> list_for_owner(const pool::Pool& pool, ImageOwnerKind kind,
                                                                 std::string_view owner_id) {
  const std::string sql = image_links_sql(kind, "l." + std::string(owner_column(kind)) + " = ?");
  return pool.read([&](Connection& c) { return c.fetch_all<OwnedImageRow>(sql, owner_id); });
}

// Returns the best image of each owner, not all of them. Owners without links have no entry, so
// the result can be shorter than the input and must be matched by owner_id, not by position.
tl::expected<std::vector<OwnedImageRow>, DbError> list_for_owners(pool::Reads pool, ImageOwnerKind kind,
                                                                  const std::vector<std::string>& owner_ids) {
  std::vector<OwnedImageRow> out;
  std::unordered_set<std::string> seen;  // across chunks: an owner listed twice answers once
  const KindSql& k = sql_of(kind);
  const std::string table(k.table), owner(k.owner);
  // Each owner with links picks its best one from its own links: a window
  // ranking every link of all the owners cost as much again as the links.
  const std::string best = best_link_sql(table, owner, "o." + owner, k.role);
  auto r = detail::for_each_padded_chunk(owner_ids, [&](const std::vector<std::string>& chunk) {
    // DISTINCT reduces an owner's links to one row before its best link is looked up; an album
    // with five links would otherwise return its cover five times.
    const std::string owners = "(SELECT DISTINCT " + owner + " FROM " + table + " WHERE " + owner + " IN (" +
                               placeholders(chunk.size()) + ")) o";
    const std::string sql = owner_select_sql("o." + owner, owners + " JOIN " + image_join_sql(table, ""),
                                             "l.rowid = " + best) +
                            " ORDER BY owner_id";
    return pool.read([&](Connection& c) { return c.fetch_all<OwnedImageRow>(sql, chunk); })
        .map(
            [&](std::vector<OwnedImageRow> rows) { detail::append(out, group_links_by_owner(std::move(rows), seen)); });
  });
  if (!r) return shared_types::forward_error(r);
  return out;
}

// Keeps the first row of each owner and drops the rest, so rows must arrive best first. The set
// belongs to the caller and is extended here, which carries the rule over several calls.
std::vector<OwnedImageRow> group_links_by_owner(std::vector<OwnedImageRow> rows,
                                                std::unordered_set<std::string>& seen) {
  std::vector<OwnedImageRow> kept;
  for (auto& row : rows) {
    if (seen.insert(row.owner_id).second) kept.push_back(std::move(row));
  }
  return kept;
}

// Tries each id on its own and lists just the images really removed. Ids that are unknown or still
// linked are passed over without an error. A database error drops the list collected so far,
// although the earlier deletes have run, so the caller should hold a transaction.
tl::expected<std::vector<DeletedImage>, DbError> delete_unreferenced(Connection& connection,
                                                                     const std::vector<std::string>& image_ids) {
  const std::string sql = "DELETE FROM images WHERE id = ? AND " + std::string(kUnreferencedImageSql) +
                          " RETURNING sha256, format";
  std::vector<DeletedImage> deleted;
  for (const std::string& id : image_ids) {
    auto row = connection.fetch_optional<RemovedImage>(sql, id);
    if (!row) return shared_types::forward_error(row);
    // The outer check above covers the database error; this one covers the empty optional of an
    // image that stayed.
    if (*row) deleted.push_back({id, std::move((*row)->sha256), std::move((*row)->format)});
  }
  return deleted;
}

namespace {

// Ends in "WHERE ", so a condition must follow. The columns are those ImageRow::from_row reads.
constexpr std::string_view kImageRowSql =
    "SELECT id, sha256, format, width, height, bytes, dominant_color FROM images WHERE ";

}  // namespace

tl::expected<std::optional<ImageRow>, DbError> image_by_id(const pool::Pool& pool, std::string_view id) {
  const std::string sql = shared_types::text::concat({kImageRowSql, "id = ?"});
  return pool.read([&](Connection& c) { return c.fetch_optional<ImageRow>(sql, id); });
}

// An empty optional means no variant of this size was ever recorded, which differs from one
// recorded as pending.
tl::expected<std::optional<std::string>, DbError> variant_status(const pool::Pool& pool, std::string_view image_id,
                                                                 std::int64_t size) {
  return pool.read([&](Connection& c) {
    return c.fetch_optional<std::string>("SELECT status FROM image_variants WHERE image_id = ? AND size = ?", image_id,
                                         size);
  });
}

// Returns the hash of each image with at least one link, the complement of what
// list_unlinked_images returns.
tl::expected<std::vector<std::string>, DbError> referenced_keys(const pool::Pool& pool) {
  return pool.read([&](Connection& c) {
    return c.fetch_all<std::string>(
        "SELECT sha256 FROM images i WHERE EXISTS (SELECT 1 FROM album_images l WHERE l.image_id = i.id) OR EXISTS "
        "(SELECT 1 FROM artist_images l WHERE l.image_id = i.id) OR EXISTS (SELECT 1 FROM track_images l WHERE "
        "l.image_id = i.id)");
  });
}

tl::expected<std::vector<ImageRow>, DbError> list_unlinked_images(const pool::Pool& pool) {
  const std::string sql = shared_types::text::concat({kImageRowSql, kUnreferencedImageSql, " ORDER BY id"});
  return pool.read([&](Connection& c) { return c.fetch_all<ImageRow>(sql); });
}

}  // namespace db::images
