/*
 * Decides whether a request may subscribe to events, and to which topics. The checks run in a
 * fixed order: query decoding, token, authentication, and the handshake result last, which comes
 * in as a flag. A request with a bad token thus gets the authentication error even when it is no
 * upgrade at all. The outcome is either a filled subscription or a finished HTTP response to send
 * back.
 */
#include "server_core/library/ws.hpp"

#include "server_core/auth/extractor.hpp"
#include "server_core/extract.hpp"
#include "server_core/text.hpp"
#include "shared_types/log.hpp"
#include "shared_types/text.hpp"

#include <exception>

namespace server_core::library::ws {
namespace {

constexpr std::string_view kTarget = "server_core::library::ws";

// Connection is a list header, so the word is searched for inside the value: "keep-alive, Upgrade"
// matches. Lowercasing covers ASCII letters only and does not depend on the locale.
bool contains_upgrade(std::string_view value) {
  std::string lower(value);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower.find("upgrade") != std::string::npos;
}

}  // namespace

// Trims each piece and drops empty and repeated ones, keeping the order of first appearance:
// "scan, queue,,scan" gives scan and queue.
std::vector<std::string> parse_topics(std::string_view text) {
  std::vector<std::string> topics;
  for (;;) {
    const std::size_t comma = text.find(',');
    // Without a further comma the position is npos and substr takes the whole rest, so the last
    // topic is handled before the loop ends.
    const std::string_view piece = shared_types::text::trim(text.substr(0, comma));
    bool seen = piece.empty();
    for (const auto& t : topics) seen = seen || t == piece;
    if (!seen) topics.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return topics;
}

// Upgrade must equal websocket in any letter case and the version must be exactly 13. The key only
// has to be present; its value is not checked here.
bool is_upgrade_handshake(const http::Request& request) {
  if (request.method != "GET") return false;
  auto connection = request.headers.get("connection");
  auto upgrade = request.headers.get("upgrade");
  auto version = request.headers.get("sec-websocket-version");
  return connection && contains_upgrade(*connection) && upgrade && http::iequals(*upgrade, "websocket") &&
         request.headers.get("sec-websocket-key") && version && *version == "13";
}

tl::expected<Subscription, http::Response> check_subscription(const state::AppState& state,
                                                              const http::Request& request, bool handshake) {
  auto query = json_decode::decode_query<dto::EventsQuery>(request.query);
  if (!query)
    return tl::unexpected(extract::rejection_response(json_decode::reject(
        json_decode::QueryFailure{std::move(query.error())}, json_decode::RejectionForm::plain_text)));

  // A token of nothing but whitespace is treated like a missing one.
  const std::string_view token = query->token ? shared_types::text::trim(*query->token) : std::string_view();
  if (token.empty())
    return tl::unexpected(
        ApiError("auth.required", "A bearer token is required in the token query parameter").into_response());

  // The route accepts exactly what the header would: the token goes
  // through the extractor as one. A value no header can carry is left out.
  http::Request head;
  if (text::visible_ascii(token)) head.headers.append("Authorization", "Bearer " + std::string(token));
  auto caller = extract::auth_extractor(state, head);
  if (!caller) return tl::unexpected(caller.error().into_response());

  if (!handshake)
    return tl::unexpected(
        ApiError("validation.not_websocket", "The request is not a WebSocket upgrade handshake").into_response());

  Subscription sub;
  sub.user_id = std::move(caller->user_id);
  // No topics parameter and one holding only commas both leave the list empty.
  if (query->topics) sub.topics = parse_topics(*query->topics);
  // The since value is accepted but only logged; the subscription carries no starting point.
  if (query->since)
    shared_types::log::debug(kTarget, "история событий не хранится: подписка идёт с текущего момента",
                             {{"since", *query->since}});
  std::string list;
  for (const auto& t : sub.topics) list += (list.empty() ? "" : ",") + t;
  shared_types::log::debug(kTarget, "подписка на события", {{"user", sub.user_id}, {"topics", list}});
  return sub;
}

}  // namespace server_core::library::ws
