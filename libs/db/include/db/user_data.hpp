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
// longer exists, or when the listen is too short. to_end: the item played
// to its natural end, so it counts as heard for at least its duration
// whatever position was last reported. Writer job step.
tl::expected<bool, DbError> record_play(Connection& connection, const std::optional<std::string>& item_id,
                                        std::string_view user_id, std::string_view now, std::int64_t watched_ms,
                                        bool to_end = false);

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

// ---- writer jobs -------------------------------------------------------------
// Each runs its statements one after another on the writer's connection with
// no transaction: the first failing statement ends the job and the earlier
// ones stay applied. Every statement carries the user id, so one user never
// changes another's rows.

// A new playlist (id "pl_..."), both timestamps `now`; answers its id.
tl::expected<std::string, DbError> create_playlist(Connection& connection, std::string_view user_id,
                                                   std::string_view name, const std::optional<std::string>& description,
                                                   std::string_view kind, std::string_view now);
// Name and description together; answers whether a row changed.
tl::expected<bool, DbError> rename_playlist(Connection& connection, std::string_view user_id,
                                            std::string_view playlist_id, std::string_view name,
                                            const std::optional<std::string>& description, std::string_view now);
// Entries go with it by cascade; answers whether a row was deleted.
tl::expected<bool, DbError> delete_playlist(Connection& connection, std::string_view user_id,
                                            std::string_view playlist_id);
// Appends after the largest ord (ord = max + i + 1), all entries sharing
// `now`, then touches the playlist. No statement for an empty list.
tl::expected<std::int64_t, DbError> add_playlist_tracks(Connection& connection, std::string_view user_id,
                                                        std::string_view playlist_id,
                                                        const std::vector<std::string>& track_ids,
                                                        std::string_view now);
// At most the one entry of the caller's playlist; touches it when one went.
tl::expected<bool, DbError> remove_playlist_item(Connection& connection, std::string_view user_id,
                                                 std::string_view playlist_id, std::string_view item_id,
                                                 std::string_view now);
// The entry at index i gets ord i; unnamed entries keep theirs. Touches the
// playlist when any row changed.
tl::expected<bool, DbError> reorder_playlist_items(Connection& connection, std::string_view user_id,
                                                   std::string_view playlist_id,
                                                   const std::vector<std::string>& item_ids, std::string_view now);
tl::expected<void, DbError> touch_playlist(Connection& connection, std::string_view user_id,
                                           std::string_view playlist_id, std::string_view now);
// The track of each file an imported playlist line names by its full path,
// nothing where none. A line matches as the export writes it: the library
// path with its trailing "/" removed, "/", the relative path as stored;
// backslashes (in the line and in the library path) count as "/", and a
// library path stored with a trailing backslash also matches joined after
// it. The library's paths are cut off the line here, so every lookup is one
// seek on (library path, relative path) whatever the library's size. Of
// several streams of the file, the preferred one, then the first by id.
// Read pool; one connection for the whole call.
tl::expected<std::vector<std::optional<std::string>>, DbError> tracks_by_file_paths(
    const pool::Pool& pool, const std::vector<std::string_view>& lines);
// Every stream of every library file: the library path as stored, the
// file's relative path, its track, whether the stream is preferred and its
// id. For the entries of an imported playlist no exact path matched.
struct LibraryFileRow {
  std::string library_path;
  std::string relative_path;
  std::string track_id;
  bool preferred = false;
  std::string stream_id;
  static tl::expected<LibraryFileRow, DbError> from_row(const Row& row);
};
tl::expected<std::vector<LibraryFileRow>, DbError> library_files(const pool::Pool& pool);
// Whether each id names a track; one connection for the whole call.
tl::expected<std::vector<bool>, DbError> tracks_exist(const pool::Pool& pool, const std::vector<std::string_view>& ids);

