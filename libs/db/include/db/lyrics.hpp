#pragma once

// Rows of the lyrics view and of the scan's lyrics phase.

#include <cstdint>
#include <string>

#include <tl/expected.hpp>

#include "db/error.hpp"
#include "db/row.hpp"

namespace db::lyrics {

struct LyricsRow {
  std::string source;  // "embedded" or "sidecar"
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

}  // namespace db::lyrics
