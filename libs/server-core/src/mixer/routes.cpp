/*
 * Binds the zone DSP and preset paths to their handlers, all through bind_authed. Each path has at
 * most one variable segment, which the handlers read as segment 0.
 */
#include "server_core/mixer/routes.hpp"

namespace server_core {

void add_mixer_routes(http::Router& r, const std::shared_ptr<state::AppState>& s) {
  using extract::bind_authed;
  namespace m = library::mixer;
  r.add("GET", "/api/v1/zones/{zone}/dsp", bind_authed(s, &m::get_zone_dsp));
  r.add("PUT", "/api/v1/zones/{zone}/dsp", bind_authed(s, &m::put_zone_dsp));
  r.add("GET", "/api/v1/mixer/presets", bind_authed(s, &m::list_presets));
  r.add("POST", "/api/v1/mixer/presets", bind_authed(s, &m::create_preset));
  r.add("PUT", "/api/v1/mixer/presets/{preset_id}", bind_authed(s, &m::update_preset));
  r.add("DELETE", "/api/v1/mixer/presets/{preset_id}", bind_authed(s, &m::delete_preset));
}

}  // namespace server_core
