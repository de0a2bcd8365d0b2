#pragma once

// The user's layer over the library: listening history (counted when
// playback leaves an item heard long enough) and the rows of playlists,
// radio favorites, statistics and external metadata.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "db/connection.hpp"
#include "db/error.hpp"
#include "db/pool.hpp"
#include "db/row.hpp"

namespace db::user_data {

// Whether a listen of `watched_ms` counts, and whether it was heard to the
// end: it counts from half the track or 4 minutes, whichever is less
// (4 minutes when the duration is unknown), and is complete within the
// last 5 s of a known duration.
struct PlayVerdict {
  bool counted = false;
  bool completed = false;
};
PlayVerdict judge_play(std::optional<std::int64_t> duration_ms, std::int64_t watched_ms) noexcept;

// Writes one history row for the queue item's track when the listen counts
// (context: the item's source). False without an item, when the item no
// longer exists, or when the listen is too short. Writer job step.
tl::expected<bool, DbError> record_play(Connection& connection, const std::optional<std::string>& item_id,
                                        std::string_view user_id, std::string_view now, std::int64_t watched_ms);

struct PlayHistoryRow {
  std::string track_id;
  std::string played_at;
  std::int64_t watched_ms = 0;
  bool completed = false;
  std::string context;
  std::optional<std::string> context_id;
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<std::int64_t> duration_ms;

  static tl::expected<PlayHistoryRow, DbError> from_row(const Row& row);
};

// A user's plays, newest first, at most `limit`.
tl::expected<std::vector<PlayHistoryRow>, DbError> list_history(const pool::Pool& pool, std::string_view user_id,
                                                                std::int64_t limit);

struct PlaylistRow {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::string kind;  // "manual" or "imported"
  std::string created_at;
  std::string updated_at;
  std::int64_t items = 0;

  static tl::expected<PlaylistRow, DbError> from_row(const Row& row);
};

struct PlaylistItemRow {
  std::string id;
  std::string track_id;
  double ord = 0.0;
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::optional<std::int64_t> duration_ms;

  static tl::expected<PlaylistItemRow, DbError> from_row(const Row& row);
};

struct RadioFavoriteRow {
  std::string station_uuid;
  std::string name;
  std::string snapshot;
  std::string added_at;

  static tl::expected<RadioFavoriteRow, DbError> from_row(const Row& row);
};

struct TopTrackRow {
  std::string track_id;
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::int64_t plays = 0;

  static tl::expected<TopTrackRow, DbError> from_row(const Row& row);
};

struct ListeningSummaryRow {
  std::int64_t unique_tracks = 0;
  std::optional<std::string> first_played_at;  // absent without plays

  static tl::expected<ListeningSummaryRow, DbError> from_row(const Row& row);
};

struct PeriodTotalsRow {
  std::int64_t last_plays = 0;
  std::int64_t last_ms = 0;
  std::int64_t previous_plays = 0;
  std::int64_t previous_ms = 0;

  static tl::expected<PeriodTotalsRow, DbError> from_row(const Row& row);
};

struct MetadataRequestRow {
  std::string kind;
  std::string mbid;
  std::string state;  // "queued" or "settled"
  std::optional<std::string> outcome;
  std::int64_t attempts = 0;
  std::optional<std::string> last_error;
  std::string created_at;
  std::string updated_at;

  static tl::expected<MetadataRequestRow, DbError> from_row(const Row& row);
};

struct MetadataResponseRow {
  std::string body;  // verbatim
  std::string fetched_at;

  static tl::expected<MetadataResponseRow, DbError> from_row(const Row& row);
};

// A media file behind a track (cover intake, lyrics phase).
struct TrackFileRow {
  std::string media_file_id;
  std::string library_path_id;
  std::string relative_path;
  std::string track_id;

  static tl::expected<TrackFileRow, DbError> from_row(const Row& row);
};

// Decoded by position: two texts.
struct TextPairRow {
  std::string first;
  std::string second;

  static tl::expected<TextPairRow, DbError> from_row(const Row& row);
};

// Decoded by position: a text and a count.
struct KindCountRow {
  std::string kind;
  std::int64_t count = 0;

  static tl::expected<KindCountRow, DbError> from_row(const Row& row);
};

}  // namespace db::user_data
