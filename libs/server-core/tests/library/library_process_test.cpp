// Library paths and scans over the wire, against the real server and the
// real scanner program, on small libraries made here with sox.

#include "support/library_server.hpp"
#include "support/ws_client.hpp"

#include "fixture_gen/dop_wav.hpp"
#include "fixture_gen/frozen_probe.hpp"
#include "fixture_gen/read_race.hpp"

#include <signal.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <unistd.h>

using nlohmann::json;
using server_test::HttpAnswer;
using server_test::ServerProcess;
using server_test::sql;
using server_test::TempDir;
using server_test::Server;
using server_test::code;
using server_test::make_track;

// Registers one folder, then offers it again under other spellings, along with paths that cannot
// be registered. code() gives the bare status for a success and the status with the error code for
// a refusal, so one text holds the full verdict.
TEST(LibraryProcess, PathRegistrationRefusesEverySecondSpellingOfOneFolder) {
  Server s;
  const auto root = s.dir.path() / "lib";
  std::filesystem::create_directories(root / "m");
  std::filesystem::create_directories(root / "x");
  std::ofstream(root / "f.txt") << "x";
  std::filesystem::create_directory_symlink(root / "m", root / "link");

  // The blanks and the tab around the path are trimmed before it is stored: the answer shows the
  // bare folder.
  auto first = s.call("POST", "/api/v1/library/paths", json{{"path", "  " + (root / "m").string() + "\t"}});
  ASSERT_EQ(first.status, 201) << first.body;
  auto view = json::parse(first.body);
  EXPECT_EQ(view["path"], (root / "m").string());
  EXPECT_EQ(view["enabled"], true);
  EXPECT_EQ(view["fsCaseSensitive"], true);
  EXPECT_EQ(view["files"], 0);
  EXPECT_EQ(view["missingFiles"], 0);
  // No scan has looked at the folder yet, so both fields are null, not false or zero.
  // rootAccessible turns true after a scan.
  EXPECT_TRUE(view["lastScanAt"].is_null());
  EXPECT_TRUE(view["rootAccessible"].is_null());

  struct Case {
    std::string path;
    std::string expect;
    std::string reason;  // prefix of details.reason
  };
  // Just "m" is registered while these run. "M" is expected to be unavailable, not a duplicate, so
  // the test needs a case-sensitive file system. The strings with a NUL are given an explicit
  // length, as "\0/etc" read as a C string would be empty: one NUL and four letters make 5.
  const std::vector<Case> cases = {
      {(root / "m").string() + "/", "409 library.path_duplicate", ""},
      {(root / "." / "m").string(), "409 library.path_duplicate", ""},
      {(root / "link").string(), "409 library.path_duplicate", ""},
      {(root / "x" / ".." / "m").string(), "409 library.path_duplicate", ""},
      {(root / "M").string(), "409 library.path_unavailable", "путь библиотеки недоступен: "},
      {(root / "gone").string(), "409 library.path_unavailable", "путь библиотеки недоступен: "},
      {(root / "f.txt").string(), "409 library.path_unavailable", "путь библиотеки не является каталогом: "},
      {" \n\t ", "400 validation.field", ""},
      // The folder check would read only the text before the NUL.
      {(root / "x").string() + std::string("\0/etc", 5), "400 validation.field", ""},
      {std::string("\0", 1) + (root / "x").string(), "400 validation.field", ""},
  };
  for (const auto& c : cases) {
    auto a = s.call("POST", "/api/v1/library/paths", json{{"path", c.path}});
    EXPECT_EQ(code(a), c.expect) << c.path << " " << a.body;
    // A success carries no error object to look into, and the check above has already reported it.
    if (a.status < 400) continue;
    auto details = json::parse(a.body)["error"]["details"];
    if (c.expect == "400 validation.field") {
      EXPECT_EQ(details["field"], "path");
      continue;
    }
    // The details repeat the spelling that was sent, not the resolved folder: for "link" the
    // client reads back the link's path.
    EXPECT_EQ(details["path"], c.path);
    if (!c.reason.empty()) {
      EXPECT_EQ(details["reason"], c.reason + c.path);
    }
  }
  // A path of the wrong type or no path at all is a malformed body, while a blank text is a fault
  // of the field.
  EXPECT_EQ(code(s.call("POST", "/api/v1/library/paths", json{{"path", 5}})), "400 validation.malformed");
  EXPECT_EQ(code(s.call("POST", "/api/v1/library/paths", json::object())), "400 validation.malformed");

  // After all the refusals the list still holds just the first path under its first id, and no
  // registration has opened a scan job.
  auto list = json::parse(s.call("GET", "/api/v1/library/paths").body);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], view["id"]);
  EXPECT_EQ(sql(s.db(), "SELECT count(*) FROM scan_jobs"), "0\n");
}

