// The server as a process: routes over the wire, configuration failures,
// signals, start-up recovery and the signing secret.

#include "support/server_process.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <regex>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

using server_test::http_request;
using server_test::sql;
using server_test::ServerProcess;
using server_test::TempDir;
using Env = std::map<std::string, std::string>;

namespace {

// Runs the real server binary against temporary directories and judges it from outside: by HTTP
// answers, exit status, text on standard output and error, and the rows and files left in its data
// directory. Tests that need prepared state start the server once so it creates its database, stop
// it, edit the database or files while no server holds them, and start it again on the same
// directory. Log and error texts are matched literally, so rewording a message in the server
// breaks a test here. The constant below is the tail of the system info body, closing brace
// included.
const std::string kLists = R"("upsampleRates":[88200,96000,176400,192000,352800,384000,705600,768000],)"
                           R"("upsampleFilters":["soft","transparent","long","heavy","extreme"],)"
                           R"("dsdUpsampleRates":[5644800,11289600,22579200,6144000,12288000,24576000],)"
                           R"("dsdUpsampleFilters":["transparent","long","heavy","extreme"],)"
                           R"("dsdConvertOrders":[64,128,256,512]})";

// A server that has started and is stopped at the end of the scope.
struct Running {
  // Declared before the server because members are destroyed in reverse order: the process goes
  // first, and the directory it writes to is removed afterwards.
  TempDir dir;
  std::optional<ServerProcess> server;
  // A constructor cannot use the ASSERT macros, so a server that fails to start is recorded with
  // its stderr and the test body still runs on.
  explicit Running(Env env = {}) {
    server.emplace(dir.path(), std::move(env));
    EXPECT_TRUE(server->wait_ready()) << server->err();
  }
  std::uint16_t port() const { return server->port(); }
};

// One orderly run, for the database it leaves behind.
void start_and_stop(const std::filesystem::path& dir) {
  // An ASSERT that fails here leaves this helper only; the calling test carries on and usually
  // fails at its next step.
  ServerProcess s(dir);
  ASSERT_TRUE(s.wait_ready()) << s.err();
  s.signal(SIGINT);
  // Waiting for the exit, and not just sending the signal, is what lets callers edit the database
  // without a live server behind it.
  ASSERT_EQ(s.wait_exit(), 0);
}

}  // namespace

TEST(ServerProcess, HealthAndSystemInfo) {
  // A cache size of 0 is accepted as a valid setting, and with it the info below has to offer an
  // empty list of transcode formats.
  Running r(Env{{"CORVANTIQUE_TRANSCODE_CACHE_MB", "0"}});
  auto health = http_request(r.port(), "GET", "/health");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "ok, owners: 0");
  EXPECT_EQ(health.header("content-type"), "text/plain; charset=utf-8");

  auto info = http_request(r.port(), "GET", "/api/v1/system/info");
  EXPECT_EQ(info.status, 200);
  EXPECT_EQ(info.header("content-type"), "application/json");
  // The whole body is compared as text, so the order of the keys and the absence of spaces are
  // part of what is checked, not just the values.
  EXPECT_EQ(info.body, R"({"name":"corvantique-server","version":"0.2.1","apiVersion":"v1","transcodeFormats":[],)"
                       R"("dsdModes":["native"],)" +
                           kLists);
}

TEST(ServerProcess, FallbacksCarryTheRequestId) {
  Running r;
  struct Case {
    const char* method;
    const char* target;
    int status;
    std::string code;
    std::string message;
  };
  // The query string does not change how a path is matched, and a trailing slash makes a different
  // path: /health/ is unknown although /health exists. OPTIONS without an Origin header is no
  // preflight, so it gets the same 405 as any other method the route lacks.
  const Case cases[] = {
      {"GET", "/api/v1/nowhere?x=1", 404, "not_found.route", "No such route in this API version"},
      {"GET", "/health/", 404, "not_found.route", "No such route in this API version"},
      {"DELETE", "/health", 405, "validation.method_not_allowed", "Route exists, but not for this method"},
      {"OPTIONS", "/api/v1/system/info", 405, "validation.method_not_allowed", "Route exists, but not for this method"},
  };
  for (const auto& c : cases) {
    auto a = http_request(r.port(), c.method, c.target);
    EXPECT_EQ(a.status, c.status) << c.target;
    auto id = a.header("x-request-id").value_or("");
    EXPECT_TRUE(std::regex_match(id, std::regex("req_[0-9a-f]{32}"))) << id;
    // The id taken from the response header is built into the expected body, which proves that
    // header and body carry the same id.
    EXPECT_EQ(a.body, R"({"error":{"code":")" + c.code + R"(","message":")" + c.message + R"(","requestId":")" + id +
                          R"(","retryable":false}})");
  }
}

