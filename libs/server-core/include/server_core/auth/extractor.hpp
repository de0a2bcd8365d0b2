#pragma once

// The authentication every protected route begins with.
//
//   void add_zone_routes(http::Router& r, const std::shared_ptr<state::AppState>& s) {
//     r.add("GET", "/api/v1/zones", extract::bind_authed(s, &zones::list_zones));
//   }
//   http::Response list_zones(const state::AppState& s, const extract::AuthContext& caller, http::Request& r);
//
// A stream route that takes media tokens calls stream_credential and then
// authenticate_token(state, token, MediaTokens::admitted) itself.

#include "server_core/error.hpp"
#include "server_core/http/message.hpp"
#include "server_core/http/router.hpp"
#include "server_core/state.hpp"

#include "db/auth.hpp"
#include "db/read_scope.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace server_core::extract {

using db::auth::Audience;
using db::auth::TokenKind;

// Who calls, with what credential. A media token yields the context of the
// credential that obtained it: handlers cannot tell the two apart.
struct AuthContext {
  std::string user_id;
  std::string username;
  std::string token_id;  // the api_tokens row id (a session's jti)
  std::string issued_at;
  std::optional<std::string> expires_at;
  std::optional<std::string> client_agent;
  std::optional<std::string> client_address;
  std::int64_t tokens_epoch = 0;  // the user's current epoch
  TokenKind kind = TokenKind::session;
  Audience audience = Audience::native;  // always native here
};

// admitted: any credential, media tokens too; only: nothing but a media
// token (a credential read from a URL, which ends up in logs and histories).
enum class MediaTokens { refused, admitted, only };

// The token of the first Authorization header: auth.required "Authorization
// header is required" (missing, or not visible ASCII and tabs), or
// "Authorization must be Bearer <token>" (another scheme, empty token).
tl::expected<std::string, ApiError> bearer_token(const http::Headers& headers);

// Checks a token text (an API key by its prefix, else a signed token)
// against the keys and the database; the errors are the table of the
// authenticator (auth.*, internal.database). The only write is an API key's
// last use, at most once a minute, awaited; its failure is logged, not
// returned.
tl::expected<AuthContext, ApiError> authenticate_token(const state::AppState& state, std::string_view token,
                                                       MediaTokens media);

// bearer_token, then authenticate_token with media tokens refused.
tl::expected<AuthContext, ApiError> auth_extractor(const state::AppState& state, const http::Request& request);
inline tl::expected<AuthContext, ApiError> authenticated_caller(const state::AppState& state,
                                                                const http::Request& request) {
  return auth_extractor(state, request);
}

// The stream routes' credential: the bearer token when the header gives
// one, else the query key mt; auth.required "A bearer token or a ?mt= media
// token is required" when neither does.
tl::expected<std::string, ApiError> stream_credential(const http::Request& request);

// The media routes' credential step: the bearer header's token (any kind),
// else the raw first non-empty `mt` of the query, which must be a media
// token (auth.invalid_credentials "Only a media token is accepted in ?mt="
// otherwise); auth.required when neither gives a token. The session is read
// in `scope`, which the route goes on reading its own rows in.
tl::expected<AuthContext, ApiError> media_auth(const state::AppState& state, const http::Request& request,
                                               db::pool::ReadScope& scope);

// Whether an API key's use is written now: last use absent, unreadable, or
// 60 s or more before now (Unix seconds).
bool needs_touch(const std::optional<std::string>& last_used_at, std::int64_t now) noexcept;

using AuthedHandler = http::Response (*)(const state::AppState&, const AuthContext&, http::Request&);

// A router handler that authenticates first and answers the extractor's
// error itself.
http::Handler bind_authed(const std::shared_ptr<state::AppState>& state, AuthedHandler handler);

using ReadingHandler = http::Response (*)(const state::AppState&, const AuthContext&, http::Request&,
                                          db::pool::ReadScope&);

// As bind_authed, with the session read in a scope that the handler goes on
// reading its rows in: under many clients each lease waits its turn for one
// of the pool's few connections, so a page leases once. The handler ends the
// scope once its reads are done.
http::Handler bind_authed_reading(const std::shared_ptr<state::AppState>& state, ReadingHandler handler);

}  // namespace server_core::extract
