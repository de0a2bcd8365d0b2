/*
 * Finds the one stream to use for a track and joins it with its media file and library path, so a
 * single row carries the path, format and offsets.
 */
#include "db/stream.hpp"

#include <utility>

namespace db::stream {

// Columns are looked up by name, so the names and aliases in the query below must match these
// strings.
tl::expected<StreamRow, DbError> StreamRow::from_row(const Row& row) {
  StreamRow r;
  Decoder d(row);
  d("stream_id", r.stream_id)("media_file_id", r.media_file_id)("library_path", r.library_path)(
      "relative_path", r.relative_path)("updated_at", r.updated_at)("container", r.container)("codec", r.codec)(
      "sample_rate", r.sample_rate)("bit_depth", r.bit_depth)("channels", r.channels)(
      "start_offset_ms", r.start_offset_ms)("end_offset_ms", r.end_offset_ms)("start_frame", r.start_frame)(
      "frames", r.frames)("missing", r.missing)("duration_ms", r.duration_ms);
  return d.finish(std::move(r));
}

tl::expected<std::optional<StreamRow>, DbError> find_track_stream(Connection& connection, std::string_view track_id) {
  // The joins are inner: a track with no stream gives an empty optional. Preferred streams sort
  // first and the lowest id breaks a tie, so repeated calls pick the same one.
  return connection.fetch_optional<StreamRow>(
      "SELECT ts.id AS stream_id, m.id AS media_file_id, lp.path AS library_path, m.relative_path, m.updated_at, "
      "m.container, m.codec, m.sample_rate, m.bit_depth, m.channels, ts.start_offset_ms, ts.end_offset_ms, "
      "ts.start_frame, ts.frames, m.missing, m.duration_ms FROM tracks t JOIN track_streams ts ON ts.track_id = "
      "t.id JOIN media_files m ON m.id = ts.media_file_id JOIN library_paths lp ON lp.id = m.library_path_id "
      "WHERE t.id = ? ORDER BY ts.preferred DESC, ts.id LIMIT 1",
      track_id);
}

tl::expected<std::optional<StreamRow>, DbError> find_track_stream(const pool::Pool& pool, std::string_view track_id) {
  return pool.read([&](Connection& c) { return find_track_stream(c, track_id); });
}

}  // namespace db::stream