TEST(ServerProcess, RequestIdEchoedOrReplaced) {
  Running r;
  struct Case {
    std::string sent;
    bool kept;
  };
  // The length limit is pinned from both sides: 64 characters are kept, 65 are replaced. Letters,
  // digits, dash, underscore and dot pass; a slash or a percent sign has the whole id replaced,
  // not just the offending character.
  const Case cases[] = {{"abc-123_X.9", true},
                        {std::string(64, 'z'), true},
                        {std::string(65, 'z'), false},
                        {"a/b", false},
                        {"a%20b", false}};
  for (const auto& c : cases) {
    auto a = http_request(r.port(), "GET", "/nowhere", {{"x-request-id", c.sent}});
    auto id = a.header("x-request-id").value_or("");
    if (c.kept) {
      EXPECT_EQ(id, c.sent);
    } else {
      EXPECT_TRUE(std::regex_match(id, std::regex("req_[0-9a-f]{32}"))) << id;
    }
    // Holds for both outcomes: the body repeats whichever id the header ended up with, so a
    // refused id does not come back through the error text.
    EXPECT_NE(a.body.find("\"requestId\":\"" + id + "\""), std::string::npos) << a.body;
  }
  EXPECT_NE(r.server->out().find("request_id=\"abc-123_X.9\""), std::string::npos);
}

TEST(ServerProcess, OriginsAndPreflight) {
  Running r;
  // The path has no route, yet the preflight gets 204: with an allowed Origin it is answered
  // without asking whether the route exists.
  auto pre = http_request(r.port(), "OPTIONS", "/api/v1/anything", {{"Origin", "http://localhost:1420"}});
  EXPECT_EQ(pre.status, 204);
  EXPECT_EQ(pre.body, "");
  const std::vector<std::pair<std::string, std::string>> cors = {
      {"access-control-allow-origin", "http://localhost:1420"},
      {"vary", "Origin"},
      {"access-control-allow-methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS"},
      {"access-control-allow-headers", "authorization, content-type, x-request-id"},
      {"access-control-max-age", "600"},
  };
  // Collects only the CORS headers and Vary, in the order they arrived. Comparing whole vectors
  // also catches a duplicate, an extra header or a changed order, which lookups by name would
  // miss.
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& h : pre.headers)
    if (h.first.rfind("access-control-", 0) == 0 || h.first == "vary") got.push_back(h);
  EXPECT_EQ(got, cors);
  EXPECT_TRUE(pre.header("x-request-id"));

  auto allowed = http_request(r.port(), "GET", "/health", {{"Origin", "http://127.0.0.1:1420"}});
  EXPECT_EQ(allowed.status, 200);
  EXPECT_EQ(allowed.header("access-control-allow-origin"), "http://127.0.0.1:1420");

  // An error answer needs the allow-origin header too, otherwise the browser hides the 404 and its
  // body from the client page.
  auto not_found = http_request(r.port(), "GET", "/nowhere", {{"Origin", "http://localhost:1420"}});
  EXPECT_EQ(not_found.status, 404);
  EXPECT_EQ(not_found.header("access-control-allow-origin"), "http://localhost:1420");

  // The origin has to match exactly: another port, no port, upper case in the host and the literal
  // "null" are each refused, even on the open /health route.
  for (const char* origin : {"http://localhost:1421", "http://localhost", "http://LOCALHOST:1420", "null"}) {
    auto refused = http_request(r.port(), "GET", "/health", {{"Origin", origin}});
    EXPECT_EQ(refused.status, 403) << origin;
    EXPECT_FALSE(refused.header("access-control-allow-origin")) << origin;
    // The fallback "?" is no valid id, so a missing header makes the body comparison below fail
    // visibly.
    auto id = refused.header("x-request-id").value_or("?");
    EXPECT_EQ(
        refused.body,
        R"({"error":{"code":"auth.origin_forbidden","message":"The page that sent this request is not the Corvantique client","requestId":")" +
            id + R"(","retryable":false}})");
  }
  EXPECT_NE(r.server->out().find("запрос из чужого источника отклонён origin=\"http://localhost:1421\""),
            std::string::npos);

  // Without an Origin header the request goes on to routing and gets the ordinary 404, unlike the
  // preflight above.
  auto plain = http_request(r.port(), "OPTIONS", "/nowhere");
  EXPECT_EQ(plain.status, 404);
}

