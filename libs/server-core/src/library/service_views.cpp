// Library path and scan job views, their errors, and the open-scan check.

#include "server_core/library/registry.hpp"
#include "server_core/library/service.hpp"
#include "server_core/state.hpp"

#include "scanner/probe/paths.hpp"

namespace server_core::library::service {
namespace {

// Compares the text with the enumeration's spelling table and casts the matching index to the
// enum. That holds only while the table follows the enumerators' order and their values run from 0
// without gaps. Matching is exact: a different case or a stray space gives nullopt.
template <json_decode::EnumerationType E>
std::optional<E> parse_exact(std::string_view text) {
  const auto& spellings = json_decode::Enumeration<E>::spellings;
  for (std::size_t i = 0; i < spellings.size(); ++i)
    if (spellings[i] == text) return static_cast<E>(i);
  return std::nullopt;
}

}  // namespace

ApiError library_path_not_found() { return ApiError("library.path_not_found", "No such library path"); }

// The reason carries the scanner's own error text, while code and message stay fixed for clients
// to match on.
ApiError library_path_unavailable(std::string_view path, const scanner::pipeline::LibraryPathError& error) {
  auto details = dto::JsonValue::object();
  details.set("path", std::string(path));
  details.set("reason", error.text());
  return ApiError("library.path_unavailable", "Library path is not readable on this host")
      .with_details(std::move(details));
}

ApiError library_path_duplicate(std::string_view path) {
  auto details = dto::JsonValue::object();
  details.set("path", std::string(path));
  return ApiError("library.path_duplicate", "This directory is already a library path")
      .with_details(std::move(details));
}

// Shares its code with library_path_duplicate. A client tells the two apart by the message and by
// otherPath, which only this one sets.
ApiError library_path_nested(std::string_view path, std::string_view other) {
  auto details = dto::JsonValue::object();
  details.set("path", std::string(path));
  details.set("otherPath", std::string(other));
  return ApiError("library.path_duplicate", "This directory lies inside or around a library path")
      .with_details(std::move(details));
}

// The counts come in as arguments because they are not taken from the row; a caller that already
// has them needs no query per path.
dto::LibraryPathView path_view_from_row(const db::library::LibraryPathRow& row, std::int64_t files,
                                        std::int64_t missing) {
  dto::LibraryPathView v;
  v.id = row.id;
  v.path = row.path;
  v.enabled = row.enabled;
  v.added_at = row.added_at;
  v.last_scan_at = row.last_scan_at;
  v.last_scan_started_at = row.last_scan_started_at;
  v.fs_case_sensitive = row.fs_case_sensitive;
  v.root_accessible = row.root_accessible;
  v.files = files;
  v.missing_files = missing;
  return v;
}

// Runs one count query for the given row. A failed query is returned as an error instead of a view
// with zero counts.
tl::expected<dto::LibraryPathView, ApiError> library_path_view(const state::AppState& state,
                                                               const db::library::LibraryPathRow& row) {
  auto counts = db::library::count_path_files(state.db->pool(), row.id);
  if (!counts) return tl::unexpected(from_db_error(std::move(counts.error())));
  return path_view_from_row(row, counts->files, counts->missing);
}

// Uses the scanner's display_path, so a root is spelled here the same way as in the probe code.
std::string root_match_path(const scanner::pipeline::InspectedRoot& root) { return scanner::probe::display_path(root); }

// Asks two sources in turn: the scan runner in this process, then the job table. Either one gives
// the same library.scan_running error.
tl::expected<void, ApiError> ensure_no_active_scan(const state::AppState& state) {
  const ApiError running("library.scan_running", "A scan is already running");
  // state.scans may be null; then the job table alone decides.
  if (state.scans && state.scans->running()) return tl::unexpected(running);
  auto open = db::library::active_scan_job(state.db->pool());
  if (!open) return tl::unexpected(from_db_error(std::move(open.error())));
  // The outer value was the query's success; the inner one is set when an open job exists.
  if (*open) return tl::unexpected(running);
  return {};
}

tl::expected<dto::ScanJobView, ApiError> scan_job_view(const db::library::ScanJobRow& row) {
  // The three parses are chained, each tried only if the one before succeeded. A set mode
  // therefore proves that state and phase are set too, which the dereferences below rely on. A row
  // with a known state but an unknown phase leaves mode empty and ends in the internal error.
  const auto state = parse_exact<dto::ScanJobState>(row.state);
  const auto phase = state ? parse_exact<dto::ScanPhase>(row.phase) : std::nullopt;
  const auto mode = phase ? parse_exact<dto::ScanMode>(row.mode) : std::nullopt;
  if (!mode)
    return tl::unexpected(
        ApiError::internal("internal.database", "scan job row", "строка " + row.id + " противоречит схеме"));
  dto::ScanJobView v;
  v.id = row.id;
  v.library_path_id = row.library_path_id;
  v.state = *state;
  v.phase = *phase;
  v.mode = *mode;
  v.target = row.target;
  v.started_at = row.started_at;
  v.finished_at = row.finished_at;
  v.files_seen = row.files_seen;
  v.files_changed = row.files_changed;
  v.files_total = row.files_total;
  v.errors = row.errors;
  v.changes_detected = row.changes_detected;
  return v;
}

tl::expected<dto::ScanJobView, ApiError> scan_job_by_id(const state::AppState& state, std::string_view id) {
  auto row = db::library::get_scan_job(state.db->pool(), id);
  if (!row) return tl::unexpected(from_db_error(std::move(row.error())));
  // A query that worked but found no row is a different answer from a failed query: job_not_found
  // here, the database error above. Past this line both layers hold a value, so the double
  // dereference is valid.
  if (!*row) return tl::unexpected(ApiError("library.job_not_found", "No such scan job"));
  return scan_job_view(**row);
}

}  // namespace server_core::library::service
