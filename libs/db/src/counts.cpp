#include "db/counts.hpp"

#include "db/browse.hpp"

#include <functional>
#include <initializer_list>

namespace db::counts {

namespace {

constexpr std::string_view kPerforming = "('artist', 'feat')";

// Every tie of a noted artist to a track, one row per (artist, track):
// performed when the track is its own or it has an artist/feat credit on it,
// else an appearance (a composer, conductor or lyricist credit), with
// whether the track has a present file. Read from the artists' own index
// entries only (tracks by artist, credits by artist and role), and each
// track's presence is looked up once for both sets of counts.
std::string artist_ties_sql() {
  return "SELECT x.artist_id, x.track_id, max(x.performed) AS performed, " + browse::present_stream_sql("x.track_id") +
         " AS present FROM (SELECT t.artist_id, t.id AS track_id, 1 AS performed FROM tracks t WHERE t.artist_id IN "
         "(SELECT artist_id FROM artist_counts_due) UNION ALL SELECT tc.artist_id, tc.track_id, tc.role IN " +
         std::string(kPerforming) +
         " FROM track_credits tc WHERE tc.artist_id IN (SELECT artist_id FROM artist_counts_due) AND tc.role IN "
         "('artist', 'feat', 'composer', 'conductor', 'lyricist')) x GROUP BY x.artist_id, x.track_id";
}

// The noted artists' albums, with whether each has a present track.
std::string artist_albums_sql() {
  return "SELECT al.artist_id, count(*) AS albums, sum(EXISTS (SELECT 1 FROM tracks t WHERE t.album_id = al.id AND " +
         browse::present_stream_sql("t.id") +
         ")) AS present FROM albums al WHERE al.artist_id IN (SELECT artist_id FROM artist_counts_due) GROUP BY "
         "al.artist_id";
}

// The noted artists' rows of artist_albums, gone before they are made again.
const std::string& artist_albums_cleared_sql() {
  static const std::string sql = "DELETE FROM artist_albums WHERE artist_id IN (SELECT artist_id FROM artist_counts_due)";
  return sql;
}

// The noted artists' albums by every tie, from their own index entries.
const std::string& artist_albums_made_sql() {
  static const std::string sql =
      "INSERT INTO artist_albums (artist_id, album_id) SELECT artist_id, id FROM albums WHERE artist_id IN (SELECT "
      "artist_id FROM artist_counts_due) UNION SELECT artist_id, album_id FROM tracks WHERE artist_id IN (SELECT "
      "artist_id FROM artist_counts_due) UNION SELECT tc.artist_id, t.album_id FROM track_credits tc JOIN tracks t ON "
      "t.id = tc.track_id WHERE tc.role IN " +
      std::string(kPerforming) + " AND tc.artist_id IN (SELECT artist_id FROM artist_counts_due)";
  return sql;
}

// Remakes what `due` notes: each statement reads the notes table, then the
// notes go.
tl::expected<void, DbError> settle_one(Connection& connection, const std::string& due,
                                       std::initializer_list<std::reference_wrapper<const std::string>> remake) {
  auto noted = connection.fetch_one<std::int64_t>("SELECT EXISTS (SELECT 1 FROM " + due + ")");
  if (!noted) return tl::unexpected(std::move(noted.error()));
  if (*noted == 0) return {};
  for (const std::string& sql : remake)
    if (auto r = connection.execute(sql); !r) return tl::unexpected(std::move(r.error()));
  if (auto r = connection.execute("DELETE FROM " + due); !r) return tl::unexpected(std::move(r.error()));
  return {};
}

}  // namespace

tl::expected<void, DbError> settle(Connection& connection) {
  // Entities pruned since they were noted are not in their tables any more:
  // their counts went with them (ON DELETE CASCADE).
  static const std::string artists =
      "INSERT OR REPLACE INTO artist_counts (artist_id, albums, tracks, appearances, all_albums, all_tracks, "
      "all_appearances) SELECT a.id, COALESCE(al.present, 0), COALESCE(ti.tracks, 0), COALESCE(ti.appearances, 0), "
      "COALESCE(al.albums, 0), COALESCE(ti.all_tracks, 0), COALESCE(ti.all_appearances, 0) FROM artist_counts_due "
      "JOIN artists a ON a.id = artist_counts_due.artist_id LEFT JOIN (SELECT artist_id, sum(performed * present) AS "
      "tracks, sum((1 - performed) * present) AS appearances, sum(performed) AS all_tracks, sum(1 - performed) AS "
      "all_appearances FROM (" +
      artist_ties_sql() + ") GROUP BY artist_id) ti ON ti.artist_id = a.id LEFT JOIN (" + artist_albums_sql() +
      ") al ON al.artist_id = a.id";
  // One pass over each noted album's tracks, each track's presence looked up once.
  static const std::string albums =
      "INSERT OR REPLACE INTO album_counts (album_id, tracks, duration_ms, all_tracks, all_duration_ms) SELECT al.id, "
      "COALESCE(tr.tracks, 0), tr.duration_ms, COALESCE(tr.all_tracks, 0), tr.all_duration_ms FROM album_counts_due "
      "JOIN albums al ON al.id = album_counts_due.album_id LEFT JOIN (SELECT album_id, sum(present) AS tracks, "
      "sum(CASE WHEN present THEN duration_ms END) AS duration_ms, count(*) AS all_tracks, sum(duration_ms) AS "
      "all_duration_ms FROM (SELECT t.album_id, t.duration_ms, " +
      browse::present_stream_sql("t.id") +
      " AS present FROM tracks t WHERE t.album_id IN (SELECT album_id FROM album_counts_due)) GROUP BY album_id) tr "
      "ON tr.album_id = al.id";
  if (auto r = settle_one(connection, "artist_counts_due",
                          {artists, artist_albums_cleared_sql(), artist_albums_made_sql()});
      !r)
    return r;
  return settle_one(connection, "album_counts_due", {albums});
}

std::string artist_columns_sql(bool include_missing) {
  if (include_missing)
    return "COALESCE(c.all_albums, 0) AS albums, COALESCE(c.all_tracks, 0) AS tracks, COALESCE(c.all_appearances, 0) "
           "AS appearances";
  return "COALESCE(c.albums, 0) AS albums, COALESCE(c.tracks, 0) AS tracks, COALESCE(c.appearances, 0) AS appearances";
}

std::string album_columns_sql(bool include_missing) {
  if (include_missing) return "COALESCE(c.all_tracks, 0) AS tracks, c.all_duration_ms AS duration_ms";
  return "COALESCE(c.tracks, 0) AS tracks, c.duration_ms AS duration_ms";
}

}  // namespace db::counts
