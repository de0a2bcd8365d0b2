#pragma once

// Handlers of the system routes and the router's two fallbacks.

#include "server_core/fallbacks.hpp"
#include "server_core/http/message.hpp"
#include "server_core/state.hpp"

namespace server_core::handlers {

// GET /health: 200 "ok, owners: N" in plain text; a database failure answers
// internal.database / internal.busy.
http::Response health(const state::AppState& state, http::Request& request);

// GET /api/v1/system/info: the info block as ServerInfo.
http::Response system_info(const state::AppState& state, http::Request& request);

}  // namespace server_core::handlers
