#pragma once

// One run of an external program under the process pool.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "ffmpeg_bridge/clock.hpp"
#include "ffmpeg_bridge/error.hpp"
#include "ffmpeg_bridge/locate.hpp"
#include "ffmpeg_bridge/pool.hpp"

namespace ffmpeg_bridge {

inline constexpr std::chrono::milliseconds kTranscodeLimit = std::chrono::seconds(120);
inline constexpr std::chrono::milliseconds kProbeLimit = std::chrono::seconds(10);
inline constexpr std::chrono::milliseconds kVersionLimit = std::chrono::seconds(5);

struct FfmpegJob {
  std::string program_path;
  std::vector<std::string> args;  // passed one by one, never through a shell
  std::chrono::milliseconds time_limit{};
  // How long the run may wait for a slot; the time limit when not given. The
  // run's own limit starts once it has the slot, so a transcode that queued
  // is not cut short for it.
  std::optional<std::chrono::milliseconds> slot_wait;
  ProgramLabel label;
};

// What a run that exited with code 0 wrote.
struct ProcessOutput {
  std::string out;
  std::string err;
};

// Takes a slot (PoolTimeout when none comes free in time), starts the child
// with stdin from the null device and both outputs read concurrently, polls
// it every 10 ms and kills it at the deadline (TimedOut). NotFound when the
// program file does not exist, SpawnFailed for other start failures,
// ExitCode with the error tail for a non-zero exit. Blocks the caller.
tl::expected<ProcessOutput, FfmpegError> run_process(const FfmpegJob& job);
tl::expected<ProcessOutput, FfmpegError> run_process(const FfmpegJob& job, ProcessPool& pool, Clock& clock);

// Ends every run of this process's pool: running children are killed and
// waited for, waiting and later runs are refused, all with Stopped. For the
// shutdown, so that no ffmpeg goes on writing after the server; cannot be
// undone.
void end_runs() noexcept;

// The last non-blank line of an error output (UTF-8, invalid sequences
// replaced), trimmed, and of that only the last 400 characters.
std::string error_tail(std::string_view err);

}  // namespace ffmpeg_bridge
