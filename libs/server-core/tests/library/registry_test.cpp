// The scan registry against stand-in scanner programs (small shell scripts
// written here): what each output makes of the events and of the job row.

#include "server_core/library/registry.hpp"

#include "server_core/dto/json_writer.hpp"

#include "db/db.hpp"
#include "db/library.hpp"
#include "fixture_gen/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

using server_core::library::events::EventBus;
using server_core::library::events::Received;
using server_core::library::registry::ScannerMode;
using server_core::library::registry::ScanRegistry;

namespace {

// The `%s` stands bare, without quotes of its own, so that `finished` becomes a JSON boolean. The
// job id must stay the one the fixture inserts.
constexpr std::string_view kRecord =
    R"({"jobId":"sj_t","phase":"walking","filesSeen":1,"filesChanged":0,"filesTotal":2,"errors":0,"finished":%s})";

// Plain text replacement of the two placeholder characters. The result holds no single quote, so
// the scripts can wrap it in shell single quotes and hand it to `printf` as an argument.
std::string record(bool finished) {
  std::string r(kRecord);
  r.replace(r.find("%s"), 2, finished ? "true" : "false");
  return r;
}

// Members are destroyed in reverse order, so this handle on the database is released before the
// directory it lies in.
struct Fixture {
  fixture_gen::TempDir dir;
  std::shared_ptr<db::Db> database;

  Fixture() {
    auto opened = db::open(dir / "corvantique.db");
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().text());
    database = std::make_shared<db::Db>(std::move(*opened));
    // The scripts never touch the database. A job whose scanner does send a final record therefore
    // keeps the state of this fresh row, "queued".
    auto r = database->writer().call([](db::Connection& c) -> tl::expected<int, db::DbError> {
      auto done = db::library::insert_scan_job(c,
                                               {"sj_t", std::nullopt, "2026-01-01T00:00:00Z", "quick", std::nullopt});
      if (!done) return tl::unexpected(done.error());
      return 0;
    });
    EXPECT_TRUE(r);
  }

  std::filesystem::path script(const std::string& body) {
    const auto path = dir / "scanner.sh";
    // The temporary stream is flushed and closed at the end of this statement, so the script is
    // complete before it is run. A second call on the same fixture overwrites the first script.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    // A file made by a stream has no execute permission, and the registry has to start this one as
    // a program.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }

  // The job's open errors as "kind: message", and its error count.
  std::string job_errors() {
    // The full form is "count; kind path: message", as in "1; scan_aborted scan: ...". With no
    // errors it is just "0", and "?" means that a read failed or the job is absent.
    auto rows = db::library::list_scan_errors(database->pool(), "sj_t", false);
    auto job = db::library::get_scan_job(database->pool(), "sj_t");
    if (!rows || !job || !*job) return "?";
    std::string out = std::to_string((*job)->errors);
    for (const auto& r : *rows) out += "; " + r.kind + " " + r.path + ": " + r.message;
    return out;
  }

  std::string job_state() {
    auto row = db::library::get_scan_job(database->pool(), "sj_t");
    return row && *row ? (*row)->state + ((*row)->finished_at ? "+finished_at" : "") : "?";
  }
};

// `updated` stays empty when the closing event never came, so comparing it with a payload then
// fails.
struct Outcome {
  int progress = 0;
  std::string updated;  // the library.updated payload
};

// Every event until library.updated, or what came within the wait.
Outcome collect(server_core::library::events::EventReceiver& rx) {
  Outcome o;
  for (;;) {
    // The wait applies to one receive, not to the whole scan. Anything but an event ends the loop
    // with what was counted so far.
    Received got = rx.recv_for(std::chrono::seconds(20));
    if (got.kind != Received::Kind::event) return o;
    if (got.event->topic == "scan.progress") ++o.progress;
    if (got.event->topic == "library.updated") {
      o.updated = server_core::dto::to_json(got.event->payload);
      return o;
    }
  }
}

}  // namespace

