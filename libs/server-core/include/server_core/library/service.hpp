#pragma once

// Start-up repairs of the library: a pending factory reset, and scan jobs
// that a previous run left open.

#include <filesystem>
#include <system_error>

#include <tl/expected.hpp>

namespace db {
class Db;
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
void close_interrupted_scan(const db::Db& database);

}  // namespace server_core::library::service
