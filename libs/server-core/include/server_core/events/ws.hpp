#pragma once

// The event channel's side that needs no socket: its query, the checks
// before the upgrade, the topic filter and the message of one event.

#include "server_core/dto/events.hpp"
#include "server_core/http/message.hpp"
#include "server_core/http/router.hpp"
#include "server_core/events/pump.hpp"
#include "server_core/state.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server_core::library::ws {

// Split at commas, each piece trimmed of white space, empty pieces and
// repeats (byte for byte) dropped, first appearances in order. Never fails.
std::vector<std::string> parse_topics(std::string_view text);

struct Subscription {
  std::string user_id;
  std::string token_id;  // the credential's row
  bool session = true;   // a session rather than an API key
  std::vector<std::string> topics;
};

// Steps before the upgrade, in order: the query (plain-text 400 on
// failure), the token's presence (auth.required), its authentication as a
// bearer header of a head built here, the handshake (validation.not_websocket),
// then the topic list. The failure is the finished answer.
tl::expected<Subscription, http::Response> check_subscription(const state::AppState& state,
                                                              const http::Request& request, bool handshake);

// GET /api/v1/ws: the checks, then the upgrade to an EventPump of the topics.
http::Response ws_upgrade(const state::AppState& state, http::Request& request);

// Registers GET /api/v1/ws.
void add_event_routes(http::Router& r, const std::shared_ptr<state::AppState>& s);

}  // namespace server_core::library::ws
