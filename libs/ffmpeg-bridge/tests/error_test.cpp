/*
 * Pins the exact wording of the messages built by the FfmpegError factories, so that a changed
 * word or a lost argument fails here.
 */
#include "ffmpeg_bridge/error.hpp"

#include <gtest/gtest.h>

using ffmpeg_bridge::FfmpegError;
using namespace std::chrono_literals;

TEST(FfmpegError, Texts) {
  struct Case {
    FfmpegError error;
    const char* text;
  };
  // Durations are cut to whole seconds, so 10500ms reads "10s". An empty stderr tail still leaves
  // the colon and the space after the exit code. The pool's time-out names both programs, as it is
  // not told which one was waiting.
  const Case cases[] = {
      {FfmpegError::not_found("ffmpeg", "CORVANTIQUE_FFMPEG"),
       "`ffmpeg` не найден: укажите CORVANTIQUE_FFMPEG, положите бинарник в папку ffmpeg рядом с программой или в "
       "PATH"},
      {FfmpegError::spawn_failed("ffprobe", "Permission denied"), "`ffprobe` не запустился: Permission denied"},
      {FfmpegError::timed_out("ffmpeg", 120s), "`ffmpeg` не закончил за 120s и снят"},
      {FfmpegError::timed_out("ffprobe", 10500ms), "`ffprobe` не закончил за 10s и снят"},
      {FfmpegError::pool_timeout(10s), "пул процессов `ffmpeg`/`ffprobe` не отдал слот за 10s"},
      {FfmpegError::exit_status("ffmpeg", 1, "Invalid data found"), "`ffmpeg` завершился кодом 1: Invalid data found"},
      {FfmpegError::exit_status("ffprobe", 137, ""), "`ffprobe` завершился кодом 137: "},
      {FfmpegError::bad_json("нет массива streams"), "ответ `ffprobe` не разобрался: нет массива streams"},
      {FfmpegError::no_audio_stream(), "в файле нет аудиопотока"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.fmt(), c.text);
}
