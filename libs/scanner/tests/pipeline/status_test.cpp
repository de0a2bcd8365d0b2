/*
 * Checks how often scan progress goes out, what a progress record carries, the phase and item text
 * of a running scan, and the periodic heartbeat log. Timing tests run on a hand-driven clock, so
 * windows of 250 ms and sleeps of half a minute pass at once and land on exact values. Progress
 * records are collected in a vector through the state's sink, heartbeat lines through a log
 * recorder.
 */
#include "scanner/pipeline/status.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "shared_types/log.hpp"

namespace {

using namespace std::chrono_literals;
using scanner::pipeline::Clock;
using scanner::pipeline::ProgressState;
using scanner::pipeline::ScanProgress;

// A clock that moves only when told to; sleeping moves it.
struct FakeClock {
  Clock::time_point now{};
  Clock clock() {
    // Both callbacks capture this object by address, so it must outlive every Clock made from it
    // and stay where it is.
    return Clock{[this] { return now; }, [this](std::chrono::milliseconds d) { now += d; }};
  }
};

// The sink and the clock point back into this object, so a copied or moved fixture would still
// write to the old one; each test builds its own in place.
struct Fixture {
  FakeClock time;
  std::vector<ScanProgress> sent;
  ProgressState state;

  Fixture() {
    state.job_id = "sj_1";
    state.clock = time.clock();
    // The clock has to be set first, because the counters are made from it.
    state.counters = scanner::pipeline::ScanCounters::make(state.clock);
    state.sink = [this](const ScanProgress& p) { sent.push_back(p); };
  }
};

TEST(ScanProgressThrottle, UnforcedRecordsWaitForTheWindow) {
  Fixture f;
  scanner::pipeline::progress_snapshot(f.state, false);  // at the start: too early
  EXPECT_TRUE(f.sent.empty());
  f.time.now += 250ms;  // exactly 250 ms: goes out
  scanner::pipeline::progress_snapshot(f.state, false);
  EXPECT_EQ(f.sent.size(), 1u);
  f.time.now += 100ms;
  scanner::pipeline::progress_snapshot(f.state, false);
  EXPECT_EQ(f.sent.size(), 1u);
  f.time.now += 10ms;  // forced: out at once, and the window restarts
  scanner::pipeline::progress_snapshot(f.state, true);
  EXPECT_EQ(f.sent.size(), 2u);
  // Counted from the forced record at 360 ms, 600 ms is only 240 ms later, though 350 ms have
  // passed since the unforced one at 250 ms.
  f.time.now += 240ms;
  scanner::pipeline::progress_snapshot(f.state, false);
  EXPECT_EQ(f.sent.size(), 2u);
  f.time.now += 10ms;
  scanner::pipeline::progress_snapshot(f.state, false);
  EXPECT_EQ(f.sent.size(), 3u);
}

TEST(ScanProgressThrottle, RecordReportsTheLargerTotalAndNoPathForAllPaths) {
  Fixture f;
  f.state.counters.files_total = 10;
  f.state.counters.files_seen = 12;
  scanner::pipeline::progress_snapshot(f.state, true);
  ASSERT_EQ(f.sent.size(), 1u);
  EXPECT_EQ(f.sent[0].files_total, 12);
  // The larger total goes into the record alone; the state's own counter keeps its 10.
  EXPECT_EQ(f.state.counters.files_total, 10);
  EXPECT_FALSE(f.sent[0].path_id);
  EXPECT_FALSE(f.sent[0].finished);
  EXPECT_EQ(f.sent[0].job_id, "sj_1");
}

TEST(ScanStatusText, PhaseChangeEmptiesTheItem) {
  auto status = scanner::pipeline::ScanStatus::make("walking");
  status->set_current("A/b.flac");
  EXPECT_EQ(status->snapshot(), std::make_pair(std::string("walking"), std::string("A/b.flac")));
  status->set_phase("applying");
  EXPECT_EQ(status->snapshot(), std::make_pair(std::string("applying"), std::string()));
  EXPECT_EQ(scanner::pipeline::phase_text(scanner::pipeline::ScanPhase::folders), "folders");
}

TEST(Heartbeat, LogsEveryThirtySecondsUntilStopped) {
  shared_types::log::Recorder recorder;
  FakeClock time;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto status = scanner::pipeline::ScanStatus::make("walking");
  status->set_current("Artist/Album");
  int sleeps = 0;
  // Stop after the third sleep, 90 s in: the third wake-up logs nothing.
  Clock clock{[&] { return time.now; },
              [&](std::chrono::milliseconds d) {
                // The first sleep overshoots by 5 s, so the expected 35 and 65 show that elapsed
                // time is read from the clock, not counted as 30 s per beat.
                time.now += d + 5s * (sleeps == 0);
                if (++sleeps == 3) stop->store(true);
              }};
  scanner::pipeline::heartbeat_loop("sj_9", Clock::time_point{}, stop, status, clock);
  auto lines = recorder.find("scanner::pipeline", "скан продолжается");
  ASSERT_EQ(lines.size(), 2u);
  auto field = [](const shared_types::log::Record& r, const std::string& name) {
    for (const auto& f : r.fields) {
      if (f.name == name) return f.value;
    }
    return std::string("<none>");
  };
  EXPECT_EQ(field(lines[0], "elapsed_s"), "35");
  EXPECT_EQ(field(lines[1], "elapsed_s"), "65");
  EXPECT_EQ(field(lines[0], "job"), "sj_9");
  EXPECT_EQ(field(lines[0], "phase"), "walking");
  EXPECT_EQ(field(lines[0], "path"), "Artist/Album");
}

TEST(Heartbeat, GuardRaisesTheStopFlag) {
  std::shared_ptr<std::atomic<bool>> flag;
  {
    auto guard = scanner::pipeline::start_heartbeat("sj_1", scanner::pipeline::ScanStatus::make("walking"));
    // The shared pointer keeps the flag alive after the guard is destroyed at the closing brace,
    // so it can still be read.
    flag = guard.stop_flag();
    EXPECT_FALSE(flag->load());
  }
  EXPECT_TRUE(flag->load());
}

}  // namespace
