#include "server_core/radio/routes.hpp"

#include <system_error>
#include <thread>

namespace server_core {
namespace {

// Every radio route waits on outside peers (the directory's mirrors, a
// station): it runs on a thread of its own and is answered from there, so
// that no handler thread waits with it. Each wait is bounded (connect and
// head limits, the mirrors' attempt limit) and ends early when the client
// goes away or shutdown begins.
http::Handler off_handler_threads(http::Handler inner) {
  auto shared = std::make_shared<const http::Handler>(std::move(inner));
  return [shared](http::Request& r) {
    auto request = std::make_shared<http::Request>(r);
    request->keep = nullptr;  // the connection's, not to be touched from elsewhere
    return http::Response::deferred([shared, request](const http::CancelToken&, http::Answer answer) {
      auto run = [shared, request, answer] {
        try {
          answer((*shared)(*request));
        } catch (const std::exception& e) {
          answer(ApiError::internal("internal.runtime", "radio", e.what()).into_response());
        }
      };
      try {
        std::thread(std::move(run)).detach();
      } catch (const std::system_error& e) {
        answer(ApiError::internal("internal.runtime", "radio", e.what()).into_response());
      }
    });
  };
}

}  // namespace

void add_radio_routes(http::Router& r, const std::shared_ptr<state::AppState>& s) {
  using extract::bind_authed;
  namespace radio = library::radio;
  r.add("GET", "/api/v1/library/radio/stations", off_handler_threads(bind_authed(s, &radio::search_stations)));
  r.add("GET", "/api/v1/library/radio/tags", off_handler_threads(bind_authed(s, &radio::list_tags)));
  r.add("GET", "/api/v1/library/radio/countries", off_handler_threads(bind_authed(s, &radio::list_countries)));
  r.add("GET", "/api/v1/radio/{station_uuid}/stream",
        off_handler_threads([s](http::Request& request) { return radio::stream_station(*s, request); }));
}

}  // namespace server_core
