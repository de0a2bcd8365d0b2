#pragma once

// The one error type of the ffmpeg/ffprobe bridge. Its text (fmt) is what
// callers show or log; the bridge itself logs nothing.

#include <chrono>
#include <string>

namespace ffmpeg_bridge {

struct FfmpegError {
  // Stopped: the run was ended (or refused) because the process is shutting
  // down (end_runs).
  enum class Kind { NotFound, SpawnFailed, TimedOut, PoolTimeout, ExitCode, BadJson, NoAudioStream, Stopped };

  Kind kind = Kind::SpawnFailed;
  std::string program;                // NotFound, SpawnFailed, TimedOut, ExitCode, Stopped
  std::string variable;               // NotFound: the variable that may name the path
  std::string message;                // SpawnFailed, BadJson
  std::chrono::milliseconds limit{};  // TimedOut, PoolTimeout
  int exit_code = 0;                  // ExitCode
  std::string tail;                   // ExitCode: last line of the error output

  static FfmpegError not_found(std::string program, std::string variable);
  static FfmpegError spawn_failed(std::string program, std::string message);
  static FfmpegError timed_out(std::string program, std::chrono::milliseconds limit);
  static FfmpegError pool_timeout(std::chrono::milliseconds limit);
  static FfmpegError exit_status(std::string program, int code, std::string tail);
  static FfmpegError bad_json(std::string message);
  static FfmpegError no_audio_stream();
  static FfmpegError stopped(std::string program);

  // The Russian message; a limit is written as whole seconds and "s".
  std::string fmt() const;
};

}  // namespace ffmpeg_bridge
