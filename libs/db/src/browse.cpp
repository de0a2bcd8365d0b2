#include "db/browse.hpp"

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
  std::string sql =
      "SELECT t.id, t.pid, t.album_id, al.title AS album_title, t.artist_id, "
      "a.name AS artist_name, a.group_key AS artist_key, t.title, t.track_number, "
      "t.disc_number, t.track_total, t.disc_total, t.duration_ms, t.work, t.movement, "
      "t.movement_number, ps.media_file_id, pf.container, pf.sample_rate, pf.bit_depth, "
      "pf.channels, pf.bitrate_bps, pf.relative_path, ";
  sql += present_stream_sql("t.id");
  sql +=
      " AS available FROM tracks t JOIN albums al ON al.id = t.album_id "
      "JOIN artists a ON a.id = t.artist_id "
      "LEFT JOIN track_streams ps ON ps.id = (SELECT s.id FROM track_streams s "
      "JOIN media_files m ON m.id = s.media_file_id WHERE s.track_id = t.id "
      "ORDER BY (m.missing = 0) DESC, s.preferred DESC, s.id LIMIT 1) "
      "LEFT JOIN media_files pf ON pf.id = ps.media_file_id";
  return sql;
}

}  // namespace db::browse
