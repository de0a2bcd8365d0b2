/*
 * Maps HTTP method and path pairs to handler functions, each bound to the shared application
 * state. Login and setup use plain bind, since a caller who is signing in has no session to
 * present yet. Every other route goes through bind_authed, so a handler moved between the two
 * binders changes who can reach it.
 */
#include "server_core/auth/routes.hpp"

#include "server_core/routes.hpp"

namespace server_core {

void add_auth_routes(http::Router& r, const std::shared_ptr<state::AppState>& s) {
  using extract::bind_authed;
  r.add("POST", "/api/v1/auth/login", bind(s, &handlers::login));
  r.add("POST", "/api/v1/auth/setup", bind(s, &handlers::setup));
  r.add("POST", "/api/v1/auth/logout", bind_authed(s, &handlers::logout));
  r.add("GET", "/api/v1/auth/session", bind_authed(s, &handlers::current_session));
  r.add("DELETE", "/api/v1/auth/sessions", bind_authed(s, &handlers::revoke_all_sessions));
  r.add("POST", "/api/v1/auth/api-keys", bind_authed(s, &handlers::create_api_key));
  r.add("GET", "/api/v1/auth/api-keys", bind_authed(s, &handlers::list_api_keys));
  r.add("DELETE", "/api/v1/auth/api-keys/{key_id}", bind_authed(s, &handlers::revoke_api_key));
  r.add("POST", "/api/v1/media-token", bind_authed(s, &library::media::issue_media_token_handler));
  r.add("POST", "/api/v1/system/reset", bind_authed(s, &reset::factory_reset));
}

}  // namespace server_core
