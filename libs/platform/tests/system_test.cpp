#include "platform/limits.hpp"
#include "platform/memory.hpp"
#include "platform/program.hpp"
#include "platform/stop.hpp"
#include "platform/thread.hpp"
#include "platform/volumes.hpp"

#include "mount_table.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

TEST(PlatformThread, NameIsSetAndCutToWhatLinuxKeeps) {
  struct Case {
    const char* given;
    const char* kept;
  };
  for (const Case c :
       {Case{"scan-heartbeat", "scan-heartbeat"}, Case{"a-name-longer-than-fifteen", "a-name-longer-t"}}) {
    std::string seen;
    std::thread([&] {
      platform::thread::set_name(c.given);
      char name[32] = {};
      ::pthread_getname_np(::pthread_self(), name, sizeof name);
      seen = name;
    }).join();
    EXPECT_EQ(seen, c.kept);
  }
}

TEST(PlatformThread, TimeCriticalPriorityIsGrantedOrDenied) {
  std::thread([] {
    auto raised = platform::thread::set_priority(platform::thread::Priority::time_critical);
    if (raised) {
      EXPECT_EQ(::sched_getscheduler(0), SCHED_FIFO);
    } else {
      EXPECT_EQ(raised.error().kind, platform::ErrorKind::denied) << raised.error().message;
    }
    ASSERT_TRUE(platform::thread::set_priority(platform::thread::Priority::normal));
    EXPECT_EQ(::sched_getscheduler(0), SCHED_OTHER);
  }).join();
}

TEST(PlatformProgram, OwnFileAndFolder) {
  auto file = platform::program::own_file();
  ASSERT_TRUE(file);
  EXPECT_EQ(file->filename(), "platform_tests");
  EXPECT_TRUE(file->is_absolute());
  EXPECT_EQ(platform::program::own_folder().value(), file->parent_path());
}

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

TEST(PlatformStop, RequestsWaitForTheWaiterOrSetTheFlag) {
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
}

TEST(PlatformStop, OnlyInterruptAndTerminateHeldAndAWaitWithATimeLimit) {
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
}

TEST(PlatformMemory, LockedPagesAreWholePagesZeroedAndOwned) {
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  auto pages = platform::memory::LockedPages::allocate(page + 1);
  ASSERT_TRUE(pages);
  EXPECT_EQ(pages->bytes().size(), 2 * page);
  for (auto b : pages->bytes()) ASSERT_EQ(b, std::byte{0});
  pages->bytes()[page] = std::byte{7};
  rlimit lock_limit{};
  ::getrlimit(RLIMIT_MEMLOCK, &lock_limit);
  if (lock_limit.rlim_cur >= 2 * page) {
    EXPECT_TRUE(pages->locked());
  }
  auto moved = std::move(*pages);
  EXPECT_TRUE(pages->bytes().empty());
  EXPECT_EQ(moved.bytes()[page], std::byte{7});
}

TEST(PlatformVolumes, FromAMountTable) {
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
}

TEST(PlatformVolumes, HomeFolderFromTheEnvironment) {
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') {
    EXPECT_EQ(platform::volumes::home_folder().value(), home);
  } else {
    EXPECT_TRUE(platform::volumes::home_folder().has_value());
  }
}

TEST(PlatformLimits, RaisedToTheHardLimit) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  const auto raised = platform::limits::raise_descriptor_limit();
  if (before.rlim_max == RLIM_INFINITY) {
    EXPECT_FALSE(raised.has_value());
  } else {
    EXPECT_EQ(raised, std::optional<std::uint64_t>(before.rlim_max));
    EXPECT_EQ(platform::limits::descriptor_limit(), raised);
  }
}
