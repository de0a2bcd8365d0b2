/*
 * Offers two ways to learn that the process should stop. Either hold_requests blocks the signals
 * early and a thread collects them with wait_for_stop, or set_flag_on_request installs a handler
 * that raises the caller's flag. Both also ignore SIGPIPE, so a write to a closed pipe fails with
 * an error instead of ending the process.
 */
#include "platform/stop.hpp"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace platform::stop {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// A handler receives only the signal number, so the flag's address is left here for it; null until
// one is set.
std::atomic<std::atomic<bool>*> flag_to_set{nullptr};

void on_request(int) {
  if (auto* flag = flag_to_set.load()) flag->store(true);
}

sigset_t stop_set() {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : kStopSignals) sigaddset(&set, s);
  return set;
}

// The signals hold_requests blocked; set before any thread exists.
sigset_t held_set = stop_set();

std::string_view name_of(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return "SIGHUP";
  }
}

void ignore_broken_pipes() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace

void hold_requests(Held held) {
  // Taken out of the shared set, SIGHUP is neither blocked here nor collected by the waits.
  if (held == Held::interrupt_and_terminate) sigdelset(&held_set, SIGHUP);
  // In this thread's mask before any other thread exists, so that every
  // thread inherits it and only wait_for_stop takes them.
  ::pthread_sigmask(SIG_BLOCK, &held_set, nullptr);
  ignore_broken_pipes();
}

std::string_view wait_for_stop() {
  int received = 0;
  while (::sigwait(&held_set, &received) != 0) {
  }
  return name_of(received);
}

std::optional<std::string_view> wait_for_stop(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Never negative: once the deadline has passed, a zero wait still picks up a signal already
    // pending.
    const auto left = std::max(std::chrono::nanoseconds(0), deadline - std::chrono::steady_clock::now());
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    const timespec wait{static_cast<time_t>(seconds.count()), static_cast<long>((left - seconds).count())};
    const int received = ::sigtimedwait(&held_set, nullptr, &wait);
    if (received > 0) return name_of(received);
    // Another signal's handler may interrupt the wait, which then resumes with the time left.
    if (errno != EINTR) return std::nullopt;
  }
}

void set_flag_on_request(std::atomic<bool>& flag) {
  // Stored before the handlers go in, so the first signal finds it. The flag must outlive them.
  flag_to_set.store(&flag);
  struct sigaction action {};
  action.sa_handler = on_request;
  sigemptyset(&action.sa_mask);
  for (const int s : kStopSignals) ::sigaction(s, &action, nullptr);
  ignore_broken_pipes();
}

}  // namespace platform::stop
