/*
 * Runs Supervisor::ensure(), recorded() and shutdown() against child processes and checks what
 * they leave behind: processes, ports, log files and error strings. A Rig gives a case a private
 * temp folder with a program folder and a data folder, and the case puts a fake or the real server
 * there before it calls ensure(). The fake server leaves its starts and its environment in files
 * beside itself, which is how a case looks at the child from outside. Error strings are compared
 * whole or by prefix, so a change of their wording shows up here.
 */
#include "corvantique_client_lib/server/supervisor.hpp"

#include "fixture_gen/temp_dir.hpp"
#include "fixture_gen/test_port.hpp"
#include "support/fake_server.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using corvantique_client_lib::server::Supervisor;
using corvantique_client_lib::server::SupervisorOptions;
using namespace client_test;
using fixture_gen::reserved_port;

std::string url_for(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

// Members are built in the order they stand and destroyed in reverse. bin and data need dir first,
// and dir goes last, after the supervisor that works inside it.
struct Rig {
  fixture_gen::TempDir dir{"client-supervisor"};
  fs::path bin = dir / "bin";
  fs::path data = dir / "data";
  std::shared_ptr<StepClock> clock;  // set only for a rig on the step clock
  std::unique_ptr<Supervisor> supervisor;

  // On the real clock unless a step clock is asked for: a start that
  // succeeds (or ends) returns as soon as it does, whatever the load.
  explicit Rig(std::map<std::string, std::string> env = {}, bool step_clock = false,
               std::string bind_host = "0.0.0.0") {
    // Only the program folder is made here. The data folder is left out so that a case can see
    // ensure() create it.
    fs::create_directories(bin);
    // Filled in only when the variable is absent, so a case can pass an empty value and have it
    // reach the supervisor as empty.
    if (!env.count("CORVANTIQUE_DATA_DIR")) env["CORVANTIQUE_DATA_DIR"] = data.string();
    SupervisorOptions options;
    options.host = host_in(bin, env);
    if (step_clock) {
      // 5 ms of real time per 500 ms step lets the child write its line.
      clock = std::make_shared<StepClock>(std::chrono::milliseconds(5));
      // The rig keeps its own pointer because a case reads the number of sleeps from the clock
      // afterwards.
      options.clock = clock;
    }
    options.bind_host = bind_host;
    supervisor = std::make_unique<Supervisor>(std::move(options));
  }
  // Ends a child that a case left running before dir removes its folder. A case that called
  // shutdown() itself gets here with a second call, so repeating it has to work.
  ~Rig() { supervisor->shutdown(); }
};

// Success here means there was nothing to start. has_value() alone therefore proves no server; the
// start count and the empty record do.
TEST(Supervisor, AddressOfAnotherComputerStartsNothing) {
  Rig rig;
  install_fake_server(rig.bin, "listen");
  // Besides an address on the network, https and the IPv6 loopback also count as addresses to
  // leave alone, although they name this machine.
  for (const char* url : {"http://192.168.1.20:22050", "https://127.0.0.1:22050", "http://[::1]:22050"}) {
    EXPECT_TRUE(rig.supervisor->ensure(url).has_value()) << url;
  }
  EXPECT_EQ(fake_starts(rig.bin), 0);
  EXPECT_FALSE(rig.supervisor->recorded());
}

TEST(Supervisor, ServerAlreadyAnsweringIsLeftAloneAndNotRecorded) {
  Rig rig;
  install_fake_server(rig.bin, "listen");
  // The holder listens, so a connection to its port succeeds without a server started by this
  // supervisor.
  PortHolder other(/*listen=*/true);
  EXPECT_TRUE(rig.supervisor->ensure("http://localhost:" + std::to_string(other.port())).has_value());
  EXPECT_EQ(fake_starts(rig.bin), 0);
  EXPECT_FALSE(rig.supervisor->recorded());
  rig.supervisor->shutdown();
  // Still there to answer: shutdown never touched it.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(other.port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
}

// Follows one supervisor through start, reuse, move to another port and shutdown. Each part builds
// on the record the part before it left.
TEST(Supervisor, StartsTheServerWithItsEnvironmentAndReusesIt) {
  Rig rig;
  install_fake_server(rig.bin, "listen");
  const auto port = reserved_port();
  ASSERT_TRUE(rig.supervisor->ensure(url_for(port)).has_value());
  // The record is a pair of process id and port. This copy is kept to compare with the state after
  // the later calls.
  auto recorded = rig.supervisor->recorded();
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->second, port);
  EXPECT_TRUE(process_alive(recorded->first));

  const std::string env = read_file(rig.bin / "fake-server.env");
  // The line end belongs to the search: without it, looking for port 2205 would also match a line
  // with 22050.
  EXPECT_NE(env.find("CORVANTIQUE_BIND=0.0.0.0:" + std::to_string(port) + "\n"), std::string::npos) << env;
  EXPECT_NE(env.find("CORVANTIQUE_DATA_DIR=" + rig.data.string() + "\n"), std::string::npos) << env;
  EXPECT_NE(env.find("CORVANTIQUE_LOG_FILE=" + (rig.data / "server.log").string() + "\n"), std::string::npos) << env;
  EXPECT_TRUE(fs::is_directory(rig.data));
  // Its error output is appended to the log file.
  EXPECT_NE(read_file(rig.data / "server.log").find("fake server"), std::string::npos);

  // The same port again: no second start, no probe needed.
  ASSERT_TRUE(rig.supervisor->ensure("http://localhost:" + std::to_string(port) + "/").has_value());
  EXPECT_EQ(fake_starts(rig.bin), 1);
  // The same id and port mean the same process was kept, so "localhost" with a trailing slash
  // names the same server as 127.0.0.1.
  EXPECT_EQ(rig.supervisor->recorded(), recorded);

  // Another local port: the recorded server goes first.
  const auto other = reserved_port();
  ASSERT_TRUE(rig.supervisor->ensure(url_for(other)).has_value());
  // Checked without a wait: the old process has to be gone by the time ensure() returns, not some
  // time later.
  EXPECT_FALSE(process_alive(recorded->first));
  EXPECT_EQ(fake_starts(rig.bin), 2);
  auto second = rig.supervisor->recorded();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->second, other);

  rig.supervisor->shutdown();
  EXPECT_FALSE(process_alive(second->first));
  EXPECT_FALSE(rig.supervisor->recorded());
}

