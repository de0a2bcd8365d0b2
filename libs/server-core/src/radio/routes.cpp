#include "server_core/radio/routes.hpp"

namespace server_core {

void add_radio_routes(http::Router& r, const std::shared_ptr<state::AppState>& s) {
  using extract::bind_authed;
  namespace radio = library::radio;
  r.add("GET", "/api/v1/library/radio/stations", bind_authed(s, &radio::search_stations));
  r.add("GET", "/api/v1/library/radio/tags", bind_authed(s, &radio::list_tags));
  r.add("GET", "/api/v1/library/radio/countries", bind_authed(s, &radio::list_countries));
  r.add("GET", "/api/v1/radio/{station_uuid}/stream",
        [s](http::Request& request) { return radio::stream_station(*s, request); });
}

}  // namespace server_core
