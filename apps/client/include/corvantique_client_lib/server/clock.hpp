#pragma once

// The supervisor's time: how long a server has had to answer and the pause
// between probes. Tests give a clock whose sleep only moves its own time.

#include <chrono>

namespace corvantique_client_lib::server {

class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual time_point now() = 0;
  virtual void sleep_for(std::chrono::milliseconds span) = 0;
};

// The steady clock and a real sleep.
class SteadyClock final : public Clock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::milliseconds span) override;
};

}  // namespace corvantique_client_lib::server
