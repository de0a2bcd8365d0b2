#pragma once

// The folder picker's routes under /api/v1/fs. Each takes an authenticated
// owner at a session: an API key cannot browse or change the host's folders.

#include "server_core/auth/extractor.hpp"
#include "server_core/http/message.hpp"
#include "server_core/http/router.hpp"
#include "server_core/state.hpp"

#include <memory>

namespace server_core {

void add_fs_routes(http::Router& r, const std::shared_ptr<state::AppState>& s);

namespace fs {

using Caller = extract::AuthContext;

// GET /api/v1/fs/roots: 200 FsRoots.
http::Response list_roots(const state::AppState& s, const Caller& c, http::Request& r);
// GET /api/v1/fs/directories?path=: 200 FsDirectory; an unreadable query
// string is answered 400 in plain text.
http::Response list_directories(const state::AppState& s, const Caller& c, http::Request& r);
// POST /api/v1/fs/network {path}, DELETE /api/v1/fs/network?path=: 200
// FsRoots after the change; fs.updated {path} when the set changed.
http::Response add_network_root(const state::AppState& s, const Caller& c, http::Request& r);
http::Response remove_network_root(const state::AppState& s, const Caller& c, http::Request& r);

}  // namespace fs
}  // namespace server_core
