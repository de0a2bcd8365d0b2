/*
 * Tests the run of a child process and the pool around it, with shell scripts in place of the real
 * programs. Tests of long limits use a fake clock, so that 120 s pass without real waiting; those
 * about output or concurrency use the steady clock. Most build a pool of their own, and many
 * finish by checking in_use, because a slot lost on one error path would block later runs.
 */
#include "ffmpeg_bridge/runner.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <optional>
#include <thread>

#include <unistd.h>

#include "support.hpp"

namespace fb = ffmpeg_bridge;
using bridge_test::FakeClock;
using bridge_test::TempDir;
using bridge_test::write_script;
using Kind = fb::FfmpegError::Kind;
using namespace std::chrono_literals;

namespace {

// No slot wait is set, so a run waits for its slot as long as its own limit.
fb::FfmpegJob job(const std::filesystem::path& program, std::chrono::milliseconds limit = 10s,
                  fb::ProgramLabel label = fb::kFfprobe) {
  return fb::FfmpegJob{program.string(), {}, limit, std::nullopt, label};
}

// The group kill has been sent by the time the run returns; an orphan may
// linger a moment as a zombie before init reaps it.
bool gone_or_zombie(int pid) {
  // 15000 rounds of 2 ms, so about 30 s at the least.
  for (int i = 0; i < 15000; ++i) {  // a bound only to end a hung test
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string id, name, state;
    // The third field of the stat file is the process state. A file that cannot be opened fails
    // the read as well, which means that the process is gone.
    if (!(stat >> id >> name >> state) || state == "Z") return true;
    ::usleep(2000);
  }
  return false;
}

}  // namespace

TEST(ErrorTail, LastNonBlankLine) {
  const std::string long_line(600, 'a');
  // 600 characters, of which the last 400 are all "c", so a cut one place too early would show a
  // "b".
  const std::string long_tail = std::string(200, 'b') + std::string(400, 'c');
  std::string cyrillic;
  for (int i = 0; i < 500; ++i) cyrillic += "ж";
  struct Case {
    std::string err;
    std::string tail;
  };
  // In the long case 600 "a" and one "x" make 601 characters, and the last 400 are 399 "a" and the
  // "x". Each "ж" takes two bytes, so 400 of them are 800 bytes.
  const Case cases[] = {
      {"first\nsecond\n\n  \n", "second"},
      {"first\r\n  second line  \r\n\r\n", "second line"},
      {"only", "only"},
      {"", ""},
      {"\n \n\t\n", ""},
      {long_line + "x\n", std::string(399, 'a') + "x"},
      {"x\n" + long_tail, std::string(400, 'c')},
      {cyrillic, std::string(cyrillic, 0, 800)},  // characters, not bytes
      {"bad \xff\xfe byte\n", "bad \xEF\xBF\xBD\xEF\xBF\xBD byte"},
      {"a\n\xC2\xA0\xE3\x80\x80\n", "a"},  // Unicode white space only is blank
  };
  for (const auto& c : cases) EXPECT_EQ(fb::error_tail(c.err), c.tail) << c.err;
}

TEST(RunProcess, CapturesBothStreamsInFull) {
  // Far more than a pipe holds on each stream at once: a runner that drained
  // one pipe before the other would hang here.
  TempDir dir;
  // After the two floods the stub prints each argument with a bar behind it, which makes even an
  // empty one visible.
  const auto stub = write_script(dir / "ffprobe",
                                 "head -c 300000 /dev/zero | tr '\\0' o\n"
                                 "head -c 300000 /dev/zero | tr '\\0' e >&2\n"
                                 "printf '%s|' \"$@\"");
  fb::ProcessPool pool(1);
  auto j = job(stub);
  // The space, the "$(c)" and the empty string would be split, expanded or lost if a shell stood
  // in between.
  j.args = {"-i", "file:/a b/$(c)", ""};
  const auto out = fb::run_process(j, pool, fb::steady_clock());
  ASSERT_TRUE(out) << out.error().fmt();
  EXPECT_EQ(out->out, std::string(300000, 'o') + "-i|file:/a b/$(c)||");
  EXPECT_EQ(out->err, std::string(300000, 'e'));
  EXPECT_EQ(pool.in_use(), 0u);
}