TEST(ServerProcess, ConfigurationErrorsExitOne) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string stderr_text;
  };
  const std::string ttl = "CORVANTIQUE_SESSION_TTL_DAYS";
  const std::string range = "сессия должна жить от 1 минуты до года, получено ";
  const std::string bind_form =
      ": CORVANTIQUE_BIND: ожидался адрес IPv4:порт или [IPv6]:порт, например 127.0.0.1:22050\n";
  const std::string ttl_form = ": " + ttl + ": ожидалось целое число дней от 1 до 365\n";
  const std::string cache_form = ": CORVANTIQUE_TRANSCODE_CACHE_MB: ожидалось целое число МиБ, 0 или больше\n";
  // Each expected text has two parts: the error with its fields, then the variable and the form it
  // should have. Session days are reported in seconds: 366 days give 366 × 86400 = 31622400, and
  // -1 gives -86400. A value that parses but is out of bounds yields Range, while "7d" does not
  // parse and yields Number. An empty bind address is an error, not the same as an unset one. In a
  // log filter list only the bad entry is quoted, not the whole value.
  const Case cases[] = {
      {{{"CORVANTIQUE_BIND", "localhost:22050"}}, "Error: Address(AddrParseError(Socket))" + bind_form},
      {{{"CORVANTIQUE_BIND", "127.0.0.1"}}, "Error: Address(AddrParseError(Socket))" + bind_form},
      {{{"CORVANTIQUE_BIND", ""}}, "Error: Address(AddrParseError(Socket))" + bind_form},
      {{{ttl, "0"}}, "Error: Range { variable: \"" + ttl + "\", message: \"" + range + "0 с\" }" + ttl_form},
      {{{ttl, "366"}}, "Error: Range { variable: \"" + ttl + "\", message: \"" + range + "31622400 с\" }" + ttl_form},
      {{{ttl, "-1"}}, "Error: Range { variable: \"" + ttl + "\", message: \"" + range + "-86400 с\" }" + ttl_form},
      {{{ttl, "7d"}}, "Error: Number { variable: \"" + ttl + "\", value: \"7d\" }" + ttl_form},
      {{{"CORVANTIQUE_TRANSCODE_CACHE_MB", "-1"}},
       "Error: Number { variable: \"CORVANTIQUE_TRANSCODE_CACHE_MB\", value: \"-1\" }" + cache_form},
      // Values that used to start as if unset.
      {{{"CORVANTIQUE_FFMPEG_JOBS", "abc"}},
       "Error: Number { variable: \"CORVANTIQUE_FFMPEG_JOBS\", value: \"abc\" }: CORVANTIQUE_FFMPEG_JOBS: "
       "ожидалось целое число сборок больше нуля\n"},
      {{{"CORVANTIQUE_FFMPEG_JOBS", "0"}},
       "Error: Number { variable: \"CORVANTIQUE_FFMPEG_JOBS\", value: \"0\" }: CORVANTIQUE_FFMPEG_JOBS: "
       "ожидалось целое число сборок больше нуля\n"},
      {{{"CORVANTIQUE_DISCOVERY", "maybe"}},
       "Error: Range { variable: \"CORVANTIQUE_DISCOVERY\", message: \"получено maybe\" }: CORVANTIQUE_DISCOVERY: "
       "ожидалось 1, yes, on, true или 0, no, off, false\n"},
      {{{"SPDLOG_LEVEL", "garbage"}},
       "Error: Range { variable: \"SPDLOG_LEVEL\", message: \"не разобрано: garbage\" }: SPDLOG_LEVEL: ожидался "
       "уровень (trace, debug, info, warn, error, off) или цель=уровень, через запятую\n"},
      {{{"SPDLOG_LEVEL", "info,server_core=loud"}},
       "Error: Range { variable: \"SPDLOG_LEVEL\", message: \"не разобрано: server_core=loud\" }: SPDLOG_LEVEL: "
       "ожидался уровень (trace, debug, info, warn, error, off) или цель=уровень, через запятую\n"},
      {{{"CORVANTIQUE_SCANNER", "/nowhere/corvantique-scanner"}},
       "Error: Range { variable: \"CORVANTIQUE_SCANNER\", message: \"нет такой программы: "
       "/nowhere/corvantique-scanner\" }: CORVANTIQUE_SCANNER: ожидался путь к программе сканера, in-process или "
       "auto\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    ServerProcess s(dir.path(), c.env);
    EXPECT_EQ(s.wait_exit(), 1) << c.env.begin()->first;
    EXPECT_EQ(s.err(), c.stderr_text);
    EXPECT_EQ(s.out(), "");  // nothing logged before the configuration is read
  }
  // Spellings the switches and the log filter do take.
  for (const Env& env : {Env{{"CORVANTIQUE_DISCOVERY", " Off "}}, Env{{"CORVANTIQUE_FFMPEG_JOBS", "3"}},
                         Env{{"SPDLOG_LEVEL", "info,server_core::middleware=debug"}}}) {
    Running r(env);
    EXPECT_EQ(http_request(r.port(), "GET", "/health").status, 200) << env.begin()->first;
  }
}

