#include "platform/environment.hpp"
#include "platform/limits.hpp"
#include "platform/memory.hpp"
#include "platform/program.hpp"
#include "platform/stop.hpp"
#include "platform/path_text.hpp"
#include "platform/thread.hpp"
#include "platform/volumes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

#ifdef _WIN32
#include "temp_dir.hpp"  // <windows.h>
#else
#include "mount_table.hpp"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

// The calling thread's name as the system keeps it.
std::string own_thread_name() {
#ifdef _WIN32
  // Not in MinGW's headers: looked up, as the layer looks up its setter.
  using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
  const auto get = reinterpret_cast<GetDescription>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
  wchar_t* name = nullptr;
  if (!get || FAILED(get(::GetCurrentThread(), &name)) || !name) return {};
  std::wstring wide(name);
  ::LocalFree(name);
  return std::string(wide.begin(), wide.end());
#else
  char name[32] = {};
  ::pthread_getname_np(::pthread_self(), name, sizeof name);
  return name;
#endif
}

bool runs_time_critical() {
#ifdef _WIN32
  return ::GetThreadPriority(::GetCurrentThread()) == THREAD_PRIORITY_TIME_CRITICAL;
#else
  return ::sched_getscheduler(0) == SCHED_FIFO;
#endif
}

}  // namespace

TEST(PlatformThread, NameIsSetAndCutToWhatLinuxKeeps) {
  struct Case {
    const char* given;
    const char* kept;
  };
#ifdef _WIN32
  constexpr const char* kLong = "a-name-longer-than-fifteen";  // Windows keeps it whole
#else
  constexpr const char* kLong = "a-name-longer-t";
#endif
  for (const Case c : {Case{"scan-heartbeat", "scan-heartbeat"}, Case{"a-name-longer-than-fifteen", kLong}}) {
    std::string seen;
    std::thread([&] {
      platform::thread::set_name(c.given);
      seen = own_thread_name();
    }).join();
    EXPECT_EQ(seen, c.kept);
  }
}

TEST(PlatformThread, TimeCriticalPriorityIsGrantedOrDenied) {
  std::thread([] {
    auto raised = platform::thread::set_priority(platform::thread::Priority::time_critical);
    if (raised) {
      EXPECT_TRUE(runs_time_critical());
    } else {
      EXPECT_EQ(raised.error().kind, platform::ErrorKind::denied) << raised.error().message;
    }
    ASSERT_TRUE(platform::thread::set_priority(platform::thread::Priority::normal));
    EXPECT_FALSE(runs_time_critical());
  }).join();
}

// The web view's set-up needs more stack than a thread gets by default on
// Windows (1 MiB): the work runs on the bigger stack, and the call returns
// after it.
TEST(PlatformThread, RunWithStackRunsTheWorkOnAStackThatHoldsIt) {
  constexpr std::size_t kUsed = 4u << 20;
  std::thread::id ran_on;
  bool done = false;
  auto ran = platform::thread::run_with_stack(16u << 20, [&] {
    ran_on = std::this_thread::get_id();
    volatile unsigned char block[kUsed];
    for (std::size_t i = 0; i < kUsed; i += 4096) block[i] = static_cast<unsigned char>(i);
    done = block[kUsed - 4096] == static_cast<unsigned char>(kUsed - 4096);
  });
  ASSERT_TRUE(ran) << ran.error().message;
  EXPECT_TRUE(done);
  EXPECT_NE(ran_on, std::this_thread::get_id());
}

TEST(PlatformProgram, OwnFileAndFolder) {
  auto file = platform::program::own_file();
  ASSERT_TRUE(file);
#ifdef _WIN32
  EXPECT_EQ(file->filename(), "platform_tests.exe");
#else
  EXPECT_EQ(file->filename(), "platform_tests");
#endif
  EXPECT_TRUE(file->is_absolute());
  EXPECT_EQ(platform::program::own_folder().value(), file->parent_path());
}

TEST(PlatformProgram, ArgumentsStartWithProgram) {
  const char* argv[] = {"/opt/bin/shared_types_tests", "--data-dir", "", "-V", nullptr};
#ifdef _WIN32
  // Windows reads the process's own command line, whatever argv holds: the
  // child in PlatformSpawn.PassesArgumentsVerbatim shows its text.
  const auto own = platform::program::arguments(4, argv);
  ASSERT_FALSE(own.empty());
  EXPECT_NE(own.front().find("platform_tests"), std::string::npos) << own.front();
#else
  EXPECT_EQ(platform::program::arguments(4, argv),
            (std::vector<std::string>{"/opt/bin/shared_types_tests", "--data-dir", "", "-V"}));
#endif
  EXPECT_TRUE(platform::program::arguments(0, argv).empty());
  EXPECT_TRUE(platform::program::arguments(3, nullptr).empty());
}

