#include "server_core/library/browse.hpp"

#include "db/browse.hpp"

namespace server_core::library::browse {

std::string present_stream_sql(std::string_view track_column) { return db::browse::present_stream_sql(track_column); }

std::string track_present_clause(bool include_missing) {
  if (include_missing) return {};
  return " AND " + present_stream_sql("t.id");
}

std::string album_tracks_present_sql(std::string_view album_column) {
  std::string sql = "EXISTS (SELECT 1 FROM tracks t WHERE t.album_id = ";
  sql += album_column;
  sql += " AND ";
  sql += present_stream_sql("t.id");
  sql += ")";
  return sql;
}

std::string album_present_sql(bool include_missing) {
  if (include_missing) return {};
  return " AND " + album_tracks_present_sql("al.id");
}

std::string artist_present_sql(bool include_missing) {
  std::string own, album, credit;
  if (!include_missing) {
    own = " AND " + present_stream_sql("t.id");
    album = " AND " + album_tracks_present_sql("al.id");
    credit = " AND " + present_stream_sql("ct.id");
  }
  return "(EXISTS (SELECT 1 FROM tracks t WHERE t.artist_id = a.id" + own +
         ") OR EXISTS (SELECT 1 FROM albums al WHERE al.artist_id = a.id" + album +
         ") OR EXISTS (SELECT 1 FROM track_credits tc JOIN tracks ct ON ct.id = tc.track_id WHERE tc.artist_id = a.id" +
         credit + "))";
}

std::string artists_sql(bool include_missing) {
  const std::string p = track_present_clause(include_missing);
  std::string albums;
  if (include_missing) {
    albums = "SELECT al.artist_id AS artist_id, count(*) AS albums FROM albums al GROUP BY al.artist_id";
  } else {
    albums =
        "SELECT al.artist_id AS artist_id, count(*) AS albums FROM albums al JOIN (SELECT DISTINCT t.album_id AS id "
        "FROM tracks t WHERE " +
        present_stream_sql("t.id") + ") alive ON alive.id = al.id GROUP BY al.artist_id";
  }
  // Every reason an artist is tied to a track, folded per (artist, track):
  // performing wins, an appearance counts only without it.
  const std::string tracks =
      "SELECT artist_id, sum(performed) AS tracks, sum(not_performed) AS appearances FROM (SELECT artist_id, "
      "track_id, max(performed) AS performed, CASE WHEN max(appears) = 1 AND max(performed) = 0 THEN 1 ELSE 0 END "
      "AS not_performed FROM (SELECT t.artist_id AS artist_id, t.id AS track_id, 1 AS performed, 0 AS appears "
      "FROM tracks t WHERE 1=1" +
      p + " UNION ALL SELECT tc.artist_id, tc.track_id, 1, 0 FROM track_credits tc JOIN tracks t ON t.id = "
          "tc.track_id WHERE tc.role IN " +
      std::string(PERFORMING_ROLES) + p +
      " UNION ALL SELECT tc.artist_id, tc.track_id, 0, 1 FROM track_credits tc JOIN tracks t ON t.id = tc.track_id "
      "WHERE tc.role IN " +
      std::string(APPEARANCE_ROLES) + p + ") GROUP BY artist_id, track_id) GROUP BY artist_id";
  return "SELECT a.id, a.name, a.group_key, a.pid, COALESCE(cnt_albums.albums, 0) AS albums, "
         "COALESCE(cnt_tracks.tracks, 0) AS tracks, COALESCE(cnt_tracks.appearances, 0) AS appearances FROM "
         "artists a LEFT JOIN (" +
         albums + ") cnt_albums ON cnt_albums.artist_id = a.id LEFT JOIN (" + tracks +
         ") cnt_tracks ON cnt_tracks.artist_id = a.id";
}

std::string albums_sql(bool include_missing) {
  const std::string f = track_present_clause(include_missing);
  return "SELECT al.id, al.group_key, al.artist_id, a.name AS artist_name, a.group_key AS artist_key, al.title, "
         "al.release_date, al.original_date, al.genre, al.label, al.catalog_number, al.compilation, al.disc_total, "
         "al.mbid_release_group, (SELECT count(*) FROM tracks t WHERE t.album_id = al.id" +
         f + ") AS tracks, (SELECT sum(t.duration_ms) FROM tracks t WHERE t.album_id = al.id" + f +
         ") AS duration_ms FROM albums al LEFT JOIN artists a ON a.id = al.artist_id";
}

std::string tracks_sql() { return db::browse::tracks_sql(); }

std::string performing_sql(std::string_view param) {
  std::string sql = "(t.artist_id = ";
  sql += param;
  sql += " OR EXISTS (SELECT 1 FROM track_credits tc WHERE tc.track_id = t.id AND tc.artist_id = ";
  sql += param;
  sql += " AND tc.role IN ";
  sql += PERFORMING_ROLES;
  sql += "))";
  return sql;
}

std::string credited_sql(std::string_view param) {
  std::string sql = "EXISTS (SELECT 1 FROM track_credits tc WHERE tc.track_id = t.id AND tc.artist_id = ";
  sql += param;
  sql += " AND tc.role IN ";
  sql += APPEARANCE_ROLES;
  sql += ")";
  return sql;
}

}  // namespace server_core::library::browse