TEST(Supervisor, LogFileOfTheClientsEnvironmentIsPassedOn) {
  // Declared before the rig so that it outlives it. The server logs into this folder until the
  // rig's destructor ends it.
  fixture_gen::TempDir logs("client-logs");
  const fs::path log = logs / "client.log";
  Rig rig(std::map<std::string, std::string>{{"CORVANTIQUE_LOG_FILE", log.string()}});
  install_fake_server(rig.bin, "listen");
  ASSERT_TRUE(rig.supervisor->ensure(url_for(reserved_port())).has_value());
  EXPECT_NE(read_file(rig.bin / "fake-server.env").find("CORVANTIQUE_LOG_FILE=" + log.string() + "\n"),
            std::string::npos);
  EXPECT_NE(read_file(log).find("fake server"), std::string::npos);
  // The given path replaces the default one, so no second log may appear in the data folder.
  EXPECT_FALSE(fs::exists(rig.data / "server.log"));
}

TEST(Supervisor, ConcurrentCallsForOnePortStartOneServer) {
  Rig rig;
  install_fake_server(rig.bin, "listen");
  const auto port = reserved_port();
  std::vector<std::thread> callers;
  std::atomic<int> succeeded{0};
  for (int i = 0; i < 4; ++i)
    callers.emplace_back([&] {
      // Callers that arrive while another's start is under way must get success too, not just the
      // one that started the server.
      if (rig.supervisor->ensure(url_for(port)).has_value()) ++succeeded;
    });
  // The threads use the rig and the counter by reference, so they are joined before either is read
  // or destroyed.
  for (auto& t : callers) t.join();
  EXPECT_EQ(succeeded, 4);
  EXPECT_EQ(fake_starts(rig.bin), 1);
}

TEST(Supervisor, ServerThatNeverListensIsEndedAfterTheWait) {
  Rig rig(std::map<std::string, std::string>{}, /*step_clock=*/true);
  install_fake_server(rig.bin, "never");
  const auto port = reserved_port();
  auto done = rig.supervisor->ensure(url_for(port));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "server.start_timeout|40s log=" + (rig.data / "server.log").string());
  // 500 ms apart until 40 s had passed, on the injected clock.
  EXPECT_EQ(rig.clock->sleeps(), 80);
  EXPECT_FALSE(rig.supervisor->recorded());
  const std::string starts = read_file(rig.bin / "fake-server.starts");
  // stoi stops at the first character that is not a digit, so it reads the first process id and
  // ignores what follows it.
  const pid_t pid = std::stoi(starts);
  EXPECT_FALSE(process_alive(pid));

  // Nothing recorded: the next call starts afresh.
  ASSERT_FALSE(rig.supervisor->ensure(url_for(port)));
  EXPECT_EQ(fake_starts(rig.bin), 2);
}

