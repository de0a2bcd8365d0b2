#pragma once

// When the audio thread may rebuild its session after a panic: a panic that
// comes less than 10 s after the loop's last start counts on from the one
// before, a later one starts the count afresh, and the third in a row ends
// the process (a supervisor starts it again).

#include <chrono>

namespace endpoint_daemon::net {

class RestartRule {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds QUICK{10};

  // A panic of the loop started at `started`, seen at `now`: true to rebuild
  // the session and run again, false to end the process.
  bool allow(Clock::time_point started, Clock::time_point now) noexcept {
    count_ = now - started >= QUICK ? 1 : count_ + 1;
    return count_ <= 2;
  }

 private:
  unsigned count_ = 0;
};

}  // namespace endpoint_daemon::net
