#include "platform/process.hpp"

#include <gtest/gtest.h>

#include "temp_dir.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <thread>

#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace proc = platform::process;
namespace fs = std::filesystem;

namespace {

struct Ran {
  int code = -1;
  std::string out;
  std::string err;
};

// Both pipes read at once, as a caller must.
Ran run_shell(const std::string& script, const proc::Options& options = {}) {
  auto child = proc::spawn("sh", {"-c", script}, options);
  EXPECT_TRUE(child.has_value()) << (child ? "" : child.error().message);
  if (!child) return {};
  auto read = [](platform::Handle h) { return h.valid() ? platform::read_all(h).value_or("") : std::string(); };
  auto out = std::async(std::launch::async, read, child->take_stdout());
  auto err = std::async(std::launch::async, read, child->take_stderr());
  Ran r;
  r.code = child->wait().value_or(-1);
  r.out = out.get();
  r.err = err.get();
  return r;
}

proc::Options quiet() { return {.env = {}, .working_dir = {}, .out = proc::Sink::null(), .err = proc::Sink::null()}; }

// Gone, or a zombie nobody has reaped yet.
bool ended(proc::ProcessId pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  if (text.empty()) return true;
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

}  // namespace

TEST(PlatformSpawn, StreamsExitCodesAndArguments) {
  struct Case {
    const char* script;
    int code;
    const char* out;
    const char* err;
  };
  const Case cases[] = {
      {"echo out; echo err >&2", 0, "out\n", "err\n"},
      {"exit 3", 3, "", ""},
      {"kill -TERM $$", 128 + SIGTERM, "", ""},
      {"cat; echo end", 0, "end\n", ""},  // standard input is the null device
      {"printf '%s|' \"$0\" \"$1\"", 0, "a b|'c'|", ""},
  };
  for (const auto& c : cases) {
    auto child = proc::spawn("sh", {"-c", c.script, "a b", "'c'"});
    ASSERT_TRUE(child) << c.script;
    auto out = std::async(std::launch::async, [h = child->take_stdout()]() mutable { return platform::read_all(h); });
    auto err = std::async(std::launch::async, [h = child->take_stderr()]() mutable { return platform::read_all(h); });
    EXPECT_EQ(child->wait().value_or(-1), c.code) << c.script;
    EXPECT_EQ(out.get().value_or("?"), c.out) << c.script;
    EXPECT_EQ(err.get().value_or("?"), c.err) << c.script;
  }
}

TEST(PlatformSpawn, AMissingProgramIsNotFound) {
  for (const char* program : {"platform-test-no-such-program", "/nonexistent/program"}) {
    auto child = proc::spawn(program, {});
    ASSERT_FALSE(child) << program;
    EXPECT_TRUE(child.error().not_found()) << program << ": " << child.error().message;
  }
}

TEST(PlatformSpawn, EnvironmentWorkingFolderAndLogFile) {
  const auto dir = platform_test_dir("process");
  ::setenv("PLATFORM_TEST_KEEP", "kept", 1);
  ::setenv("PLATFORM_TEST_SET", "old", 1);
  const auto log = dir / "child.log";
  std::ofstream(log) << "before\n";
  proc::Options options;
  options.env = {{"PLATFORM_TEST_SET", "new"}, {"PLATFORM_TEST_ADDED", "added"}};
  options.working_dir = dir;
  options.err = proc::Sink::append_to(log);
  const auto got = run_shell("echo $PLATFORM_TEST_KEEP $PLATFORM_TEST_SET $PLATFORM_TEST_ADDED; pwd; echo oops >&2",
                             options);
  EXPECT_EQ(got.out, "kept new added\n" + fs::canonical(dir).string() + "\n");
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "before\noops\n");
  fs::remove_all(dir);
}

TEST(PlatformSpawn, TheChildGetsOnlyTheStandardStreams) {
  // A socket of ours without close-on-exec (as a library may open) stays
  // out of the child.
  const int plain_socket = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(plain_socket, 0);
  const auto got = run_shell("ls /proc/$$/fd");
  EXPECT_EQ(got.out, "0\n1\n2\n");
  ::close(plain_socket);
}

