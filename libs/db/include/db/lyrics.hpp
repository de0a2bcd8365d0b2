#pragma once

// Rows of the lyrics view and of the scan's lyrics phase, and the phase's
// statements: reads take any connection, writes are writer steps in the
// caller's transaction.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "db/connection.hpp"
#include "db/error.hpp"
#include "db/pool.hpp"
#include "db/row.hpp"

namespace db::lyrics {

struct LyricsRow {
  std::string source;       // "embedded" or "sidecar"
  std::int64_t synced = 0;  // 1 for time-coded text; an integer, not a flag
  std::string language;     // "" when none
  std::string text;

  static tl::expected<LyricsRow, DbError> from_row(const Row& row);
};

// A track with the present file of its preferred stream.
struct TrackMediaFileRow {
  std::string track_id;
  std::string media_file_id;
  std::string library_path_id;
  std::string relative_path;

  static tl::expected<TrackMediaFileRow, DbError> from_row(const Row& row);
};

// The track's lyrics to show: those in no language first, then by language
// (read pool).
tl::expected<std::optional<LyricsRow>, DbError> track_lyrics(const pool::Pool& pool, std::string_view track_id);

// Every track with the present file of its preferred stream (then the
// first by id), by the file's relative path, handed to `each` as read.
tl::expected<void, DbError> for_each_track_file(Connection& connection,
                                                const std::function<void(TrackMediaFileRow)>& each);

// The tracks that have a lyrics row.
tl::expected<std::vector<std::string>, DbError> tracks_with_lyrics(Connection& connection);

// Deletes the lyrics rows of the tracks; one statement for the list.
tl::expected<void, DbError> delete_lyrics(Connection& connection, const std::vector<std::string>& track_ids);

// The track's lyrics in no language ("") as found by the scan, in the file
// `media_file_id` (none for a sidecar); a row that already holds them is
// left as it is (its time too).
tl::expected<void, DbError> store_scanned_lyrics(Connection& connection, std::string_view track_id,
                                                 std::string_view source, bool synced, std::string_view text,
                                                 const std::optional<std::string>& media_file_id, std::string_view now);

}  // namespace db::lyrics
