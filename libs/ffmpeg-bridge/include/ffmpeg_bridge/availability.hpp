#pragma once

// Whether a working ffmpeg is present, cached for the process.

#include <functional>
#include <mutex>
#include <optional>

#include <tl/expected.hpp>

#include "ffmpeg_bridge/clock.hpp"
#include "ffmpeg_bridge/error.hpp"
#include "ffmpeg_bridge/runner.hpp"

namespace ffmpeg_bridge {

// "present" is kept for good; "not present" is asked again once 60 whole
// seconds have passed since the check that gave it started. A time-out (of
// the run or of the slot wait) changes nothing and answers the previous
// value, or present when there is none. Concurrent callers wait for one check.
class AvailabilityCache {
 public:
  using Check = std::function<tl::expected<ProcessOutput, FfmpegError>()>;
  AvailabilityCache(Clock& clock, Check check) : clock_(clock), check_(std::move(check)) {}

  bool available();

 private:
  Clock& clock_;
  Check check_;
  std::mutex mutex_;
  std::optional<bool> answer_;
  Instant checked_at_{};
};

// `ffmpeg -version` with a 5-second limit through the process's pool, behind
// the process's cache. Never an error.
bool ffmpeg_available();

}  // namespace ffmpeg_bridge
