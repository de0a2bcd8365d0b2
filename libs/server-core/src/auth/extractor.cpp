/*
 * Turns the credential on a request into an AuthContext or an API error. An API key is looked up
 * by its hash; any other token is first decoded with the server's keys, then matched to its stored
 * session row. Both paths end in common_checks, so revocation, expiry and audience are judged on
 * the database row at every request. The bind functions wrap a handler so that it runs only after
 * this succeeds, while media_auth and stream_credential also take a token from the query.
 */
#include "server_core/auth/extractor.hpp"

#include "server_core/auth/service.hpp"
#include "server_core/auth/tokens.hpp"
#include "server_core/stream/delivery.hpp"
#include "server_core/text.hpp"
#include "shared_types/log.hpp"
#include "shared_types/text.hpp"
#include "shared_types/time.hpp"

#include "json_decode/query.hpp"
#include "shared_types/expected.hpp"

namespace server_core::extract {
namespace {

constexpr std::string_view kTarget = "server_core::extract";

// Answers as a revoked token, so the caller sees an ordinary refusal while the contradiction goes
// to the error log.
ApiError unusable_record() {
  shared_types::log::error(kTarget, "строка api_tokens противоречит схеме");
  return ApiError("auth.token_revoked", "Token record is unusable");
}

ApiError unknown_token() { return ApiError("auth.token_revoked", "Token is unknown to this server"); }

bool ascii_iequals(std::string_view a, std::string_view b) { return http::iequals(a, b); }

// One for the process: its slots are told apart by key as well as by text.
auth::tokens::VerifiedTokens& verified_tokens() {
  // Built on the first call; C++ makes that initialisation safe when several threads arrive
  // together.
  static auth::tokens::VerifiedTokens tokens;
  return tokens;
}

// Takes the row by value because its strings are moved into the context; the checks that read them
// must stay above the moves. The order also picks the error: a row both revoked and expired
// reports auth.token_revoked.
tl::expected<AuthContext, ApiError> common_checks(const state::AppState& state, db::auth::SessionRow row) {
  const std::string now = shared_types::now_utc();
  if (row.revoked_at) return tl::unexpected(ApiError("auth.token_revoked", "Token has been revoked"));
  if (!auth::service::token_is_live(row, now))
    return tl::unexpected(ApiError("auth.token_expired", "Token has expired"));
  TokenKind kind;
  if (row.kind == "api_key")
    kind = TokenKind::api_key;
  else if (row.kind == "session")
    kind = TokenKind::session;
  else
    return tl::unexpected(unusable_record());
  // An audience text that does not parse fails here too, as an empty result is not equal to
  // native.
  if (auth::tokens::parse_audience(row.audience) != Audience::native)
    return tl::unexpected(ApiError("auth.audience_mismatch", "This token is not valid for the native API"));

  AuthContext ctx;
  ctx.user_id = std::move(row.user_id);
  ctx.username = std::move(row.username);
  ctx.token_id = std::move(row.token_id);
  ctx.issued_at = std::move(row.issued_at);
  ctx.expires_at = std::move(row.expires_at);
  ctx.client_agent = std::move(row.client_agent);
  ctx.client_address = std::move(row.client_address);
  ctx.tokens_epoch = row.tokens_epoch;
  ctx.kind = kind;
  ctx.audience = Audience::native;

  // last_used_at was not moved out above, so it is still readable here. The write is limited by
  // needs_touch, and a failed one is logged without refusing the caller.
  if (kind == TokenKind::api_key && needs_touch(row.last_used_at, shared_types::unix_now())) {
    if (auto touched = auth::service::touch_last_used(*state.db, ctx.token_id, now); !touched)
      shared_types::log::warn(kTarget, "не удалось отметить использование ключа",
                              {{"error", touched.error().text()}, {"token", ctx.token_id}});
  }
  return ctx;
}

ApiError media_token_only() { return ApiError("auth.invalid_credentials", "Only a media token is accepted in ?mt="); }

}  // namespace

tl::expected<std::string, ApiError> bearer_token(const http::Headers& headers) {
  auto value = headers.get("authorization");
  // A missing header and one with characters outside visible ASCII get the same answer.
  if (!value || !text::visible_ascii(*value))
    return tl::unexpected(ApiError("auth.required", "Authorization header is required"));
  const std::size_t space = value->find(' ');
  // The scheme matches in any letter case, so "bearer abc" yields "abc"; extra spaces around the
  // token are trimmed.
  if (space == std::string_view::npos || !ascii_iequals(value->substr(0, space), "Bearer"))
    return tl::unexpected(ApiError("auth.required", "Authorization must be Bearer <token>"));
  const std::string_view token = shared_types::text::trim(value->substr(space + 1));
  if (token.empty()) return tl::unexpected(ApiError("auth.required", "Authorization must be Bearer <token>"));
  return std::string(token);
}

namespace {

// `reader` is the pool or a request's read scope: anything whose read(f)
// runs f on a read connection.
template <class Reader>
tl::expected<AuthContext, ApiError> authenticate_in(const state::AppState& state, Reader& reader,
                                                    std::string_view token, MediaTokens media) {
  if (token.size() >= auth::tokens::kApiKeyPrefix.size() && token.substr(0, 3) == auth::tokens::kApiKeyPrefix) {
    // An API key is never a media token, so it is refused before any hashing or database read.
    if (media == MediaTokens::only) return tl::unexpected(media_token_only());
    // Rows are found by the SHA-256 of the key, so the lookup does not need the key's plain text
    // in the database.
    const std::string hash = auth::tokens::sha256_hex(token);
    auto row = reader.read([&](db::Connection& c) { return db::auth::session_by_secret_hash(c, hash); });
    if (!row) return tl::unexpected(from_db_error(std::move(row.error())));
    if (!*row) return tl::unexpected(unknown_token());
    return common_checks(state, std::move(**row));
  }

  auto claims = verified_tokens().decode(*state.keys, token, shared_types::unix_now());
  if (!claims) return shared_types::forward_error(claims);
  // A scope claim marks a media token and must hold exactly the media scope; a token without one
  // is an ordinary session, which MediaTokens::only turns away.
  if (claims->scope) {
    if (*claims->scope != auth::tokens::kMediaScope) return tl::unexpected(unusable_record());
    if (media == MediaTokens::refused)
      return tl::unexpected(ApiError("auth.invalid_credentials", "A media token is not valid on this endpoint"));
  } else if (media == MediaTokens::only) {
    return tl::unexpected(media_token_only());
  }
  const auto audience = auth::tokens::parse_audience(claims->aud);
  if (!audience) return tl::unexpected(unusable_record());
  // Refused from the claim alone, before the database is read; common_checks later applies the
  // audience rule to the row as well.
  if (*audience == Audience::subsonic)
    return tl::unexpected(ApiError("auth.audience_mismatch", "This session is not valid for the native API"));

  auto row = reader.read([&](db::Connection& c) { return db::auth::session_by_id(c, claims->jti); });
  if (!row) return tl::unexpected(from_db_error(std::move(row.error())));
  if (!*row) return tl::unexpected(unknown_token());
  // The signed claims and the stored row must name the same user and token; a mismatch is treated
  // as a broken record.
  if ((*row)->user_id != claims->sub || (*row)->token_id != claims->jti) return tl::unexpected(unusable_record());
  // A raised epoch on the row ends every session token issued under a lower one: with the row at
  // 4, a claim of 3 is refused and a claim of 4 passes. API keys carry no claims and skip this
  // test.
  if (claims->epoch < (*row)->tokens_epoch)
    return tl::unexpected(ApiError("auth.token_revoked", "Session was revoked by a global sign-out"));
  return common_checks(state, std::move(**row));
}

}  // namespace

tl::expected<AuthContext, ApiError> authenticate_token(const state::AppState& state, std::string_view token,
                                                       MediaTokens media) {
  return authenticate_in(state, state.db->pool(), token, media);
}

tl::expected<AuthContext, ApiError> auth_extractor(const state::AppState& state, const http::Request& request) {
  auto token = bearer_token(request.headers);
  if (!token) return shared_types::forward_error(token);
  return authenticate_token(state, *token, MediaTokens::refused);
}

tl::expected<std::string, ApiError> stream_credential(const http::Request& request) {
  // A bearer error is dropped here and the query is tried instead. The result is just the
  // credential text; nothing about it has been verified yet.
  if (auto bearer = bearer_token(request.headers)) return std::move(*bearer);
  std::optional<std::string> mt;
  json_decode::for_each_form_pair(request.query, [&mt](std::string_view key, std::string_view value) {
    // Returning true moves on to the next pair, so an empty "mt=" is skipped and the first one
    // with a value wins.
    if (json_decode::form_decode(key) != "mt" || value.empty()) return true;
    mt = json_decode::form_decode(value);
    return false;
  });
  if (!mt || mt->empty())
    return tl::unexpected(ApiError("auth.required", "A bearer token or a ?mt= media token is required"));
  return std::move(*mt);
}

tl::expected<AuthContext, ApiError> media_auth(const state::AppState& state, const http::Request& request,
                                               db::pool::ReadScope& scope) {
  // A readable bearer header decides the outcome: if its token is refused, ?mt= is not tried. The
  // header may carry a session, an API key or a media token, the query a media token only.
  if (auto bearer = bearer_token(request.headers)) return authenticate_in(state, scope, *bearer, MediaTokens::admitted);
  auto mt = library::stream::media_token_param(request.target);
  if (!mt) return tl::unexpected(ApiError("auth.required", "A bearer token or a ?mt= media token is required"));
  return authenticate_in(state, scope, *mt, MediaTokens::only);
}

bool needs_touch(const std::optional<std::string>& last_used_at, std::int64_t now) noexcept {
  if (!last_used_at) return true;
  const auto last = shared_types::parse_utc(*last_used_at);
  // A timestamp that does not parse counts as due, so it gets replaced. Otherwise 59 seconds since
  // the last use is too soon and 60 is enough.
  return !last || now - *last >= 60;
}

http::Handler bind_authed(const std::shared_ptr<state::AppState>& state, AuthedHandler handler) {
  // The lambda holds its own shared_ptr, which keeps the state alive for as long as the route
  // exists.
  return [state, handler](http::Request& request) {
    auto caller = auth_extractor(*state, request);
    if (!caller) return caller.error().into_response();
    return handler(*state, *caller, request);
  };
}

http::Handler bind_authed_reading(const std::shared_ptr<state::AppState>& state, ReadingHandler handler) {
  return [state, handler](http::Request& request) {
    auto token = bearer_token(request.headers);
    if (!token) return token.error().into_response();
    // Opened after the header check, so a request without a usable header never creates a read
    // scope. Authentication and the handler then share this one scope, which must outlive the
    // handler call.
    db::pool::ReadScope scope(state->db->pool());
    auto caller = authenticate_in(*state, scope, *token, MediaTokens::refused);
    if (!caller) return caller.error().into_response();
    return handler(*state, *caller, request, scope);
  };
}

}  // namespace server_core::extract