TEST(RunProcess, FailuresOfTheRun) {
  TempDir dir;
  // Exists but cannot be executed, which must give SpawnFailed and not NotFound.
  std::ofstream(dir / "plain") << "not a program\n";
  struct Case {
    std::filesystem::path program;
    fb::ProgramLabel label;
    Kind kind;
    std::string text;  // empty: not compared (the system's own words)
  };
  // The first stub ends with a blank line on stderr, which the error text has to skip. A child
  // killed by signal 9 is reported as 128 + 9 = 137, as a shell would do it. A missing path and an
  // unknown bare name both give NotFound.
  const Case cases[] = {
      {write_script(dir / "fails", "echo 'Input #0' >&2; echo 'file:/x: Invalid data found' >&2; echo >&2; exit 1"),
       fb::kFfprobe, Kind::ExitCode, "`ffprobe` завершился кодом 1: file:/x: Invalid data found"},
      {write_script(dir / "quiet", "exit 3"), fb::kFfmpeg, Kind::ExitCode, "`ffmpeg` завершился кодом 3: "},
      {write_script(dir / "signalled", "kill -9 $$"), fb::kFfmpeg, Kind::ExitCode, "`ffmpeg` завершился кодом 137: "},
      {dir / "missing", fb::kFfmpeg, Kind::NotFound,
       "`ffmpeg` не найден: укажите CORVANTIQUE_FFMPEG, положите бинарник в папку ffmpeg рядом с программой или в "
       "PATH"},
      {"corvantique-no-such-ffprobe", fb::kFfprobe, Kind::NotFound, ""},
      {dir / "plain", fb::kFfprobe, Kind::SpawnFailed, ""},
  };
  // One slot shared by all cases: a failure that kept it would make the next run time out.
  fb::ProcessPool pool(1);
  for (const auto& c : cases) {
    const auto out = fb::run_process(job(c.program, 10s, c.label), pool, fb::steady_clock());
    ASSERT_FALSE(out) << c.program;
    EXPECT_EQ(out.error().kind, c.kind) << c.program;
    if (!c.text.empty()) {
      EXPECT_EQ(out.error().fmt(), c.text);
    }
    EXPECT_EQ(out.error().program, std::string(c.label.program));
    EXPECT_EQ(pool.in_use(), 0u) << "slot kept after " << c.program;
  }
}

TEST(RunProcess, KillsTheWholeChildAtTheDeadline) {
  TempDir dir;
  const auto pids = dir / "pids";
  // A wrapper whose own child holds the pipes: both must go.
  const auto stub = write_script(dir / "ffmpeg", "sleep 300 &\necho $$ $! > " + pids.string() + "\nwait");
  FakeClock clock;
  // Called when the runner sleeps between polls. It holds the fake time back for up to 2 s of real
  // time until the file exists, as otherwise the deadline could pass before the stub has started.
  clock.on_sleep = [&] {  // let the stub get going before time flies
    for (int i = 0; i < 2000 && !std::filesystem::exists(pids); ++i) ::usleep(1000);
  };
  fb::ProcessPool pool(1);
  const auto out = fb::run_process(job(stub, 120s, fb::kFfmpeg), pool, clock);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind, Kind::TimedOut);
  EXPECT_EQ(out.error().fmt(), "`ffmpeg` не закончил за 120s и снят");
  EXPECT_GE(clock.elapsed(), 120s);
  EXPECT_EQ(pool.in_use(), 0u);
  int shell = 0;
  int sleeper = 0;
  std::ifstream(pids) >> shell >> sleeper;
  ASSERT_GT(sleeper, 0) << "the stub never started";
  // Signal 0 only asks whether the process exists. The shell is a direct child that the runner has
  // already waited for, so its id is gone; the sleeper is an orphan and needs the more patient
  // check.
  EXPECT_NE(::kill(shell, 0), 0);
  EXPECT_TRUE(gone_or_zombie(sleeper));
}

TEST(Pool, OneSlotTimesOutTheSecondRun) {
  FakeClock clock;
  fb::ProcessPool pool(1);
  // A deadline of "now" is enough here, because a free slot is granted before the clock is looked
  // at.
  ASSERT_TRUE(pool.acquire(clock, clock.now()));
  TempDir dir;
  const auto marker = dir / "started";
  const auto stub = write_script(dir / "ffprobe", "touch " + marker.string());
  const auto out = fb::run_process(job(stub, 10s), pool, clock);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind, Kind::PoolTimeout);
  EXPECT_EQ(out.error().fmt(), "пул процессов `ffmpeg`/`ffprobe` не отдал слот за 10s");
  // The whole slot wait and nothing more, as no run followed it.
  EXPECT_EQ(clock.elapsed(), 10s);
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_EQ(pool.in_use(), 1u);  // the holder's slot only
  pool.release();
  // One release more than there were slots taken; the count has to stay at 0, or the pool would
  // later admit too many runs.
  pool.release();
  EXPECT_EQ(pool.in_use(), 0u);  // never below zero
}

TEST(Pool, ARunThatWaitedForItsSlotStillGetsItsWholeLimit) {
  FakeClock clock;
  fb::ProcessPool pool(1);
  ASSERT_TRUE(pool.acquire(clock, clock.now()));
  // Plays the part of the slot's holder while the run waits, then clears itself so that the slot
  // is given back just once.
  clock.on_wait = [&] {
    clock.advance(4s);
    pool.release();  // the holder ends after 4 seconds
    clock.on_wait = nullptr;
  };
  TempDir dir;
  // exec replaces the shell, so there is a single process to kill.
  const auto stub = write_script(dir / "ffmpeg", "exec sleep 300");
  const auto out = fb::run_process(job(stub, 10s, fb::kFfmpeg), pool, clock);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind, Kind::TimedOut);
  // 4 s of waiting plus the full 10 s make 14 s; a deadline set before the wait would have ended
  // the run at 10 s. The upper bound leaves room for the steps between polls.
  EXPECT_GE(clock.elapsed(), 14s);
  EXPECT_LT(clock.elapsed(), 15s);
  EXPECT_EQ(pool.in_use(), 0u);
}

