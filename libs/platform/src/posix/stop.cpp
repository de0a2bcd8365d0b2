#include "platform/stop.hpp"

#include <pthread.h>
#include <signal.h>

namespace platform::stop {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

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

void ignore_broken_pipes() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace

void hold_requests() {
  // In this thread's mask before any other thread exists, so that every
  // thread inherits it and only wait_for_stop takes them.
  const sigset_t set = stop_set();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  ignore_broken_pipes();
}

std::string_view wait_for_stop() {
  const sigset_t set = stop_set();
  int received = 0;
  while (::sigwait(&set, &received) != 0) {
  }
  switch (received) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return "SIGHUP";
  }
}

void set_flag_on_request(std::atomic<bool>& flag) {
  flag_to_set.store(&flag);
  struct sigaction action {};
  action.sa_handler = on_request;
  sigemptyset(&action.sa_mask);
  for (const int s : kStopSignals) ::sigaction(s, &action, nullptr);
  ignore_broken_pipes();
}

}  // namespace platform::stop
