#pragma once

// The writer mutations that keep a scan's own rows current: its scan_jobs
// row, the library_paths row of each path it walks, and the scan errors of
// the job itself; the one home of these statements, for the scanner and for
// the server closing a job it started. Each runs its statements in order;
// the first failure ends it with the later statements unrun. A WHERE that
// matches nothing succeeds.

#include <cstdint>
#include <string>
#include <string_view>

#include <utility>
#include <vector>

#include "db/connection.hpp"
#include "db/library.hpp"
#include "db/pool.hpp"

namespace db::scan {

using Done = tl::expected<void, DbError>;

Done mark_running(Connection& c, std::string_view job_id);
Done finish_job(Connection& c, std::string_view job_id, library::ScanJobState state, std::string_view finished_at);
Done update_counters(Connection& c, std::string_view job_id, std::int64_t files_seen, std::int64_t files_changed,
                     std::int64_t errors);
Done mark_changes_detected(Connection& c, std::string_view job_id);
Done set_root_accessible(Connection& c, std::string_view path_id, bool accessible);
Done store_phase(Connection& c, std::string_view job_id, std::string_view phase);
Done stamp_scan_started(Connection& c, std::string_view path_id, std::string_view now);
// root_accessible 1, then the open errors stored under the configured path resolved.
Done mark_root_reachable(Connection& c, std::string_view path_id, std::string_view path_text, std::string_view now);
// Resolves the open "directory_unreadable" and "folder_link_skipped" errors of earlier jobs at the
// walked start folder (its display text) or below it: a folder that fails
// again has a new error of this job, which resolved the old one already.
Done resolve_readable_folders(Connection& c, std::string_view job_id, std::string_view start_text,
                              std::string_view now);
Done stamp_scan_finished(Connection& c, std::string_view path_id, std::string_view now);
Done store_case_sensitivity(Connection& c, std::string_view path_id, bool sensitive);
Done set_files_total(Connection& c, std::string_view job_id, std::int64_t total, std::int64_t seen,
                     std::int64_t changed, std::int64_t errors);
// root_accessible 0, then a "path_unavailable" error.
Done record_path_unavailable(Connection& c, std::string_view path_id, const library::NewScanError& error);
// The changes flag only when set; then the counters; then the state.
Done close_job(Connection& c, std::string_view job_id, bool changes, std::int64_t seen, std::int64_t changed,
               std::int64_t errors, library::ScanJobState state, std::string_view finished_at);

// Records an error and resolves every other open error of the same path and
// kind, whatever job recorded it, with the new error's created_at.
Done record_error(Connection& c, const library::NewScanError& error);
// The same with a fresh "se" id, created `now`.
Done record_error(Connection& c, std::string_view job_id, std::string_view path, std::string_view kind,
                  std::string_view message, std::string_view now);
// One more error in the job's count, for an error recorded after its
// scanner last wrote the counters.
Done count_error(Connection& c, std::string_view job_id);
// Resolves every open error of the paths. One statement for the whole list:
// callers keep it to at most 200. No statement for an empty list.
Done resolve_errors(Connection& c, const std::vector<std::string>& paths, std::string_view resolved_at);

// The kinds of the job's scan errors with how many of each, the most
// frequent first (read on the read pool).
tl::expected<std::vector<std::pair<std::string, std::int64_t>>, DbError> error_kinds(const pool::Pool& pool,
                                                                                     std::string_view job_id);

}  // namespace db::scan
