/*
 * Answers whether ffmpeg runs by calling the check under the mutex, one at a time, and remembering
 * a conclusive outcome for later callers.
 */
#include "ffmpeg_bridge/availability.hpp"

#include "ffmpeg_bridge/locate.hpp"

namespace ffmpeg_bridge {

bool AvailabilityCache::available() {
  // Read before the lock: a caller that queued 2 seconds into a failing check compares 2 with 60
  // and reuses its answer.
  const auto started = clock_.now();
  std::lock_guard lock(mutex_);
  if (answer_ == true) return true;
  if (answer_ == false && started - checked_at_ < std::chrono::seconds(60)) return false;
  const auto run = check_();
  if (!run) {
    const auto kind = run.error().kind;
    if (kind == FfmpegError::Kind::TimedOut || kind == FfmpegError::Kind::PoolTimeout ||
        kind == FfmpegError::Kind::Stopped)
      return answer_.value_or(true);
  }
  answer_ = run.has_value();
  checked_at_ = started;
  return *answer_;
}

bool ffmpeg_available() {
  static AvailabilityCache cache(steady_clock(), [] {
    return run_process(FfmpegJob{locate(kFfmpeg), {"-version"}, kVersionLimit, std::nullopt, kFfmpeg});
  });
  return cache.available();
}

}  // namespace ffmpeg_bridge
