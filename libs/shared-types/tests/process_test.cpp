/*
 * Drives the process helpers against real programs such as sh, printf and sleep, so it needs a
 * POSIX system, and some tests read /proc. Tests that only care about output go through run, which
 * spawns a script, drains both pipes on helper threads and returns the text with the exit code.
 * The others hold the child themselves to check polling, killing, destruction, and its fate when
 * the thread or process that spawned it ends. The scratch directory is shared by name within one
 * test process, and the tests that use it remove it at their end.
 */
#include "shared_types/process.hpp"

#include <gtest/gtest.h>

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
#include <netinet/in.h>
#include <unistd.h>

namespace proc = shared_types::process;
namespace fs = std::filesystem;

namespace {

struct Captured {
  // Stays -1 when the spawn or the wait fails, which no expected exit code equals.
  int code = -1;
  std::string out;
  std::string err;
};

Captured run(const std::string& script, const proc::Options& options = {}) {
  auto child = proc::spawn("sh", {"-c", script}, options);
  // A fatal assertion cannot be used in a function that returns a value, so the failure is
  // recorded and an empty result goes back.
  EXPECT_TRUE(child.has_value()) << (child ? "" : child.error().message);
  if (!child) return {};
  // Both readers start before the wait: a child that fills a pipe blocks until somebody reads it,
  // so waiting first, or reading one stream after the other, could hang. The explicit launch
  // policy matters because a deferred read would not start until get().
  auto out = std::async(std::launch::async, proc::read_to_end, child->take_stdout());
  auto err = std::async(std::launch::async, proc::read_to_end, child->take_stderr());
  Captured c;
  c.code = child->wait().value_or(-1);
  c.out = out.get();
  c.err = err.get();
  return c;
}

fs::path temp_dir() {
  // The pid keeps test processes that run at the same time apart.
  auto dir = fs::temp_directory_path() / ("process-test-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir;
}

}  // namespace

TEST(Spawn, SeparatesStreamsAndReportsExitCodes) {
  struct Case {
    const char* script;
    int code;
    const char* out;
    const char* err;
  };
  // Death by a signal is reported as 128 plus its number, so signal 9 gives 137.
  const Case cases[] = {
      {"echo out; echo err >&2; exit 3", 3, "out\n", "err\n"},
      {"cat; echo done", 0, "done\n", ""},  // stdin is the null device: cat ends at once
      {"kill -9 $$", 128 + 9, "", ""},
  };
  for (const auto& c : cases) {
    const auto got = run(c.script);
    EXPECT_EQ(got.code, c.code) << c.script;
    EXPECT_EQ(got.out, c.out) << c.script;
    EXPECT_EQ(got.err, c.err) << c.script;
  }
}

TEST(Spawn, PassesArgumentsVerbatim) {
  // printf repeats its format for each remaining argument, so the brackets show where one ends and
  // the next begins. "$(x)" would be expanded if a shell stood in between.
  auto child = proc::spawn("printf", {"[%s]", "a b", "$(x)", "-", ""}, {});
  ASSERT_TRUE(child);
  EXPECT_EQ(proc::read_to_end(child->take_stdout()), "[a b][$(x)][-][]");
  EXPECT_EQ(child->wait().value_or(-1), 0);
}

TEST(Spawn, MissingProgramIsNotFound) {
  // One name is a path and the other has no slash, so it is looked up through PATH; both must give
  // the same kind of error.
  for (const char* program : {"/nonexistent/dir/prog", "corvantique-no-such-program"}) {
    auto child = proc::spawn(program, {});
    ASSERT_FALSE(child) << program;
    EXPECT_TRUE(child.error().not_found()) << program;
  }
  const auto dir = temp_dir();
  // The file exists but has no execute permission: the spawn must fail, yet not as "not found".
  const auto plain = dir / "not-executable";
  std::ofstream(plain) << "#!/bin/sh\n";
  auto child = proc::spawn(plain.string(), {});
  ASSERT_FALSE(child);
  EXPECT_FALSE(child.error().not_found());
  fs::remove_all(dir);
}

TEST(Spawn, EnvironmentWorkingDirectoryAndLogFile) {
  const auto dir = temp_dir();
  const auto log = dir / "child.log";
  // The existing line shows that the log is appended to and not truncated.
  std::ofstream(log) << "earlier\n";
  ::setenv("PROCESS_TEST_KEEP", "kept", 1);
  ::setenv("PROCESS_TEST_SET", "old", 1);
  proc::Options options;
  // These entries are laid over the inherited environment: one replaces a value, one is new, and
  // PROCESS_TEST_KEEP passes through.
  options.env = {{"PROCESS_TEST_SET", "new"}, {"PROCESS_TEST_ADDED", "added"}};
  options.working_dir = dir;
  options.err = proc::Sink::append_to(log);
  const auto got = run("echo $PROCESS_TEST_KEEP $PROCESS_TEST_SET $PROCESS_TEST_ADDED; pwd; echo oops >&2", options);
  EXPECT_EQ(got.out, "kept new added\n" + fs::canonical(dir).string() + "\n");
  EXPECT_EQ(got.err, "");
  std::stringstream text;
  text << std::ifstream(log).rdbuf();
  EXPECT_EQ(text.str(), "earlier\noops\n");
  fs::remove_all(dir);
}

TEST(Child, KillEndsTheWholeGroupSoPipesClose) {
  // The shell's own child holds the pipe too; only a group kill lets the
  // reader see the end of the stream.
  auto child = proc::spawn("sh", {"-c", "sleep 30 & echo started; wait"});
  ASSERT_TRUE(child);
  const int fd = child->take_stdout();
  char first[8] = {};
  // "started\n" is eight bytes, and the shell prints it only after putting sleep in the
  // background.
  ASSERT_EQ(::read(fd, first, sizeof first), 8);  // the group is fully up
  auto rest = std::async(std::launch::async, proc::read_to_end, fd);
  // The outer value says that the poll worked; the empty inner one says that the child still runs.
  EXPECT_EQ(child->try_wait().value(), std::nullopt);
  child->kill();
  EXPECT_EQ(child->wait().value_or(-1), 128 + 9);
  // Were only the shell killed, sleep would hold the pipe for its full 30 seconds, well past this
  // limit.
  ASSERT_EQ(rest.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(std::string(first, 8) + rest.get(), "started\n");
  // The system hands out an exit status once, so a poll after the wait must return the remembered
  // one.
  EXPECT_EQ(child->try_wait().value(), std::optional<int>(128 + 9));
}

TEST(Child, DestructorReapsARunningChild) {
  pid_t pid = -1;
  {
    auto child = proc::spawn("sleep", {"30"},
                             {.env = {}, .working_dir = {}, .out = proc::Sink::null(), .err = proc::Sink::null()});
    ASSERT_TRUE(child);
    pid = child->pid();
  }
  // Signal 0 only asks whether the pid exists. A zombie would still be found, so a failure shows
  // that the child was reaped and not merely killed.
  EXPECT_NE(::kill(pid, 0), 0);
}

TEST(Spawn, ChildGetsOnlyTheStandardStreams) {
  // Descriptors of the parent's own without close-on-exec (a listening
  // socket opened by a library, say) must not reach the child.
  const int plain_socket = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(plain_socket, 0);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The socket and both pipe ends are still open in the parent here, so a leaked one would show as
  // a number above 2.
  const auto got = run("ls /proc/$$/fd");
  EXPECT_EQ(got.out, "0\n1\n2\n");
  ::close(plain_socket);
  ::close(fds[0]);
  ::close(fds[1]);
}

namespace {

bool gone(pid_t pid) {
  // Reparented to init, which reaps it; a zombie counts as gone as well.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  if (text.empty()) return true;
  // The program name stands in parentheses and may itself contain spaces or ")", so the last ")"
  // is the one to search for. In "42 (sleep) Z 1" it is at index 9 and the state letter at 11.
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

}  // namespace

TEST(Child, DiesWithTheProcessThatStartedIt) {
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
      // The forked process starts the child and reports its pid through the pipe, or -1 if the
      // spawn failed. It then ends by SIGKILL or _exit, neither of which runs destructors, so the
      // child's end cannot come from there.
      auto child = proc::spawn("sleep", {"300"},
                               {.env = {}, .working_dir = {}, .out = proc::Sink::null(), .err = proc::Sink::null()});
      const pid_t pid = child ? child->pid() : -1;
      (void)!::write(report[1], &pid, sizeof pid);
      if (c.killed) ::pause();
      ::_exit(0);
    }
    ::close(report[1]);
    pid_t grandchild = -1;
    // With this process's write end closed, a middle process that dies early makes the read return
    // 0 instead of blocking.
    ASSERT_EQ(::read(report[0], &grandchild, sizeof grandchild), static_cast<ssize_t>(sizeof grandchild)) << c.name;
    ::close(report[0]);
    ASSERT_GT(grandchild, 0) << c.name;
    if (c.killed) ::kill(middle, SIGKILL);
    int status = 0;
    ::waitpid(middle, &status, 0);
    bool ended = false;
    // The grandchild is not a child of this process and cannot be waited for, so it is polled for
    // about ten seconds.
    for (int i = 0; i < 1000 && !ended; ++i) {
      ended = gone(grandchild);
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(ended) << c.name;
    if (!ended) ::kill(grandchild, SIGKILL);
  }
}

TEST(Child, OutlivesTheThreadThatAskedForIt) {
  // Handler and build threads come and go; the child must stay as long as
  // the process does.
  std::optional<proc::Child> child;
  std::thread([&] {
    auto c = proc::spawn("sleep", {"30"},
                         {.env = {}, .working_dir = {}, .out = proc::Sink::null(), .err = proc::Sink::null()});
    if (c) child = std::move(*c);
  }).join();
  ASSERT_TRUE(child);
  // On Linux a parent-death signal follows the thread that created the child, not the whole
  // process. The pause gives such a signal time to arrive before the poll.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(child->try_wait().value(), std::nullopt);
}
