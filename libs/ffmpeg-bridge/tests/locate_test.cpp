/*
 * Tests how a program is found and how the job limit is read from text. The lookup goes from the
 * program's own variable to the ffmpeg folder beside the executable and then to the bare name,
 * which leaves the search to the system. The limit is tested as a pure function of its text, and
 * once through the real pool in a child process.
 */
#include "ffmpeg_bridge/locate.hpp"
#include "ffmpeg_bridge/pool.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support.hpp"

namespace fb = ffmpeg_bridge;
using bridge_test::ScopedEnv;
using bridge_test::TempDir;

TEST(Locate, FirstMatchWins) {
  TempDir exe;
  std::filesystem::create_directories(exe / "ffmpeg");
  bridge_test::write_script(exe / "ffmpeg" / "ffprobe", "exit 0");
  std::filesystem::create_directories(exe / "ffmpeg" / "ffmpeg");  // a folder is not the program
  const auto bundled_probe = (exe / "ffmpeg" / "ffprobe").string();

  struct Case {
    fb::ProgramLabel label;
    const char* variable;
    std::filesystem::path exe_dir;
    std::string want;
  };
  // An empty variable counts as unset, so the bundled file is found. For ffmpeg the entry of that
  // name is a folder, so the bare name is returned, as it also is for an empty exe_dir.
  const Case cases[] = {
      {fb::kFfprobe, "/opt/x/ffprobe", exe.path(), "/opt/x/ffprobe"},    // taken as it stands
      {fb::kFfprobe, "/does/not/exist", exe.path(), "/does/not/exist"},  // no check here
      {fb::kFfprobe, "", exe.path(), bundled_probe},
      {fb::kFfprobe, nullptr, exe.path(), bundled_probe},
      {fb::kFfmpeg, nullptr, exe.path(), "ffmpeg"},
      {fb::kFfprobe, nullptr, exe.path() / "elsewhere", "ffprobe"},
      {fb::kFfprobe, nullptr, {}, "ffprobe"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fb::locate(c.label, c.variable, c.exe_dir), c.want) << (c.variable ? c.variable : "(unset)");
}

TEST(Locate, ReadsEachProgramsOwnVariable) {
  struct Case {
    std::optional<std::string> ffmpeg_var;
    std::optional<std::string> ffprobe_var;
    std::string ffmpeg;
    std::string ffprobe;
  };
  const Case cases[] = {
      {"/a/ffmpeg", std::nullopt, "/a/ffmpeg", "ffprobe"},
      {std::nullopt, "/b/ffprobe", "ffmpeg", "/b/ffprobe"},
      {"", "", "ffmpeg", "ffprobe"},
      {"relative-ffmpeg", "/b/probe", "relative-ffmpeg", "/b/probe"},
  };
  // Both variables are set or cleared in each round, so values from the caller's environment
  // cannot leak in.
  for (const auto& c : cases) {
    ScopedEnv a("CORVANTIQUE_FFMPEG", c.ffmpeg_var);
    ScopedEnv b("CORVANTIQUE_FFPROBE", c.ffprobe_var);
    EXPECT_EQ(fb::locate(fb::kFfmpeg), c.ffmpeg);
    EXPECT_EQ(fb::locate(fb::kFfprobe), c.ffprobe);
  }
}

TEST(JobLimit, FromTheVariablesText) {
  struct Case {
    const char* text;
    std::size_t limit;
  };
  // 18446744073709551615 is the largest 64-bit value, so it parses and is clamped to 16; one more
  // overflows and gives the default 4. A single plus is removed, so "+2" is 2 but "++2" is not a
  // number.
  const Case cases[] = {
      {nullptr, 4},
      {"", 4},
      {"0", 4},
      {"abc", 4},
      {"-3", 4},
      {"8", 8},
      {"+2", 2},
      {" 3 \t", 3},
      {"1", 1},
      {"16", 16},
      {"17", 16},
      {"64", 16},
      {"18446744073709551615", 16},
      {"18446744073709551616", 4},
      {"99999999999999999999", 4},
      {"++2", 4},
      {"2x", 4},
      {"+", 4},
      {"0x10", 4},
  };
  for (const auto& c : cases) EXPECT_EQ(fb::parse_job_limit(c.text), c.limit) << (c.text ? c.text : "(unset)");
}

// In a fresh process of its own, since the pool is made once per process.
TEST(JobLimit, ProcessPoolReadsTheVariableOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The exit code carries both readings: 2 * 10 + 2 = 22. A pool that read the variable again
  // would give 29.
  EXPECT_EXIT(
      {
        ::setenv("CORVANTIQUE_FFMPEG_JOBS", "2", 1);
        const auto first = fb::process_pool().limit();
        ::setenv("CORVANTIQUE_FFMPEG_JOBS", "9", 1);
        std::exit(static_cast<int>(first * 10 + fb::process_pool().limit()));
      },
      testing::ExitedWithCode(22), "");
}
