#pragma once

// The library routes: library paths, scan requests and scan jobs.

#include "server_core/auth/extractor.hpp"
#include "server_core/http/message.hpp"
#include "server_core/http/router.hpp"
#include "server_core/state.hpp"

#include <memory>

namespace server_core {

// Registers every library route on the router.
void add_library_routes(http::Router& r, const std::shared_ptr<state::AppState>& s);

namespace library::handlers {

using Caller = extract::AuthContext;

// POST /api/v1/library/paths: 201 LibraryPathView.
http::Response add_library_path(const state::AppState& state, const Caller& caller, http::Request& request);
// GET /api/v1/library/paths: 200 [LibraryPathView], oldest first.
http::Response list_library_paths(const state::AppState& state, const Caller& caller, http::Request& request);
// PATCH /api/v1/library/paths/{path_id}: 200 LibraryPathView.
http::Response update_library_path(const state::AppState& state, const Caller& caller, http::Request& request);
// DELETE /api/v1/library/paths/{path_id}: 204; refused while a scan is open.
http::Response delete_library_path(const state::AppState& state, const Caller& caller, http::Request& request);

// POST /api/v1/library/scan: 202 ScanJobView.
http::Response start_scan(const state::AppState& state, const Caller& caller, http::Request& request);
// GET /api/v1/library/scan/jobs: 200 [ScanJobView], newest first.
http::Response list_scan_jobs(const state::AppState& state, const Caller& caller, http::Request& request);
// GET /api/v1/library/scan/jobs/active: 200 ScanJobView or null.
http::Response active_scan_job(const state::AppState& state, const Caller& caller, http::Request& request);
// GET /api/v1/library/scan/jobs/{job_id}: 200 ScanJobView.
http::Response get_scan_job(const state::AppState& state, const Caller& caller, http::Request& request);
// GET /api/v1/library/scan/jobs/{job_id}/errors: 200 [ScanErrorView].
http::Response scan_job_errors(const state::AppState& state, const Caller& caller, http::Request& request);

}  // namespace library::handlers
}  // namespace server_core