TEST(PlatformProgram, SearchFoldersSplitOnTheSystemsSeparator) {
  using Folders = std::vector<std::filesystem::path>;
  struct Row {
    std::string_view list;
    Folders want;
  };
#ifdef _WIN32
  const Row rows[] = {
      {R"(C:\bin)", {R"(C:\bin)"}},
      {R"(C:\a;D:\b c;)", {R"(C:\a)", R"(D:\b c)"}},
      {R"(;C:\a;;"C:\Program Files\x";)", {R"(C:\a)", R"(C:\Program Files\x)"}},
      {"", {}},
  };
#else
  const Row rows[] = {
      {"/usr/bin", {"/usr/bin"}}, {"/a:/b c", {"/a", "/b c"}}, {"/a::/b:", {"/a", ".", "/b", "."}}, {"", {"."}},
      {"/a;/b", {"/a;/b"}},
  };
#endif
  for (const Row& row : rows) EXPECT_EQ(platform::program::search_folders(row.list), row.want) << row.list;
}

#ifndef _WIN32
namespace {

// Runs `body` in a child process (stop handling is the whole process's) and
// returns its exit code.
template <class Body>
int in_child_process(Body body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

#endif

TEST(PlatformStop, RequestsWaitForTheWaiterOrSetTheFlag) {
#ifdef _WIN32
  GTEST_SKIP() << "a console control event reaches every process of its console: it needs a child with a console "
                  "of its own, which the test runner does not give";
#else
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    EXPECT_EQ(in_child_process([sig] {
                platform::stop::hold_requests();
                ::kill(::getpid(), sig);  // held, not fatal
                const auto name = platform::stop::wait_for_stop();
                const bool right = (sig == SIGINT && name == "SIGINT") || (sig == SIGTERM && name == "SIGTERM") ||
                                   (sig == SIGHUP && name == "SIGHUP");
                // A closed pipe fails the write instead of ending us.
                int fds[2];
                if (::pipe(fds) != 0) return 3;
                ::close(fds[0]);
                const bool pipe_failed = ::write(fds[1], "x", 1) < 0 && errno == EPIPE;
                return right && pipe_failed ? 0 : 1;
              }),
              0)
        << sig;
    EXPECT_EQ(in_child_process([sig] {
                static std::atomic<bool> flag{false};
                platform::stop::set_flag_on_request(flag);
                ::kill(::getpid(), sig);
                return flag.load() ? 0 : 1;
              }),
              0)
        << sig;
  }
#endif
}

TEST(PlatformStop, OnlyInterruptAndTerminateHeldAndAWaitWithATimeLimit) {
#ifdef _WIN32
  platform::stop::hold_requests(platform::stop::Held::interrupt_and_terminate);
  EXPECT_FALSE(platform::stop::wait_for_stop(std::chrono::milliseconds(20)));  // none came
  GTEST_SKIP() << "the requests themselves are console control events, which reach every process of the console: "
                  "they need a child with a console of its own, which the test runner does not give";
#else
  EXPECT_EQ(in_child_process([] {
              platform::stop::hold_requests(platform::stop::Held::interrupt_and_terminate);
              if (platform::stop::wait_for_stop(std::chrono::milliseconds(20))) return 1;  // none came
              for (const int sig : {SIGINT, SIGTERM}) {
                ::kill(::getpid(), sig);
                const auto name = platform::stop::wait_for_stop(std::chrono::seconds(30));
                if (!name || *name != (sig == SIGINT ? "SIGINT" : "SIGTERM")) return 2;
              }
              // A closed terminal is not held: it ends the program as ever.
              ::kill(::getpid(), SIGHUP);
              (void)platform::stop::wait_for_stop(std::chrono::seconds(30));
              return 3;
            }),
            128 + SIGHUP);
#endif
}

TEST(PlatformMemory, LockedPagesAreWholePagesZeroedAndOwned) {
#ifdef _WIN32
  SYSTEM_INFO system{};
  ::GetSystemInfo(&system);
  const auto page = static_cast<std::size_t>(system.dwPageSize);
#else
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
#endif
  auto pages = platform::memory::LockedPages::allocate(page + 1);
  ASSERT_TRUE(pages);
  EXPECT_EQ(pages->bytes().size(), 2 * page);
  for (auto b : pages->bytes()) ASSERT_EQ(b, std::byte{0});
  pages->bytes()[page] = std::byte{7};
#ifndef _WIN32
  rlimit lock_limit{};
  ::getrlimit(RLIMIT_MEMLOCK, &lock_limit);
  if (lock_limit.rlim_cur >= 2 * page) {
    EXPECT_TRUE(pages->locked());
  }
#endif
  auto moved = std::move(*pages);
  EXPECT_TRUE(pages->bytes().empty());
  EXPECT_EQ(moved.bytes()[page], std::byte{7});
}

TEST(PlatformVolumes, FromAMountTable) {
#ifdef _WIN32
  // No mount table: the drives, each a root folder, in order.
  auto drives = platform::volumes::list();
  ASSERT_TRUE(drives) << drives.error().message;
  ASSERT_FALSE(drives->empty());
  for (const auto& v : *drives) {
    EXPECT_EQ(v.path.size(), 3u) << v.path;
    EXPECT_EQ(v.path.substr(1), ":\\") << v.path;
  }
  EXPECT_TRUE(
      std::is_sorted(drives->begin(), drives->end(), [](const auto& a, const auto& b) { return a.path < b.path; }));
#else
  struct Case {
    const char* name;
    const char* table;
    std::vector<std::pair<std::string, platform::volumes::VolumeKind>> expected;
  };
  using K = platform::volumes::VolumeKind;
  const Case cases[] = {
      {"empty", "", {{"/", K::local}}},
      {"disks and a share",
       "/dev/sda1 / ext4 rw 0 0\n"
       "/dev/sdb1 /media/music ext4 rw 0 0\n"
       "server:/srv /mnt/nas nfs4 rw 0 0\n",
       {{"/", K::local}, {"/media/music", K::local}, {"/mnt/nas", K::network}}},
      {"system trees and package images left out",
       "proc /proc proc rw 0 0\n"
       "/dev/sdc1 /run/media/x ext4 rw 0 0\n"
       "/dev/loop0 /opt/app squashfs ro 0 0\n"
       "tmpfs /tmp tmpfs rw 0 0\n",
       {{"/", K::local}}},
      {"escaped blanks",
       "/dev/sdd1 /media/My\\040Music ext4 rw 0 0\n",
       {{"/", K::local}, {"/media/My Music", K::local}}},
      {"short lines skipped", "garbage\n\n/dev/sde1\n", {{"/", K::local}}},
      {"a host's mixed table",
       "/dev/sda1 / ext4 rw 0 0\n"
       "proc /proc proc rw 0 0\n"
       "sysfs /sys sysfs rw 0 0\n"
       "tmpfs /run tmpfs rw 0 0\n"
       "/dev/sda2 /run/media/usb vfat rw 0 0\n"
       "/dev/loop3 /snap/core/1 squashfs ro 0 0\n"
       "/dev/loop4 /opt/image squashfs ro 0 0\n"
       "/dev/sdb1 /mnt/music\\040library ext4 rw 0 0\n"
       "nas:/export /mnt/nfs nfs4 rw 0 0\n"
       "//nas/share /mnt/smb cifs rw 0 0\n"
       "/dev/sdc1 /home/ann ext4 rw 0 0\n"
       "/dev/sdd1 /data/ ext4 rw 0 0\n"
       "tmpfs /tmp tmpfs rw 0 0\n"
       "overlay /var/lib/docker/x overlay rw 0 0\n"
       "short line\n",
       {{"/", K::local},
        {"/data/", K::local},
        {"/home/ann", K::local},
        {"/mnt/music library", K::local},
        {"/mnt/nfs", K::network},
        {"/mnt/smb", K::network}}},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, K>> got;
    for (const auto& v : platform::volumes::volumes_from_mount_table(c.table)) got.emplace_back(v.path, v.kind);
    EXPECT_EQ(got, c.expected) << c.name;
  }
  auto real = platform::volumes::list();
  ASSERT_TRUE(real);
  ASSERT_FALSE(real->empty());
  EXPECT_EQ(real->front().path, "/");
#endif
}

TEST(PlatformVolumes, HomeFolderFromTheEnvironment) {
#ifdef _WIN32
  const auto home = platform::environment::get("USERPROFILE");
  if (home && !home->empty()) {
#else
  const auto home = platform::environment::get("HOME");
  if (home && home->starts_with('/')) {
#endif
    EXPECT_EQ(platform::volumes::home_folder().value(), platform::path_from_utf8(*home));
  } else {
    EXPECT_TRUE(platform::volumes::home_folder().has_value());
  }
}

TEST(PlatformLimits, RaisedToTheHardLimit) {
#ifdef _WIN32
  // Handles and sockets have no per-process limit to raise.
  EXPECT_FALSE(platform::limits::raise_descriptor_limit().has_value());
  EXPECT_FALSE(platform::limits::descriptor_limit().has_value());
#else
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  const auto raised = platform::limits::raise_descriptor_limit();
  if (before.rlim_max == RLIM_INFINITY) {
    EXPECT_FALSE(raised.has_value());
  } else {
    EXPECT_EQ(raised, std::optional<std::uint64_t>(before.rlim_max));
    EXPECT_EQ(platform::limits::descriptor_limit(), raised);
  }
#endif
}
