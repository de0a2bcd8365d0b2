/*
 * Serves the event WebSocket route: it checks the request, then ties a new EventPump to the
 * connection. check_subscription() reads the token from the query string and passes it through the
 * same extractor as an Authorization header, and ws_upgrade() turns its result into an upgrade or
 * an error response. The pump is registered under its token and user, so that withdrawing either
 * can close the socket later.
 */
#include "server_core/events/ws.hpp"

#include "server_core/auth/extractor.hpp"
#include "server_core/extract.hpp"
#include "server_core/http/websocket.hpp"
#include "server_core/text.hpp"
#include "shared_types/log.hpp"
#include "shared_types/text.hpp"

#include <exception>

namespace server_core::library::ws {
namespace {

constexpr std::string_view kTarget = "server_core::library::ws";

}  // namespace

// Splits at commas, trims each piece, and drops empty ones and repeats, keeping the first order:
// "a, b,,a" gives a and b. Blank text gives an empty list, which topic_matches() takes as every
// topic.
std::vector<std::string> parse_topics(std::string_view text) {
  std::vector<std::string> topics;
  for (;;) {
    const std::size_t comma = text.find(',');
    // Without a comma, substr(0, npos) is the whole rest, so the last piece needs no special case.
    const std::string_view piece = shared_types::text::trim(text.substr(0, comma));
    bool seen = piece.empty();
    for (const auto& t : topics) seen = seen || t == piece;
    if (!seen) topics.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return topics;
}

tl::expected<Subscription, http::Response> check_subscription(const state::AppState& state,
                                                              const http::Request& request, bool handshake) {
  auto query = json_decode::decode_query<dto::EventsQuery>(request.query);
  if (!query)
    return tl::unexpected(extract::rejection_response(json_decode::reject(
        json_decode::QueryFailure{std::move(query.error())}, json_decode::RejectionForm::plain_text)));

  const std::string_view token = query->token ? shared_types::text::trim(*query->token) : std::string_view();
  // A missing token and a blank one get the same answer.
  if (token.empty())
    return tl::unexpected(
        ApiError("auth.required", "A bearer token is required in the token query parameter").into_response());

  // The route accepts exactly what the header would: the token goes
  // through the extractor as one. A value no header can carry is left out.
  http::Request head;
  if (text::visible_ascii(token)) head.headers.append("Authorization", "Bearer " + std::string(token));
  auto caller = extract::auth_extractor(state, head);
  if (!caller) return tl::unexpected(caller.error().into_response());

  // Tested after the credential, so a plain GET with a bad token gets the authentication error and
  // not this one.
  if (!handshake)
    return tl::unexpected(
        ApiError("validation.not_websocket", "The request is not a WebSocket upgrade handshake").into_response());

  Subscription sub;
  sub.user_id = std::move(caller->user_id);
  sub.token_id = std::move(caller->token_id);
  // Lets close_sessions_of() tell session sockets from those opened with an API key.
  sub.session = caller->kind == extract::TokenKind::session;
  if (query->topics) sub.topics = parse_topics(*query->topics);
  // since is accepted but only logged; it does not change where the subscription starts.
  if (query->since)
    shared_types::log::debug(kTarget, "история событий не хранится: подписка идёт с текущего момента",
                             {{"since", *query->since}});
  std::string list;
  for (const auto& t : sub.topics) list += (list.empty() ? "" : ",") + t;
  shared_types::log::debug(kTarget, "подписка на события", {{"user", sub.user_id}, {"topics", list}});
  return sub;
}

http::Response ws_upgrade(const state::AppState& state, http::Request& request) {
  auto sub = check_subscription(state, request, http::is_websocket_upgrade(request));
  if (!sub) return std::move(sub.error());
  auto pump = std::make_shared<EventPump>(state.events, std::move(sub->topics));
  // Registered before the upgrade is answered, so a revocation that comes before the socket opens
  // is remembered by the pump. The registry holds it weakly; the response takes over the owning
  // pointer.
  state.event_sockets->add(std::move(sub->token_id), std::move(sub->user_id), sub->session, pump);
  return http::Response::websocket_upgrade(std::move(pump));
}

void add_event_routes(http::Router& r, const std::shared_ptr<state::AppState>& s) {
  // The handler's copy of s keeps the application state alive as long as the route exists.
  r.add("GET", "/api/v1/ws", [s](http::Request& request) { return ws_upgrade(*s, request); });
}

}  // namespace server_core::library::ws
