/*
 * Tests how long an answer about ffmpeg's presence is kept. The table test drives the cache with a
 * fake clock and a scripted check, and counts the calls to see when the cache asked again. The
 * last two tests ask the real process-wide function, in child processes that report through their
 * exit code.
 */
#include "ffmpeg_bridge/availability.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support.hpp"

namespace fb = ffmpeg_bridge;
using bridge_test::FakeClock;
using namespace std::chrono_literals;
using Kind = fb::FfmpegError::Kind;

namespace {

// A check whose answers are scripted; counts how often it ran.
struct ScriptedCheck {
  std::vector<std::optional<Kind>> answers;  // nothing: success
  std::size_t calls = 0;
  tl::expected<fb::ProcessOutput, fb::FfmpegError> operator()() {
    // at() throws when the cache asks more often than the script allows, so an extra call cannot
    // go unnoticed.
    const auto a = answers.at(calls++);
    if (!a) return fb::ProcessOutput{};
    fb::FfmpegError e;
    e.kind = *a;
    return tl::unexpected(e);
  }
};

}  // namespace

TEST(Availability, CachesByAnswer) {
  // The clock moves by advance before the question is asked; calls_after is the running total, not
  // the calls of this step.
  struct Step {
    std::chrono::seconds advance;
    bool want;
    std::size_t calls_after;
  };
  struct Case {
    const char* name;
    std::vector<std::optional<Kind>> answers;
    std::vector<Step> steps;
  };
  // In the second case 59 s still uses the kept answer and one more second makes 60, so the check
  // runs again. That renewed "absent" holds at 30 s and is asked again at 60 s, when success comes
  // and stays. A time-out is not kept: in the last case the steps after it ask again with no time
  // passed.
  const Case cases[] = {
      {"present never expires", {std::nullopt}, {{0s, true, 1}, {3600s, true, 1}}},
      {"absent is asked again after 60 s",
       {Kind::NotFound, Kind::ExitCode, std::nullopt},
       {{0s, false, 1}, {59s, false, 1}, {1s, false, 2}, {30s, false, 2}, {30s, true, 3}, {1000s, true, 3}}},
      {"spawn failure counts as absent", {Kind::SpawnFailed}, {{0s, false, 1}, {10s, false, 1}}},
      {"time-outs answer present at first and keep nothing",
       {Kind::TimedOut, Kind::PoolTimeout, Kind::NotFound},
       {{0s, true, 1}, {0s, true, 2}, {0s, false, 3}}},
      {"time-outs keep the previous absent",
       {Kind::NotFound, Kind::TimedOut, Kind::TimedOut, std::nullopt},
       {{0s, false, 1}, {60s, false, 2}, {0s, false, 3}, {0s, true, 4}}},
  };
  for (const auto& c : cases) {
    FakeClock clock;
    ScriptedCheck check{c.answers};
    fb::AvailabilityCache cache(clock, [&] { return check(); });
    for (const auto& s : c.steps) {
      clock.advance(s.advance);
      EXPECT_EQ(cache.available(), s.want) << c.name << " at " << clock.elapsed().count();
      EXPECT_EQ(check.calls, s.calls_after) << c.name << " at " << clock.elapsed().count();
    }
  }
}

// The cache is per process: these run in a fresh one each, so that an
// earlier answer of this binary cannot decide.
TEST(Availability, MissingProgramMeansAbsent) {
  // "threadsafe" runs the test binary anew for the child; a plain fork would inherit an answer
  // already cached here.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::setenv("CORVANTIQUE_FFMPEG", "/nonexistent/ffmpeg", 1);
        std::exit(fb::ffmpeg_available() ? 0 : 1);
      },
      testing::ExitedWithCode(1), "");
}

TEST(Availability, DebiansFfmpegIsPresent) {
  if (!bridge_test::on_path("ffmpeg")) GTEST_SKIP() << "no ffmpeg on this machine";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ::unsetenv("CORVANTIQUE_FFMPEG");
        std::exit(fb::ffmpeg_available() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}
