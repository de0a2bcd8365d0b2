#pragma once

// Runs library scans for the server, one at a time: as the scanner program
// (a child process whose standard output carries one progress line per
// record) or, in development, on a thread of the server. Each record becomes
// a `scan.progress` event; the end of every started scan is one
// `library.updated` event {clean, jobId}. A job that ended without a final
// record is closed as failed here.

#include "server_core/error.hpp"
#include "server_core/events/bus.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace db {
class Db;
}

namespace server_core::library::registry {

struct ScannerMode {
  bool in_process = true;
  std::filesystem::path program;  // external only; always holds a "/"
};

// The configured value first: "in-process" (exact) runs in the server, a
// program path is taken as given (a bare name is taken relative to the
// working folder, never looked up on the search path). "auto", empty or
// nothing: the program "corvantique-scanner" in `own_dir` when it is there,
// else the server itself with a warning.
ScannerMode resolve_scanner(const std::optional<std::string>& configured, const std::filesystem::path& own_dir);

inline constexpr std::chrono::minutes kStallTimeout{10};
// How long a scanner asked to stop (SIGTERM) may take to apply the batch in
// hand before it is killed.
inline constexpr std::chrono::seconds kStopGrace{20};

class ScanRegistry {
 public:
  ScanRegistry(ScannerMode mode, events::EventBus bus, std::chrono::milliseconds stall_timeout = kStallTimeout,
               std::chrono::milliseconds stop_grace = kStopGrace);
  ScanRegistry(const ScanRegistry&) = delete;
  ScanRegistry& operator=(const ScanRegistry&) = delete;
  // Stops a scanner child that is still running: SIGTERM, then SIGKILL when
  // it has not ended within the stop grace.
  ~ScanRegistry();

  const ScannerMode& mode() const noexcept { return mode_; }
  bool running() const noexcept { return running_->load(); }
  // The job of the scan this registry runs: it stays the active job until
  // the registry lets go of it, after its row was closed.
  std::optional<std::string> running_job() const;

  // After start-up closed an interrupted job the next scan without a mode
  // walks everything again. take_force_full answers true once.
  void force_full_next() noexcept { force_full_->store(true); }
  bool take_force_full() noexcept { return force_full_->exchange(false); }

  // Starts the scan of a stored job. library.scan_running (409) while a scan
  // of this registry runs; internal.runtime (500) when the thread or the
  // process cannot be started, the flag then cleared again. Success means
  // only that the scan started.
  tl::expected<void, ApiError> start_scan(const std::shared_ptr<db::Db>& database,
                                          const std::filesystem::path& database_file, const std::string& job_id);

  // Clears the running flag and publishes library.updated {clean, jobId}.
  void finish_scan(const std::string& job_id, bool clean);

  struct Shared;

 private:
  ScannerMode mode_;
  events::EventBus bus_;
  std::chrono::milliseconds stall_timeout_;
  std::chrono::milliseconds stop_grace_;
  std::shared_ptr<std::atomic<bool>> running_;
  std::shared_ptr<std::atomic<bool>> force_full_;
  std::shared_ptr<Shared> shared_;
};

// Closes the job as failed with the current time through the writer, with
// a scan error that says why when a reason is given; a failure is logged
// (under `log_target`) and otherwise ignored.
void close_interrupted_scan(const db::Db& database, const std::string& job_id,
                            std::string_view log_target = "server_core::library::registry",
                            std::optional<std::string> reason = std::nullopt);

}  // namespace server_core::library::registry