// A folder inside or around an enabled library path would catalogue its
// files twice: it is refused, naming the path it overlaps.
TEST(LibraryProcess, PathRegistrationRefusesNestedFolders) {
  Server s;
  const auto root = s.dir.path() / "lib";
  // Creating "music/jazz/live" makes its parents too, so "music" exists when it is registered
  // next.
  for (const char* d : {"music/jazz/live", "musical", "other"}) std::filesystem::create_directories(root / d);
  ASSERT_EQ(s.call("POST", "/api/v1/library/paths", json{{"path", (root / "music").string()}}).status, 201);

  struct Case {
    std::filesystem::path path;
    std::string expect;
  };
  const Case cases[] = {
      {root / "music/jazz", "409 library.path_duplicate"},
      {root / "music/jazz/live", "409 library.path_duplicate"},
      {root, "409 library.path_duplicate"},
      {"/", "409 library.path_duplicate"},
      {root / "musical", "201"},  // a common prefix of the text alone is no nesting
      {root / "other", "201"},
  };
  for (const auto& c : cases) {
    auto a = s.call("POST", "/api/v1/library/paths", json{{"path", c.path.string()}});
    EXPECT_EQ(code(a), c.expect) << c.path << " " << a.body;
    if (a.status != 409) continue;
    auto details = json::parse(a.body)["error"]["details"];
    EXPECT_EQ(details["path"], c.path.string());
    // otherPath names the folder already registered, whether the refused one lies inside it, as
    // "music/jazz" does, or around it, as "/" does.
    EXPECT_EQ(details["otherPath"], (root / "music").string());
  }
  // The three are "music" and the two accepted in the loop, "musical" and "other".
  EXPECT_EQ(json::parse(s.call("GET", "/api/v1/library/paths").body).size(), 3u);
}

// The path is switched off first, so a request that passes every check on its body still starts no
// scan: it ends with 409 library.path_unavailable. That answer is how a case shows that its target
// was accepted.
TEST(LibraryProcess, ScanRequestChecksInOrder) {
  Server s;
  std::filesystem::create_directories(s.dir.path() / "m");
  const std::string id = s.add_path(s.dir.path() / "m")["id"];
  ASSERT_EQ(s.call("PATCH", "/api/v1/library/paths/" + id, json{{"enabled", false}}).status, 200);

  struct Case {
    json body;
    std::string expect;
  };
  // The cases pin the order of the checks: the body's form, then its fields, then the path's id,
  // then whether the path is enabled. The unknown id "lp_none" gives 404 by itself, but 400 when
  // it comes with a target in quick mode, as the fields are judged first.
  const std::vector<Case> cases = {
      {json{{"mode", "Quick"}}, "400 validation.malformed"},
      {json{{"target", "../up"}, {"mode", "selective"}, {"pathId", id}}, "400 validation.field"},
      {json{{"target", "/etc"}, {"mode", "selective"}, {"pathId", id}}, "400 validation.field"},
      {json{{"target", "C:\\Music"}, {"mode", "selective"}, {"pathId", id}}, "400 validation.field"},
      {json{{"target", "\\\\nas\\share"}, {"mode", "selective"}, {"pathId", id}}, "400 validation.field"},
      // The mode check comes before the path is looked up.
      {json{{"target", "a"}, {"mode", "quick"}, {"pathId", "lp_none"}}, "400 validation.field"},
      {json{{"pathId", "lp_none"}}, "404 library.path_not_found"},
      {json{{"pathId", id}}, "409 library.path_unavailable"},
      // A colon inside a folder name is no drive form: the request passes its checks.
      {json{{"target", "Live: 1999"}, {"mode", "selective"}, {"pathId", id}}, "409 library.path_unavailable"},
      {json{{"target", "a"}, {"mode", "selective"}}, "400 validation.field"},
      {json{{"target", std::string("Live\0/x", 7)}, {"mode", "selective"}, {"pathId", id}}, "400 validation.field"},
  };
  for (const auto& c : cases) {
    auto a = s.call("POST", "/api/v1/library/scan", c.body);
    EXPECT_EQ(code(a), c.expect) << c.body.dump() << " " << a.body;
  }
  auto disabled = json::parse(s.call("POST", "/api/v1/library/scan", json{{"pathId", id}}).body);
  EXPECT_EQ(disabled["error"]["details"]["pathId"], id);

  // An open job in the database refuses the next request.
  sql(s.db(),
      "INSERT INTO scan_jobs (id, state, phase, started_at, mode) VALUES ('sj_x', 'queued', 'walking', "
      "'2026-01-01T00:00:00Z', 'quick')");
  // No scanner runs here, so the refusal rests on the row alone. It also comes before the state of
  // the paths matters: the one path is still disabled, yet the answer is scan_running.
  EXPECT_EQ(code(s.call("POST", "/api/v1/library/scan", json::object())), "409 library.scan_running");
  EXPECT_EQ(code(s.call("DELETE", "/api/v1/library/paths/" + id)), "409 library.scan_running");
  // The path is looked up before the open job is considered, so an unknown id gets 404 even while
  // a scan counts as running.
  EXPECT_EQ(code(s.call("DELETE", "/api/v1/library/paths/lp_none")), "404 library.path_not_found");
}