TEST(ScanRegistry, TheScannersOutputDecidesTheEventsAndTheJob) {
  struct Case {
    std::string name;
    std::string script;
    int progress;
    bool clean;
    std::string job;
    std::string errors;  // what the job was left with, when the scanner could not close it
  };
  // A final record settles the job whatever the exit code: noise, a blank line, two CRLF records
  // and exit 3 still give progress 2 and a clean end. `\377` is byte 0xFF, which UTF-8 never
  // contains, so the good record after it is not counted. `$$` is the script's own process id, and
  // `exec` puts `sleep` in the shell's place, so stopping the scanner stops the sleeper itself.
  const std::vector<Case> cases = {
      {"no final record, exit 0", "printf '%s\\n' '" + record(false) + "'", 1, false, "failed+finished_at",
       "1; scan_aborted scan: задача не закрыта сканером: он завершился с кодом 0"},
      {"noise, blank, CRLF final record, exit 3",
       "printf 'not json\\n\\n%s\\r\\n' '" + record(false) + "'; printf '%s\\r\\n' '" + record(true) + "'; exit 3", 2,
       true, "queued", "0"},
      {"final record without a line feed", "printf '%s' '" + record(true) + "'", 1, true, "queued", "0"},
      {"not UTF-8 ends the output", "printf '\\377\\n%s\\n' '" + record(true) + "'", 0, false, "failed+finished_at",
       "1; scan_aborted scan: задача не закрыта сканером: его вывод не читается как текст"},
      {"killed", "printf '%s\\n' '" + record(false) + "'; kill -9 $$", 1, false, "failed+finished_at",
       "1; scan_aborted scan: задача не закрыта сканером: он убит сигналом 9"},
      {"silent past the stall bound", "exec sleep 30", 0, false, "failed+finished_at",
       "1; scan_aborted scan: задача не закрыта сканером: он молчал дольше 300 мс и был остановлен"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    EventBus bus;
    // Subscribed before the start, because a short script may be done before the next line of the
    // test runs.
    auto rx = bus.subscribe();
    // The bound has to stay far below the 30 seconds of the silent script, and its value appears
    // in that case's expected message.
    ScanRegistry registry(ScannerMode{false, f.script(c.script)}, bus, std::chrono::milliseconds(300));
    ASSERT_TRUE(registry.start_scan(f.database, f.dir / "corvantique.db", "sj_t"));
    Outcome o = collect(rx);
    EXPECT_EQ(o.progress, c.progress);
    EXPECT_EQ(o.updated, std::string(R"({"clean":)") + (c.clean ? "true" : "false") + R"(,"jobId":"sj_t"})");
    // Nothing waits between the event and these checks, so the flag must be cleared and the row
    // closed before `library.updated` is published.
    EXPECT_FALSE(registry.running());
    EXPECT_EQ(f.job_state(), c.job);
    EXPECT_EQ(f.job_errors(), c.errors);
  }
}

TEST(ScanRegistry, OneScanAtATimeAndAFailedStartFreesTheFlag) {
  Fixture f;
  EventBus bus;
  auto rx = bus.subscribe();
  {
    // The receiver is already open here. A `library.updated` from this failed start would end the
    // later `collect` with progress 0 instead of 1.
    ScanRegistry missing(ScannerMode{false, f.dir / "absent"}, bus);
    auto r = missing.start_scan(f.database, f.dir / "corvantique.db", "sj_t");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code.text(), "internal.runtime");
    EXPECT_FALSE(missing.running());
  }
  // The scanner waits for the test, so the first scan is surely still
  // running when the second start is tried.
  const auto go = f.dir / "go";
  ScanRegistry registry(ScannerMode{false, f.script("while [ ! -e '" + go.string() +
                                                    "' ]; do sleep 0.02; done; printf '%s\\n' '" + record(true) + "'")},
                        bus);
  ASSERT_TRUE(registry.start_scan(f.database, f.dir / "corvantique.db", "sj_t"));
  auto second = registry.start_scan(f.database, f.dir / "corvantique.db", "sj_t");
  // The file is created before the result is asserted, so a failed assertion can't leave the
  // script looping. Its existence is the signal, not its content.
  std::ofstream(go) << "";
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code.text(), "library.scan_running");
  Outcome o = collect(rx);
  EXPECT_EQ(o.progress, 1);
  EXPECT_FALSE(registry.running());
}

TEST(ScanRegistry, AConfiguredProgramWinsOverTheOneBesideTheServerAndNoneComesFromTheSearchPath) {
  fixture_gen::TempDir dir;
  // An empty file without execute permission is enough, since resolving picks a program and does
  // not run it.
  std::ofstream(dir / "corvantique-scanner") << "";
  struct Case {
    std::optional<std::string> configured;
    bool beside;
    bool in_process;
    std::string program;
  };
  // Unset, empty and "auto" take the program beside the server, or scan in process if there is
  // none. "in-process" wins even over a program that is there, but is matched by exact case:
  // "In-Process" is a program name. A bare name gets "./" in front, which keeps the search path
  // out of it.
  const std::vector<Case> cases = {
      {std::nullopt, true, false, (dir / "corvantique-scanner").string()},
      {"", true, false, (dir / "corvantique-scanner").string()},
      {"auto", true, false, (dir / "corvantique-scanner").string()},
      {"/opt/other", true, false, "/opt/other"},
      {"scanner", true, false, "./scanner"},
      {"in-process", true, true, ""},
      {"/opt/other", false, false, "/opt/other"},
      {"scanner", false, false, "./scanner"},
      {"In-Process", false, false, "./In-Process"},
      {"auto", false, true, ""},
      {std::nullopt, false, true, ""},
  };
  for (const auto& c : cases) {
    auto mode = server_core::library::registry::resolve_scanner(c.configured, c.beside ? dir.path() : dir / "none");
    EXPECT_EQ(mode.in_process, c.in_process) << c.configured.value_or("<unset>");
    EXPECT_EQ(mode.program.string(), c.program) << c.configured.value_or("<unset>");
  }
}
