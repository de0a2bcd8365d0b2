#pragma once

// Each zone's queue (queue_items) and desired player state (player_state).
//
// Order is (ord, rowid): ord ascending, ties in insertion order. Nothing is
// ever renumbered: every ord written is a whole number, so values stay
// exact. list_items reads the pool; everything else runs on the writer's
// connection as steps of writer jobs.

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

namespace db::queue {

// now: before every item, and it becomes current; next: after the current
// item and the items already placed there; end: after every item.
enum class QueuePosition { now, next, end };
enum class PlayerStatus { stopped, playing, paused };
enum class RepeatMode { off, all, one };

std::string_view status_text(PlayerStatus status) noexcept;
std::string_view repeat_text(RepeatMode mode) noexcept;

// The track, file and stream data of one (track, chosen stream) pair of a
// listing: the stream is the chosen one, else the track's stream with a
// present file first, then the preferred one. Every item of that pair
// shares it.
struct QueueTrackRow {
  std::string track_id;
  std::optional<std::string> stream_id;  // the items' own choice; absent: the preferred stream at play time
  std::optional<float> rg_track_gain_db;
  std::optional<float> rg_track_peak;
  std::optional<float> rg_album_gain_db;
  std::optional<float> rg_album_peak;
  std::optional<std::int64_t> start_offset_ms;
  std::optional<std::int64_t> end_offset_ms;
  std::optional<std::int64_t> start_frame;
  std::optional<std::int64_t> frames;
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::optional<std::string> album;
  std::string album_id;
  std::optional<std::int64_t> duration_ms;
  std::optional<std::string> container;

  // Into a row already in place (a listing's element); on failure `out` is
  // partly filled.
  static tl::expected<void, DbError> read_row(const Row& row, QueueTrackRow& out);
};

// One item in queue order; its track data is `tracks[track]` of its listing.
struct QueueEntryRow {
  std::string id;
  std::string source;
  std::size_t track = 0;
};

// A zone's queue: the items in order, and the data of each distinct track
// and chosen stream among them once, however often the queue repeats it.
// An item whose track lacks its artist or album row is not listed.
struct QueueListing {
  std::vector<QueueEntryRow> entries;
  std::vector<QueueTrackRow> tracks;
};

struct PlayerStateRow {
  std::optional<std::string> current_item_id;
  std::int64_t position_ms = 0;
  std::string status;  // PlayerStatus text
  std::string repeat;  // RepeatMode text (column mode)
  bool shuffle = false;
  std::optional<std::string> updated_at;

  static tl::expected<PlayerStateRow, DbError> from_row(const Row& row);
};

// A change of one zone's row; absent fields are left alone.
struct PlayerStatePatch {
  std::string zone_id;
  std::string now;                                         // every statement's updated_at
  std::optional<std::optional<std::string>> current_item;  // inner absent: NULL
  std::optional<std::int64_t> position;
  std::optional<PlayerStatus> status;
  std::optional<RepeatMode> repeat;
  std::optional<bool> shuffle;
};

// Reads.
// Two statements in one read transaction, so both see the same queue.
tl::expected<QueueListing, DbError> list_items(const pool::Pool& pool, std::string_view zone_id);
tl::expected<std::optional<std::string>, DbError> first_item_id(Connection& connection, std::string_view zone_id);
tl::expected<std::optional<std::string>, DbError> last_item_id(Connection& connection, std::string_view zone_id);
// Every item id of the zone in queue order.
tl::expected<std::vector<std::string>, DbError> item_ids(Connection& connection, std::string_view zone_id);
// Absent when the zone has no current item.
tl::expected<std::optional<double>, DbError> current_ord(Connection& connection, std::string_view zone_id);
// Absent for an empty queue.
tl::expected<std::optional<double>, DbError> min_ord(Connection& connection, std::string_view zone_id);
// 0.0 for an empty queue.
tl::expected<double, DbError> max_ord(Connection& connection, std::string_view zone_id);

// Places and inserts one item; answers its new id.
tl::expected<std::string, DbError> enqueue(Connection& connection, std::string_view zone_id, std::string_view track_id,
                                           const std::optional<std::string>& stream_id, QueuePosition position,
                                           std::string_view source, std::string_view now);
tl::expected<void, DbError> clear(Connection& connection, std::string_view zone_id);
// Moves the current item to its neighbour (forward or back); wraps around
// only with repeat "all". True when it moved, false when nothing changed.
// A move always sets position 0 and status "playing".
tl::expected<bool, DbError> step(Connection& connection, std::string_view zone_id, bool forward);

// Player state.
tl::expected<void, DbError> ensure_player_state(Connection& connection, std::string_view zone_id, std::string_view now);
tl::expected<std::optional<PlayerStateRow>, DbError> get_player_state(Connection& connection, std::string_view zone_id);
// Absent both without a row and with a NULL current item.
tl::expected<std::optional<std::string>, DbError> current_item_id(Connection& connection, std::string_view zone_id);
// One statement per present field, in a transaction of its own unless the
// caller holds one, so readers never see half a patch. No field: no
// statement. A zone without a row changes nothing.
tl::expected<void, DbError> update_player_state(Connection& connection, const PlayerStatePatch& patch);

// Whether the stream exists and belongs to the track.
tl::expected<bool, DbError> stream_of_track(const pool::Pool& pool, std::string_view stream_id,
                                            std::string_view track_id);
tl::expected<bool, DbError> item_in_zone(Connection& connection, std::string_view zone_id, std::string_view item_id);
// Deletes one item of the zone; a current item leaves the zone stopped at 0
// with no current item, never "playing" nothing. One transaction; answers
// the number of items deleted (0 or 1).
tl::expected<std::int64_t, DbError> remove_item(Connection& connection, std::string_view zone_id,
                                                std::string_view item_id, std::string_view now);
// Ensures the player state, deletes every item and leaves the zone stopped
// at 0 with no current item; repeat and shuffle stay. One transaction.
tl::expected<void, DbError> clear_job(Connection& connection, std::string_view zone_id, std::string_view now);

// The enqueue handler's writer job.
struct EnqueueRequest {
  std::string zone_id;
  std::string track_id;  // exists; a named stream belongs to it
  std::optional<std::string> stream_id;
  QueuePosition position = QueuePosition::end;
  bool replace = false;  // only with now
  std::string source;
  std::string user_id;
  std::string now;
};

// Runs in one transaction: ensures the player state; for now, records the
// play of the item that was playing or paused (before a replace clears it,
// so a replacing play is counted too), clears on replace, inserts, and makes
// the new item current at 0, "playing". Answers the new item id.
tl::expected<std::string, DbError> enqueue_job(Connection& connection, const EnqueueRequest& request);

}  // namespace db::queue
