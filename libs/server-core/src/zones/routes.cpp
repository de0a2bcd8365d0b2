/*
 * Maps the zone and endpoint URLs of the HTTP API to their handlers. Each handler goes through
 * bind_authed, which ties it to the shared application state.
 */
#include "server_core/zones/routes.hpp"

#include "server_core/zones/radio.hpp"

namespace server_core {

// Placeholder order matters: the radio handlers read the zone as path parameter 0, so {zone} has
// to stay the first placeholder in their patterns.
void add_zone_routes(http::Router& r, const std::shared_ptr<state::AppState>& s) {
  using extract::bind_authed;
  namespace z = library::zones;
  r.add("GET", "/api/v1/zones", bind_authed(s, &z::list_zones_handler));
  r.add("POST", "/api/v1/zones", bind_authed(s, &z::create_zone));
  r.add("PUT", "/api/v1/zones/{zone}", bind_authed(s, &z::rename_zone));
  r.add("DELETE", "/api/v1/zones/{zone}", bind_authed(s, &z::delete_zone));
  r.add("POST", "/api/v1/zones/{zone}/endpoints", bind_authed(s, &z::bind_endpoint));
  r.add("DELETE", "/api/v1/zones/{zone}/endpoints/{endpoint_id}", bind_authed(s, &z::unbind_endpoint));
  r.add("GET", "/api/v1/zones/{zone}/quality", bind_authed(s, &z::get_zone_quality));
  r.add("PUT", "/api/v1/zones/{zone}/quality", bind_authed(s, &z::set_zone_quality));
  r.add("POST", "/api/v1/zones/{zone}/queue/transfer", bind_authed(s, &z::transfer_queue));
  r.add("POST", "/api/v1/zones/{zone}/power-off", bind_authed(s, &z::power_off_zone));
  // The radio handlers live in a namespace of their own, so the z alias doesn't reach them. PUT
  // replaces the station and DELETE removes it, and both answer through the same path.
  r.add("PUT", "/api/v1/zones/{zone}/radio", bind_authed(s, &library::zone_radio::set_zone_radio));
  r.add("DELETE", "/api/v1/zones/{zone}/radio", bind_authed(s, &library::zone_radio::clear_zone_radio));
  r.add("GET", "/api/v1/endpoints", bind_authed(s, &z::list_endpoints_handler));
  r.add("POST", "/api/v1/endpoints", bind_authed(s, &z::register_endpoint));
  r.add("POST", "/api/v1/endpoints/{endpoint_id}/arrival", bind_authed(s, &z::report_arrival));
  r.add("GET", "/api/v1/endpoints/{endpoint_id}/outputs", bind_authed(s, &z::get_output_settings));
  r.add("PUT", "/api/v1/endpoints/{endpoint_id}/outputs", bind_authed(s, &z::put_output_settings));
}

}  // namespace server_core