TEST(ServerProcess, ArgumentsAreHelpOrVersionOnly) {
  struct Case {
    std::vector<std::string> args;
    int status;
    bool usage_on_stdout;  // else on stderr, after a line naming the argument
  };
  const Case cases[] = {
      {{"--help"}, 0, true},
      {{"-h"}, 0, true},
      {{"--data-dir"}, 2, false},
      {{"serve", "now"}, 2, false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    platform::process::Options o;
    // Port 0 lets the kernel pick a free port. The data directory is named explicitly so that its
    // absence can be checked at the end.
    o.env = {{"CORVANTIQUE_BIND", "127.0.0.1:0"},
             {"CORVANTIQUE_DATA_DIR", (dir.path() / "data").string()},
             {"CORVANTIQUE_DISCOVERY", "0"}};
    o.out = platform::process::Sink::append_to(dir.path() / "out");
    o.err = platform::process::Sink::append_to(dir.path() / "err");
    auto child = platform::process::spawn(server_test::server_binary().string(), c.args, o);
    ASSERT_TRUE(child);
    // A failed wait becomes -1, which equals none of the expected statuses. The output files are
    // read only after this, when the child has finished writing.
    EXPECT_EQ(child->wait().value_or(-1), c.status) << c.args[0];
    const auto out = server_test::read_file(dir.path() / "out");
    const auto err = server_test::read_file(dir.path() / "err");
    const auto& usage = c.usage_on_stdout ? out : err;
    // On stdout the usage has to begin at offset 0. On stderr the complaint about the argument
    // comes first, so the offset is not fixed.
    EXPECT_EQ(usage.find("Usage: corvantique-server"), c.usage_on_stdout ? 0u : usage.find("Usage: ")) << usage;
    EXPECT_NE(usage.find("CORVANTIQUE_BIND"), std::string::npos) << usage;
    if (!c.usage_on_stdout) {
      EXPECT_EQ(out, "");
      // Only the first argument is named: "serve now" is reported as "serve".
      EXPECT_EQ(err.rfind("corvantique-server: unknown argument: " + c.args[0] + "\n", 0), 0u) << err;
    }
    // Arguments are dealt with before any start-up work, so neither help nor a mistyped call
    // leaves a data directory behind.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "data")) << c.args[0];
  }
}

TEST(ServerProcess, DataDirectoryThatIsAFile) {
  TempDir dir;
  // A regular file takes the place where the server needs its data directory. The temporary stream
  // closes at the end of the statement, so the file is complete before the server starts.
  std::ofstream(dir.path() / "data") << "x";
  ServerProcess s(dir.path());
  EXPECT_EQ(s.wait_exit(), 1);
  // Only the beginning is compared, up to the path and the opening of the system error; its
  // details are left open.
  EXPECT_EQ(s.err().rfind("Error: Io(\"" + (dir.path() / "data").string() + "\", Os {", 0), 0u) << s.err();
}

TEST(ServerProcess, ListenAddressInUse) {
  Running first;
  // The second server gets a data directory of its own, so the port is the only thing the two can
  // collide on.
  ServerProcess second(first.dir.path(), {{"CORVANTIQUE_BIND", "127.0.0.1:" + std::to_string(first.port())},
                                          {"CORVANTIQUE_DATA_DIR", (first.dir.path() / "other").string()}});
  EXPECT_EQ(second.wait_exit(), 1);
  // The start-up line shows that the configuration was accepted and logging was running before the
  // bind failed. Code 98 below is EADDRINUSE on Linux.
  EXPECT_NE(second.out().find("ядро сервера поднимается"), std::string::npos);
  EXPECT_EQ(second.err().rfind("Error: Os { code: 98", 0), 0u) << second.err();
}

TEST(ServerProcess, SignalsShutDownCleanly) {
  struct Case {
    int sig;
    const char* line;
  };
  for (const auto& c : {Case{SIGINT, "получен Ctrl-C"}, Case{SIGTERM, "получен SIGTERM"}}) {
    Running r;
    // A served request first, so the signal reaches a server that is already doing its work.
    EXPECT_EQ(http_request(r.port(), "GET", "/health").status, 200);
    r.server->signal(c.sig);
    EXPECT_EQ(r.server->wait_exit(), 0) << r.server->err();
    EXPECT_NE(r.server->out().find(std::string("corvantique_server: ") + c.line), std::string::npos) << r.server->out();
    EXPECT_EQ(r.server->err(), "");
  }
}

TEST(ServerProcess, SigningSecretIsMadeOnceAndKept) {
  TempDir dir;
  const auto db = dir.path() / "data" / "corvantique.db";
  std::string first;
  // The first pass creates the secret and remembers it; the second starts on the same directory
  // and has to find the same value. A new secret per start would invalidate what the old one had
  // signed.
  for (int run = 0; run < 2; ++run) {
    ServerProcess s(dir.path());
    ASSERT_TRUE(s.wait_ready()) << s.err();
    s.signal(SIGINT);
    ASSERT_EQ(s.wait_exit(), 0);
    auto secret = sql(db, "SELECT value FROM settings WHERE key = 'auth.jwt_secret'");
    // The newline comes from the output of the query helper. 64 hex digits stand for 32 bytes.
    EXPECT_TRUE(std::regex_match(secret, std::regex("[0-9a-f]{64}\n"))) << secret;
    if (run == 0) {
      first = secret;
      auto perms = std::filesystem::status(dir.path() / "data").permissions();
      // The mask drops the special bits and keeps the nine permission bits, which must give the
      // owner full access and group and others none, since the database inside holds the secret.
      EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_all);
    } else {
      EXPECT_EQ(secret, first);
    }
  }
}