TEST(LibraryProcess, ScanFillsTheCatalogueAndOneScanRunsAtATime) {
  Server s;
  const auto m = s.dir.path() / "m";
  for (int i = 1; i <= 3; ++i)
    make_track(m / "Artist A" / "Album B" / (std::to_string(i) + ".flac"), "Artist A", "Album B",
               "Song " + std::to_string(i), i);
  const std::string path_id = s.add_path(m)["id"];

  // Each thread writes its own slot and both are read after the joins, so the answers need no
  // lock.
  HttpAnswer answers[2];
  {
    std::thread a([&] { answers[0] = s.call("POST", "/api/v1/library/scan", json::object()); });
    std::thread b([&] { answers[1] = s.call("POST", "/api/v1/library/scan", json::object()); });
    a.join();
    b.join();
  }
  // Either thread may win the race. Sorting puts "202" before "409 ..." and makes the comparison
  // independent of the winner.
  std::vector<std::string> verdicts{code(answers[0]), code(answers[1])};
  std::sort(verdicts.begin(), verdicts.end());
  EXPECT_EQ(verdicts, (std::vector<std::string>{"202", "409 library.scan_running"}));
  const HttpAnswer& ok = answers[0].status == 202 ? answers[0] : answers[1];
  auto job = json::parse(ok.body);
  // The count pins the shape of the job as clients see it: a field added or dropped fails here.
  EXPECT_EQ(job.size(), 13u);
  EXPECT_EQ(job["mode"], "quick");
  // The request named no path, so the job belongs to none and covers the whole library.
  EXPECT_TRUE(job["libraryPathId"].is_null());

  auto done = s.wait_job(job["id"]);
  EXPECT_EQ(done["state"], "finished") << done.dump();
  EXPECT_EQ(done["filesSeen"], 3);
  EXPECT_EQ(sql(s.db(), "SELECT count(*) FROM tracks"), "3\n");
  // A second request may lose to the registry's flag by a hair; none of
  // them may stay open.
  EXPECT_EQ(sql(s.db(), "SELECT count(*) FROM scan_jobs WHERE state IN ('queued','running')"), "0\n");

  auto paths = json::parse(s.call("GET", "/api/v1/library/paths").body);
  EXPECT_EQ(paths[0]["files"], 3);
  EXPECT_EQ(paths[0]["rootAccessible"], true);
  // A limit of 0 still returns the one job there is, while a limit that is no number is refused.
  auto jobs = json::parse(s.call("GET", "/api/v1/library/scan/jobs?limit=0").body);
  EXPECT_EQ(jobs.size(), 1u);
  EXPECT_EQ(code(s.call("GET", "/api/v1/library/scan/jobs?limit=abc")), "400 validation.malformed");
  EXPECT_EQ(code(s.call("GET", "/api/v1/library/scan/jobs/sj_none")), "404 library.job_not_found");
  // The error list of an unknown job is empty, although the job itself answers 404 just above.
  EXPECT_EQ(s.call("GET", "/api/v1/library/scan/jobs/sj_none/errors").body, "[]");

  // Removal takes the path's files and everything left without music.
  s.wait_idle();
  EXPECT_EQ(s.call("DELETE", "/api/v1/library/paths/" + path_id).status, 204);
  // One text holds all four counts, so a single comparison shows that tracks, albums, media files
  // and the path went together.
  EXPECT_EQ(sql(s.db(),
                "SELECT (SELECT count(*) FROM tracks) || '/' || (SELECT count(*) FROM albums) || '/' || "
                "(SELECT count(*) FROM media_files) || '/' || (SELECT count(*) FROM library_paths)"),
            "0/0/0/0\n");
  EXPECT_EQ(code(s.call("DELETE", "/api/v1/library/paths/" + path_id)), "404 library.path_not_found");
}

