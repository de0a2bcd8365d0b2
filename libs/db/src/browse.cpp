#include "db/browse.hpp"

#include <functional>
#include <unordered_set>

#include "db/counts.hpp"
#include "query_support.hpp"
#include "shared_types/expected.hpp"

namespace db::browse {

std::string present_stream_sql(std::string_view track_column) {
  std::string sql =
      "EXISTS (SELECT 1 FROM track_streams s JOIN media_files m ON m.id = s.media_file_id "
      "WHERE s.track_id = ";
  sql += track_column;
  sql += " AND m.missing = 0)";
  return sql;
}

std::string tracks_sql() {
  // The chosen stream's file is joined straight by its row number. A
  // present stream is looked for first in the stream index's own order, then
  // any stream when the track has none: no sort per row. The chosen file is
  // present exactly when the track has a present stream, so it also gives
  // `available` without a second look at the streams.
  const std::string pick =
      "SELECT m.rowid FROM track_streams s JOIN media_files m ON m.id = s.media_file_id "
      "WHERE s.track_id = t.id";
  const std::string order = " ORDER BY s.preferred DESC, s.id LIMIT 1";
  return "SELECT t.id, t.pid, t.album_id, al.title AS album_title, t.artist_id, "
         "a.name AS artist_name, a.group_key AS artist_key, t.title, t.track_number, "
         "t.disc_number, t.track_total, t.disc_total, t.duration_ms, t.work, t.movement, "
         "t.movement_number, pf.id AS media_file_id, pf.container, pf.sample_rate, pf.bit_depth, "
         "pf.channels, pf.bitrate_bps, pf.relative_path, COALESCE(pf.missing = 0, 0) AS available "
         "FROM tracks t JOIN albums al ON al.id = t.album_id JOIN artists a ON a.id = t.artist_id "
         "LEFT JOIN media_files pf ON pf.rowid = COALESCE((" +
         pick + " AND m.missing = 0" + order + "), (" + pick + order + "))";
}

namespace {

// For the owner expression: the artist has no picture of its own. A link
// always has its image (the key restricts deleting a linked one), so the
// links alone answer, without a seek into the images for each.
std::string without_own_picture_sql(std::string_view owner) {
  return " AND NOT EXISTS (SELECT 1 FROM artist_images o WHERE o.artist_id = " + std::string(owner) + ")";
}

// The best album cover of each artist bound in the IN list, ranked over
// every album the artist is tied to: the first album by group key that has
// any picture. Serves while the stored ties are being built, when only the
// relation itself is whole.
std::string ranked_covers_sql(std::size_t n, bool without_own) {
  // From the artist's ties straight to the links of those albums (CROSS
  // JOIN keeps that order): an album without pictures costs one probe of
  // the link index, and only albums with pictures are looked up for their
  // group key. Left to itself the planner read every album first.
  const std::string from =
      "artist_albums src CROSS JOIN album_images l ON l.album_id = src.album_id CROSS JOIN images i ON i.id = "
      "l.image_id CROSS JOIN albums al ON al.id = l.album_id";
  return images::first_links_sql(
      "src.artist_id", "album_images", from,
      "src.artist_id IN (" + placeholders(n) + ")" + (without_own ? without_own_picture_sql("src.artist_id") : ""),
      "al.group_key, " + images::image_order_sql("cover"));
}

// The same covers from the stored ties, which carry their album's group
// key: each artist's ties are walked in key order until an album with a
// picture, and that album's best link wins. Ranking every tie instead cost a
// composer with thousands of albums as many probes. Album keys are unique,
// so the first album found is the only one of its key: its own links hold
// the best one, without a second walk of the ties for that key. As above, a
// link needs no look at its image until it has won.
std::string walked_covers_sql(std::size_t n, bool without_own) {
  const std::string first_album =
      "(SELECT f.album_id FROM artist_album_ties f WHERE f.artist_id = a.id AND EXISTS (SELECT 1 FROM album_images fl "
      "WHERE fl.album_id = f.album_id) ORDER BY f.group_key LIMIT 1)";
  const std::string best_link = images::best_link_sql("album_images", "album_id", first_album, "cover");
  const std::string chosen = "(SELECT a.id AS owner_id, " + best_link + " AS link FROM artists a WHERE a.id IN (" +
                             placeholders(n) + ")" + (without_own ? without_own_picture_sql("a.id") : "") + ") w";
  return images::owner_select_sql("w.owner_id", chosen + " JOIN " + images::image_join_sql("album_images", ""),
                                  "l.rowid = w.link");
}

std::string borrowed_covers_sql(std::size_t n, bool without_own, bool ties_built) {
  return ties_built ? walked_covers_sql(n, without_own) : ranked_covers_sql(n, without_own);
}

tl::expected<std::vector<images::OwnedImageRow>, DbError> covers_by_chunk(
    pool::Reads pool, const std::vector<std::string>& artist_ids,
    const std::function<std::string(std::size_t, bool)>& sql_of, bool twice) {
  std::vector<images::OwnedImageRow> out;
  std::unordered_set<std::string> seen;
  auto r = detail::for_each_padded_chunk(artist_ids, [&](const std::vector<std::string>& chunk) {
    return pool
        .read([&](Connection& c) -> tl::expected<std::vector<images::OwnedImageRow>, DbError> {
          auto ties_built = counts::built(c);
          if (!ties_built) return shared_types::forward_error(ties_built);
          const std::string sql = sql_of(chunk.size(), *ties_built);
          return twice ? c.fetch_all<images::OwnedImageRow>(sql, chunk, chunk)
                       : c.fetch_all<images::OwnedImageRow>(sql, chunk);
        })
        .map([&](std::vector<images::OwnedImageRow> rows) {
          detail::append(out, images::group_links_by_owner(std::move(rows), seen));
        });
  });
  if (!r) return shared_types::forward_error(r);
  return out;
}

}  // namespace

tl::expected<std::vector<images::OwnedImageRow>, DbError> artist_album_covers(
    const pool::Pool& pool, const std::vector<std::string>& artist_ids) {
  return covers_by_chunk(
      pool, artist_ids,
      [](std::size_t n, bool ties_built) { return borrowed_covers_sql(n, false, ties_built) + " ORDER BY owner_id"; },
      false);
}

tl::expected<std::vector<images::OwnedImageRow>, DbError> artist_covers(pool::Reads pool,
                                                                        const std::vector<std::string>& artist_ids) {
  using images::ImageOwnerKind;
  // Own pictures and borrowed covers in one statement: a page waits for
  // its read connection once instead of twice.
  return covers_by_chunk(
      pool, artist_ids,
      [](std::size_t n, bool ties_built) {
        const std::string own_from = images::image_join_sql("artist_images", "");
        return images::first_links_sql("l.artist_id", "artist_images", own_from,
                                       "l.artist_id IN (" + placeholders(n) + ")",
                                       images::image_order_sql(images::primary_role(ImageOwnerKind::artist))) +
               " UNION ALL " + borrowed_covers_sql(n, true, ties_built) + " ORDER BY owner_id";
      },
      true);
}

tl::expected<CreditRoleRow, DbError> CreditRoleRow::from_row(const Row& row) {
  CreditRoleRow r;
  Decoder d(row);
  d("track_id", r.track_id)("role", r.role);
  return d.finish(std::move(r));
}

tl::expected<std::vector<CreditRoleRow>, DbError> artist_credit_roles(pool::Reads pool, std::string_view artist_id,
                                                                      const std::vector<std::string>& track_ids) {
  std::vector<CreditRoleRow> out;
  auto r = detail::for_each_padded_chunk(track_ids, [&](const std::vector<std::string>& chunk) {
    const std::string sql =
        "SELECT tc.track_id, tc.role FROM track_credits tc WHERE tc.artist_id = ? AND tc.track_id IN (" +
        placeholders(chunk.size()) + ") ORDER BY tc.track_id, tc.ord";
    return pool.read([&](Connection& c) { return c.fetch_all<CreditRoleRow>(sql, artist_id, chunk); })
        .map([&](std::vector<CreditRoleRow> rows) { detail::append(out, std::move(rows)); });
  });
  if (!r) return shared_types::forward_error(r);
  return out;
}

}  // namespace db::browse
