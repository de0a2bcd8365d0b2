#include "platform/environment.hpp"
#include "platform/fault.hpp"
#include "platform/file.hpp"
#include "platform/path_text.hpp"

#include <gtest/gtest.h>

#include "temp_dir.hpp"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#endif

namespace fs = std::filesystem;

namespace {

// What the hook writes to: opened in the dying child before its fault.
platform::Handle* fault_note = nullptr;

void mark_fault() noexcept {
  static constexpr std::uint8_t kMark[] = {'c'};
  if (fault_note) (void)platform::fault::write_at(*fault_note, kMark, 0);
}

// Deep enough to run past any thread's stack; the buffer keeps each frame.
volatile int overflow_limit = 1 << 30;
[[gnu::noinline]] int overflow(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (depth >= overflow_limit) return 0;
  return overflow(depth + 1) + frame[0];
}

void fault_in_child(const fs::path& note, const std::function<void()>& fault) {
  auto file = platform::open_file(note, platform::OpenMode::create_or_truncate);
  if (!file) std::_Exit(3);
  static platform::Handle kept;
  kept = std::move(*file);
  fault_note = &kept;
  platform::fault::on_fault(&mark_fault);
  fault();
  std::_Exit(0);
}

// The folder of the dying child's note. A death test's child on Windows is
// a new run of this program, with a process id (so a test folder) of its
// own: it takes its parent's folder from the environment.
fs::path note_folder() {
  static constexpr const char* kName = "PLATFORM_FAULT_TEST_DIR";
  if (const auto given = platform::environment::get(kName)) {
    const auto dir = platform::path_from_utf8(*given);
    fs::create_directories(dir);  // a repeated run removed it
    return dir;
  }
  const auto dir = platform_test_dir("fault");
  set_test_variable(kName, platform::utf8_of(dir));
  return dir;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

// The hook runs on the faulting thread, then the process ends by the same
// signal (on Windows the same exception's code) it would have died of
// without one: a crash stays a crash.
TEST(PlatformFault, TheHookRunsThenTheProcessDiesOfItsFault) {
  struct Case {
    const char* name;
    int end;  // the signal, on Windows the exit code
    std::function<void()> fault;
  };
  const auto on_a_thread = [] {
    std::thread([] {
      platform::fault::ThreadStack stack;
      (void)overflow(0);
    }).join();
  };
#ifdef _WIN32
  const Case cases[] = {
      {"an access violation", static_cast<int>(EXCEPTION_ACCESS_VIOLATION),
       [] { *static_cast<volatile int*>(nullptr) = 1; }},
      {"an integer division by zero", static_cast<int>(EXCEPTION_INT_DIVIDE_BY_ZERO),
       [] {
         volatile int dividend = 7, divisor = 0;  // both unknown: a real division
         volatile int quotient = dividend / divisor;
         (void)quotient;
       }},
      {"abort", 3, [] { std::abort(); }},
      {"a stack overflow on a thread with a fault stack", static_cast<int>(EXCEPTION_STACK_OVERFLOW), on_a_thread},
  };
  const auto died_of = [](int code) { return testing::ExitedWithCode(code); };
#else
  const Case cases[] = {
      {"a segmentation fault", SIGSEGV, [] { std::raise(SIGSEGV); }},
      {"abort", SIGABRT, [] { std::abort(); }},
      {"a bus error", SIGBUS, [] { std::raise(SIGBUS); }},
      {"a stack overflow on a thread with a fault stack", SIGSEGV, on_a_thread},
  };
  const auto died_of = [](int sig) { return testing::KilledBySignal(sig); };
#endif
  const auto dir = note_folder();
  bool left_out = false;
  for (const auto& c : cases) {
#ifdef _WIN32
    if (under_wine() && c.end == static_cast<int>(EXCEPTION_STACK_OVERFLOW)) {
      left_out = true;
      continue;
    }
#endif
    const fs::path note = dir / "note";
    fs::remove(note);
    EXPECT_EXIT(fault_in_child(note, c.fault), died_of(c.end), "") << c.name;
    EXPECT_EQ(read_text(note), "c") << c.name;
  }
  fs::remove_all(dir);
  if (left_out)
    GTEST_SKIP() << "the stack overflow row: wine ends only the thread that overflowed (its exception's dispatch "
                    "runs out of stack after the handlers) and the process goes on, where Windows ends the process";
}

TEST(PlatformFault, TheHooksWriteLandsWhereItIsAsked) {
  const auto dir = platform_test_dir("fault-write");
  auto file = platform::open_file(dir / "f", platform::OpenMode::create_or_truncate);
  ASSERT_TRUE(file);
  const std::uint8_t text[] = {'p', '/', 'a'};
  const std::uint8_t mark[] = {'c'};
  EXPECT_TRUE(platform::fault::write_at(*file, text, 0));
  EXPECT_TRUE(platform::fault::write_at(*file, mark, 0));
  EXPECT_EQ(read_text(dir / "f"), "c/a");
  file->reset();  // Windows removes no file that is open
  platform::Handle closed;
  EXPECT_FALSE(platform::fault::write_at(closed, mark, 0));
  fs::remove_all(dir);
}
