/*
 * Builds the route table of the whole server and wraps it into the single callable that answers
 * requests. Each area of the server adds its own routes to one router, and all of them get the
 * same shared state. A request then passes the request log first, the origin check second and the
 * router last, each step receiving the next one as a callable.
 */
#include "server_core/routes.hpp"

#include "server_core/auth/routes.hpp"
#include "server_core/fs/routes.hpp"
#include "server_core/library/folder_tree.hpp"
#include "server_core/library/search.hpp"
#include "server_core/handlers.hpp"
#include "server_core/library/handlers.hpp"
#include "server_core/library/image_routes.hpp"
#include "server_core/events/ws.hpp"
#include "server_core/metadata/handlers.hpp"
#include "server_core/middleware.hpp"
#include "server_core/stream/routes.hpp"
#include "server_core/mixer/routes.hpp"
#include "server_core/queue/routes.hpp"
#include "server_core/radio/routes.hpp"
#include "server_core/user_data/user_data.hpp"
#include "server_core/zones/routes.hpp"

namespace server_core {
namespace {

void add_system_routes(http::Router& r, const std::shared_ptr<state::AppState>& s) {
  r.add("GET", "/health", bind(s, &handlers::health));
  r.add("GET", "/api/v1/system/info", bind(s, &handlers::system_info));
}

}  // namespace

http::Router router(const std::shared_ptr<state::AppState>& state) {
  http::Router r;
  // Reads through `state->config`, so the state must carry its configuration before the router is
  // built.
  r.set_default_body_limit(state->config->max_body_bytes);
  add_system_routes(r, state);
  add_auth_routes(r, state);
  add_library_routes(r, state);
  add_image_routes(r, state);
  library::ws::add_event_routes(r, state);
  add_zone_routes(r, state);
  add_fs_routes(r, state);
  add_folder_routes(r, state);
  add_search_routes(r, state);
  add_stream_routes(r, state);
  add_queue_routes(r, state);
  add_mixer_routes(r, state);
  add_radio_routes(r, state);
  add_metadata_routes(r, state);
  add_user_data_routes(r, state);
  return r;
}

http::Service service(std::shared_ptr<const http::Router> router) {
  return [router = std::move(router)](http::Request& request) {
    // Both wrappers live on this call's stack and refer to each other by reference: they hold only
    // while the request is being handled, and nothing below may keep them.
    http::Service routed = [&router](http::Request& req) { return router->handle(req); };
    http::Service origin = [&routed](http::Request& req) { return middleware::check_origin(req, routed); };
    return middleware::request_log(request, origin);
  };
}

}  // namespace server_core
