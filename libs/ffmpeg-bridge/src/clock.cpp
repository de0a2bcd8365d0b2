/*
 * Forwards the clock interface to the standard library. The one instance is a function-local
 * static, built at first use, and just once even when several threads ask together.
 */
#include "ffmpeg_bridge/clock.hpp"

#include <thread>

namespace ffmpeg_bridge {
namespace {

class SteadyClock final : public Clock {
 public:
  Instant now() const override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::milliseconds duration) override { std::this_thread::sleep_for(duration); }
  void wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Instant deadline) override {
    cv.wait_until(lock, deadline);
  }
};

}  // namespace

Clock& steady_clock() noexcept {
  static SteadyClock clock;
  return clock;
}

}  // namespace ffmpeg_bridge
