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
  const std::string performing(PERFORMING_ROLES);
  // Counted per artist row from the indexes on tracks.artist_id and
  // track_credits (artist_id, role): a page costs its own artists' tracks,
  // not a pass over the whole library. A track counts once: as performed
  // when it is the artist's own or carries a performing credit, else as an
  // appearance when it carries an appearance credit.
  return "SELECT a.id, a.name, a.group_key, a.pid, (SELECT count(*) FROM albums al WHERE al.artist_id = a.id" +
         album_present_sql(include_missing) +
         ") AS albums, (SELECT count(*) FROM tracks t WHERE t.artist_id = a.id" + p +
         ") + (SELECT count(DISTINCT tc.track_id) FROM track_credits tc JOIN tracks t ON t.id = tc.track_id WHERE "
         "tc.artist_id = a.id AND tc.role IN " +
         performing + " AND t.artist_id != a.id" + p +
         ") AS tracks, (SELECT count(DISTINCT tc.track_id) FROM track_credits tc JOIN tracks t ON t.id = tc.track_id "
         "WHERE tc.artist_id = a.id AND tc.role IN " +
         std::string(APPEARANCE_ROLES) +
         " AND t.artist_id != a.id AND NOT EXISTS (SELECT 1 FROM track_credits pc WHERE pc.track_id = tc.track_id AND "
         "pc.artist_id = a.id AND pc.role IN " +
         performing + ")" + p + ") AS appearances FROM artists a";
}

std::string artist_listed_sql(bool include_missing) {
  const std::string p = track_present_clause(include_missing);
  return "(EXISTS (SELECT 1 FROM tracks t WHERE t.artist_id = a.id" + p +
         ") OR EXISTS (SELECT 1 FROM track_credits tc JOIN tracks t ON t.id = tc.track_id WHERE tc.artist_id = a.id "
         "AND tc.role IN " +
         std::string(PERFORMING_ROLES) + p + ") OR EXISTS (SELECT 1 FROM albums al WHERE al.artist_id = a.id" +
         album_present_sql(include_missing) + "))";
}

std::string after_key_sql(std::string_view column, std::string_view param) {
  std::string sql(column);
  sql += " > COALESCE(";
  sql += param;
  sql += ", '')";
  return sql;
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