TEST(ServerProcess, StoredSecretThatIsNotHexStopsTheStart) {
  TempDir dir;
  const auto db = dir.path() / "data" / "corvantique.db";
  // This run creates the settings row; without it the UPDATE below would match nothing.
  start_and_stop(dir.path());
  // Two ways to be invalid: "abc" has hex digits only but an odd number of them, "zz" has an even
  // length but no hex digits.
  for (const char* bad : {"abc", "zz"}) {
    sql(db, std::string("UPDATE settings SET value = '") + bad + "' WHERE key = 'auth.jwt_secret'");
    ServerProcess s(dir.path());
    EXPECT_EQ(s.wait_exit(), 1);
    EXPECT_EQ(s.err().rfind("Error: Api(ApiError { code: ErrorCode(\"internal.runtime\")", 0), 0u) << s.err();
    // The refused start leaves the stored value as it was. The server does not quietly replace a
    // damaged secret with a new one.
    EXPECT_EQ(sql(db, "SELECT value FROM settings WHERE key = 'auth.jwt_secret'"), std::string(bad) + "\n");
  }
}

TEST(ServerProcess, StartClosesEveryInterruptedScan) {
  TempDir dir;
  const auto db = dir.path() / "data" / "corvantique.db";
  start_and_stop(dir.path());
  // No scan can really be under way, as the server is stopped. One row is finished already and
  // serves as the control.
  sql(db,
      "INSERT INTO scan_jobs (id, state, phase, started_at) VALUES "
      "('job_a', 'running', 'probing', '2024-01-01T00:00:00Z'), "
      "('job_b', 'queued', 'walking', '2024-01-02T00:00:00Z'), "
      "('job_c', 'finished', 'folders', '2024-01-03T00:00:00Z')");
  ServerProcess s(dir.path());
  ASSERT_TRUE(s.wait_ready()) << s.err();
  // Read straight after readiness, so the recovery has to be done by then. The last column is 1
  // when finished_at is set. job_c was inserted without it and still shows 0, which proves that
  // finished rows are not touched.
  auto states = sql(db, "SELECT id || ' ' || state || ' ' || (finished_at IS NOT NULL) FROM scan_jobs ORDER BY id");
  EXPECT_EQ(states, "job_a failed 1\njob_b failed 1\njob_c finished 0\n");
  const auto out = s.out();
  const std::string line =
      "server_core::library::service: обход прерван остановкой сервера: задача закрыта, следующий скан идёт полным";
  // The log gives the state and phase from before the change, "running" and not "failed", so it
  // tells where the scan was cut off.
  auto a = out.find(line + " job=\"job_a\" state=\"running\" phase=\"probing\"");
  auto b = out.find(line + " job=\"job_b\" state=\"queued\" phase=\"walking\"");
  EXPECT_NE(a, std::string::npos) << out;
  EXPECT_NE(b, std::string::npos) << out;
  EXPECT_LT(a, b);
  EXPECT_EQ(out.find("job=\"job_c\""), std::string::npos);
}

