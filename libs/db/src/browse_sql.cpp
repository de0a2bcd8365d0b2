/*
 * Builds the SELECT texts and filters for artists, albums and tracks, and runs them as pages,
 * single rows or maps by id. The filters are plain text that relies on the aliases of the base
 * queries: `pf` and `t` from `tracks_sql`, `a`, `al` and the stored counts `c` from the artist and
 * album ones. Pages continue from the sort key of the last row instead of an offset, so each
 * cursor condition has to match its ORDER BY. Numbered placeholders tie the text to the order in
 * which the arguments are bound.
 */
#include "db/browse.hpp"

#include <algorithm>

#include "db/counts.hpp"
#include "db/placeholders.hpp"
#include "query_support.hpp"
#include "shared_types/expected.hpp"

namespace db::browse {

// Starts with AND, so it must follow another condition. A track without streams has a NULL
// `pf.missing`, which fails the comparison and hides the track too.
std::string track_present_clause(bool include_missing) {
  if (include_missing) return {};
  // The file tracks_sql picks is present exactly when some stream is.
  return " AND pf.missing = 0";
}

// The subquery has its own `t`, which hides an outer one. `album_column` must therefore use
// another alias, such as `al.id`; `t.album_id` would compare the inner row with itself.
std::string album_tracks_present_sql(std::string_view album_column) {
  std::string sql = "EXISTS (SELECT 1 FROM tracks t WHERE t.album_id = ";
  sql += album_column;
  sql += " AND ";
  sql += present_stream_sql("t.id");
  sql += ")";
  return sql;
}

// Needs the `c` join of `albums_sql`. An album without a stored counts row has NULL there and is
// left out.
std::string album_present_sql(bool include_missing) {
  if (include_missing) return {};
  // An album with a present track is one whose stored present count is not 0.
  return " AND c.tracks > 0";
}

// Asks the live tables rather than the stored counts, and accepts a credit of any role. It is thus
// wider than `artist_listed_sql`: an artist with only composer credits passes here but is not
// listed on the artist page.
std::string artist_present_sql(bool include_missing) {
  std::string own, album, credit;
  if (!include_missing) {
    own = " AND " + present_stream_sql("t.id");
    album = " AND " + album_tracks_present_sql("al.id");
    credit = " AND " + present_stream_sql("ct.id");
  }
  // The outer parentheses hold the three ORs together when the caller puts this after an AND.
  return "(EXISTS (SELECT 1 FROM tracks t WHERE t.artist_id = a.id" + own +
         ") OR EXISTS (SELECT 1 FROM albums al WHERE al.artist_id = a.id" + album +
         ") OR EXISTS (SELECT 1 FROM track_credits tc JOIN tracks ct ON ct.id = tc.track_id WHERE tc.artist_id = a.id" +
         credit + "))";
}

// The LEFT JOIN keeps an artist that has no stored counts row, so a lookup by id still finds it.
std::string artists_sql(bool include_missing) {
  // The counts are stored and kept current by every writer that changes
  // them: one keyed read per artist instead of counting its tracks' streams.
  return "SELECT a.id, a.name, a.group_key, a.pid, " + counts::artist_columns_sql(include_missing) +
         " FROM artists a LEFT JOIN artist_counts c ON c.artist_id = a.id";
}

// Appearances are left out on purpose of the test: an artist with 0 tracks, 0 albums and 12
// appearances is not listed. Without the parentheses the OR would escape the cursor condition
// before it.
std::string artist_listed_sql(bool include_missing) {
  // Performing a track or being the album artist of an album, under the same
  // visibility as the counts, is exactly a non-zero stored count of either.
  return include_missing ? "(c.all_tracks > 0 OR c.all_albums > 0)" : "(c.tracks > 0 OR c.albums > 0)";
}

// The comparison is strict, so the row the cursor came from is not repeated. COALESCE covers the
// first page, where the parameter is NULL: a bare comparison with NULL would reject every row.
std::string after_key_sql(std::string_view column, std::string_view param) {
  std::string sql(column);
  sql += " > COALESCE(";
  sql += param;
  sql += ", '')";
  return sql;
}

// Both joins are LEFT, so an album without an artist row or a counts row is still returned, with
// NULL for the artist's columns.
std::string albums_sql(bool include_missing) {
  return "SELECT al.id, al.group_key, al.artist_id, a.name AS artist_name, a.group_key AS artist_key, al.title, "
         "al.release_date, al.original_date, al.genre, al.label, al.catalog_number, al.compilation, al.disc_total, "
         "al.mbid_release_group, " +
         counts::album_columns_sql(include_missing) +
         " FROM albums al LEFT JOIN artists a ON a.id = al.artist_id LEFT JOIN album_counts c ON c.album_id = al.id";
}

// `param` appears twice in the text, so it must be a numbered placeholder like `?1`; a bare `?`
// would ask for two bound values.
std::string performing_sql(std::string_view param) {
  // The artist's own tracks and its performing credits, each read from the
  // artist's index in id order: a page costs the artist's rows, not a walk
  // of the whole library by id.
  std::string sql = "t.id IN (SELECT id FROM tracks WHERE artist_id = ";
  sql += param;
  sql += " UNION SELECT track_id FROM track_credits WHERE artist_id = ";
  sql += param;
  sql += " AND role IN ";
  sql += kPerformingRoles;
  sql += ")";
  return sql;
}

// Looks only at the appearance roles, so a track on which the artist also performs matches as
// well. `track_page` excludes those itself.
std::string credited_sql(std::string_view param) {
  std::string sql = "t.id IN (SELECT track_id FROM track_credits WHERE artist_id = ";
  sql += param;
  sql += " AND role IN ";
  sql += kAppearanceRoles;
  sql += ")";
  return sql;
}

namespace {

// Arguments are bound in the order given, so the first is `?1`, the second `?2`. No match gives an
// empty vector, not an error.
template <class R, class... A>
tl::expected<std::vector<R>, DbError> all(pool::Reads pool, std::string_view sql, const A&... args) {
  return pool.read([&](Connection& c) { return c.fetch_all<R>(sql, args...); });
}

template <class R, class... A>
tl::expected<std::optional<R>, DbError> one(pool::Reads pool, std::string_view sql, const A&... args) {
  return pool.read([&](Connection& c) { return c.fetch_optional<R>(sql, args...); });
}

// "<select> WHERE <column> IN (?,..)<filter>" per batch of 400 ids, keyed by id.
template <class R>
tl::expected<std::unordered_map<std::string, R>, DbError> rows_by_id(pool::Reads pool, const std::string& select,
                                                                     std::string_view column, const std::string& filter,
                                                                     const std::vector<std::string>& ids) {
  // Ids that are not found or are filtered out are simply absent, and the order of `ids` is lost;
  // callers look rows up by id.
  std::unordered_map<std::string, R> map;
  auto r = detail::for_each_padded_chunk(ids, [&](const std::vector<std::string>& batch) {
    // `filter` follows the closing bracket directly, so it is either empty or starts with " AND ".
    const std::string sql = select + " WHERE " + std::string(column) + " IN (" + placeholders(batch.size()) + ")" +
                            filter;
    return pool.read([&](Connection& c) { return c.fetch_all<R>(sql, batch); }).map([&](std::vector<R> rows) {
      for (auto& row : rows) {
        // The id is copied first because the row that holds it is moved away in the same call.
        std::string id = row.id;
        map.insert_or_assign(std::move(id), std::move(row));
      }
    });
  });
  if (!r) return shared_types::forward_error(r);
  return map;
}

// "title_key >= ?" lets the title index start at the cursor; the row value
// decides ties. Without a cursor the key is three empty texts, before every
// row (group keys and ids are never empty).
std::string after_order_sql(int first) {
  // With `first` = 2 the placeholders are ?2, ?3 and ?4, the title key serving twice. After the
  // cursor (blue, miles, t7), the row (blue, miles, t8) passes on its id, while t7 itself does
  // not.
  const std::string a = "?" + std::to_string(first), b = "?" + std::to_string(first + 1),
                    c = "?" + std::to_string(first + 2);
  return "t.title_key >= " + a + " AND (t.title_key, a.group_key, t.id) > (" + a + ", " + b + ", " + c + ")";
}

// The same three columns in the same order as the row value in `after_order_sql`; if they
// differed, pages would skip or repeat rows. The id comes last to settle equal titles and artists.
constexpr std::string_view kTrackOrder = " ORDER BY t.title_key, a.group_key, t.id";

}  // namespace

// An artist with two roles on the track gives two rows, since the role is part of what DISTINCT
// compares.
tl::expected<std::vector<entities::CreditRow>, DbError> track_credits(const pool::Pool& pool,
                                                                      std::string_view track_id) {
  return all<entities::CreditRow>(
      pool,
      "SELECT DISTINCT c.artist_id, a.name, a.group_key, c.role, c.ord FROM track_credits c JOIN "
      "artists a ON a.id = c.artist_id WHERE c.track_id = ? ORDER BY c.role, c.ord, a.group_key",
      track_id);
}

// DISTINCT folds the credits that repeat from track to track. `ord` is compared too, so an artist
// at position 0 on one track and 1 on another stays as two rows.
tl::expected<std::vector<entities::CreditRow>, DbError> album_credits(const pool::Pool& pool,
                                                                      std::string_view album_id) {
  return all<entities::CreditRow>(
      pool,
      "SELECT DISTINCT c.artist_id, a.name, a.group_key, c.role, c.ord FROM track_credits c JOIN "
      "tracks t ON t.id = c.track_id JOIN artists a ON a.id = c.artist_id WHERE t.album_id = ? "
      "ORDER BY c.role, c.ord, a.group_key",
      album_id);
}

tl::expected<std::vector<entities::ArtistSummaryRow>, DbError> artist_page(pool::Reads pool, bool include_missing,
                                                                           const std::optional<std::string>& after_key,
                                                                           std::int64_t limit) {
  const std::string sql = artists_sql(include_missing) + " WHERE " + after_key_sql("a.group_key", "?1") + " AND " +
                          artist_listed_sql(include_missing) + " ORDER BY a.group_key LIMIT ?2";
  return all<entities::ArtistSummaryRow>(pool, sql, after_key, limit);
}

// `include_missing` only chooses which counts are shown here. An artist with nothing present is
// still found, unlike in `artists_by_ids`.
tl::expected<std::optional<entities::ArtistSummaryRow>, DbError> artist_by_id(pool::Reads pool, bool include_missing,
                                                                              std::string_view id) {
  return one<entities::ArtistSummaryRow>(pool, artists_sql(include_missing) + " WHERE a.id = ?", id);
}

tl::expected<std::vector<entities::AlbumSummaryRow>, DbError> album_page(pool::Reads pool, bool include_missing,
                                                                         const std::optional<std::string>& artist_id,
                                                                         const std::optional<std::string>& after_key,
                                                                         std::int64_t limit) {
  // With an artist the (artist_id, group_key) index serves the page.
  std::string sql = albums_sql(include_missing) + " WHERE ";
  // The artist takes ?3 although it stands first in the text, so the cursor and limit keep ?1 and
  // ?2 in both forms.
  if (artist_id) sql += "al.artist_id = ?3 AND ";
  sql += after_key_sql("al.group_key", "?1") + album_present_sql(include_missing) + " ORDER BY al.group_key LIMIT ?2";
  // The third value is bound only when the text contains ?3, so the two tests on `artist_id` have
  // to stay paired.
  if (artist_id) return all<entities::AlbumSummaryRow>(pool, sql, after_key, limit, *artist_id);
  return all<entities::AlbumSummaryRow>(pool, sql, after_key, limit);
}

tl::expected<std::optional<entities::AlbumSummaryRow>, DbError> album_by_id(pool::Reads pool, bool include_missing,
                                                                            std::string_view id) {
  return one<entities::AlbumSummaryRow>(pool, albums_sql(include_missing) + " WHERE al.id = ?", id);
}

// Returns the whole album without a limit. A track 3 with no disc sorts as (1, 3), next to those
// of disc 1; tracks without a number tie with one another and fall back to title, then id.
tl::expected<std::vector<entities::TrackSummaryRow>, DbError> album_track_rows(pool::Reads pool,
                                                                               std::string_view album_id,
                                                                               bool include_missing) {
  // Unnumbered discs count as disc 1, unnumbered tracks after the numbered.
  const std::string sql = tracks_sql() + " WHERE t.album_id = ?" + track_present_clause(include_missing) +
                          " ORDER BY COALESCE(t.disc_number, 1), COALESCE(t.track_number, 2147483647), "
                          "COALESCE(t.title, ''), t.id";
  return all<entities::TrackSummaryRow>(pool, sql, album_id);
}

// The AND is added here because `artist_present_sql` comes without one, whereas
// `album_present_sql` brings its own. The wider presence test lets artists known only by a credit
// be resolved.
tl::expected<std::unordered_map<std::string, entities::ArtistSummaryRow>, DbError> artists_by_ids(
    const pool::Pool& pool, bool include_missing, const std::vector<std::string>& ids) {
  return rows_by_id<entities::ArtistSummaryRow>(pool, artists_sql(include_missing), "a.id",
                                                " AND " + artist_present_sql(include_missing), ids);
}

tl::expected<std::unordered_map<std::string, entities::AlbumSummaryRow>, DbError> albums_by_ids(
    const pool::Pool& pool, bool include_missing, const std::vector<std::string>& ids) {
  return rows_by_id<entities::AlbumSummaryRow>(pool, albums_sql(include_missing), "al.id",
                                               album_present_sql(include_missing), ids);
}

// The relation decides both the text and the bound values: plain pages use ?1 to ?3 for the cursor
// and ?4 for the limit, while pages of an artist put its id in ?1 and move the rest up by one.
tl::expected<std::vector<entities::TrackSummaryRow>, DbError> track_page(pool::Reads pool, const TrackPageQuery& q) {
  const std::string present = track_present_clause(q.include_missing);
  std::string sql = tracks_sql();
  switch (q.relation) {
    case TrackRelation::none:
      sql += " WHERE " + after_order_sql(1) + present + std::string(kTrackOrder) + " LIMIT ?4";
      break;
    case TrackRelation::performing:
      sql += " WHERE " + performing_sql("?1") + present + " AND " + after_order_sql(2) + std::string(kTrackOrder) +
             " LIMIT ?5";
      break;
    case TrackRelation::credit:
      // Subtracting the performing tracks keeps the two relations apart: a track with both kinds
      // of credit for the artist shows up only under performing. ?1 is reused throughout, so the
      // id is bound once.
      sql += " WHERE " + credited_sql("?1") + " AND NOT " + performing_sql("?1") + present + " AND " +
             after_order_sql(2) + std::string(kTrackOrder) + " LIMIT ?5";
      break;
  }
  if (q.relation == TrackRelation::none)
    return all<entities::TrackSummaryRow>(pool, sql, q.after_title, q.after_artist, q.after_id, q.limit);
  // Five values for the two artist relations, matching their `after_order_sql(2)` and ?5; a new
  // relation must fit one of these two layouts or bind its own.
  return all<entities::TrackSummaryRow>(pool, sql, q.artist_id, q.after_title, q.after_artist, q.after_id, q.limit);
}

}  // namespace db::browse
