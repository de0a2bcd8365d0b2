/*
 * Looks up artists, albums, tracks and their files by id, with every query run on a connection
 * that the pool lends to a lambda. A database failure comes back as the error, while an id without
 * a row is an ordinary answer: false, an empty optional, or a row left out of the list. The track
 * summaries share one SELECT from `browse`, to which a WHERE on the alias `t` is added here.
 */
#include <string>

#include "db/browse.hpp"
#include "db/entities.hpp"
#include "query_support.hpp"
#include "shared_types/expected.hpp"

namespace db::entities {

namespace {

// `sql` must be a SELECT EXISTS with one parameter: it yields a row even for an unknown id, so 0
// becomes false and is not mistaken for a failed fetch.
tl::expected<bool, DbError> exists(pool::Reads pool, std::string_view sql, std::string_view id) {
  return pool.read(
      [&](Connection& c) { return c.fetch_one<std::int64_t>(sql, id).map([](std::int64_t v) { return v != 0; }); });
}

}  // namespace

tl::expected<bool, DbError> artist_exists(pool::Reads pool, std::string_view id) {
  return exists(pool, "SELECT EXISTS(SELECT 1 FROM artists WHERE id = ?)", id);
}

tl::expected<bool, DbError> album_exists(pool::Reads pool, std::string_view id) {
  return exists(pool, "SELECT EXISTS(SELECT 1 FROM albums WHERE id = ?)", id);
}

tl::expected<bool, DbError> track_exists(const pool::Pool& pool, std::string_view id) {
  return exists(pool, "SELECT EXISTS(SELECT 1 FROM tracks WHERE id = ?)", id);
}

// The names read here must match the columns that `chosen_stream` selects.
tl::expected<ChosenStreamRow, DbError> ChosenStreamRow::from_row(const Row& row) {
  ChosenStreamRow r;
  Decoder d(row);
  d("media_file_id", r.media_file_id)("start_offset_ms", r.bounds.start_offset_ms)(
      "end_offset_ms", r.bounds.end_offset_ms)("start_frame", r.bounds.start_frame);
  return d.finish(std::move(r));
}

tl::expected<std::optional<ChosenStreamRow>, DbError> chosen_stream(const pool::Pool& pool, std::string_view track_id) {
  return pool.read([&](Connection& c) {
    // Equal `preferred` values fall back to the lowest id, so the choice is stable: of (0, a), (1,
    // c) and (1, b), b wins.
    return c.fetch_optional<ChosenStreamRow>(
        "SELECT media_file_id, start_offset_ms, end_offset_ms, start_frame FROM track_streams WHERE track_id = ? "
        "ORDER BY preferred DESC, id LIMIT 1",
        track_id);
  });
}

tl::expected<std::optional<TrackMediaRow>, DbError> media_file_facts(const pool::Pool& pool,
                                                                     std::string_view media_file_id) {
  return pool.read([&](Connection& c) {
    return c.fetch_optional<TrackMediaRow>(
        "SELECT container, codec, sample_rate, bit_depth, channels, bitrate_bps, size_bytes, relative_path, "
        "rg_track_gain_db, rg_track_peak, rg_album_gain_db, rg_album_peak FROM media_files WHERE id = ?",
        media_file_id);
  });
}

tl::expected<std::optional<TrackSummaryRow>, DbError> get_track(pool::Reads pool, std::string_view id) {
  const std::string sql = browse::tracks_sql() + " WHERE t.id = ?";
  return pool.read([&](Connection& c) { return c.fetch_optional<TrackSummaryRow>(sql, id); });
}

// Rows come in no promised order and unknown ids are skipped, so match them by id, not by
// position.
tl::expected<std::vector<TrackSummaryRow>, DbError> tracks_by_ids(const pool::Pool& pool,
                                                                  const std::vector<std::string>& ids) {
  std::vector<TrackSummaryRow> out;
  if (ids.empty()) return out;
  out.reserve(ids.size());
  const std::string select = browse::tracks_sql() + " WHERE t.id IN (";
  auto r = detail::for_each_padded_chunk(ids, [&](const std::vector<std::string>& chunk) {
    return pool
        .read([&](Connection& c) {
          // The marks are counted from the chunk as handed over, so they agree with the values
          // bound.
          return c.fetch_all<TrackSummaryRow>(select + placeholders(chunk.size()) + ")", chunk);
        })
        .map([&](std::vector<TrackSummaryRow> rows) { detail::append(out, std::move(rows)); });
  });
  // One failed chunk drops the rows already gathered; a partial list is never returned.
  if (!r) return shared_types::forward_error(r);
  return out;
}

}  // namespace db::entities
