#include "platform/process.hpp"
#include "platform/program.hpp"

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

#ifndef _WIN32
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace proc = platform::process;
namespace fs = std::filesystem;

namespace {

struct Ran {
  int code = -1;
  std::string out;
  std::string err;
};

// Both pipes read at once, as a caller must.
// POSIX sh -c, Windows cmd /c.
Ran run_shell(const std::string& script, const proc::Options& options = {}) {
#ifdef _WIN32
  auto child = proc::spawn("cmd", {"/c", script}, options);
#else
  auto child = proc::spawn("sh", {"-c", script}, options);
#endif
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

// A child that runs for minutes unless ended.
tl::expected<proc::Child, platform::Error> long_child() {
#ifdef _WIN32
  return proc::spawn("ping", {"-n", "300", "127.0.0.1"}, quiet());
#else
  return proc::spawn("sleep", {"300"}, quiet());
#endif
}

#ifdef _WIN32
constexpr int kKilled = 137;  // what a child ended here reports on every system
#else
constexpr int kKilled = 128 + SIGKILL;

// Gone, or a zombie nobody has reaped yet.
bool ended(proc::ProcessId pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  if (text.empty()) return true;
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}
#endif

}  // namespace

TEST(PlatformSpawn, StreamsExitCodesAndArguments) {
  struct Case {
    const char* script;
    int code;
    const char* out;
    const char* err;
  };
#ifdef _WIN32
  const Case cases[] = {
      {"echo out& echo err>&2", 0, "out\r\n", "err\r\n"},
      {"exit 3", 3, "", ""},
      {"set /p line=& echo end", 0, "end\r\n", ""},  // standard input is the null device
  };
  for (const auto& c : cases) {
    const auto got = run_shell(c.script);
    EXPECT_EQ(got.code, c.code) << c.script;
    EXPECT_EQ(got.out, c.out) << c.script;
    EXPECT_EQ(got.err, c.err) << c.script;
  }
#else
  const Case cases[] = {
      {"echo out; echo err >&2", 0, "out\n", "err\n"},
      {"exit 3", 3, "", ""},
      {"kill -TERM $$", 128 + SIGTERM, "", ""},
      {"kill -9 $$", 128 + 9, "", ""},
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
#endif
}

TEST(PlatformSpawn, PassesArgumentsVerbatim) {
  // Windows hands a child one command line, which the child splits again:
  // every argument must come back whole, blanks, quotes and backslashes too,
  // split by the C library and by this system's own programs alike; text
  // outside the ANSI code page only reaches the latter.
  const std::vector<std::string> args = {
      "[%s]",   "a b",  "$(x)",      "-",     "", "\"quoted\"", "back\\slash", "trailing\\", "blank and trailing\\",
      "a\\\"b", "\\\\", "tab\there", "%PATH%"};
  std::vector<std::string> beyond_code_page = args;
  for (const char* text : {"Сплин — Альбом", "音楽 フォルダ", "\xF0\x9F\x8E\xB5", "\"ё\" \\"})
    beyond_code_page.emplace_back(text);
  struct Child {
    const char* name;
    const std::vector<std::string>& args;
  };
  for (const Child& c : {Child{"platform_echo_args", args}, Child{"platform_echo_utf8_args", beyond_code_page}}) {
    std::string expected;
    for (const auto& a : c.args) expected += a + "|";
#ifdef _WIN32
    const auto echo = platform::program::own_folder().value() / (std::string(c.name) + ".exe");
#else
    const auto echo = platform::program::own_folder().value() / c.name;
#endif
    auto child = proc::spawn(echo, c.args, {});
    ASSERT_TRUE(child) << c.name << ": " << child.error().message;
    EXPECT_EQ(platform::read_all(child->take_stdout()).value_or("?"), expected) << c.name;
    EXPECT_EQ(child->wait().value_or(-1), 0) << c.name;
  }
#ifndef _WIN32
  // And through the search path.
  auto printed = proc::spawn("printf", {"[%s]", "a b", "$(x)", "-", ""}, {});
  ASSERT_TRUE(printed);
  EXPECT_EQ(platform::read_all(printed->take_stdout()).value_or("?"), "[a b][$(x)][-][]");
  EXPECT_EQ(printed->wait().value_or(-1), 0);
#endif
}

TEST(PlatformSpawn, AMissingProgramIsNotFound) {
  for (const char* program : {"platform-test-no-such-program", "/nonexistent/program"}) {
    auto child = proc::spawn(program, {});
    ASSERT_FALSE(child) << program;
    EXPECT_TRUE(child.error().not_found()) << program << ": " << child.error().message;
  }
  // A file that is there but cannot run fails otherwise.
  const auto dir = platform_test_dir("process");
#ifdef _WIN32
  const auto plain = dir / "not-executable.exe";
#else
  const auto plain = dir / "not-executable";
#endif
  std::ofstream(plain) << "#!/bin/sh\n";
  auto child = proc::spawn(plain, {});
  ASSERT_FALSE(child);
  EXPECT_FALSE(child.error().not_found()) << child.error().message;
  fs::remove_all(dir);
}

TEST(PlatformSpawn, EnvironmentWorkingFolderAndLogFile) {
  const auto dir = platform_test_dir("process");
#ifdef _WIN32
  ::SetEnvironmentVariableA("PLATFORM_TEST_KEEP", "kept");
  ::SetEnvironmentVariableA("PLATFORM_TEST_SET", "old");
  const std::string script = "echo %PLATFORM_TEST_KEEP% %PLATFORM_TEST_SET% %PLATFORM_TEST_ADDED%& cd& echo oops>&2";
  const std::string newline = "\r\n";
#else
  ::setenv("PLATFORM_TEST_KEEP", "kept", 1);
  ::setenv("PLATFORM_TEST_SET", "old", 1);
  const std::string script = "echo $PLATFORM_TEST_KEEP $PLATFORM_TEST_SET $PLATFORM_TEST_ADDED; pwd; echo oops >&2";
  const std::string newline = "\n";
#endif
  const auto log = dir / "child.log";
  std::ofstream(log, std::ios::binary) << "before\n";
  proc::Options options;
  options.env = {{"PLATFORM_TEST_SET", "new"}, {"PLATFORM_TEST_ADDED", "added"}};
  options.working_dir = dir;
  options.err = proc::Sink::append_to(log);
  const auto got = run_shell(script, options);
  EXPECT_EQ(got.out, "kept new added" + newline + fs::canonical(dir).string() + newline);
  EXPECT_EQ(got.err, "");
  {
    std::ifstream in(log, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "before\noops" + newline);
  }
  fs::remove_all(dir);
}

TEST(PlatformSpawn, TheChildGetsOnlyTheStandardStreams) {
#ifdef _WIN32
  // An inheritable pipe of ours (as a library may make) stays out of the
  // child: once our write end is closed, the read end is at its end while
  // the child runs.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_raw = nullptr, write_raw = nullptr;
  ASSERT_TRUE(::CreatePipe(&read_raw, &write_raw, &inherit, 0));
  platform::Handle read_end(read_raw);
  auto child = long_child();
  ASSERT_TRUE(child) << child.error().message;
  ::CloseHandle(write_raw);
  EXPECT_EQ(platform::wait_readable(read_end, std::chrono::minutes(1)).value_or(false), true);
  std::uint8_t one[1];
  EXPECT_EQ(platform::read_some(read_end, one).value_or(99), 0u);
  child->kill();
  EXPECT_EQ(child->wait().value_or(-1), kKilled);
#else
  // A socket and a pipe of ours without close-on-exec (as a library may
  // open) stay out of the child.
  const int plain_socket = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(plain_socket, 0);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const auto got = run_shell("ls /proc/$$/fd");
  EXPECT_EQ(got.out, "0\n1\n2\n");
  ::close(plain_socket);
  ::close(fds[0]);
  ::close(fds[1]);
#endif
}

TEST(PlatformChild, KillAndTerminateEndTheWholeTree) {
  struct Case {
    const char* name;
    bool gently;
    int code;
  };
#ifdef _WIN32
  // Windows has no gentler request for a child without our console.
  const Case cases[] = {{"kill", false, kKilled}, {"terminate", true, kKilled}};
  const std::string started = "started\r\n";
#else
  const Case cases[] = {{"kill", false, kKilled}, {"terminate", true, 128 + SIGTERM}};
  const std::string started = "started\n";
#endif
  for (const Case c : cases) {
    // The shell's own child holds the pipe too: only ending the whole tree
    // lets the reader see the end of the stream.
#ifdef _WIN32
    auto child = proc::spawn("cmd", {"/c", "echo started& ping -n 300 127.0.0.1 >nul"});
#else
    auto child = proc::spawn("sh", {"-c", "sleep 300 & echo started; wait"});
#endif
    ASSERT_TRUE(child) << c.name;
    auto out = child->take_stdout();
    std::vector<std::uint8_t> first(started.size());
    std::size_t got = 0;
    while (got < first.size()) {
      auto n = platform::read_some(out, std::span(first.data() + got, first.size() - got));
      ASSERT_TRUE(n && *n > 0) << c.name;
      got += *n;
    }
    EXPECT_EQ(std::string(first.begin(), first.end()), started) << c.name;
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
    auto child = long_child();
    ASSERT_TRUE(child);
    pid = child->id();
    EXPECT_TRUE(proc::process_exists(pid));
  }
  EXPECT_FALSE(proc::process_exists(pid));
}

TEST(PlatformChild, DiesWithTheProcessThatStartedIt) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a program of ours between the test and the child, to be killed; the job that kills on "
                  "close is seen at work by the destruction and kill cases";
#else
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
#endif
}

TEST(PlatformChild, OutlivesTheThreadThatStartedIt) {
  // The death signal follows the thread that made the child: threads that
  // come and go must not take their children with them.
  std::optional<proc::Child> child;
#ifdef _WIN32
  std::thread([&] {
    auto c = long_child();
    if (c) child = std::move(*c);
  }).join();
  ASSERT_TRUE(child);
  // A thread's end sends nothing on Windows: the child runs on.
  EXPECT_EQ(child->try_wait().value(), std::nullopt);
  child->terminate();
  EXPECT_EQ(child->wait().value_or(-1), kKilled);
#else
  pid_t thread_id = 0;
  std::thread([&] {
    thread_id = ::gettid();
    auto c = long_child();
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
#endif
}

TEST(PlatformProcessId, OwnAndOthers) {
#ifdef _WIN32
  EXPECT_EQ(proc::current_process_id(), static_cast<proc::ProcessId>(::GetCurrentProcessId()));
#else
  EXPECT_EQ(proc::current_process_id(), static_cast<proc::ProcessId>(::getpid()));
#endif
  EXPECT_TRUE(proc::process_exists(proc::current_process_id()));
  EXPECT_FALSE(proc::process_exists(0));
}
