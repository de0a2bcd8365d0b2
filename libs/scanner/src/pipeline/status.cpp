/*
 * Keeps what a running scan tells about itself and passes it on in two ways: progress records sent
 * to a sink, and a log line written at intervals by a background thread. The phase and current
 * item sit behind a mutex, since the scan sets them while the heartbeat reads them. The heartbeat
 * runs until its guard is destroyed or assigned over.
 */
#include "scanner/pipeline/status.hpp"

#include <system_error>
#include <thread>

#include "platform/thread.hpp"
#include "shared_types/log.hpp"

namespace scanner::pipeline {
namespace {

constexpr std::string_view kTarget = "scanner::pipeline";
constexpr auto kProgressWindow = std::chrono::milliseconds(250);

}  // namespace

std::string_view phase_text(ScanPhase phase) noexcept { return shared_types::wire::name_of(phase); }

// The steady clock never jumps with the system time, so windows and elapsed seconds stay right.
Clock Clock::system() {
  return Clock{[] { return std::chrono::steady_clock::now(); },
               [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }};
}

std::shared_ptr<ScanStatus> ScanStatus::make(std::string_view phase) {
  auto status = std::make_shared<ScanStatus>();
  status->phase_ = std::string(phase);
  return status;
}

// The item is cleared under the same lock, so no snapshot pairs the new phase with an item of the
// old one.
void ScanStatus::set_phase(std::string_view phase) {
  std::lock_guard lock(mutex_);
  phase_.assign(phase);
  current_.clear();
}

void ScanStatus::set_current(std::string_view item) {
  std::lock_guard lock(mutex_);
  current_.assign(item);
}

std::pair<std::string, std::string> ScanStatus::snapshot() const {
  std::lock_guard lock(mutex_);
  return {phase_, current_};
}

// Starting at the present moment holds back the first unforced record for a full window.
ScanCounters ScanCounters::make(const Clock& clock) {
  ScanCounters counters;
  counters.last_progress = clock.now();
  return counters;
}

// More files can be seen than were expected: 103 seen of 100 gives a total of 103. Only the copy
// is raised.
ScanCounters ScanCounters::clamped() const {
  ScanCounters copy = *this;
  if (copy.files_total < copy.files_seen) copy.files_total = copy.files_seen;
  return copy;
}

ScanProgress progress_record(const ProgressState& state, bool finished) {
  const ScanCounters c = state.counters.clamped();
  return ScanProgress{state.job_id,    state.path_id, state.phase, c.files_seen,
                      c.files_changed, c.files_total, c.errors,    finished};
}

void progress_snapshot(ProgressState& state, bool forced) {
  const auto now = state.clock.now();
  // With the last record at 1000 ms, an unforced call at 1249 ms is dropped and one at 1250 ms
  // goes out. A forced one also restarts the window.
  if (!forced && now - state.counters.last_progress < kProgressWindow) return;
  state.counters.last_progress = now;
  if (state.sink) state.sink(progress_record(state, false));
}

HeartbeatGuard& HeartbeatGuard::operator=(HeartbeatGuard&& other) noexcept {
  if (this != &other) {
    // The heartbeat held so far is told to stop before its flag is let go; after that nothing here
    // could reach it. The moved-from guard is left without a flag and stops nothing.
    if (stop_) stop_->store(true);
    stop_ = std::move(other.stop_);
  }
  return *this;
}

HeartbeatGuard::~HeartbeatGuard() {
  if (stop_) stop_->store(true);
}

void heartbeat_loop(const std::string& label, Clock::time_point start, std::shared_ptr<std::atomic<bool>> stop,
                    std::shared_ptr<ScanStatus> status, const Clock& clock) {
  while (!stop->load()) {
    clock.sleep(kHeartbeatPeriod);
    // The guard may have ended during the sleep; without this second look a finished scan could
    // still log a line.
    if (stop->load()) break;
    auto [phase, item] = status->snapshot();
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(clock.now() - start).count();
    shared_types::log::info(
        kTarget, "скан продолжается",
        {{"job", label}, {"elapsed_s", static_cast<std::int64_t>(elapsed)}, {"phase", phase}, {"path", item}});
  }
}

HeartbeatGuard start_heartbeat(std::string label, std::shared_ptr<ScanStatus> status, Clock clock) {
  // Shared by guard and thread, so the flag stays valid whichever of them ends last.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  const auto start = clock.now();
  try {
    // Detached: the guard's end only sets `stop`, so that a scan does not
    // wait out the heartbeat's sleep; the thread owns copies of all it uses.
    std::thread thread([label = std::move(label), start, stop, status = std::move(status), clock = std::move(clock)] {
      platform::thread::set_name("scan-heartbeat");
      heartbeat_loop(label, start, stop, status, clock);
    });
    thread.detach();
  } catch (const std::system_error& e) {
    // A scan runs on without its heartbeat; the guard returned then sets a flag that no thread
    // reads.
    shared_types::log::debug(kTarget, "пульс скана не поднят", {{"error", e.what()}});
  }
  return HeartbeatGuard(stop);
}

}  // namespace scanner::pipeline
