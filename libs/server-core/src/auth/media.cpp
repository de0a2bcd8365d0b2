/*
 * Exchanges a native session for a media token and answers with the token and its expiry time as
 * text. Callers of another audience are refused before the keys are used.
 */
#include "server_core/auth/routes.hpp"
#include "server_core/auth/tokens.hpp"
#include "server_core/dto/auth.hpp"
#include "shared_types/log.hpp"
#include "shared_types/time.hpp"

namespace server_core::library::media {

http::Response issue_media_token_handler(const state::AppState& state, const extract::AuthContext& caller,
                                         http::Request&) {
  if (caller.audience != extract::Audience::native)
    return ApiError("auth.audience_mismatch", "Media tokens are issued for native sessions").into_response();
  // The caller's own token id and tokens epoch are passed along with the user. The expiry shown to
  // the client is the one returned from here, not a second calculation.
  auto issued = auth::tokens::issue_media_token(*state.keys, caller.user_id, caller.token_id, extract::Audience::native,
                                                caller.tokens_epoch, shared_types::unix_now(), kMediaTokenLifetime);
  if (!issued) {
    shared_types::log::warn("server_core::library::media", "не удалось выпустить медиа-токен",
                            {{"error", issued.error().message}, {"token", caller.token_id}});
    return issued.error().into_response();
  }
  dto::MediaTokenView view{std::move(issued->token), shared_types::format_utc(issued->expires_at)};
  return http::Response::json(200, dto::body_of(view));
}

}  // namespace server_core::library::media
