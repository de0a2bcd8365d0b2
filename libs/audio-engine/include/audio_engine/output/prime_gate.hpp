#pragma once

// When a device may start taking from its queue. A device that starts on
// the first few milliseconds a writer pushed asks for its next buffer
// before the writer's next turn, and on a loaded machine before a decoder
// that has just begun has more: the music starts, breaks off, and goes on.
// The gate opens once the queue holds `at` bytes, once the writer says
// the source has ended, or `wait` after the first byte came, whichever is
// first; until then the device plays its own silence. The queue's owner
// calls it under the queue's lock.

#include <chrono>
#include <cstdint>
#include <optional>

namespace audio_engine::output {

class PrimeGate {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kWait{250};

  void set_at(std::uint64_t at) noexcept { at_ = at; }
  // After a push: the queue holds `filled` bytes.
  void pushed(std::uint64_t filled, Clock::time_point now) noexcept {
    if (open_ || filled == 0) return;
    if (!first_) first_ = now;
    if (filled >= at_) open_ = true;
  }
  // Before a pop: whether the device may take now.
  bool opens(Clock::time_point now) noexcept {
    if (!open_ && first_ && now - *first_ >= kWait) open_ = true;
    return open_;
  }
  // The source ended: what is queued is all there will be.
  void force() noexcept { open_ = true; }
  // An emptied queue waits again.
  void reset() noexcept {
    open_ = false;
    first_.reset();
  }
  bool is_open() const noexcept { return open_; }

 private:
  std::uint64_t at_ = 1;
  bool open_ = false;
  std::optional<Clock::time_point> first_;
};

}  // namespace audio_engine::output
