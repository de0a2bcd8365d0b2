// The server's logging set-up: file, rotation, fallback to standard output,
// the default filter and NO_COLOR.

#include "support/server_process.hpp"

#include "shared_types/log.hpp"

#include <gtest/gtest.h>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <vector>

using server_test::read_file;
using server_test::ServerProcess;
using server_test::TempDir;
namespace lg = shared_types::log;

namespace {

void run_and_stop(ServerProcess& s) {
  ASSERT_TRUE(s.wait_ready()) << s.err();
  s.signal(SIGINT);
  ASSERT_EQ(s.wait_exit(), 0);
}

}  // namespace

TEST(Logging, FileInNewSubdirectoryRotatedAtEveryStart) {
  TempDir dir;
  const auto log = dir.path() / "logs" / "deeper" / "server.log";
  {
    ServerProcess s(dir.path(), {{"CORVANTIQUE_LOG_FILE", log.string()}});
    run_and_stop(s);
    EXPECT_EQ(s.out(), "");
  }
  const std::string first = read_file(log);
  EXPECT_NE(first.find("ядро сервера поднимается"), std::string::npos);
  EXPECT_NE(first.find("получен Ctrl-C"), std::string::npos);
  EXPECT_EQ(first.find('\x1b'), std::string::npos);
  {
    ServerProcess s(dir.path(), {{"CORVANTIQUE_LOG_FILE", log.string()}});
    ASSERT_TRUE(s.wait_ready());
    // The first run's log is the backup now; the new file is this run's.
    EXPECT_EQ(read_file(lg::backup_path(log)), first);
    EXPECT_EQ(read_file(log).find("получен Ctrl-C"), std::string::npos);
    s.signal(SIGINT);
    ASSERT_EQ(s.wait_exit(), 0);
  }
}

