#pragma once

// The zone and endpoint routes: zone lists and lifecycle, membership,
// stream quality, queue transfer and power-off; endpoint registration,
// arrival reports and output settings. Every route takes an authenticated
// caller; power-off takes a session, not an API key.

#include "server_core/auth/extractor.hpp"
#include "server_core/http/message.hpp"
#include "server_core/http/router.hpp"
#include "server_core/state.hpp"

#include <memory>

namespace server_core {

void add_zone_routes(http::Router& r, const std::shared_ptr<state::AppState>& s);

namespace library::zones {

using Caller = extract::AuthContext;

// GET /api/v1/zones, GET /api/v1/endpoints: 200 arrays of views.
http::Response list_zones_handler(const state::AppState& s, const Caller& c, http::Request& r);
http::Response list_endpoints_handler(const state::AppState& s, const Caller& c, http::Request& r);
// POST /api/v1/zones: 201 ZoneView; PUT /api/v1/zones/{zone}: 200 ZoneView;
// DELETE /api/v1/zones/{zone}: 204 (409 for the local zone).
http::Response create_zone(const state::AppState& s, const Caller& c, http::Request& r);
http::Response rename_zone(const state::AppState& s, const Caller& c, http::Request& r);
http::Response delete_zone(const state::AppState& s, const Caller& c, http::Request& r);
// POST /api/v1/zones/{zone}/endpoints, DELETE .../endpoints/{endpoint_id}: 200 ZoneView.
http::Response bind_endpoint(const state::AppState& s, const Caller& c, http::Request& r);
http::Response unbind_endpoint(const state::AppState& s, const Caller& c, http::Request& r);
// GET and PUT /api/v1/zones/{zone}/quality: 200 ZoneQualityView.
http::Response get_zone_quality(const state::AppState& s, const Caller& c, http::Request& r);
http::Response set_zone_quality(const state::AppState& s, const Caller& c, http::Request& r);
// POST /api/v1/zones/{zone}/queue/transfer: 200 {"from", "to"}, both queue views after the move.
http::Response transfer_queue(const state::AppState& s, const Caller& c, http::Request& r);
// POST /api/v1/zones/{zone}/power-off: 202, then power.off on the event bus.
http::Response power_off_zone(const state::AppState& s, const Caller& c, http::Request& r);
// POST /api/v1/endpoints: 200 EndpointView.
http::Response register_endpoint(const state::AppState& s, const Caller& c, http::Request& r);
// POST /api/v1/endpoints/{endpoint_id}/arrival: 204.
http::Response report_arrival(const state::AppState& s, const Caller& c, http::Request& r);
// GET and PUT /api/v1/endpoints/{endpoint_id}/outputs.
http::Response get_output_settings(const state::AppState& s, const Caller& c, http::Request& r);
http::Response put_output_settings(const state::AppState& s, const Caller& c, http::Request& r);

}  // namespace library::zones
}  // namespace server_core
