#pragma once

// Start-up repairs of the library: a pending factory reset, and scan jobs
// that a previous run left open.

#include <filesystem>
#include <system_error>

#include <tl/expected.hpp>

#include "db/library.hpp"
#include "scanner/pipeline/paths.hpp"
#include "server_core/dto/scan.hpp"
#include "server_core/error.hpp"

namespace db {
class Db;
}

namespace server_core::state {
struct AppState;
}

namespace server_core::library::service {

// Writes the marker "reset-pending" into the data directory as an empty
// file (an existing one is emptied); the directory itself is not created.
tl::expected<void, std::error_code> mark_reset_pending(const std::filesystem::path& data_dir);

// With the marker "reset-pending" in the data directory: deletes
// corvantique.db with its -wal and -shm files, the images and transcode
// directories, then the marker, and logs the reset. Without the marker (or
// when it cannot be examined) does nothing. The first deletion that fails
// for another reason than "not found" ends it with that error; the marker
// then stays for the next start.
tl::expected<void, std::error_code> apply_reset_at_start(const std::filesystem::path& data_dir);

// Every scan job still queued or running is taken as interrupted: each is
// logged and closed as failed with the current time. Failures are logged.
// True when at least one job was closed.
bool close_interrupted_scan(const db::Db& database);

// --- Library paths ---

// 404 library.path_not_found "No such library path".
ApiError library_path_not_found();
// 409 library.path_unavailable with details {path, reason}.
ApiError library_path_unavailable(std::string_view path, const scanner::pipeline::LibraryPathError& error);
// 409 library.path_duplicate with details {path}.
ApiError library_path_duplicate(std::string_view path);
// 409 library.path_duplicate "This directory lies inside or around a library
// path" with details {path, otherPath}: its files would be catalogued twice.
ApiError library_path_nested(std::string_view path, std::string_view other);

dto::LibraryPathView path_view_from_row(const db::library::LibraryPathRow& row, std::int64_t files,
                                        std::int64_t missing);
// The view with the path's file counts (read pool).
tl::expected<dto::LibraryPathView, ApiError> library_path_view(const state::AppState& state,
                                                               const db::library::LibraryPathRow& row);

// The key two spellings of one folder share: the canonical path without a
// verbatim prefix in "/" form, lowercased unless the file system tells case.
std::string root_match_path(const scanner::pipeline::InspectedRoot& root);

// --- Scan jobs ---

// 409 library.scan_running while the registry runs a scan or a job is open.
tl::expected<void, ApiError> ensure_no_active_scan(const state::AppState& state);
// internal.database when a stored state, phase or mode is unknown.
tl::expected<dto::ScanJobView, ApiError> scan_job_view(const db::library::ScanJobRow& row);
// 404 library.job_not_found "No such scan job".
tl::expected<dto::ScanJobView, ApiError> scan_job_by_id(const state::AppState& state, std::string_view id);

}  // namespace server_core::library::service
