/*
 * Applies playback commands to a zone's stored player state and records plays of the items that
 * are left. The handler playback validates the request and runs apply_playback_command inside a
 * write, which opens a transaction, compares the state before and after dispatch, and commits. A
 * JobResult has three outcomes: a database error, a Refusal holding the ApiError for the client,
 * or an empty Refusal for success. Shuffle order lives outside the database, in ShufflePasses.
 */
#include "server_core/queue/routes.hpp"
#include "server_core/queue/view.hpp"

#include "server_core/extract.hpp"
#include "server_core/library/browse.hpp"

#include "../answers.hpp"

#include "db/transaction.hpp"
#include "db/user_data.hpp"
#include "shared_types/expected.hpp"
#include "shared_types/time.hpp"

namespace server_core::library::queue {
namespace {

using db::queue::PlayerStatePatch;
using db::queue::PlayerStatus;
using Refusal = std::optional<ApiError>;
using JobResult = tl::expected<Refusal, db::DbError>;

using answers::error;

// Carries the error of any expected over to a JobResult. Call it only when r holds an error.
template <class T>
JobResult failed(tl::expected<T, db::DbError>& r) {
  return shared_types::forward_error(r);
}

// Without an item the patch leaves current_item as base has it, which is how repeat one restarts
// the same track.
PlayerStatePatch start_at_zero(const PlayerStatePatch& base, std::optional<std::string> item) {
  PlayerStatePatch patch = base;
  if (item) patch.current_item = std::move(item);
  patch.position = 0;
  patch.status = PlayerStatus::playing;
  return patch;
}

// A step through the zone's shuffle pass; true when it moved.
tl::expected<bool, db::DbError> shuffle_step(db::Connection& c, ShufflePasses& shuffles, const PlayerStatePatch& base,
                                             const db::queue::PlayerStateRow& before, bool forward) {
  auto ids = db::queue::item_ids(c, base.zone_id);
  if (!ids) return shared_types::forward_error(ids);
  auto target = shuffles.step(base.zone_id, *ids, before.current_item_id, forward,
                              before.repeat == db::queue::repeat_text(db::queue::RepeatMode::all));
  // No target means that the pass has nothing further in that direction; nothing is written, and
  // dispatch decides whether playback stops.
  if (!target) return false;
  if (auto r = db::queue::update_player_state(c, start_at_zero(base, std::move(target))); !r)
    return shared_types::forward_error(r);
  return true;
}

// The command's own change; a refusal changes nothing. left: the current
// item was left (or ended) even if it is still current.
JobResult dispatch(db::Connection& c, ShufflePasses& shuffles, const PlayerStatePatch& base,
                   const db::queue::PlayerStateRow& before, const dto::PlaybackRequest& q, bool& left) {
  // Each branch sets only the fields its command changes, and the one update at the end writes
  // them. Refusals return before that update.
  PlayerStatePatch patch = base;
  const std::string& command = q.command;
  if (command == "play" && q.item_id) {
    auto inside = db::queue::item_in_zone(c, base.zone_id, *q.item_id);
    if (!inside) return failed(inside);
    if (!*inside) return Refusal(ApiError("not_found.queue_item", "Element is not in this queue"));
    // The current item again resumes where it was.
    if (before.current_item_id != *q.item_id) patch.position = 0;
    patch.current_item = std::optional<std::string>(*q.item_id);
    patch.status = PlayerStatus::playing;
  } else if (command == "play") {
    // An empty queue is refused. Otherwise a current item is kept along with its position, and
    // only without one does playback begin at the first item from zero.
    auto first = db::queue::first_item_id(c, base.zone_id);
    if (!first) return failed(first);
    if (!*first) return Refusal(validation_field("command", "Queue is empty: nothing to play"));
    auto current = db::queue::current_item_id(c, base.zone_id);
    if (!current) return failed(current);
    if (!*current) {
      patch.current_item = std::optional<std::string>(**first);
      patch.position = 0;
    }
    patch.status = PlayerStatus::playing;
  } else if (command == "pause") {
    patch.status = PlayerStatus::paused;
  } else if (command == "next" || command == "prev") {
    const bool forward = command == "next";
    // The ended flag counts for "next" alone; sent with "prev" it is ignored.
    const bool ended = forward && q.ended.value_or(false);
    // Repeat one holds only when the track ran out by itself; a "next" without ended moves on to
    // another item. The restart sets left, so each full round is recorded as a play.
    if (ended && before.current_item_id && before.repeat == db::queue::repeat_text(db::queue::RepeatMode::one)) {
      left = true;
      patch = start_at_zero(base, std::nullopt);
    } else {
      auto moved = before.shuffle ? shuffle_step(c, shuffles, base, before, forward)
                                  : db::queue::step(c, base.zone_id, forward);
      // shuffle_step has already written its move, so after it the patch stays at base and the
      // final update must not name another item or position.
      if (!moved) return failed(moved);
      // A move counts as leaving even onto the same item (a one-item wrap);
      // so does a next that ends the queue, or the last track of an album
      // would never be recorded.
      if (*moved) left = true;
      // The end of the queue stops at position 0 and leaves the current item in place. A "prev"
      // with nowhere to go changes neither status nor position.
      if (!*moved && forward) {
        left = true;
        patch.position = 0;
        patch.status = PlayerStatus::stopped;
      }
    }
  } else if (command == "seek" || command == "position") {
    if (!q.position_ms || *q.position_ms < 0)
      return Refusal(validation_field("positionMs", "seek needs a non-negative positionMs"));
    patch.position = *q.position_ms;
  } else if (command == "repeat") {
    auto mode = parse_repeat_mode(q.mode);
    if (!mode) return Refusal(validation_field("mode", "repeat must be off, all or one"));
    patch.repeat = *mode;
  } else if (command == "shuffle") {
    // Sending the value already in force keeps the running pass, so a repeated "on" does not
    // reshuffle.
    if (!q.shuffle) return Refusal(validation_field("shuffle", "shuffle needs a boolean"));
    // Turned on: a pass of its own; turned off: the stored order from here.
    if (*q.shuffle != before.shuffle) shuffles.forget(base.zone_id);
    patch.shuffle = *q.shuffle;
  } else {
    return Refusal(validation_field("command", "unknown playback command: " + command));
  }
  if (auto r = db::queue::update_player_state(c, patch); !r) return failed(r);
  return Refusal();
}

}  // namespace

// Absent and unknown text both give no value, and dispatch turns either into the same refusal.
std::optional<db::queue::RepeatMode> parse_repeat_mode(const std::optional<std::string>& text) {
  using db::queue::RepeatMode;
  if (!text) return std::nullopt;
  if (*text == "off") return RepeatMode::off;
  if (*text == "all") return RepeatMode::all;
  if (*text == "one") return RepeatMode::one;
  return std::nullopt;
}

// The command and the play it causes share one transaction, so a failure in recording the play
// also keeps the new state from being committed.
JobResult apply_playback_command(db::Connection& c, ShufflePasses& shuffles, std::string_view zone_id,
                                 std::string_view now, std::string_view user_id, const dto::PlaybackRequest& request) {
  auto tx = db::Transaction::begin(c);
  if (!tx) return failed(tx);
  // Makes sure the zone has a row before it is read, so a first command on a new zone finds a
  // state to compare with.
  if (auto r = db::queue::ensure_player_state(c, zone_id, now); !r) return failed(r);
  auto before = db::queue::get_player_state(c, zone_id);
  if (!before) return failed(before);
  if (!*before) return tl::unexpected(db::DbError::query({db::QueryFailure::Kind::RowNotFound, 0, "player_state"}));
  PlayerStatePatch base;
  base.zone_id = zone_id;
  base.now = now;
  bool stepped_off = false;
  auto refusal = dispatch(c, shuffles, base, **before, request, stepped_off);
  if (!refusal) return refusal;
  // A refused command left nothing, so no play is looked for. It still reaches the commit below,
  // which keeps the row made by ensure_player_state.
  if (!*refusal) {
    auto after = db::queue::get_player_state(c, zone_id);
    if (!after) return failed(after);
    const auto& was = **before;
    const std::optional<std::string> now_current = *after ? (*after)->current_item_id : std::nullopt;
    // Leaving an item that was heard counts.
    const bool left = was.current_item_id && (now_current != was.current_item_id || stepped_off);
    // Status and position come from before the command: with item a playing at 61000 ms, "next"
    // records a at 61000. A paused item counts too, a stopped one does not.
    if (left && was.status != db::queue::status_text(PlayerStatus::stopped)) {
      // The position last reported lags the end by up to a report's interval.
      const bool to_end = request.command == "next" && request.ended.value_or(false);
      auto played = db::user_data::record_play(c, was.current_item_id, user_id, now, was.position_ms, to_end);
      if (!played) return failed(played);
    }
  }
  if (auto r = tx->commit(); !r) return failed(r);
  return refusal;
}

http::Response playback(const state::AppState& s, const Caller& caller, http::Request& r) {
  const std::string zone = answers::param(r, 0);
  auto body = extract::map_json_rejection<dto::PlaybackRequest>(r);
  if (!body) return error(body.error());
  if (auto found = require_zone(s, zone); !found) return error(found.error());
  // Only commands that can start sound need a playable zone; pause, seek, repeat and shuffle work
  // without one.
  if (body->command == "play" || body->command == "next" || body->command == "prev")
    if (auto playable = browse::ensure_zone_playable(*s.db, zone); !playable) return error(playable.error());
  const std::string now = shared_types::now_utc();
  auto outcome = answers::write(
      s, [&](db::Connection& c) { return apply_playback_command(c, *s.shuffles, zone, now, caller.user_id, *body); });
  if (!outcome) return error(outcome.error());
  // The outer test caught database errors; this one catches refusals, so the event below is
  // published only for a command that was applied.
  if (*outcome) return error(**outcome);
  auto payload = dto::JsonValue::object();
  payload.set("zoneId", dto::JsonValue(zone));
  payload.set("command", dto::JsonValue(body->command));
  s.events.publish("playback.state.updated", std::move(payload));
  return queue_answer(s, zone);
}

}  // namespace server_core::library::queue