TEST(PlatformChild, KillAndTerminateEndTheWholeTree) {
  struct Case {
    const char* name;
    bool gently;
    int code;
  };
  for (const Case c : {Case{"kill", false, 128 + SIGKILL}, Case{"terminate", true, 128 + SIGTERM}}) {
    // The shell's own child holds the pipe too: only ending the whole tree
    // lets the reader see the end of the stream.
    auto child = proc::spawn("sh", {"-c", "sleep 300 & echo started; wait"});
    ASSERT_TRUE(child) << c.name;
    auto out = child->take_stdout();
    std::uint8_t first[8] = {};
    std::size_t got = 0;
    while (got < sizeof first) {
      auto n = platform::read_some(out, std::span(first + got, sizeof first - got));
      ASSERT_TRUE(n && *n > 0) << c.name;
      got += *n;
    }
    auto rest = std::async(std::launch::async, [&out] { return platform::read_all(out); });
    EXPECT_EQ(child->try_wait().value(), std::nullopt) << c.name;
    if (c.gently)
      child->terminate();
    else
      child->kill();
    EXPECT_EQ(child->wait().value_or(-1), c.code) << c.name;
    ASSERT_EQ(rest.wait_for(std::chrono::minutes(1)), std::future_status::ready) << c.name;
    EXPECT_EQ(rest.get().value_or("?"), "") << c.name;
    EXPECT_EQ(child->try_wait().value(), std::optional<int>(c.code)) << c.name;
  }
}

TEST(PlatformChild, DestroyingARunningChildEndsAndReapsIt) {
  proc::ProcessId pid = 0;
  {
    auto child = proc::spawn("sleep", {"300"}, quiet());
    ASSERT_TRUE(child);
    pid = child->id();
    EXPECT_TRUE(proc::process_exists(pid));
  }
  EXPECT_FALSE(proc::process_exists(pid));
}

TEST(PlatformChild, DiesWithTheProcessThatStartedIt) {
  struct Case {
    const char* name;
    bool killed;  // SIGKILL, else a plain exit that runs nothing of ours
  };
  for (const Case c : {Case{"SIGKILL", true}, Case{"exit", false}}) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t middle = ::fork();
    ASSERT_GE(middle, 0);
    if (middle == 0) {
      auto child = proc::spawn("sleep", {"300"}, quiet());
      const proc::ProcessId pid = child ? child->id() : 0;
      (void)!::write(report[1], &pid, sizeof pid);
      if (c.killed) ::pause();
      ::_exit(0);
    }
    ::close(report[1]);
    proc::ProcessId grandchild = 0;
    ASSERT_EQ(::read(report[0], &grandchild, sizeof grandchild), static_cast<ssize_t>(sizeof grandchild)) << c.name;
    ::close(report[0]);
    ASSERT_GT(grandchild, 0u) << c.name;
    if (c.killed) ::kill(middle, SIGKILL);
    int status = 0;
    ::waitpid(middle, &status, 0);
    // Polled with a bound only to end a hung test.
    bool gone = false;
    for (int i = 0; i < 6000 && !gone; ++i) {
      gone = ended(grandchild);
      if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(gone) << c.name;
    if (!gone) ::kill(static_cast<pid_t>(grandchild), SIGKILL);
  }
}

TEST(PlatformChild, OutlivesTheThreadThatStartedIt) {
  // The death signal follows the thread that made the child: threads that
  // come and go must not take their children with them.
  std::optional<proc::Child> child;
  pid_t thread_id = 0;
  std::thread([&] {
    thread_id = ::gettid();
    auto c = proc::spawn("sleep", {"300"}, quiet());
    if (c) child = std::move(*c);
  }).join();
  ASSERT_TRUE(child);
  // Once the thread's task is gone its death signals have been sent; a
  // SIGTERM of ours then finds the child alive (else it died by SIGKILL).
  const auto task = fs::path("/proc/self/task") / std::to_string(thread_id);
  for (int i = 0; i < 6000 && fs::exists(task); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(fs::exists(task));
  child->terminate();
  EXPECT_EQ(child->wait().value_or(-1), 128 + SIGTERM);
}

TEST(PlatformProcessId, OwnAndOthers) {
  EXPECT_EQ(proc::current_process_id(), static_cast<proc::ProcessId>(::getpid()));
  EXPECT_TRUE(proc::process_exists(proc::current_process_id()));
  EXPECT_FALSE(proc::process_exists(0));
}
