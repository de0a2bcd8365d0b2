/*
 * Answers the requests that read a zone's queue, add to it, remove from it and clear it. Each
 * handler checks that the zone exists, the changing ones write through answers::write and then
 * publish events, and the usual answer is the whole queue, read afresh by queue_answer. Events go
 * out only after the write has succeeded, so a failed or refused request announces nothing.
 */
#include "server_core/queue/routes.hpp"
#include "server_core/queue/view.hpp"

#include "server_core/extract.hpp"
#include "server_core/library/browse.hpp"

#include "../answers.hpp"

#include "db/entities.hpp"
#include "shared_types/text.hpp"
#include "shared_types/time.hpp"

namespace server_core::library::queue {
namespace {

using answers::param;

using answers::error;

using answers::read_failure;

// topic must be a literal: the bus keeps it as a view.
void publish(const state::AppState& s, std::string_view topic, std::string_view zone,
             std::optional<std::string_view> item = std::nullopt) {
  // itemId is left out altogether, not set to null, when the event concerns the whole zone.
  auto payload = dto::JsonValue::object();
  payload.set("zoneId", dto::JsonValue(zone));
  if (item) payload.set("itemId", dto::JsonValue(*item));
  s.events.publish(topic, std::move(payload));
}

// A missing or blank source becomes "manual". Trimming serves only the test: a source with other
// text in it is returned with its spaces.
std::string resolved_source(const std::optional<std::string>& source) {
  if (source && !shared_types::text::trim(*source).empty()) return *source;
  return "manual";
}

}  // namespace

// Reads the view anew, so the answer shows the state after the handler's change, along with
// whatever else has changed by then.
http::Response queue_answer(const state::AppState& s, std::string_view zone) {
  auto view = load_queue_view(s, zone);
  if (!view) return error(view.error());
  return answers::json(200, *view);
}

// The match is exact and case-sensitive; unknown text gives no value, and the caller decides what
// that means.
std::optional<db::queue::QueuePosition> parse_queue_position(std::string_view text) {
  using db::queue::QueuePosition;
  if (text == "now") return QueuePosition::now;
  if (text == "next") return QueuePosition::next;
  if (text == "end") return QueuePosition::end;
  return std::nullopt;
}

// An absent position means the end of the queue, while a present but unknown one is a validation
// error on that field.
tl::expected<db::queue::QueuePosition, ApiError> check_position(const std::optional<std::string>& text) {
  if (!text) return db::queue::QueuePosition::end;
  if (auto p = parse_queue_position(*text)) return *p;
  return tl::unexpected(validation_field("position", "position must be now, next or end"));
}

http::Response get_queue(const state::AppState& s, const Caller&, http::Request& r) {
  const std::string zone = param(r, 0);
  if (auto found = require_zone(s, zone); !found) return error(found.error());
  return queue_answer(s, zone);
}

// Checks run from the body to the zone, the track, the stream and the position, and the first
// failure is the answer. Nothing is written until they have passed.
http::Response enqueue(const state::AppState& s, const Caller& caller, http::Request& r) {
  const std::string zone = param(r, 0);
  auto body = extract::map_json_rejection<dto::EnqueueRequest>(r);
  if (!body) return error(body.error());
  if (auto found = require_zone(s, zone); !found) return error(found.error());
  auto track = db::entities::track_exists(s.db->pool(), body->track_id);
  if (!track) return error(read_failure(track.error()));
  if (!*track) return error(ApiError("library.track_not_found", "No such track to enqueue"));
  // A chosen stream must belong to the chosen track, or the queue entry would name one track and
  // play another's stream.
  if (body->stream_id) {
    auto belongs = db::queue::stream_of_track(s.db->pool(), *body->stream_id, body->track_id);
    if (!belongs) return error(read_failure(belongs.error()));
    if (!*belongs) return error(validation_field("streamId", "this stream does not belong to this track"));
  }
  auto position = check_position(body->position);
  if (!position) return error(position.error());
  // Only "now" needs a zone that can play at this moment; "next" and "end" are accepted without
  // that check.
  if (*position == db::queue::QueuePosition::now)
    if (auto playable = browse::ensure_zone_playable(*s.db, zone); !playable) return error(playable.error());

  db::queue::EnqueueRequest job;
  job.zone_id = zone;
  job.track_id = body->track_id;
  job.stream_id = body->stream_id;
  job.position = *position;
  job.replace = body->replace.value_or(false);
  job.source = resolved_source(body->source);
  job.user_id = caller.user_id;
  job.now = shared_types::now_utc();
  auto id = answers::write(s, [&](db::Connection& c) { return db::queue::enqueue_job(c, job); });
  if (!id) return error(id.error());
  publish(s, "queue.updated", zone, *id);
  if (*position == db::queue::QueuePosition::now) publish(s, "playback.state.updated", zone);
  // Compares an optional with false, so only an explicit false gets the short answer with the new
  // id; a request that leaves view out gets the whole queue.
  if (body->view == false) return answers::json(200, dto::QueueItemAdded{*id});
  return queue_answer(s, zone);
}

http::Response remove_item(const state::AppState& s, const Caller&, http::Request& r) {
  const std::string zone = param(r, 0);
  const std::string item = param(r, 1);
  if (auto found = require_zone(s, zone); !found) return error(found.error());
  const std::string now = shared_types::now_utc();
  auto deleted = answers::write(s, [&](db::Connection& c) { return db::queue::remove_item(c, zone, item, now); });
  if (!deleted) return error(deleted.error());
  // Zero deleted rows means that this zone has no such item, so the request is refused before any
  // event goes out.
  if (*deleted == 0) return error(ApiError("not_found.queue_item", "No such queue item"));
  publish(s, "queue.updated", zone, item);
  // Published whether or not the removed item was the current one, so listeners have to read the
  // state to learn if it changed.
  publish(s, "playback.state.updated", zone);
  return queue_answer(s, zone);
}

// Unlike remove_item this looks at no row count, so the request is not refused for a queue that is
// already empty.
http::Response clear_queue(const state::AppState& s, const Caller&, http::Request& r) {
  const std::string zone = param(r, 0);
  if (auto found = require_zone(s, zone); !found) return error(found.error());
  const std::string now = shared_types::now_utc();
  if (auto done = answers::write(s, [&](db::Connection& c) { return db::queue::clear_job(c, zone, now); }); !done)
    return error(done.error());
  publish(s, "queue.updated", zone);
  publish(s, "playback.state.updated", zone);
  return queue_answer(s, zone);
}

}  // namespace server_core::library::queue
