#include "db/counts.hpp"

#include "db/browse.hpp"

namespace db::counts {

namespace {

constexpr std::string_view kPerforming = "('artist', 'feat')";
constexpr std::string_view kAppearing = "('composer', 'conductor', 'lyricist')";

// The three counts of the artist a.id, correlated, each from the indexes on
// the artist's own rows. `p` restricts tracks t to present ones (or is
// empty). A track counts once: performed when it is the artist's own or
// carries a performing credit, else an appearance when it carries an
// appearance credit.
std::string artist_counts_of(bool include_missing) {
  const std::string p = include_missing ? std::string() : " AND " + browse::present_stream_sql("t.id");
  const std::string album_p =
      include_missing ? std::string()
                      : " AND EXISTS (SELECT 1 FROM tracks t WHERE t.album_id = al.id AND " +
                            browse::present_stream_sql("t.id") + ")";
  const std::string performing(kPerforming);
  return "(SELECT count(*) FROM albums al WHERE al.artist_id = a.id" + album_p +
         "), (SELECT count(*) FROM tracks t WHERE t.artist_id = a.id" + p +
         ") + (SELECT count(DISTINCT tc.track_id) FROM track_credits tc JOIN tracks t ON t.id = tc.track_id WHERE "
         "tc.artist_id = a.id AND tc.role IN " +
         performing + " AND t.artist_id != a.id" + p +
         "), (SELECT count(DISTINCT tc.track_id) FROM track_credits tc JOIN tracks t ON t.id = tc.track_id WHERE "
         "tc.artist_id = a.id AND tc.role IN " +
         std::string(kAppearing) +
         " AND t.artist_id != a.id AND NOT EXISTS (SELECT 1 FROM track_credits pc WHERE pc.track_id = tc.track_id "
         "AND pc.artist_id = a.id AND pc.role IN " +
         performing + ")" + p + ")";
}

std::string album_counts_of(bool include_missing) {
  const std::string p = include_missing ? std::string() : " AND " + browse::present_stream_sql("t.id");
  return "(SELECT count(*) FROM tracks t WHERE t.album_id = al.id" + p +
         "), (SELECT sum(t.duration_ms) FROM tracks t WHERE t.album_id = al.id" + p + ")";
}

// Recounts what `due` notes: `recount` reads the notes table, then the notes go.
tl::expected<void, DbError> settle_one(Connection& connection, const std::string& due, const std::string& recount) {
  auto noted = connection.fetch_one<std::int64_t>("SELECT EXISTS (SELECT 1 FROM " + due + ")");
  if (!noted) return tl::unexpected(std::move(noted.error()));
  if (*noted == 0) return {};
  if (auto r = connection.execute(recount); !r) return tl::unexpected(std::move(r.error()));
  if (auto r = connection.execute("DELETE FROM " + due); !r) return tl::unexpected(std::move(r.error()));
  return {};
}

}  // namespace

tl::expected<void, DbError> settle(Connection& connection) {
  // Entities pruned since they were noted are not in their tables any more:
  // their counts went with them (ON DELETE CASCADE).
  static const std::string artists =
      "INSERT OR REPLACE INTO artist_counts (artist_id, albums, tracks, appearances, all_albums, all_tracks, "
      "all_appearances) SELECT a.id, " +
      artist_counts_of(false) + ", " + artist_counts_of(true) +
      " FROM artist_counts_due JOIN artists a ON a.id = artist_counts_due.artist_id";
  static const std::string albums =
      "INSERT OR REPLACE INTO album_counts (album_id, tracks, duration_ms, all_tracks, all_duration_ms) SELECT al.id, " +
      album_counts_of(false) + ", " + album_counts_of(true) +
      " FROM album_counts_due JOIN albums al ON al.id = album_counts_due.album_id";
  if (auto r = settle_one(connection, "artist_counts_due", artists); !r) return r;
  return settle_one(connection, "album_counts_due", albums);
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