// The error code tells two endings apart: port_not_taken for a child that ended by itself,
// start_timeout for one that still ran without listening.
TEST(Supervisor, ServerThatEndsAtOnceIsReportedWithoutWaitingTheWholeTime) {
  Rig rig;
  install_fake_server(rig.bin, "exit");
  const auto port = reserved_port();
  auto done = rig.supervisor->ensure(url_for(port));
  ASSERT_FALSE(done);
  // Found ended at a probe, not after the whole wait.
  EXPECT_EQ(done.error(),
            "server.port_not_taken|" + std::to_string(port) + " log=" + (rig.data / "server.log").string());
  EXPECT_FALSE(rig.supervisor->recorded());
}

TEST(Supervisor, RecordedServerThatEndedIsReplaced) {
  Rig rig;
  install_fake_server(rig.bin, "listen");
  const auto port = reserved_port();
  ASSERT_TRUE(rig.supervisor->ensure(url_for(port)).has_value());
  const pid_t first = rig.supervisor->recorded()->first;
  ::kill(first, SIGKILL);
  // The kill lands a moment later (seconds on a loaded machine); until then
  // the record still runs.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Each pass either finds the old process still running and keeps it, or finds it ended and
  // records a new id, which ends the loop. After 30 s the checks below fail instead of the loop
  // hanging.
  while (std::chrono::steady_clock::now() < give_up && rig.supervisor->recorded() &&
         rig.supervisor->recorded()->first == first) {
    ASSERT_TRUE(rig.supervisor->ensure(url_for(port)).has_value());
    if (rig.supervisor->recorded()->first == first) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(rig.supervisor->recorded());
  EXPECT_NE(rig.supervisor->recorded()->first, first);
  // One replacement, however many passes the loop took.
  EXPECT_EQ(fake_starts(rig.bin), 2);
}

// Each block sets up one reason for ensure() to fail before a child runs, with its own supervisor
// so that nothing carries over.
TEST(Supervisor, FailuresBeforeTheStart) {
  {
    Rig rig;
    auto done = rig.supervisor->ensure(url_for(reserved_port()));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "server.exe_missing|" + rig.bin.string() + " (no corvantique-server)");
  }
  {
    Rig rig;
    // A folder under the server's name does not count as the program, so it gives the same error
    // as no entry at all.
    fs::create_directories(rig.bin / "corvantique-server");
    auto done = rig.supervisor->ensure(url_for(reserved_port()));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "server.exe_missing|" + rig.bin.string() + " (no corvantique-server)");
  }
  {
    Rig rig;
    install_fake_server(rig.bin, "listen");
    // A plain file in the middle of the path makes creating a folder below it fail for root as
    // well, which missing write permission would not.
    std::ofstream(rig.dir / "a-file") << "x";
    SupervisorOptions options;
    // The rig's own supervisor cannot serve here: the bad path lies in the rig's temp folder,
    // whose name is known only once the rig exists.
    options.host = host_in(rig.bin, {{"CORVANTIQUE_DATA_DIR", (rig.dir / "a-file" / "data").string()}});
    Supervisor supervisor(std::move(options));
    auto done = supervisor.ensure(url_for(reserved_port()));
    ASSERT_FALSE(done);
    // rfind with position 0 matches only at the start, so a result of 0 means "begins with". The
    // system's reason after the bracket is left open.
    EXPECT_EQ(done.error().rfind("server.data_dir_failed|" + (rig.dir / "a-file" / "data").string() + " (", 0), 0u)
        << done.error();
    EXPECT_EQ(fake_starts(rig.bin), 0);
  }
  {
    Rig rig;
    install_fake_server(rig.bin, "listen");
    ::chmod((rig.bin / "corvantique-server").c_str(), 0644);
    // With no execute bit set at all, even root is refused, so the message does not depend on the
    // user.
    auto done = rig.supervisor->ensure(url_for(reserved_port()));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(),
              "server.start_failed|" + (rig.bin / "corvantique-server").string() + " (Permission denied)");
  }
  {
    SupervisorOptions options;
    // A failed lookup of the program's path comes back from ensure() unchanged, without a
    // "server." code in front.
    options.host.program_path = []() -> tl::expected<fs::path, std::string> {
      return tl::unexpected(std::string("no /proc"));
    };
    options.host.env = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
    Supervisor supervisor(std::move(options));
    EXPECT_EQ(supervisor.ensure("http://localhost:1").error(), "no /proc");
  }
  {
    SupervisorOptions options;
    // A bare file name has an empty parent path, so there is no folder in which to look for the
    // server.
    options.host.program_path = []() -> tl::expected<fs::path, std::string> { return fs::path("corvantique-client"); };
    options.host.env = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
    Supervisor supervisor(std::move(options));
    EXPECT_EQ(supervisor.ensure("http://localhost:1").error(), "server.no_exe_path");
  }
}

