/*
 * Builds the bridge's errors and turns them into text. Each factory sets the kind and just the
 * fields that kind uses, leaving the others at their defaults; fmt() then switches on the kind and
 * reads those same fields. A new kind therefore needs a factory, a case in fmt() and matching
 * fields, kept in step.
 */
#include "ffmpeg_bridge/error.hpp"

#include <fmt/core.h>

namespace ffmpeg_bridge {
namespace {

// duration_cast cuts towards zero: 120000 ms gives "120s", 1500 ms gives "1s" and 999 ms gives
// "0s".
std::string seconds_text(std::chrono::milliseconds limit) {
  return ::fmt::format("{}s", std::chrono::duration_cast<std::chrono::seconds>(limit).count());
}

}  // namespace

// The strings are taken by value and moved in, so a temporary passed by the caller is not copied.
FfmpegError FfmpegError::not_found(std::string program, std::string variable) {
  FfmpegError e;
  e.kind = Kind::NotFound;
  e.program = std::move(program);
  e.variable = std::move(variable);
  return e;
}

FfmpegError FfmpegError::spawn_failed(std::string program, std::string message) {
  FfmpegError e;
  e.kind = Kind::SpawnFailed;
  e.program = std::move(program);
  e.message = std::move(message);
  return e;
}

FfmpegError FfmpegError::timed_out(std::string program, std::chrono::milliseconds limit) {
  FfmpegError e;
  e.kind = Kind::TimedOut;
  e.program = std::move(program);
  e.limit = limit;
  return e;
}

FfmpegError FfmpegError::pool_timeout(std::chrono::milliseconds limit) {
  FfmpegError e;
  e.kind = Kind::PoolTimeout;
  e.limit = limit;
  return e;
}

FfmpegError FfmpegError::exit_status(std::string program, int code, std::string tail) {
  FfmpegError e;
  e.kind = Kind::ExitCode;
  e.program = std::move(program);
  e.exit_code = code;
  e.tail = std::move(tail);
  return e;
}

FfmpegError FfmpegError::bad_json(std::string message) {
  FfmpegError e;
  e.kind = Kind::BadJson;
  e.message = std::move(message);
  return e;
}

FfmpegError FfmpegError::no_audio_stream() {
  FfmpegError e;
  e.kind = Kind::NoAudioStream;
  return e;
}

FfmpegError FfmpegError::stopped(std::string program) {
  FfmpegError e;
  e.kind = Kind::Stopped;
  e.program = std::move(program);
  return e;
}

std::string FfmpegError::fmt() const {
  switch (kind) {
    case Kind::NotFound:
      return ::fmt::format("`{}` не найден: укажите {}, положите бинарник в папку ffmpeg рядом с программой или в PATH",
                           program, variable);
    case Kind::SpawnFailed: return ::fmt::format("`{}` не запустился: {}", program, message);
    case Kind::TimedOut: return ::fmt::format("`{}` не закончил за {} и снят", program, seconds_text(limit));
    case Kind::PoolTimeout:
      return ::fmt::format("пул процессов `ffmpeg`/`ffprobe` не отдал слот за {}", seconds_text(limit));
    case Kind::ExitCode: return ::fmt::format("`{}` завершился кодом {}: {}", program, exit_code, tail);
    case Kind::Stopped: return ::fmt::format("`{}` снят: процесс завершает работу", program);
    case Kind::BadJson: return ::fmt::format("ответ `ffprobe` не разобрался: {}", message);
    case Kind::NoAudioStream: return "в файле нет аудиопотока";
  }
  // Each enumerator returns above, so this is reached just by a kind holding a value outside the
  // enum; without it the function would end with no return value, which is undefined.
  return {};
}

}  // namespace ffmpeg_bridge
