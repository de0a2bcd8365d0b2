#pragma once

// The account routes: owner set-up and login, the caller's session, the
// global sign-out, media tokens, API keys and the factory reset.

#include "server_core/auth/extractor.hpp"
#include "server_core/http/message.hpp"
#include "server_core/http/router.hpp"
#include "server_core/state.hpp"

#include <chrono>
#include <memory>

namespace server_core {

// Registers every route below on the router.
void add_auth_routes(http::Router& r, const std::shared_ptr<state::AppState>& s);

namespace handlers {

// POST /api/v1/auth/login: 200 SessionCreated.
http::Response login(const state::AppState& state, http::Request& request);
// POST /api/v1/auth/setup: 201 SessionCreated; only from this machine.
http::Response setup(const state::AppState& state, http::Request& request);
// POST /api/v1/auth/logout: 204; sessions only.
http::Response logout(const state::AppState& state, const extract::AuthContext& caller, http::Request& request);
// GET /api/v1/auth/session: 200 SessionView.
http::Response current_session(const state::AppState& state, const extract::AuthContext& caller,
                               http::Request& request);
// DELETE /api/v1/auth/sessions: 200 SignOutResult.
http::Response revoke_all_sessions(const state::AppState& state, const extract::AuthContext& caller,
                                   http::Request& request);
// POST, GET /api/v1/auth/api-keys and DELETE /api/v1/auth/api-keys/{key_id}:
// 201 ApiKeyCreated, 200 [ApiKeyView], 204; sessions only.
http::Response create_api_key(const state::AppState& state, const extract::AuthContext& caller, http::Request& request);
http::Response list_api_keys(const state::AppState& state, const extract::AuthContext& caller, http::Request& request);
http::Response revoke_api_key(const state::AppState& state, const extract::AuthContext& caller, http::Request& request);

}  // namespace handlers

namespace library::media {
inline constexpr std::int64_t kMediaTokenLifetime = 120;
// POST /api/v1/media-token: 200 MediaTokenView.
http::Response issue_media_token_handler(const state::AppState& state, const extract::AuthContext& caller,
                                         http::Request& request);
}  // namespace library::media

namespace reset {
// How long the reset answer waits before it asks the server to stop.
inline constexpr std::chrono::milliseconds kShutdownDelay{1500};
// POST /api/v1/system/reset: 202 SignOutResult, then the shutdown signal.
http::Response factory_reset(const state::AppState& state, const extract::AuthContext& caller, http::Request& request);
}  // namespace reset

}  // namespace server_core