TEST(LibraryProcess, TheScannersLinesReachTheServersCurrentLog) {
  Server s;
  const auto m = s.dir.path() / "m";
  make_track(m / "A" / "B" / "1.flac", "A", "B", "One", 1);
  s.add_path(m);
  // As the desktop runs it: a log file of its own, which the start rotates.
  const auto log = s.dir.path() / "logs" / "server.log";
  std::filesystem::create_directories(log.parent_path());
  // This old line gives the start a log to rotate. The scan's lines have to end up in the new
  // file, not in this one.
  std::ofstream(log) << "a line of the last run\n";
  s.env["CORVANTIQUE_LOG_FILE"] = log.string();
  // The variable is handed to the server's process at its start, so setting it has no effect until
  // the restart.
  s.restart();
  auto started = s.call("POST", "/api/v1/library/scan", json::object());
  ASSERT_EQ(started.status, 202) << started.body;
  auto done = s.wait_job(json::parse(started.body)["id"]);
  EXPECT_EQ(done["state"], "finished") << done.dump();
  // The server logs the scanner's end after the scanner's own last line.
  for (int i = 0; i < 600 && server_test::read_file(log).find("процесс сканера завершён") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The wait above gives up after 600 rounds of 50 ms, about 30 seconds. The file is then read
  // once, and the checks on it look at the same text.
  const auto current = server_test::read_file(log);
  ASSERT_NE(current.find("процесс сканера завершён"), std::string::npos) << current;
  EXPECT_NE(current.find("скан завершён"), std::string::npos) << current;
  // The scanner's closing line must be neither in the rotated file nor on the server's own error
  // stream, which would mean that it went past the current log.
  EXPECT_EQ(server_test::read_file(log.string() + ".old").find("скан завершён"), std::string::npos);
  EXPECT_EQ(s.process->err().find("скан завершён"), std::string::npos);
}

TEST(LibraryProcess, RemovalFailingBetweenItsStatementsRemovesNothing) {
  Server s;
  const auto m = s.dir.path() / "m";
  make_track(m / "A" / "B" / "1.flac", "A", "B", "One", 1);
  make_track(m / "A" / "B" / "2.flac", "A", "B", "Two", 2);
  const std::string path_id = s.add_path(m)["id"];
  auto job = json::parse(s.call("POST", "/api/v1/library/scan", json::object()).body);
  ASSERT_EQ(s.wait_job(job["id"])["state"], "finished");
  s.wait_idle();

  // Five counts in one text: comparing it before and after shows at once whether any of these
  // tables lost a row.
  const std::string counts =
      "SELECT (SELECT count(*) FROM track_streams) || '/' || (SELECT count(*) FROM media_files) || '/' || "
      "(SELECT count(*) FROM folders) || '/' || (SELECT count(*) FROM tracks) || '/' || "
      "(SELECT count(*) FROM library_paths)";
  const std::string before = sql(s.db(), counts);
  // Streams and media files go before folders: a folder that cannot go
  // fails the removal in its middle.
  sql(s.db(), "CREATE TRIGGER stop_folders BEFORE DELETE ON folders BEGIN SELECT RAISE(ABORT, 'injected'); END");
  // The trigger aborts the delete on folders after streams and media files are already deleted, so
  // the whole removal has to roll back for the counts to stay equal.
  EXPECT_EQ(code(s.call("DELETE", "/api/v1/library/paths/" + path_id)), "500 internal.database");
  EXPECT_EQ(sql(s.db(), counts), before);
  // The first count is that of the streams. Were it 0, equal counts would not show that the
  // deleted streams came back.
  EXPECT_NE(before.substr(0, 2), "0/");

  // With the trigger gone the same request succeeds, so the failed attempt left nothing behind
  // that blocks the next one.
  sql(s.db(), "DROP TRIGGER stop_folders");
  EXPECT_EQ(s.call("DELETE", "/api/v1/library/paths/" + path_id).status, 204);
  EXPECT_EQ(sql(s.db(), counts), "0/0/0/0/0\n");
}

TEST(LibraryProcess, AScannerThatCannotStartClosesItsJob) {
  // A copy of the server with no scanner beside it, pointed at a file that
  // is there but is no program (a missing one stops the start itself).
  TempDir lonely;
  const auto copy = lonely.path() / "corvantique-server";
  std::filesystem::copy_file(server_test::server_binary(), copy);
  std::ofstream(lonely.path() / "not-a-program") << "text";
  // The value is copied into a string at once, because the setenv below may invalidate the pointer
  // that getenv returned.
  const char* before = std::getenv("CORVANTIQUE_TEST_BIN");
  const std::string restore = before ? before : "";
  ::setenv("CORVANTIQUE_TEST_BIN", lonely.path().c_str(), 1);
  // The constructor starts the server, so the variable has to point at the lonely folder just for
  // this line. It is put back right after, for the tests that follow in the same process.
  Server s((lonely.path() / "not-a-program").string());
  if (restore.empty())
    ::unsetenv("CORVANTIQUE_TEST_BIN");
  else
    ::setenv("CORVANTIQUE_TEST_BIN", restore.c_str(), 1);
  std::filesystem::create_directories(s.dir.path() / "m");
  s.add_path(s.dir.path() / "m");
  // The second attempt must fail the same way as the first. A job left open by the first would
  // turn it into 409 library.scan_running.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto a = s.call("POST", "/api/v1/library/scan", json::object());
    EXPECT_EQ(code(a), "500 internal.runtime") << a.body;
  }
  // Both attempts left a row, each closed as failed with an end time.
  EXPECT_EQ(sql(s.db(), "SELECT count(*) FROM scan_jobs WHERE state = 'failed' AND finished_at IS NOT NULL"), "2\n");
  EXPECT_EQ(s.call("GET", "/api/v1/library/scan/jobs/active").body, "null");
}

