#include "db/artist_counts.hpp"

#include "db/browse.hpp"

namespace db::artist_counts {

namespace {

constexpr std::string_view kPerforming = "('artist', 'feat')";
constexpr std::string_view kAppearing = "('composer', 'conductor', 'lyricist')";

// The three counts of the artist a.id, correlated, each from the indexes on
// the artist's own rows. `p` restricts tracks t to present ones (or is
// empty). A track counts once: performed when it is the artist's own or
// carries a performing credit, else an appearance when it carries an
// appearance credit.
std::string counts_of(bool include_missing) {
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

}  // namespace

tl::expected<void, DbError> settle(Connection& connection) {
  auto due = connection.fetch_one<std::int64_t>("SELECT EXISTS (SELECT 1 FROM artist_counts_due)");
  if (!due) return tl::unexpected(std::move(due.error()));
  if (*due == 0) return {};
  // Artists pruned since they were noted are not in artists any more: their
  // counts went with them (ON DELETE CASCADE).
  static const std::string recount =
      "INSERT OR REPLACE INTO artist_counts (artist_id, albums, tracks, appearances, all_albums, all_tracks, "
      "all_appearances) SELECT a.id, " +
      counts_of(false) + ", " + counts_of(true) +
      " FROM artist_counts_due JOIN artists a ON a.id = artist_counts_due.artist_id";
  if (auto r = connection.execute(recount); !r) return tl::unexpected(std::move(r.error()));
  if (auto r = connection.execute("DELETE FROM artist_counts_due"); !r) return tl::unexpected(std::move(r.error()));
  return {};
}

std::string columns_sql(bool include_missing) {
  if (include_missing)
    return "COALESCE(c.all_albums, 0) AS albums, COALESCE(c.all_tracks, 0) AS tracks, COALESCE(c.all_appearances, 0) "
           "AS appearances";
  return "COALESCE(c.albums, 0) AS albums, COALESCE(c.tracks, 0) AS tracks, COALESCE(c.appearances, 0) AS appearances";
}

}  // namespace db::artist_counts
