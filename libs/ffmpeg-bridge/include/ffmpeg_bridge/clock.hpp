#pragma once

// The time source of the bridge's deadlines, so tests can run a 120-second
// limit or a 60-second cache without waiting for it.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace ffmpeg_bridge {

using Instant = std::chrono::steady_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant now() const = 0;
  virtual void sleep_for(std::chrono::milliseconds duration) = 0;
  // Waits on `cv` with `lock` held until woken or `deadline`; may wake early.
  virtual void wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Instant deadline) = 0;
};

// The steady clock of the machine; shared, stateless.
Clock& steady_clock() noexcept;

}  // namespace ffmpeg_bridge