TEST(ServerProcess, StartRemovesEveryHalfBuiltRendition) {
  TempDir dir;
  start_and_stop(dir.path());
  // What a killed server leaves: builds under way (fresh ones too), and a
  // finished rendition beside them.
  const auto cache = dir.path() / "data" / "transcode" / "ab";
  std::filesystem::create_directories(cache);
  const std::string key(64, 'a');
  // Different extensions and suffixes, so the clean-up has to recognise the ".tmp-" pattern and
  // not one particular name. All were written moments ago, so being recent must not spare them.
  const std::vector<std::string> halves = {key + ".flac.tmp-2147483646-0", key + ".ogg.tmp-2147483646-7",
                                           key + ".wav.tmp-1-3"};
  for (const auto& h : halves) std::ofstream(cache / h) << std::string(1000, 'h');
  std::ofstream(cache / (key + ".flac")) << "finished";
  ServerProcess s(dir.path());
  ASSERT_TRUE(s.wait_ready()) << s.err();
  const std::string line = "обход кэша транскода";
  // The walk runs beside the start: waited for, bounded for a hung server only.
  for (int i = 0; i < 3000 && s.out().find(line) == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto out = s.out();
  // The file checks below mean something only after the walk has reported its end, hence ASSERT.
  ASSERT_NE(out.find(line), std::string::npos) << out;
  // Three files of 1000 bytes each make 3000; the finished rendition is counted in neither number.
  EXPECT_NE(out.find("removed=3 freed=3000"), std::string::npos) << out;
  for (const auto& h : halves) EXPECT_FALSE(std::filesystem::exists(cache / h)) << h;
  EXPECT_TRUE(std::filesystem::exists(cache / (key + ".flac")));
}

TEST(ServerProcess, PendingResetStartsFromAnEmptyDatabase) {
  TempDir dir;
  const auto data = dir.path() / "data";
  std::string before;
  {
    ServerProcess s(dir.path());
    ASSERT_TRUE(s.wait_ready());
    s.signal(SIGINT);
    ASSERT_EQ(s.wait_exit(), 0);
    before = sql(data / "corvantique.db", "SELECT value FROM settings WHERE key = 'auth.jwt_secret'");
  }
  std::filesystem::create_directories(data / "images" / "ab");
  std::ofstream(data / "images" / "ab" / "x.jpg") << "x";
  // A scanner's notes of the files it was reading name files of the old
  // library.
  std::filesystem::create_directories(data / "probing");
  std::ofstream(data / "probing" / "probing-2147483646-0") << "c/m/old.flac";
  // The marker is empty: its presence alone asks for the reset.
  std::ofstream(data / "reset-pending") << "";
  ServerProcess s(dir.path());
  ASSERT_TRUE(s.wait_ready()) << s.err();
  // The marker has to go once the reset is done, or every later start would wipe the library
  // again.
  EXPECT_FALSE(std::filesystem::exists(data / "reset-pending"));
  EXPECT_FALSE(std::filesystem::exists(data / "images"));
  EXPECT_FALSE(std::filesystem::exists(data / "probing"));
  auto after = sql(data / "corvantique.db", "SELECT value FROM settings WHERE key = 'auth.jwt_secret'");
  // The secret is made once per database, so a different value shows that the old settings did not
  // survive.
  EXPECT_NE(after, before);
  EXPECT_NE(s.out().find("заводской сброс применён"), std::string::npos);
}

TEST(ServerProcess, StartupWarningsForExposureAndMetadata) {
  TempDir dir;
  const auto db = dir.path() / "data" / "corvantique.db";
  {
    ServerProcess s(dir.path());
    ASSERT_TRUE(s.wait_ready());
    EXPECT_EQ(s.out().find("сервер слушает не петлю"), std::string::npos);
    EXPECT_NE(s.out().find("владельца ещё нет"), std::string::npos);
    s.signal(SIGINT);
    ASSERT_EQ(s.wait_exit(), 0);
  }
  // Egress is switched on with a contact of three spaces, which has to count as no contact.
  // REPLACE covers the case where the first run already stored these keys.
  sql(db,
      "INSERT OR REPLACE INTO settings (key, value, updated_at) VALUES ('metadata.egress', '1', 'x'), "
      "('metadata.contact', '   ', 'x')");
  ServerProcess s(dir.path(), {{"CORVANTIQUE_BIND", "0.0.0.0:0"}});
  ASSERT_TRUE(s.wait_ready()) << s.err();
  EXPECT_NE(s.out().find("сервер слушает не петлю"), std::string::npos);
  // The log gives both addresses: "bind" is the configured one, still with port 0, and "addr" is
  // the one really bound, with the port the kernel chose.
  EXPECT_NE(s.out().find("bind=\"0.0.0.0:0\""), std::string::npos);
  EXPECT_NE(s.out().find("addr=\"0.0.0.0:" + std::to_string(s.port()) + "\""), std::string::npos);
  EXPECT_NE(s.out().find("трафик метаданных включён, но контакта для User-Agent нет"), std::string::npos);
}

TEST(ServerProcess, ClosedStandardOutputDoesNotEndTheServer) {
  TempDir dir;
  platform::process::Options o;
  o.env = {{"CORVANTIQUE_BIND", "127.0.0.1:0"},
           {"CORVANTIQUE_DATA_DIR", (dir.path() / "data").string()},
           {"CORVANTIQUE_DISCOVERY", "0"}};
  o.out = platform::process::Sink::pipe();
  o.err = platform::process::Sink::null();
  auto child = platform::process::spawn(server_test::server_binary().string(), {}, o);
  ASSERT_TRUE(child);
  // Read the start-up lines up to the bound address, then close the pipe as
  // `| head` would.
  auto out = child->take_stdout();
  std::string lines;
  std::optional<std::uint16_t> bound;
  char buf[300];
  while (!bound) {
    // A read may stop in the middle of a line, so the pieces are gathered and the whole text is
    // searched again each time. Zero means the server closed its output before naming a port, a
    // negative value a failed read; both end the test.
    const ssize_t n = ::read(out.native(), buf, sizeof buf);
    ASSERT_GT(n, 0) << lines;
    lines.append(buf, static_cast<std::size_t>(n));
    bound = server_test::bound_port(lines);
  }
  // With the last reader gone, a write to the pipe raises SIGPIPE, which by default kills the
  // process, or fails with EPIPE if the signal is ignored.
  out.reset();
  const std::uint16_t port = *bound;
  // Each request logs a line to the closed pipe.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(server_test::http_request(port, "GET", "/health").status, 200) << i;
  // Two layers: the outer value says that the query worked, the inner one is empty while the
  // process still runs.
  auto status = child->try_wait();
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->has_value()) << "ended with " << **status;
  child->terminate();
  // An orderly exit with 0 shows that shutdown works too, though its log lines have nowhere to go.
  EXPECT_EQ(child->wait().value_or(-1), 0);
}