// A playlist of kind "imported" holding the tracks in list order, made in one
// transaction (none may be open); answers its id.
tl::expected<std::string, DbError> create_imported_playlist(Connection& connection, std::string_view user_id,
                                                            std::string_view name, std::string_view now,
                                                            const std::vector<std::string>& track_ids);

tl::expected<void, DbError> upsert_rating(Connection& connection, std::string_view user_id, std::string_view kind,
                                          std::string_view entity_id, std::int64_t value, std::string_view updated_at);
tl::expected<bool, DbError> delete_rating(Connection& connection, std::string_view user_id, std::string_view kind,
                                          std::string_view entity_id);
// A repeated favorite keeps its first time, label and snapshot.
tl::expected<bool, DbError> insert_favorite(Connection& connection, std::string_view user_id, std::string_view kind,
                                            std::string_view entity_id, std::string_view created_at,
                                            std::string_view label, std::string_view snapshot);
tl::expected<bool, DbError> delete_favorite(Connection& connection, std::string_view user_id, std::string_view kind,
                                            std::string_view entity_id);

// --- Reads of the user data views (read pool) ---

// A favorite of one kind, as listed: the entity and when it was added.
struct FavoriteEntry {
  std::string entity_id;
  std::string created_at;
  static tl::expected<FavoriteEntry, DbError> from_row(const Row& row);
};
// The user's favorites of the kind, the newest first.
tl::expected<std::vector<FavoriteEntry>, DbError> favorite_entries(const pool::Pool& pool, std::string_view user_id,
                                                                   std::string_view kind);
tl::expected<bool, DbError> is_favorite(const pool::Pool& pool, std::string_view user_id, std::string_view kind,
                                        std::string_view entity_id);
// The user's rating of the entity, if any.
tl::expected<std::optional<std::int64_t>, DbError> rating_of(const pool::Pool& pool, std::string_view user_id,
                                                             std::string_view kind, std::string_view entity_id);
// The user's radio favorites, the newest first.
tl::expected<std::vector<RadioFavoriteRow>, DbError> radio_favorites(const pool::Pool& pool, std::string_view user_id);

// The album of the playlist's first item (by position, then time added).
tl::expected<std::optional<std::string>, DbError> first_item_album(const pool::Pool& pool,
                                                                   std::string_view playlist_id);
// The user's playlist, none when it is not theirs or does not exist.
tl::expected<std::optional<PlaylistRow>, DbError> playlist_of(const pool::Pool& pool, std::string_view user_id,
                                                              std::string_view playlist_id);
// The user's playlists, the last changed first.
tl::expected<std::vector<PlaylistRow>, DbError> playlists_of(const pool::Pool& pool, std::string_view user_id);
// The playlist's items whose track exists, by position, then time added.
tl::expected<std::vector<PlaylistItemRow>, DbError> playlist_items(const pool::Pool& pool,
                                                                   std::string_view playlist_id);

// The file of the track's first stream (preferred first), with its library
// path's configured path, for a playlist export.
struct StreamFileRow {
  std::string library_path;
  std::string relative_path;
  bool missing = false;
  static tl::expected<StreamFileRow, DbError> from_row(const Row& row);
};
tl::expected<std::optional<StreamFileRow>, DbError> track_stream_file(const pool::Pool& pool,
                                                                      std::string_view track_id);

// The listening figures of one user: over all time, over the window since
// `window` and the one before it since `previous`, the tracks first heard
// in the window, the most played track, and the library's track count.
// Separate statements on the connection given (a read connection).
struct ListeningRows {
  std::int64_t plays = 0;
  std::int64_t listening_ms = 0;
  ListeningSummaryRow summary;
  PeriodTotalsRow period;
  std::int64_t new_tracks = 0;
  std::optional<TopTrackRow> top_track;
  std::int64_t library_tracks = 0;
};
tl::expected<ListeningRows, DbError> listening_rows(Connection& connection, std::string_view user_id,
                                                    std::string_view window, std::string_view previous);

}  // namespace db::user_data