// A scanner closes its job a moment before its process ends. Until then a
// new scan is refused, and the active job is still there to say so: the
// "until active is null, then scan" loop never meets a refusal.
TEST(LibraryProcess, TheActiveJobAndARefusedScanAgree) {
  if (::access("/usr/bin/sqlite3", X_OK) != 0) GTEST_SKIP() << "sqlite3 missing";
  TempDir tools;
  const auto go = tools.path() / "go";
  const auto scanner = tools.path() / "scanner.sh";
  // Closes the job it was given (--db D --job J), then waits to be let go.
  std::ofstream(scanner) << "#!/bin/sh\n"
                            "sqlite3 \"$2\" \"UPDATE scan_jobs SET state = 'finished', finished_at = "
                            "strftime('%Y-%m-%dT%H:%M:%SZ', 'now') WHERE id = '$4'\"\n"
                            "while [ ! -e '"
                         << go.string() << "' ]; do sleep 0.02; done\n";
  // The script needs the execute bit to be started as a program. It takes the database from $2 and
  // the job from $4, so it depends on the server passing --db first and --job second.
  std::filesystem::permissions(scanner, std::filesystem::perms::owner_all);
  Server s(scanner.string());
  std::filesystem::create_directories(s.dir.path() / "m");
  s.add_path(s.dir.path() / "m");
  auto started = s.call("POST", "/api/v1/library/scan", json::object());
  ASSERT_EQ(code(started), "202") << started.body;
  const std::string id = json::parse(started.body)["id"];
  // The row is polled in the database itself, because the active job in the API is the very thing
  // under test. The wait allows 600 rounds of 20 ms, at least 12 seconds.
  for (int i = 0; i < 600 && sql(s.db(), "SELECT state FROM scan_jobs WHERE id = '" + id + "'") != "finished\n"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(sql(s.db(), "SELECT state FROM scan_jobs WHERE id = '" + id + "'"), "finished\n");

  // The row is closed, the scanner still runs.
  EXPECT_EQ(code(s.call("POST", "/api/v1/library/scan", json::object())), "409 library.scan_running");
  // The active job has to be the one whose row already says finished: it stays active for as long
  // as its process lives.
  const auto active = json::parse(s.call("GET", "/api/v1/library/scan/jobs/active").body);
  ASSERT_TRUE(active.is_object()) << active.dump();
  EXPECT_EQ(active["id"], id);

  // The file's existence is the signal; its content does not matter. The script sees it within its
  // next 0.02 second sleep and ends.
  std::ofstream(go) << "";
  json now;
  for (int i = 0; i < 600; ++i) {
    now = json::parse(s.call("GET", "/api/v1/library/scan/jobs/active").body);
    if (now.is_null()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(now.is_null()) << now.dump();
  // The file is still there, so this second scanner closes its job and ends without waiting.
  EXPECT_EQ(code(s.call("POST", "/api/v1/library/scan", json::object())), "202");
}

TEST(LibraryProcess, AfterAnInterruptedScanTheNextScanIsFull) {
  Server s;
  std::filesystem::create_directories(s.dir.path() / "m");
  s.add_path(s.dir.path() / "m");
  // Stands for a scan cut off in its middle: a running row with no process behind it.
  sql(s.db(),
      "INSERT INTO scan_jobs (id, state, phase, started_at, mode) VALUES ('sj_cut', 'running', 'probing', "
      "'2026-01-01T00:00:00Z', 'quick')");
  // The start finds the open row and closes it as failed, which is what makes the next scan a full
  // one.
  s.restart();
  EXPECT_EQ(sql(s.db(), "SELECT state FROM scan_jobs WHERE id = 'sj_cut'"), "failed\n");

  auto first = json::parse(s.call("POST", "/api/v1/library/scan", json::object()).body);
  // The request names no mode. The cut scan turns the usual quick into full; once that full scan
  // has finished, the second request gets quick again.
  EXPECT_EQ(first["mode"], "full") << first.dump();
  s.wait_job(first["id"]);
  s.wait_idle();
  auto second = json::parse(s.call("POST", "/api/v1/library/scan", json::object()).body);
  EXPECT_EQ(second["mode"], "quick") << second.dump();
  s.wait_job(second["id"]);
  // Two scans have been started since the restart, and that is the number passed here.
  s.wait_idle(2);
}

TEST(LibraryProcess, ScanProgressReachesTheEventChannel) {
  Server s;
  const auto m = s.dir.path() / "m";
  make_track(m / "A" / "B" / "1.flac", "A", "B", "One", 1);
  make_track(m / "A" / "B" / "2.flac", "A", "B", "Two", 2);
  s.add_path(m);

  server_test::WsClient ws;
  // The channel is opened before the scan is requested, so that no event of a short scan is
  // missed.
  const auto failed = ws.open(s.process->port(),
                              "/api/v1/ws?token=" + s.token + "&topics=scan.progress,library.updated");
  ASSERT_FALSE(failed) << *failed;

  auto started = s.call("POST", "/api/v1/library/scan", json{{"mode", "full"}});
  ASSERT_EQ(started.status, 202) << started.body;
  const std::string job = json::parse(started.body)["id"];

  std::vector<json> progress;
  json updated;
  // Reads until library.updated arrives and gathers the progress events on the way. A failed read
  // ends the test through the assertion, so the loop cannot spin on a closed channel.
  while (updated.is_null()) {
    const auto message = ws.read();
    ASSERT_TRUE(message) << ws.error();
    auto event = json::parse(*message);
    if (event["topic"] == "scan.progress") progress.push_back(event["payload"]);
    if (event["topic"] == "library.updated") updated = event["payload"];
  }
  ASSERT_FALSE(progress.empty());
  for (const auto& p : progress) EXPECT_EQ(p["jobId"], job);
  // The last progress event before library.updated carries the end of the scan, so a client that
  // follows progress alone also learns that it is over.
  EXPECT_EQ(progress.back()["finished"], true);
  EXPECT_EQ(progress.back()["filesSeen"], 2);
  EXPECT_EQ(updated, (json{{"clean", true}, {"jobId", job}}));
  ws.close(1000);
}

namespace {

// The id of a process whose parent is `parent` and whose program is named
// `name`, or -1.
int child_named(int parent, const std::string& name) {
  // With the error code, a /proc that cannot be opened gives an empty loop and the result -1
  // instead of an exception.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    // Names made of digits alone are processes; entries such as "self" or "meminfo" are passed
    // over.
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end between the listing and this read. The text is then empty, has no brackets
    // and is skipped below.
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The name may itself hold spaces and brackets, so it reaches from the first "(" to the last
    // ")". In "12 (a) b) S 7" the name is "a) b", and the text two characters after the last
    // bracket begins with the state "S" and the parent 7.
    const std::size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    // Linux cuts the name in stat to 15 characters, so the test is whether the wanted name begins
    // with it. "corvantique-scanner" shows as "corvantique-sca" and matches, while the server's
    // own "corvantique-ser" does not.
    if (ppid == parent && name.rfind(stat.substr(open + 1, close - open - 1), 0) == 0) return std::stoi(pid);
  }
  return -1;
}

}  // namespace

// The server stopped with ^C while its scanner reads a file: the scanner is
// asked to stop, applies what it read and closes its job; the next scan
// finds every file and catalogues it with its facts.
TEST(LibraryProcess, AServerStoppedDuringAScanLosesNoFile) {
  Server s;
  const auto m = s.dir.path() / "m";
  constexpr int kFiles = 3000;
  // Thousands of files keep the scan busy long enough to be caught while it probes.
  ASSERT_TRUE(fixture_gen::dop_wav::write_numbered(m, kFiles, 200));
  s.add_path(m);
  auto job = json::parse(s.call("POST", "/api/v1/library/scan", json::object()).body);
  const std::string first = job["id"];

  // The scanner is frozen at a moment it holds a file open in the reader.
  const auto journal = s.dir.path() / "data" / "probing";
  int scanner = -1;
  // Polls without a pause, because the scanner has to be found early in its run.
  for (int i = 0; i < 100000 && scanner < 0; ++i) scanner = child_named(s.process->pid(), "corvantique-scanner");
  ASSERT_GT(scanner, 0) << "no scanner started";
  const bool caught = fixture_gen::freeze_while_probing(scanner, journal, [] { return false; });
  ASSERT_TRUE(caught) << "the scan ended before it could be stopped while probing";
  s.process->signal(SIGINT);
  // The scanner stays frozen until the server has logged the stop, for up to about 30 seconds.
  // Woken earlier, it could go on or even finish before the server asks it to stop.
  for (int i = 0; i < 3000 && s.process->out().find("получен Ctrl-C") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ::kill(scanner, SIGCONT);
  EXPECT_EQ(s.process->wait_exit(60), 0) << s.process->err();
  // Cancelled shows that the job was closed in an orderly way. A row still open at the next start
  // would be marked failed instead.
  EXPECT_EQ(sql(s.db(), "SELECT state FROM scan_jobs WHERE id = '" + first + "'"), "cancelled\n");

  s.start();
  auto second = json::parse(s.call("POST", "/api/v1/library/scan", json::object()).body);
  auto done = s.wait_job(second["id"]);
  EXPECT_EQ(done["state"], "finished") << done.dump();
  EXPECT_EQ(done["filesSeen"], kFiles);
  EXPECT_EQ(sql(s.db(), "SELECT count(*) FROM scan_errors WHERE resolved_at IS NULL"), "0\n");
  // Counts just the files that carry real facts, so one that was recorded but left unread when the
  // scan was stopped would lower the number.
  EXPECT_EQ(sql(s.db(),
                "SELECT count(*) FROM media_files WHERE missing = 0 AND probe_error IS NULL AND "
                "sample_rate = 44100 AND duration_ms > 0"),
            std::to_string(kFiles) + "\n");
  EXPECT_EQ(sql(s.db(), "SELECT count(*) FROM tracks"), std::to_string(kFiles) + "\n");
  s.wait_idle();
}

// Readers of the catalogue throughout repeated scans and rescans of the real
// server: pages of its API and plain sqlite3 processes on its database. No
// commit may be seen before all of its log frames are in the file, so every
// read answers whole.
TEST(LibraryProcess, ReadersThroughRepeatedScansMeetNoError) {
  if (::access("/usr/bin/sqlite3", X_OK) != 0) GTEST_SKIP() << "sqlite3 missing";
  Server s;
  const auto m = s.dir.path() / "m";
  constexpr int kFiles = 1000;
  constexpr int kPerArtist = 100;
  ASSERT_TRUE(fixture_gen::dop_wav::write_numbered(m, kFiles, kPerArtist));
  s.add_path(m);

  // The readers loop while this is true, and the main thread clears it after the last scan. It is
  // atomic because several threads use it at once, as they do the counters.
  std::atomic<bool> scanning{true};
  std::atomic<int> api_reads{0}, sql_reads{0};
  // The reader threads gather their failures here and assert nothing themselves; the main thread
  // judges them after the joins.
  fixture_gen::FailedReads failures;
  std::vector<std::thread> readers;
  for (int r = 0; r < 2; ++r) {
    // r is captured by value, since the loop changes it while the threads start. It also sets the
    // first page: reader 0 begins with albums and reader 1 with tracks.
    readers.emplace_back([&, r] {
      const std::vector<std::string> pages = {"/api/v1/library/albums?limit=50", "/api/v1/library/tracks?limit=100",
                                              "/api/v1/library/artists?limit=50", "/api/v1/library/paths"};
      for (std::size_t i = static_cast<std::size_t>(r); scanning; ++i) {
        const std::string& page = pages[i % pages.size()];
        const auto a = s.call("GET", page);
        if (a.status != 200) {
          failures.add(page + ": " + std::to_string(a.status) + " " + a.body);
        } else if (!json::accept(a.body)) {
          // A body cut short could still come with status 200, so its text is checked as well.
          failures.add(page + ": not JSON");
        }
        ++api_reads;
      }
    });
  }
  readers.emplace_back([&] {
    // The join runs through tracks, streams, media files and albums, so each read touches several
    // tables that a scan writes.
    const std::string query =
        "SELECT count(*), sum(length(t.title)), count(DISTINCT a.id) FROM tracks t JOIN track_streams s ON "
        "s.track_id = t.id JOIN media_files m ON m.id = s.media_file_id JOIN albums a ON a.id = t.album_id;";
    while (scanning) {
      if (auto error = fixture_gen::sqlite_cli_read(s.db(), query)) failures.add(std::move(*error));
      ++sql_reads;
    }
  });

  fixture_gen::dop_wav::Params wav;
  wav.markers = fixture_gen::dop_wav::Markers::None;
  wav.pcm_rate = 44100;
  int round = 0;
  for (const char* mode : {"full", "quick", "full", "quick", "full"}) {
    SCOPED_TRACE(mode);
    // Each rescan meets changed files, so that it writes as a scan does.
    if (round++ > 0) {
      // Rewrites about every seventh file. round has already been raised by the test above, so the
      // second pass starts at file 2 with 66 frames and the third at file 3 with 67: the files and
      // their length shift from pass to pass.
      for (int i = round; i < kFiles; i += 7) {
        wav.frames = 64 + static_cast<std::uint64_t>(round);
        ASSERT_TRUE(fixture_gen::dop_wav::write(wav, fixture_gen::dop_wav::numbered_path(m, i, kPerArtist)));
      }
    }
    const auto started = s.call("POST", "/api/v1/library/scan", json{{"mode", mode}});
    ASSERT_LT(started.status, 300) << started.body;
    const auto done = s.wait_job(json::parse(started.body)["id"]);
    EXPECT_EQ(done["state"], "finished") << done.dump();
    // round now equals the number of scans started so far, from 1 to 5.
    s.wait_idle(static_cast<std::size_t>(round));
  }
  // This has to come before the joins, as the readers leave their loops on nothing else.
  scanning = false;
  for (auto& t : readers) t.join();
  RecordProperty("api_reads", std::to_string(api_reads.load()));
  RecordProperty("sql_reads", std::to_string(sql_reads.load()));
  // Without reads an empty list of failures would prove nothing, so both kinds of reader must have
  // completed at least one.
  EXPECT_GT(api_reads.load(), 0);
  EXPECT_GT(sql_reads.load(), 0);
  EXPECT_EQ(failures.size(), 0u) << "the first failed read: " << failures.first();
  // The rescans rewrote files in place, so the tracks must neither double nor vanish: 1000 files
  // still make 1000 tracks.
  EXPECT_EQ(sql(s.db(), "SELECT count(*) FROM tracks"), std::to_string(kFiles) + "\n");
  EXPECT_EQ(sql(s.db(), "PRAGMA integrity_check"), "ok\n");
}
