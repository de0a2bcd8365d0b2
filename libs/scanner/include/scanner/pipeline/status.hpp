#pragma once

// How far a running scan is: its phase, the shared status that the heartbeat
// reads, the counters with their throttled progress records, and the
// heartbeat thread itself. The clock is injectable so that tests never wait
// for the 250 ms throttle or the 30 s heartbeat.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "shared_types/wire/scan_progress.hpp"

namespace scanner::pipeline {

using shared_types::wire::ScanPhase;

// "walking", "probing", "applying", "images", "cleaning", "folders".
std::string_view phase_text(ScanPhase phase) noexcept;

// Monotonic time and sleeping, both replaceable in tests.
struct Clock {
  using time_point = std::chrono::steady_clock::time_point;
  std::function<time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;

  static Clock system();
};

// Shared by the run and the heartbeat thread; every access takes the lock,
// only for the copy or the replacement.
class ScanStatus {
 public:
  // A status with that phase text and an empty item text.
  static std::shared_ptr<ScanStatus> make(std::string_view phase);

  // Replaces the phase text and empties the item text.
  void set_phase(std::string_view phase);
  // Replaces the item text, reusing its storage.
  void set_current(std::string_view item);
  // Copies of (phase, item).
  std::pair<std::string, std::string> snapshot() const;

 private:
  mutable std::mutex mutex_;
  std::string phase_;
  std::string current_;
};

struct ScanCounters {
  std::int64_t files_seen = 0;
  std::int64_t files_changed = 0;
  std::int64_t errors = 0;
  std::int64_t files_total = 0;
  Clock::time_point last_progress{};

  // All counters 0, the progress clock started now.
  static ScanCounters make(const Clock& clock);
  // A copy with files_total raised to at least files_seen.
  ScanCounters clamped() const;
};

// The pipeline's records have files_total at least files_seen.
using shared_types::wire::ScanProgress;

// Receives every record, one call at a time, from the run's own thread. It
// cannot fail the run.
using ProgressSink = std::function<void(const ScanProgress&)>;

// The part of a job's context that progress reporting needs.
struct ProgressState {
  std::string job_id;
  std::optional<std::string> path_id;
  ScanCounters counters;
  ScanPhase phase = ScanPhase::walking;
  std::shared_ptr<ScanStatus> status;
  ProgressSink sink;
  Clock clock;
};

// The record of the state as it stands.
ScanProgress progress_record(const ProgressState& state, bool finished);

// Sends at most one record: unforced records go out only when 250 ms or
// more passed since the last one; every record restarts that window.
void progress_snapshot(ProgressState& state, bool forced);

// Raises the stop flag when released; nobody joins the thread.
class HeartbeatGuard {
 public:
  explicit HeartbeatGuard(std::shared_ptr<std::atomic<bool>> stop) noexcept : stop_(std::move(stop)) {}
  HeartbeatGuard(HeartbeatGuard&& other) noexcept = default;
  HeartbeatGuard& operator=(HeartbeatGuard&& other) noexcept;
  HeartbeatGuard(const HeartbeatGuard&) = delete;
  HeartbeatGuard& operator=(const HeartbeatGuard&) = delete;
  ~HeartbeatGuard();

  const std::shared_ptr<std::atomic<bool>>& stop_flag() const noexcept { return stop_; }

 private:
  std::shared_ptr<std::atomic<bool>> stop_;
};

inline constexpr std::chrono::milliseconds kHeartbeatPeriod{30000};

// The body of the thread "scan-heartbeat": every 30 s, until the flag is
// raised, the info line "скан продолжается" with job, elapsed_s, phase, path.
void heartbeat_loop(const std::string& label, Clock::time_point start, std::shared_ptr<std::atomic<bool>> stop,
                    std::shared_ptr<ScanStatus> status, const Clock& clock);

// Starts the detached heartbeat thread. A thread that cannot start is logged
// at debug level and the guard is returned all the same.
HeartbeatGuard start_heartbeat(std::string label, std::shared_ptr<ScanStatus> status, Clock clock = Clock::system());

}  // namespace scanner::pipeline