TEST(Pool, SlotWaitHasItsOwnLimit) {
  FakeClock clock;
  fb::ProcessPool pool(1);
  ASSERT_TRUE(pool.acquire(clock, clock.now()));
  // The program need not exist, because the run never gets a slot to start it.
  auto j = job("unused", 120s, fb::kFfmpeg);
  // Replaces the fallback to the run's limit, so the wait ends after 30 s and not after 120 s.
  j.slot_wait = 30s;
  const auto out = fb::run_process(j, pool, clock);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().fmt(), "пул процессов `ffmpeg`/`ffprobe` не отдал слот за 30s");
  EXPECT_EQ(clock.elapsed(), 30s);
}

TEST(Pool, BoundsConcurrentRuns) {
  // Four threads, two slots: the stub records how many run at once.
  TempDir dir;
  // Each run adds a file named after its process id, counts such files, appends the count to
  // "seen" and removes its file. The sleep of 0.2 s makes the runs overlap, so a pool that let a
  // third one in would show a 3.
  const auto stub = write_script(dir / "ffprobe",
                                 "d=" + dir.path().string() +
                                     "\n"
                                     "touch $d/run.$$; n=$(ls $d | grep -c '^run\\.'); echo $n >> $d/seen\n"
                                     "sleep 0.2; rm $d/run.$$");
  fb::ProcessPool pool(2);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&] { EXPECT_TRUE(fb::run_process(job(stub, 20s), pool, fb::steady_clock())); });
  for (auto& t : threads) t.join();
  std::ifstream seen(dir / "seen");
  int n = 0;
  int runs = 0;
  while (seen >> n) {
    ++runs;
    EXPECT_LE(n, 2);
  }
  // Four lines show that each run was counted; without this, an empty file would pass the loop
  // above.
  EXPECT_EQ(runs, 4);
  EXPECT_EQ(pool.in_use(), 0u);
}

TEST(Pool, ClosingEndsRunningAndWaitingRuns) {
  // The shutdown: a running child is killed, a run waiting for the slot and
  // a later one are refused without starting anything.
  TempDir dir;
  const auto pids = dir / "pids";
  const auto marker = dir / "started";
  // Writes its process id before it turns into the sleeper, and exec keeps that id, so the last
  // check looks at the right process.
  const auto running = write_script(dir / "ffmpeg", "echo $$ > " + pids.string() + "\nexec sleep 300");
  const auto later = write_script(dir / "ffprobe", "touch " + marker.string());
  fb::ProcessPool pool(1);
  auto& clock = fb::steady_clock();
  std::optional<tl::expected<fb::ProcessOutput, fb::FfmpegError>> first;
  std::optional<tl::expected<fb::ProcessOutput, fb::FfmpegError>> waiting;
  std::thread a([&] { first = fb::run_process(job(running, 120s, fb::kFfmpeg), pool, clock); });
  // Waits until the first run holds the only slot; otherwise the second could take it and start
  // its stub.
  for (int i = 0; i < 5000 && !std::filesystem::exists(pids); ++i) ::usleep(1000);
  std::thread b([&] { waiting = fb::run_process(job(later, 120s), pool, clock); });
  // Needs no wait for the second thread: whether it is already queued or arrives after the close,
  // acquire refuses it.
  pool.close();
  a.join();
  b.join();
  // Started after the close, so it has to be refused at once, even though the slot is free again.
  const auto after = fb::run_process(job(later, 120s), pool, clock);
  struct Case {
    const char* name;
    const tl::expected<fb::ProcessOutput, fb::FfmpegError>& got;
    const char* text;
  };
  for (const Case c : {Case{"running", *first, "`ffmpeg` снят: процесс завершает работу"},
                       Case{"waiting", *waiting, "`ffprobe` снят: процесс завершает работу"},
                       Case{"later", after, "`ffprobe` снят: процесс завершает работу"}}) {
    ASSERT_FALSE(c.got) << c.name;
    EXPECT_EQ(c.got.error().kind, Kind::Stopped) << c.name;
    EXPECT_EQ(c.got.error().fmt(), c.text) << c.name;
  }
  // Neither the waiting nor the later run may have started its stub.
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_EQ(pool.in_use(), 0u);
  int shell = 0;
  std::ifstream(pids) >> shell;
  ASSERT_GT(shell, 0);
  EXPECT_TRUE(gone_or_zombie(shell));
}