TEST(ServerProcess, IdleConnectionsAtTheDescriptorLimitLockNobodyOut) {
  struct Case {
    const char* limits;
    int idle;
    bool closes_idle;  // the hard limit leaves no room: the longest idle go
  };
  // This test holds its side of every connection.
  rlimit own{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
  // The largest case holds 3000 sockets; the rest of the 3300 leaves room for files and the
  // ordinary descriptors of the test.
  ASSERT_GE(own.rlim_max, 3300u) << "the test needs descriptors for its own ends";
  // A process may raise its soft limit up to the hard one without privileges. The raised limit
  // applies to the whole test process.
  own.rlim_cur = own.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);
  // The limits are soft:hard. With 1024:4096 the server can take in 1100 connections only by
  // raising its own soft limit, and then nothing has to be closed. With 1024:1024 it cannot, so
  // idle connections must make way; 3000 is nearly three times the limit.
  for (const Case c : {Case{"--nofile=1024:4096", 1100, false}, Case{"--nofile=1024:1024", 1100, true},
                       Case{"--nofile=1024:1024", 3000, true}}) {
    TempDir dir;
    // prlimit sets the limits and then executes the server in its place, so they hold from its
    // first instruction.
    ServerProcess s(dir.path(), {}, {"/usr/bin/prlimit", c.limits, "--"});
    ASSERT_TRUE(s.wait_ready()) << c.limits << ": " << s.err();
    std::vector<int> idle;
    for (int i = 0; i < c.idle; ++i) {
      const int fd = server_test::connect_loopback(s.port());
      if (fd >= 0) idle.push_back(fd);
    }
    // All connects have to succeed. The kernel completes handshakes for connections waiting in the
    // listen queue, so this does not mean that the server has accepted them all.
    EXPECT_EQ(idle.size(), static_cast<std::size_t>(c.idle)) << c.limits;
    // Before the 60 s idle cut, a newcomer is served. Freeing one
    // descriptor per retry made it wait 7 s behind 1,100 idle connections
    // and for ever behind 3,000; a loaded machine answers within this.
    const auto health = http_request(s.port(), "GET", "/health", {}, "", std::chrono::milliseconds(2500));
    EXPECT_EQ(health.status, 200) << c.limits << " " << c.idle;
    const auto log = s.out();
    const std::string line = "предел соединений достигнут — закрываю самые давние простаивающие";
    std::size_t lines = 0;
    // The search resumes one character past each hit. One line is expected however many
    // connections are closed, so a flood of idle clients does not flood the log as well.
    for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++lines;
    EXPECT_EQ(lines, c.closes_idle ? 1u : 0u) << c.limits << "\n" << log.substr(0, 3000);
    // Closed before the next case: the three together would need 5200 descriptors, more than the
    // 3300 checked for above.
    for (int fd : idle) ::close(fd);
  }
}
