#pragma once

// The queue and playback routes of a zone. Every route takes an
// authenticated caller, checks the zone first and answers the zone's queue
// view built after its change; changes publish queue.updated and
// playback.state.updated after the writer job succeeded.

#include "server_core/auth/extractor.hpp"
#include "server_core/dto/queue.hpp"
#include "server_core/error.hpp"
#include "server_core/http/message.hpp"
#include "server_core/http/router.hpp"
#include "server_core/state.hpp"

#include "db/connection.hpp"
#include "db/error.hpp"
#include "db/queue.hpp"

#include <tl/expected.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace server_core {

void add_queue_routes(http::Router& r, const std::shared_ptr<state::AppState>& s);

namespace library::queue {

using Caller = extract::AuthContext;

// GET /api/v1/zones/{zone}/queue.
http::Response get_queue(const state::AppState& s, const Caller& c, http::Request& r);
// POST /api/v1/zones/{zone}/queue/items (EnqueueRequest). Checks in order:
// zone, track, stream of the track, position, and for "now" a zone that can
// play. With "view": false the answer is only {"itemId"}.
http::Response enqueue(const state::AppState& s, const Caller& c, http::Request& r);
// DELETE /api/v1/zones/{zone}/queue/items/{item_id}: not_found.queue_item for
// an id that is not in this zone.
http::Response remove_item(const state::AppState& s, const Caller& c, http::Request& r);
// DELETE /api/v1/zones/{zone}/queue: empties the queue and stops.
http::Response clear_queue(const state::AppState& s, const Caller& c, http::Request& r);
// POST /api/v1/zones/{zone}/playback (PlaybackRequest).
http::Response playback(const state::AppState& s, const Caller& c, http::Request& r);

// 200 with the zone's queue view, or the view's error.
http::Response queue_answer(const state::AppState& s, std::string_view zone_id);

// Exactly "now", "next" or "end".
std::optional<db::queue::QueuePosition> parse_queue_position(std::string_view text);
// Absent is end; any other text is validation.field on "position".
tl::expected<db::queue::QueuePosition, ApiError> check_position(const std::optional<std::string>& text);
// Exactly "off", "all" or "one".
std::optional<db::queue::RepeatMode> parse_repeat_mode(const std::optional<std::string>& text);

// The playback writer job, in one transaction: the command's change, then
// the listening it ended in the caller's history. With shuffle on, next and
// prev step through the zone's pass in `shuffles`; a next that reports the
// natural end restarts the item under repeat one. A refused command gives
// its ApiError as the value (only the default state row is left behind).
tl::expected<std::optional<ApiError>, db::DbError> apply_playback_command(db::Connection& c, ShufflePasses& shuffles,
                                                                          std::string_view zone_id,
                                                                          std::string_view now,
                                                                          std::string_view user_id,
                                                                          const dto::PlaybackRequest& request);

}  // namespace library::queue
}  // namespace server_core
