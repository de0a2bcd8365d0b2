#pragma once

// How late a simulated device's clock woke. A stand-in plays on the real
// clock of a machine that may be loaded: when its own thread wakes late, the
// periods after come in a burst that can empty a writer's ring through no
// fault of the writer. Silence padded then is the stand-in's; silence padded
// while its clock kept time is the writer's, a dropout a listener hears.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>

namespace audio_engine::output {

class SimLateness {
 public:
  using Clock = std::chrono::steady_clock;
  // Lateness that disturbs the periods after it for this long.
  static constexpr std::chrono::milliseconds kAfterEffect{500};

  // The clock's thread, after each wait for a period's deadline.
  void woke(Clock::time_point deadline, Clock::time_point now, Clock::duration period) noexcept {
    const Clock::duration allowed = std::max<Clock::duration>(std::chrono::milliseconds(2), period / 2);
    if (now - deadline > allowed) late_at_.store(now.time_since_epoch().count(), std::memory_order_relaxed);
  }
  // The clock woke late lately, as seen at now.
  bool late_lately(Clock::time_point now) const noexcept {
    const auto at = late_at_.load(std::memory_order_relaxed);
    if (at == kNever) return false;
    return now - Clock::time_point(Clock::duration(at)) <= kAfterEffect;
  }
  // The word a recording's padding line carries for silence padded at now.
  const char* cause(Clock::time_point now) const noexcept { return late_lately(now) ? "late" : "starved"; }

 private:
  static constexpr Clock::rep kNever = std::numeric_limits<Clock::rep>::min();
  std::atomic<Clock::rep> late_at_{kNever};
};

}  // namespace audio_engine::output