// The log carries user names, client addresses and library paths, and the
// data folder the signing secret: neither is for the machine's other users.
TEST(Logging, TheDataFolderAndTheLogAreTheOwnersAlone) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    bool data_made_first;    // the folder exists already, open to everyone
    const char* log;         // relative to the test folder
    const char* log_folder;  // a folder the log's set-up creates, checked too
  };
  const std::vector<Case> cases = {
      {"log in a new data folder", false, "data/server.log", nullptr},
      {"log in an open data folder", true, "data/server.log", nullptr},
      {"log in a folder of its own", false, "logs/deeper/server.log", "logs"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path data = dir.path() / "data";
    const fs::path log = dir.path() / c.log;
    if (c.data_made_first) {
      fs::create_directories(data);
      fs::permissions(data, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
      std::ofstream(log) << "earlier run\n";
      fs::permissions(log,
                      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    }
    ServerProcess s(dir.path(), {{"CORVANTIQUE_LOG_FILE", log.string()}});
    run_and_stop(s);
    EXPECT_EQ(fs::status(data).permissions() & fs::perms::all, fs::perms::owner_all) << c.name;
    EXPECT_EQ(fs::status(log).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write) << c.name;
    if (c.data_made_first) {
      EXPECT_EQ(fs::status(lg::backup_path(log)).permissions() & fs::perms::all,
                fs::perms::owner_read | fs::perms::owner_write)
          << c.name;
    }
    if (c.log_folder) {
      EXPECT_EQ(fs::status(dir.path() / c.log_folder).permissions() & fs::perms::all, fs::perms::owner_all) << c.name;
    }
  }
}

TEST(Logging, UnusableLogFileFallsBackToStandardOutput) {
  TempDir dir;
  // A plain file in the place of the log's folder: nothing can be prepared.
  std::ofstream(dir.path() / "not-a-folder") << "x";
  const auto log = dir.path() / "not-a-folder" / "server.log";
  ServerProcess s(dir.path(), {{"CORVANTIQUE_LOG_FILE", log.string()}});
  run_and_stop(s);
  EXPECT_EQ(s.err().rfind("журнал " + log.string() + ": ", 0), 0u) << s.err();
  EXPECT_NE(s.err().find(" — пишу в stdout\n"), std::string::npos);
  EXPECT_NE(s.out().find("ядро сервера поднимается"), std::string::npos);
}

TEST(Logging, NoFileWithoutTheVariable) {
  TempDir dir;
  ServerProcess s(dir.path());
  run_and_stop(s);
  EXPECT_NE(s.out().find("ядро сервера поднимается"), std::string::npos);
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
    EXPECT_NE(e.path().extension(), ".log") << e.path();
}

TEST(Logging, RotatesPastEightMebibytes) {
  TempDir dir;
  const auto log = dir.path() / "big.log";
  std::ofstream(lg::backup_path(log)) << "stale backup";
  ASSERT_FALSE(lg::init({.default_filter = "info", .file = log, .color = false, .rotate = true}));
  const std::string chunk(1000, 'x');
  const std::uint64_t limit = 8u << 20;
  // Write until the file has passed 8 MiB and one more 256 KiB stretch has
  // been completed: the rotation must have happened by then.
  std::uint64_t written = 0;
  bool rotated = false;
  while (written < limit + (512u << 10)) {
    lg::info("server_core::test", chunk);
    written += chunk.size() + 60;
    if (std::filesystem::exists(lg::backup_path(log)) && std::filesystem::file_size(lg::backup_path(log)) >= limit) {
      rotated = true;
      break;
    }
  }
  lg::init({.default_filter = "info", .file = {}, .color = false});
  ASSERT_TRUE(rotated);
  auto backup = std::filesystem::file_size(lg::backup_path(log));
  EXPECT_GE(backup, limit);
  EXPECT_LT(backup, limit + (256u << 10) + 2000);
  EXPECT_LT(std::filesystem::file_size(log), 2000u);
  // Lines are never split across the two files.
  EXPECT_EQ(read_file(lg::backup_path(log)).back(), '\n');
}

TEST(Logging, DefaultFilterQuietsTheSqlLayer) {
  ::unsetenv("SPDLOG_LEVEL");
  ASSERT_FALSE(lg::init(
      {.default_filter = "info,db::connection=warn,db::pool=warn,scanner::tags=error", .file = {}, .color = false}));
  EXPECT_FALSE(lg::enabled("db::pool", lg::Level::info));
  EXPECT_TRUE(lg::enabled("db::pool", lg::Level::warn));
  EXPECT_FALSE(lg::enabled("scanner::tags", lg::Level::warn));
  EXPECT_TRUE(lg::enabled("server_core::state", lg::Level::info));
  EXPECT_TRUE(lg::enabled("db::writer", lg::Level::info));
}

// Runs the server on a terminal (colours are only used on one) and returns
// what it wrote there.
std::string terminal_output(bool no_color) {
  TempDir dir;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    ::setenv("CORVANTIQUE_BIND", "127.0.0.1:0", 1);
    ::setenv("CORVANTIQUE_DATA_DIR", (dir.path() / "data").c_str(), 1);
    ::setenv("CORVANTIQUE_DISCOVERY", "0", 1);
    if (no_color)
      ::setenv("NO_COLOR", "1", 1);
    else
      ::unsetenv("NO_COLOR");
    std::string bin = server_test::server_binary().string();
    ::execl(bin.c_str(), bin.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::string out;
  char buf[4096];
  // Read until the start-up line is there, then stop the server.
  while (out.find("ядро сервера поднимается") == std::string::npos) {
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::kill(pid, SIGINT);
  for (;;) {
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  return out;
}

TEST(Logging, ColoursOnATerminalUnlessNoColor) {
  EXPECT_NE(terminal_output(false).find('\x1b'), std::string::npos);
  auto plain = terminal_output(true);
  EXPECT_NE(plain.find("ядро сервера поднимается"), std::string::npos);
  EXPECT_EQ(plain.find('\x1b'), std::string::npos);
}