TEST(Supervisor, EmptyDataDirVariableMeansTheFolderBesideTheProgram) {
  // The rig leaves the empty value in place. The supervisor treats it like an unset one and hands
  // the child the folder it settled on, not the empty string.
  Rig rig(std::map<std::string, std::string>{{"CORVANTIQUE_DATA_DIR", ""}});
  install_fake_server(rig.bin, "listen");
  ASSERT_TRUE(rig.supervisor->ensure(url_for(reserved_port())).has_value());
  EXPECT_NE(read_file(rig.bin / "fake-server.env").find("CORVANTIQUE_DATA_DIR=" + (rig.bin / "data").string() + "\n"),
            std::string::npos);
}

// The real server program, kept on the loopback for the test.
TEST(SupervisorWithRealServer, StartsItWaitsForThePortAndEndsItAtShutdown) {
  Rig rig(std::map<std::string, std::string>{}, false, "127.0.0.1");
  install_real_server(rig.bin);
  const auto port = reserved_port();
  auto done = rig.supervisor->ensure(url_for(port));
  ASSERT_TRUE(done.has_value()) << done.error() << "\n" << read_file(rig.data / "server.log");
  auto recorded = rig.supervisor->recorded();
  ASSERT_TRUE(recorded);
  EXPECT_TRUE(fs::exists(rig.data / "corvantique.db"));
  EXPECT_TRUE(corvantique_client_lib::server::probe("127.0.0.1", port));
  // The server logs to the file it was given.
  EXPECT_FALSE(read_file(rig.data / "server.log").empty());

  rig.supervisor->shutdown();
  EXPECT_FALSE(process_alive(recorded->first));
  EXPECT_FALSE(corvantique_client_lib::server::probe("127.0.0.1", port));
}

// The data folder holds the signing secret and the server's log (user
// names, client addresses, library paths): the owner's alone, whoever made it.
TEST(SupervisorWithRealServer, DataFolderAndLogAreTheOwnersAlone) {
  const auto owner_rw = fs::perms::owner_read | fs::perms::owner_write;
  // In the first pass the start has to create the folder itself. In the second it finds one open
  // to others (0755) and has to narrow it.
  for (const bool made_first : {false, true}) {
    Rig rig(std::map<std::string, std::string>{}, false, "127.0.0.1");
    install_real_server(rig.bin);
    if (made_first) {
      fs::create_directories(rig.data);
      ::chmod(rig.data.c_str(), 0755);
    }
    const auto port = reserved_port();
    auto done = rig.supervisor->ensure(url_for(port));
    ASSERT_TRUE(done.has_value()) << done.error() << "\n" << read_file(rig.data / "server.log");
    // The mask keeps the nine read, write and execute bits, so the folder must be exactly 0700 and
    // the log files exactly 0600.
    EXPECT_EQ(fs::status(rig.data).permissions() & fs::perms::all, fs::perms::owner_all) << made_first;
    EXPECT_EQ(fs::status(rig.data / "server.log").permissions() & fs::perms::all, owner_rw) << made_first;
    // The file the client opened for the server's error output, rotated at its start.
    EXPECT_EQ(fs::status(rig.data / "server.log.old").permissions() & fs::perms::all, owner_rw) << made_first;
    rig.supervisor->shutdown();
  }
}

TEST(SupervisorWithRealServer, PortTakenByAnotherProgramEndsTheStartEarly) {
  Rig rig(std::map<std::string, std::string>{}, false, "127.0.0.1");
  install_real_server(rig.bin);
  // Held without listening: a probe finds nobody there, so the supervisor does start the server,
  // which then cannot take the port.
  PortHolder taken(/*listen=*/false);
  auto done = rig.supervisor->ensure(url_for(taken.port()));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(),
            "server.port_not_taken|" + std::to_string(taken.port()) + " log=" + (rig.data / "server.log").string());
  EXPECT_FALSE(rig.supervisor->recorded());
}

}  // namespace
