#include "server_core/library/browse.hpp"

#include "db/counts.hpp"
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
  // An album with a present track is one whose stored present count is not 0.
  return " AND c.tracks > 0";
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
  // The counts are stored and kept current by every writer that changes
  // them: one keyed read per artist instead of counting its tracks' streams.
  return "SELECT a.id, a.name, a.group_key, a.pid, " + db::counts::artist_columns_sql(include_missing) +
         " FROM artists a LEFT JOIN artist_counts c ON c.artist_id = a.id";
}

std::string artist_listed_sql(bool include_missing) {
  // Performing a track or being the album artist of an album, under the same
  // visibility as the counts, is exactly a non-zero stored count of either.
  return include_missing ? "(c.all_tracks > 0 OR c.all_albums > 0)" : "(c.tracks > 0 OR c.albums > 0)";
}

std::string after_key_sql(std::string_view column, std::string_view param) {
  std::string sql(column);
  sql += " > COALESCE(";
  sql += param;
  sql += ", '')";
  return sql;
}

std::string albums_sql(bool include_missing) {
  return "SELECT al.id, al.group_key, al.artist_id, a.name AS artist_name, a.group_key AS artist_key, al.title, "
         "al.release_date, al.original_date, al.genre, al.label, al.catalog_number, al.compilation, al.disc_total, "
         "al.mbid_release_group, " +
         db::counts::album_columns_sql(include_missing) +
         " FROM albums al LEFT JOIN artists a ON a.id = al.artist_id LEFT JOIN album_counts c ON c.album_id = al.id";
}

std::string tracks_sql() { return db::browse::tracks_sql(); }

std::string performing_sql(std::string_view param) {
  // The artist's own tracks and its performing credits, each read from the
  // artist's index in id order: a page costs the artist's rows, not a walk
  // of the whole library by id.
  std::string sql = "t.id IN (SELECT id FROM tracks WHERE artist_id = ";
  sql += param;
  sql += " UNION SELECT track_id FROM track_credits WHERE artist_id = ";
  sql += param;
  sql += " AND role IN ";
  sql += PERFORMING_ROLES;
  sql += ")";
  return sql;
}

std::string credited_sql(std::string_view param) {
  std::string sql = "t.id IN (SELECT track_id FROM track_credits WHERE artist_id = ";
  sql += param;
  sql += " AND role IN ";
  sql += APPEARANCE_ROLES;
  sql += ")";
  return sql;
}

}  // namespace server_core::library::browse
