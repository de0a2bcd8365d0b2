/*
 * Keeps a play queue and a player state for each zone in SQL tables. Queue order is the pair (ord,
 * rowid) everywhere: enqueue places an item by choosing its ord, and the reads, step and the
 * listing sort or compare by that same pair, so they must change together. Playback changes go
 * through a PlayerStatePatch that update_player_state writes to the zone's player_state row. That
 * row must exist first, which is why clear_job and enqueue_job call ensure_player_state before
 * anything else. The functions that take a Connection work inside whatever transaction the caller
 * holds.
 */
#include "db/queue.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <utility>

#include <shared_types/id.hpp>
#include <shared_types/time.hpp>

#include "db/user_data.hpp"
#include "query_support.hpp"
#include "shared_types/expected.hpp"

namespace db::queue {

namespace {

// Indexed by the enumerator's value, so the order here must follow PlayerStatus. These texts are
// also what the status column holds: renaming one would orphan the stored rows, and 'stopped' is
// spelled out again in ensure_player_state.
constexpr std::array<std::string_view, 3> kStatus{"stopped", "playing", "paused"};
// Same rule for RepeatMode; these go to the column named mode, where ensure_player_state inserts
// 'off'.
constexpr std::array<std::string_view, 3> kRepeat{"off", "all", "one"};

// Columns in the decoders' order, so each is found at the first compare.
constexpr std::string_view kListEntries =
    "SELECT id, track_id, stream_id, source FROM queue_items WHERE zone_id = ? ORDER BY ord, rowid";

// Each distinct (track, chosen stream) of the zone once: a long queue
// repeats tracks, and each costs a dozen seeks. The stream: the chosen one,
// else the first present stream by preference, else the first by
// preference; each walk follows the (track_id, preferred DESC, id,
// media_file_id) index, so no row needs a sort or a table read of its own.
// The walks answer the stream's rowid, which finds its row in one seek
// where its text id would take two.
constexpr std::string_view kListTracks =
    "SELECT d.track_id, d.stream_id, m.rg_track_gain_db, m.rg_track_peak, m.rg_album_gain_db, m.rg_album_peak, "
    "s.start_offset_ms, s.end_offset_ms, s.start_frame, s.frames, t.title, ar.name AS artist, al.title AS album, "
    "t.album_id, t.duration_ms, m.container FROM (SELECT DISTINCT track_id, stream_id FROM queue_items WHERE "
    "zone_id = ?) d JOIN tracks t ON t.id = d.track_id JOIN artists ar ON ar.id = t.artist_id JOIN albums al ON "
    "al.id = t.album_id LEFT JOIN track_streams s ON s.rowid = COALESCE((SELECT own.rowid FROM track_streams own "
    "WHERE own.id = d.stream_id), (SELECT pref.rowid FROM track_streams pref JOIN media_files pm ON pm.id = "
    "pref.media_file_id AND pm.missing = 0 WHERE pref.track_id = d.track_id ORDER BY pref.preferred DESC, pref.id "
    "LIMIT 1), (SELECT pref.rowid FROM track_streams pref WHERE pref.track_id = d.track_id ORDER BY pref.preferred "
    "DESC, pref.id LIMIT 1)) LEFT JOIN media_files m ON m.id = s.media_file_id";

// The least item greater than the given one by (ord, rowid). With rowids 10, 11, 12 at ords 1, 2,
// 1 the order is 10, 12, 11, so the item after 10 is 12. Comparing ord alone would skip 12. No row
// comes back for the last item or for an id that is not in the zone.
constexpr std::string_view kNextItem =
    "SELECT q2.id FROM queue_items q1 JOIN queue_items q2 ON q2.zone_id = q1.zone_id AND (q2.ord > q1.ord OR "
    "(q2.ord = q1.ord AND q2.rowid > q1.rowid)) WHERE q1.zone_id = ? AND q1.id = ? ORDER BY q2.ord, q2.rowid LIMIT 1";
// The mirror of kNextItem: both comparisons and both sort directions are turned round, so LIMIT 1
// keeps the nearest item before the given one and not the head of the queue.
constexpr std::string_view kPreviousItem =
    "SELECT q2.id FROM queue_items q1 JOIN queue_items q2 ON q2.zone_id = q1.zone_id AND (q2.ord < q1.ord OR "
    "(q2.ord = q1.ord AND q2.rowid < q1.rowid)) WHERE q1.zone_id = ? AND q1.id = ? ORDER BY q2.ord DESC, q2.rowid "
    "DESC LIMIT 1";

using db::detail::done;

// Makes an item current at the start, playing; repeat and shuffle stay.
PlayerStatePatch start_playing(std::string_view zone_id, std::string_view item_id, std::string_view now) {
  // The fields left unset here are skipped by update_player_state.
  PlayerStatePatch patch;
  patch.zone_id = zone_id;
  patch.now = now;
  // Wrapped once more on purpose: the outer optional says that the column is to be written, the
  // inner one holds the value, and an empty inner one would write NULL.
  patch.current_item = std::optional<std::string>(std::string(item_id));
  patch.position = 0;
  patch.status = PlayerStatus::playing;
  return patch;
}

}  // namespace

// The index is not checked, so an enumerator added to PlayerStatus needs its text in kStatus too.
std::string_view status_text(PlayerStatus status) noexcept { return kStatus[static_cast<std::size_t>(status)]; }
std::string_view repeat_text(RepeatMode mode) noexcept { return kRepeat[static_cast<std::size_t>(mode)]; }

tl::expected<void, DbError> QueueTrackRow::read_row(const Row& row, QueueTrackRow& r) {
  Decoder d(row);
  // The names are asked for in the order in which kListTracks selects them; reorder both or
  // neither.
  d("track_id", r.track_id)("stream_id", r.stream_id)("rg_track_gain_db", r.rg_track_gain_db)(
      "rg_track_peak", r.rg_track_peak)("rg_album_gain_db", r.rg_album_gain_db)("rg_album_peak", r.rg_album_peak)(
      "start_offset_ms", r.start_offset_ms)("end_offset_ms", r.end_offset_ms)("start_frame", r.start_frame)(
      "frames", r.frames)("title", r.title)("artist", r.artist)("album", r.album)("album_id", r.album_id)(
      "duration_ms", r.duration_ms)("container", r.container);
  return d.finish();
}

tl::expected<PlayerStateRow, DbError> PlayerStateRow::from_row(const Row& row) {
  PlayerStateRow r;
  Decoder d(row);
  // "repeat" is an alias that get_player_state gives to the column mode. A query that feeds this
  // row has to supply that name.
  d("current_item_id", r.current_item_id)("position_ms", r.position_ms)("status", r.status)("repeat", r.repeat)(
      "shuffle", r.shuffle)("updated_at", r.updated_at);
  return d.finish(std::move(r));
}

// Answers the queue in two parts: each distinct pair of track and chosen stream once, and one
// entry per item that points into that list by index. A queue of A, B, A with no chosen streams
// gives two tracks and three entries, the first and third with the same index.
tl::expected<QueueListing, DbError> list_items(const pool::Pool& pool, std::string_view zone_id) {
  return pool.read([&](Connection& c) -> tl::expected<QueueListing, DbError> {
    // One transaction gives both SELECTs the same snapshot. Without it an item added between them
    // could have no track in the maps and would be dropped from the listing.
    if (auto r = c.execute("BEGIN"); !r) return shared_types::forward_error(r);
    QueueListing listing;
    // A lambda, so that every early return inside still reaches the COMMIT or ROLLBACK after it.
    auto read = [&]() -> tl::expected<void, DbError> {
      auto tracks = c.fetch_all<QueueTrackRow>(kListTracks, zone_id);
      if (!tracks) return shared_types::forward_error(tracks);
      // Moved to its final place before the maps are built: the keys of preferred are views into
      // these strings, so the vector must not grow or be moved while the map is in use.
      listing.tracks = std::move(*tracks);
      // Most items follow the preferred stream; a pinned one is keyed by
      // both ids.
      std::unordered_map<std::string_view, std::size_t> preferred;
      // The newline between the ids keeps pairs apart: "ab" with "c" and "a" with "bc" would
      // otherwise make the same key.
      std::unordered_map<std::string, std::size_t> pinned;
      for (std::size_t i = 0; i < listing.tracks.size(); ++i) {
        // Has to be a reference, since a view taken from a copy would dangle after the iteration.
        const auto& t = listing.tracks[i];
        // This is the stream the queue item names, not the one the query settled on. DISTINCT
        // treats NULLs as equal, so items of one track without a chosen stream share a single row
        // here.
        if (t.stream_id)
          pinned.emplace(t.track_id + '\n' + *t.stream_id, i);
        else
          preferred.emplace(t.track_id, i);
      }
      // Kept across rows, so a row's ids cost no allocation.
      std::string track_id;
      std::optional<std::string> stream_id;
      std::string pinned_key;
      auto st = c.prepare(kListEntries);
      if (!st) return shared_types::forward_error(st);
      detail::bind_all(**st, zone_id);
      for (;;) {
        auto more = (*st)->step();
        if (!more) return shared_types::forward_error(more);
        // No further row: the normal way out of the loop, with success.
        if (!*more) return {};
        const Row row(**st);
        // Appended first and decoded in place; an entry that finds no track is taken off again at
        // the bottom of the loop.
        QueueEntryRow& e = listing.entries.emplace_back();
        Decoder d(row);
        d("id", e.id)("track_id", track_id)("stream_id", stream_id)("source", e.source);
        // The half-filled entry may stay behind, because the listing is not returned after an
        // error.
        if (auto r = d.finish(); !r) return r;
        if (stream_id) {
          // Must build the key exactly as the map above does. Assigning into the kept string
          // reuses its buffer.
          pinned_key.assign(track_id).append(1, '\n').append(*stream_id);
          // A miss falls through to the pop_back; a pinned item is not looked up among the
          // preferred ones instead.
          if (auto found = pinned.find(pinned_key); found != pinned.end()) {
            e.track = found->second;
            continue;
          }
        } else if (auto found = preferred.find(track_id); found != preferred.end()) {
          e.track = found->second;
          continue;
        }
        listing.entries.pop_back();  // its track lacks its artist or album
      }
    };
    auto done = read();
    // The statement is gone by now, as it was local to the lambda, so no open cursor stands in the
    // way of ending the transaction.
    auto ended = c.execute(done ? "COMMIT" : "ROLLBACK");
    // The read error goes first, as it is the cause; a failure of the ROLLBACK itself is not
    // reported.
    if (!done) return shared_types::forward_error(done);
    if (!ended) return shared_types::forward_error(ended);
    return listing;
  });
}

// The item at the head of the listing order, or empty for an empty queue. step wraps to it when
// going forward.
tl::expected<std::optional<std::string>, DbError> first_item_id(Connection& connection, std::string_view zone_id) {
  return connection.fetch_optional<std::string>(
      "SELECT id FROM queue_items WHERE zone_id = ? ORDER BY ord, rowid LIMIT 1", zone_id);
}

// Both sort keys are reversed. With DESC on ord alone, items that share the highest ord would give
// the earliest of them and not the last.
tl::expected<std::optional<std::string>, DbError> last_item_id(Connection& connection, std::string_view zone_id) {
  return connection.fetch_optional<std::string>(
      "SELECT id FROM queue_items WHERE zone_id = ? ORDER BY ord DESC, rowid DESC LIMIT 1", zone_id);
}

// Plain ids in queue order. It joins nothing, so it also holds the items that list_items leaves
// out for want of an artist or album.
tl::expected<std::vector<std::string>, DbError> item_ids(Connection& connection, std::string_view zone_id) {
  return connection.fetch_all<std::string>("SELECT id FROM queue_items WHERE zone_id = ? ORDER BY ord, rowid", zone_id);
}

// Empty both when the zone has no state row and when no item is current, because the inner join
// then finds nothing.
tl::expected<std::optional<double>, DbError> current_ord(Connection& connection, std::string_view zone_id) {
  return connection.fetch_optional<double>(
      "SELECT q.ord FROM player_state s JOIN queue_items q ON q.id = s.current_item_id WHERE s.zone_id = ?", zone_id);
}

tl::expected<std::optional<double>, DbError> min_ord(Connection& connection, std::string_view zone_id) {
  // MIN over no row yields one NULL row.
  return connection.fetch_one<std::optional<double>>("SELECT MIN(ord) FROM queue_items WHERE zone_id = ?", zone_id);
}

// An empty queue counts as 0, so the first item appended to it gets ord 1. min_ord keeps the empty
// case apart instead.
tl::expected<double, DbError> max_ord(Connection& connection, std::string_view zone_id) {
  return connection.fetch_one<std::optional<double>>("SELECT MAX(ord) FROM queue_items WHERE zone_id = ?", zone_id)
      .map([](std::optional<double> v) { return v.value_or(0.0); });
}

// Inserts the item and returns its new id; the player state is left alone. With ords 1, 2, 3 and
// the item at 1 current, "now" gives 0, "next" gives 1 and any other position gives 4.
tl::expected<std::string, DbError> enqueue(Connection& connection, std::string_view zone_id, std::string_view track_id,
                                           const std::optional<std::string>& stream_id, QueuePosition position,
                                           std::string_view source, std::string_view now) {
  double ord = 0.0;
  if (position == QueuePosition::now) {
    auto lowest = min_ord(connection, zone_id);
    if (!lowest) return shared_types::forward_error(lowest);
    // Below the lowest ord, so the item goes to the head without renumbering the others. An empty
    // queue gives -1; ords may be negative.
    ord = *lowest ? **lowest - 1.0 : -1.0;
  } else {
    std::optional<double> current;
    if (position == QueuePosition::next) {
      // The current item's own ord: ties go by insertion, so the new item
      // lands after it and after every item placed there before.
      auto c = current_ord(connection, zone_id);
      if (!c) return shared_types::forward_error(c);
      current = *c;
    }
    // "next" with nothing current has no place to follow, so it takes the same path as an append.
    if (current) {
      ord = *current;
    } else {
      auto highest = max_ord(connection, zone_id);
      if (!highest) return shared_types::forward_error(highest);
      ord = *highest + 1.0;
    }
  }
  std::string id = shared_types::new_id("qu");
  auto r = connection.execute(
      "INSERT INTO queue_items (id, zone_id, track_id, stream_id, ord, source, added_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
      id, zone_id, track_id, stream_id, ord, source, now);
  if (!r) return shared_types::forward_error(r);
  return id;
}

tl::expected<void, DbError> clear(Connection& connection, std::string_view zone_id) {
  return done(connection.execute("DELETE FROM queue_items WHERE zone_id = ?", zone_id));
}

// Moves the zone to the neighbouring item and starts it. False means there was nowhere to go and
// the state was not written. RepeatMode::one is not treated specially: the step still goes to the
// neighbour.
tl::expected<bool, DbError> step(Connection& connection, std::string_view zone_id, bool forward) {
  auto current = current_item_id(connection, zone_id);
  if (!current) return shared_types::forward_error(current);
  std::optional<std::string> target;
  // With no current item the target stays empty, and the wrap below decides where to start.
  if (*current) {
    auto neighbour = connection.fetch_optional<std::string>(forward ? kNextItem : kPreviousItem, zone_id, **current);
    if (!neighbour) return shared_types::forward_error(neighbour);
    target = std::move(*neighbour);
  }
  if (!target) {
    auto state = get_player_state(connection, zone_id);
    if (!state) return shared_types::forward_error(state);
    // Running off an end wraps only under "all". From C in A, B, C a forward step goes to A with
    // "all" and returns false with "off" or "one". A queue of one item wraps to itself and
    // restarts.
    if (!*state || (*state)->repeat != repeat_text(RepeatMode::all)) return false;
    auto wrapped = forward ? first_item_id(connection, zone_id) : last_item_id(connection, zone_id);
    if (!wrapped) return shared_types::forward_error(wrapped);
    target = std::move(*wrapped);
  }
  // Reached with "all" on an empty queue.
  if (!target) return false;
  // A paused or stopped zone also comes out playing, from position 0.
  if (auto r = update_player_state(connection, start_playing(zone_id, *target, shared_types::now_utc())); !r)
    return shared_types::forward_error(r);
  return true;
}

// update_player_state uses plain UPDATEs, which change nothing when the row is absent; this
// supplies the row. An existing one keeps its values and its updated_at.
tl::expected<void, DbError> ensure_player_state(Connection& connection, std::string_view zone_id,
                                                std::string_view now) {
  return done(connection.execute(
      "INSERT INTO player_state (zone_id, current_item_id, position_ms, status, mode, shuffle, updated_at) VALUES (?, "
      "NULL, 0, 'stopped', 'off', 0, ?) ON CONFLICT(zone_id) DO NOTHING",
      zone_id, now));
}

tl::expected<std::optional<PlayerStateRow>, DbError> get_player_state(Connection& connection,
                                                                      std::string_view zone_id) {
  return connection.fetch_optional<PlayerStateRow>(
      "SELECT current_item_id, position_ms, status, mode AS repeat, shuffle, updated_at FROM player_state WHERE "
      "zone_id = ?",
      zone_id);
}

// Two levels of absence, no row and a NULL column, are folded into one empty optional, so callers
// cannot tell them apart.
tl::expected<std::optional<std::string>, DbError> current_item_id(Connection& connection, std::string_view zone_id) {
  return connection
      .fetch_optional<std::optional<std::string>>("SELECT current_item_id FROM player_state WHERE zone_id = ?", zone_id)
      .map([](std::optional<std::optional<std::string>> v) { return v ? *v : std::nullopt; });
}

// Writes the fields that are set, each by its own UPDATE, under atomically so that a failure
// midway does not leave half a patch. The job functions below call this from inside their own
// atomically block, so nesting has to work.
tl::expected<void, DbError> update_player_state(Connection& connection, const PlayerStatePatch& p) {
  // An empty patch returns before any write, so updated_at does not move.
  if (!p.current_item && !p.position && !p.status && !p.repeat && !p.shuffle) return {};
  return detail::atomically(connection, [&]() -> tl::expected<void, DbError> {
    // Tests the outer optional only. An engaged one with an empty value inside passes and sets the
    // column to NULL.
    if (p.current_item) {
      if (auto r = done(
              connection.execute("UPDATE player_state SET current_item_id = ?, updated_at = ? WHERE zone_id = ?",
                                 *p.current_item, p.now, p.zone_id));
          !r)
        return r;
    }
    if (p.position) {
      if (auto r = done(connection.execute("UPDATE player_state SET position_ms = ?, updated_at = ? WHERE zone_id = ?",
                                           *p.position, p.now, p.zone_id));
          !r)
        return r;
    }
    if (p.status) {
      if (auto r = done(connection.execute("UPDATE player_state SET status = ?, updated_at = ? WHERE zone_id = ?",
                                           status_text(*p.status), p.now, p.zone_id));
          !r)
        return r;
    }
    if (p.repeat) {
      if (auto r = done(connection.execute("UPDATE player_state SET mode = ?, updated_at = ? WHERE zone_id = ?",
                                           repeat_text(*p.repeat), p.now, p.zone_id));
          !r)
        return r;
    }
    if (p.shuffle) {
      // Stored as an integer 0 or 1, the storage class that decoding a bool requires.
      if (auto r = done(connection.execute("UPDATE player_state SET shuffle = ?, updated_at = ? WHERE zone_id = ?",
                                           *p.shuffle ? 1 : 0, p.now, p.zone_id));
          !r)
        return r;
    }
    return {};
  });
}

// False both for an unknown stream and for one that belongs to another track; the two cases are
// not told apart.
tl::expected<bool, DbError> stream_of_track(const pool::Pool& pool, std::string_view stream_id,
                                            std::string_view track_id) {
  return pool.read([&](Connection& c) {
    return c.fetch_one<bool>("SELECT EXISTS(SELECT 1 FROM track_streams WHERE id = ? AND track_id = ?)", stream_id,
                             track_id);
  });
}

tl::expected<bool, DbError> item_in_zone(Connection& connection, std::string_view zone_id, std::string_view item_id) {
  return connection.fetch_one<bool>("SELECT EXISTS(SELECT 1 FROM queue_items WHERE zone_id = ? AND id = ?)", zone_id,
                                    item_id);
}

// Returns the number of rows deleted, 0 when the zone has no such item. Playback stops only if the
// removed item was the current one.
tl::expected<std::int64_t, DbError> remove_item(Connection& connection, std::string_view zone_id,
                                                std::string_view item_id, std::string_view now) {
  return detail::atomically(connection, [&]() -> tl::expected<std::int64_t, DbError> {
    // Read before the DELETE, since afterwards the current item is already NULL and could not be
    // compared.
    auto current = current_item_id(connection, zone_id);
    if (!current) return shared_types::forward_error(current);
    auto deleted = connection.execute("DELETE FROM queue_items WHERE zone_id = ? AND id = ?", zone_id, item_id);
    // One exit for an error, for nothing deleted and for an item that was not current. An empty
    // current compares unequal to any id.
    if (!deleted || *deleted == 0 || *current != item_id) return deleted;
    // The foreign key has cleared the current item; the status must follow.
    PlayerStatePatch stop;
    stop.zone_id = zone_id;
    stop.now = now;
    stop.position = 0;
    stop.status = PlayerStatus::stopped;
    if (auto r = update_player_state(connection, stop); !r) return shared_types::forward_error(r);
    return deleted;
  });
}

tl::expected<void, DbError> clear_job(Connection& connection, std::string_view zone_id, std::string_view now) {
  return detail::atomically(connection, [&]() -> tl::expected<void, DbError> {
    if (auto r = ensure_player_state(connection, zone_id, now); !r) return r;
    if (auto r = clear(connection, zone_id); !r) return r;
    PlayerStatePatch stop;
    stop.zone_id = zone_id;
    stop.now = now;
    // An engaged outer optional around an empty one, so NULL is written. Left unset, the field
    // would be skipped.
    stop.current_item = std::optional<std::string>();
    stop.position = 0;
    stop.status = PlayerStatus::stopped;
    return update_player_state(connection, stop);
  });
}

// Adds an item and, for "now", also starts it. The order matters: note the play of the outgoing
// item, empty the queue if asked, insert, then make the new item current.
tl::expected<std::string, DbError> enqueue_job(Connection& connection, const EnqueueRequest& q) {
  return detail::atomically(connection, [&]() -> tl::expected<std::string, DbError> {
    if (auto r = ensure_player_state(connection, q.zone_id, q.now); !r) return shared_types::forward_error(r);
    if (q.position == QueuePosition::now) {
      auto previous = get_player_state(connection, q.zone_id);
      if (!previous) return shared_types::forward_error(previous);
      // Counted before a replace removes the item: the play happened all the same.
      if (*previous && (*previous)->current_item_id && (*previous)->status != status_text(PlayerStatus::stopped)) {
        auto played = user_data::record_play(connection, (*previous)->current_item_id, q.user_id, q.now,
                                             (*previous)->position_ms);
        // A play that cannot be recorded fails the whole request, the enqueue included.
        if (!played) return shared_types::forward_error(played);
      }
      // Looked at only for "now"; the other positions ignore replace. The insert that follows then
      // sees an empty queue and gets ord -1.
      if (q.replace) {
        if (auto r = clear(connection, q.zone_id); !r) return shared_types::forward_error(r);
      }
    }
    auto id = enqueue(connection, q.zone_id, q.track_id, q.stream_id, q.position, q.source, q.now);
    if (!id) return id;
    // The other positions leave the state alone, so adding to a stopped zone does not start it.
    if (q.position == QueuePosition::now) {
      if (auto r = update_player_state(connection, start_playing(q.zone_id, *id, q.now)); !r)
        return shared_types::forward_error(r);
    }
    return id;
  });
}

}  // namespace db::queue
