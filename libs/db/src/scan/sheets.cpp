/*
 * Looks up the media_files rows of one library path by container, by name or by key range, and
 * deletes track_streams rows of a single file. The SELECTs share one column list, so each yields
 * the same columns for MediaFileRow, and each SQL text is built once, on first use. Apart from
 * file_named, the lookups leave out files marked missing.
 */
#include "db/scan/sheets.hpp"

#include "../query_support.hpp"
#include "shared_types/expected.hpp"

namespace db::scan {
namespace {

// The media_files columns the sheet phases read, spliced after "SELECT ".
constexpr std::string_view kMediaFileColumns =
    "id, pid, library_path_id, relative_path, basename, size_bytes, mtime, container, codec, duration_ms, "
    "sample_rate, bit_depth, channels, bitrate_bps, rg_track_gain_db, rg_track_peak, rg_album_gain_db, "
    "rg_album_peak, probe_error, missing, missing_since, first_seen_at, updated_at";

using db::detail::done;

}  // namespace

// SQLite refuses a statement whose INDEXED BY index is absent or unusable, so this WHERE clause
// and idx_media_files_cue have to change together.
tl::expected<std::vector<library::MediaFileRow>, DbError> cue_sheets(Connection& c, std::string_view library_path_id) {
  static const std::string sql =
      // Left to itself the planner walks every file of the path in path order.
      "SELECT " + std::string(kMediaFileColumns) +
      " FROM media_files INDEXED BY idx_media_files_cue WHERE library_path_id = ? AND container = 'cue' AND "
      "missing = 0 ORDER BY relative_path";
  return c.fetch_all<library::MediaFileRow>(sql, library_path_id);
}

// Tied to idx_media_files_sacd in the same way as cue_sheets is to its index.
tl::expected<std::vector<library::MediaFileRow>, DbError> sacd_images(Connection& c, std::string_view library_path_id) {
  static const std::string sql =
      // Left to itself the planner walks every file of the path in path order.
      "SELECT " + std::string(kMediaFileColumns) +
      " FROM media_files INDEXED BY idx_media_files_sacd WHERE library_path_id = ? AND container = 'sacd' "
      "AND missing = 0 ORDER BY relative_path";
  return c.fetch_all<library::MediaFileRow>(sql, library_path_id);
}

// An exact path beats a mere key match: (relative_path = ?) is 1 or 0, and DESC puts the 1 first,
// which is why the path is bound twice. Missing files are found too, so callers must look at
// `missing` themselves. No match is an empty optional, not an error.
tl::expected<std::optional<library::MediaFileRow>, DbError> file_named(Connection& c, std::string_view library_path_id,
                                                                       std::string_view relative_path,
                                                                       std::string_view match_key) {
  static const std::string sql =
      "SELECT " + std::string(kMediaFileColumns) +
      " FROM media_files WHERE library_path_id = ? AND (relative_path = ? OR match_key = ?) ORDER BY "
      "(relative_path = ?) DESC LIMIT ?";
  return c.fetch_optional<library::MediaFileRow>(sql, library_path_id, relative_path, match_key, relative_path, 1);
}

// Stops at two rows, enough to tell a single match from an ambiguous one, so the result's size is
// not a total. `from` is included and `to` is not: "a." to "a/" takes "a.flac" but not "ab.flac".
// The NULL test is needed because NULL != 'cue' is not true in SQL and would drop files without a
// container.
tl::expected<std::vector<library::MediaFileRow>, DbError> files_of_stem(Connection& c, std::string_view library_path_id,
                                                                        std::string_view from, std::string_view to) {
  static const std::string sql =
      "SELECT " + std::string(kMediaFileColumns) +
      " FROM media_files WHERE library_path_id = ? AND missing = 0 AND (container IS NULL OR container != "
      "'cue') AND match_key >= ? AND match_key < ? ORDER BY match_key LIMIT 2";
  return c.fetch_all<library::MediaFileRow>(sql, library_path_id, from, to);
}

// Same filter as files_of_stem, but without a limit and ordered by path, so the rows need not come
// in key order.
tl::expected<std::vector<library::MediaFileRow>, DbError> files_in_key_range(Connection& c,
                                                                             std::string_view library_path_id,
                                                                             std::string_view from,
                                                                             std::string_view to) {
  static const std::string sql =
      "SELECT " + std::string(kMediaFileColumns) +
      " FROM media_files WHERE library_path_id = ? AND missing = 0 AND (container IS NULL OR container != "
      "'cue') AND match_key >= ? AND match_key < ? ORDER BY relative_path";
  return c.fetch_all<library::MediaFileRow>(sql, library_path_id, from, to);
}

// Looks at the millisecond offsets only, so a stream placed by frames alone is deleted as well.
tl::expected<void, DbError> delete_untimed_streams(Connection& c, std::string_view media_file_id) {
  return done(c.execute(
      "DELETE FROM track_streams WHERE media_file_id = ?1 AND start_offset_ms IS NULL AND end_offset_ms IS NULL",
      media_file_id));
}

// Narrower than delete_untimed_streams: a row with no offsets but start_frame = 0 and frames = 500
// stays here and goes there, since 0 is not NULL.
tl::expected<void, DbError> delete_whole_file_streams(Connection& c, std::string_view media_file_id) {
  return done(c.execute(
      "DELETE FROM track_streams WHERE media_file_id = ?1 AND start_offset_ms IS NULL AND end_offset_ms IS NULL "
      "AND start_frame IS NULL AND frames IS NULL",
      media_file_id));
}

}  // namespace db::scan
