/*
 * Maps the zone queue and playback endpoints to their handlers through bind_authed; those read
 * path values by index, so zone must stay first and item_id second.
 */
#include "server_core/queue/routes.hpp"

namespace server_core {

void add_queue_routes(http::Router& r, const std::shared_ptr<state::AppState>& s) {
  using extract::bind_authed;
  namespace q = library::queue;
  r.add("GET", "/api/v1/zones/{zone}/queue", bind_authed(s, &q::get_queue));
  r.add("DELETE", "/api/v1/zones/{zone}/queue", bind_authed(s, &q::clear_queue));
  r.add("POST", "/api/v1/zones/{zone}/queue/items", bind_authed(s, &q::enqueue));
  r.add("DELETE", "/api/v1/zones/{zone}/queue/items/{item_id}", bind_authed(s, &q::remove_item));
  r.add("POST", "/api/v1/zones/{zone}/playback", bind_authed(s, &q::playback));
}

}  // namespace server_core
