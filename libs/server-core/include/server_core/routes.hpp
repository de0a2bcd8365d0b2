#pragma once

// The route table of the API and the service the listener serves.
//
// Each subsystem registers its routes in one function of its own, called
// from add_routes (src/routes.cpp); a later subsystem adds its line there:
//
//   void add_zone_routes(http::Router& r, const std::shared_ptr<state::AppState>& s) {
//     r.add("GET", "/api/v1/zones", bind(s, &zones::list_zones));
//   }

#include "server_core/http/message.hpp"
#include "server_core/http/router.hpp"
#include "server_core/state.hpp"

#include <memory>

namespace server_core {

using StateHandler = http::Response (*)(const state::AppState&, http::Request&);

// A router handler that calls f with the shared state.
inline http::Handler bind(const std::shared_ptr<state::AppState>& state, StateHandler f) {
  return [state, f](http::Request& r) { return f(*state, r); };
}

// Every route whose handler exists, on one router with the default body
// limit of the configuration.
http::Router router(const std::shared_ptr<state::AppState>& state);

// The router wrapped in the origin check and then the request log.
http::Service service(std::shared_ptr<const http::Router> router);

}  // namespace server_core
