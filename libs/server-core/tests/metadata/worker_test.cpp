// The metadata worker against a local stand-in for the web service that
// logs every request with its time: nothing is sent without egress and a
// contact, each answer ends as its status says, transient failures are
// tried again a few times, and requests stay more than a second apart.

#include "server_core/metadata/worker.hpp"

#include "db/metadata.hpp"
#include "db/settings.hpp"
#include "fixture_gen/temp_dir.hpp"
#include "support/fake_http.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>

namespace mw = server_core::metadata::worker;
namespace dm = db::metadata;
using test_support::FakeHttp;
using test_support::FakeReply;
using test_support::FakeRequest;

namespace {

using namespace std::chrono_literals;

// A clock whose sleeps pass at once (after a real breath, so that an idle
// worker does not spin), with a hook the test can act in.
struct FakeClock {
  // The worker's thread reads the time and sleeps while the test's thread counts pauses, so t and
  // sleeps are touched only under this lock.
  std::mutex mutex;
  mw::TimePoint t{std::chrono::hours(1)};
  std::vector<mw::Duration> sleeps;
  std::function<void(mw::Duration)> on_sleep;

  // Both callables capture this, so the FakeClock must outlive the worker that holds them. The
  // tests declare the clock before the worker, which makes the worker go first when the scope
  // ends.
  mw::Clock clock() {
    return mw::Clock{[this] {
                       std::lock_guard lock(mutex);
                       return t;
                     },
                     [this](mw::Duration d) {
                       std::function<void(mw::Duration)> hook;
                       {
                         std::lock_guard lock(mutex);
                         // Time moves only here, by exactly the length asked for, so a wait
                         // computed from now() has fully elapsed when the sleep returns.
                         t += d;
                         sleeps.push_back(d);
                         // The hook is copied under the lock and run after it is released. A hook
                         // may take long, write to the database or call idle_pauses(), which would
                         // deadlock on this non-recursive mutex if it were still held.
                         hook = on_sleep;
                       }
                       if (hook) hook(d);
                       std::this_thread::sleep_for(2ms);
                     }};
  }
  // Counts sleeps of exactly kIdlePause, which lets a test wait for the worker to come round with
  // nothing to do. Shorter waits, such as the gap between requests, do not count.
  int idle_pauses() {
    std::lock_guard lock(mutex);
    return static_cast<int>(std::count(sleeps.begin(), sleeps.end(), mw::Duration(mw::kIdlePause)));
  }
};

// A fresh database in its own temporary directory plus the calls the tests need on it. dir is
// declared before db, so the directory is destroyed after the database handle.
struct Bench {
  fixture_gen::TempDir dir;
  std::shared_ptr<db::Db> db;
  std::shared_ptr<const server_core::state::HttpClient> http = std::make_shared<server_core::state::HttpClient>();

  Bench() {
    auto opened = db::open(dir.path() / "corvantique.db");
    EXPECT_TRUE(opened) << (opened ? "" : opened.error().text());
    db = std::make_shared<db::Db>(std::move(*opened));
  }
  // Closes only as the last owner, since start() hands the worker a share of db and closing would
  // pull it away from a live worker. The body runs before any member is destroyed, so the
  // directory still exists at this point.
  ~Bench() {
    if (db.use_count() == 1) std::move(*db).close();
  }
  void setting(const std::string& key, const std::string& value) {
    auto r = db->writer().call([&](db::Connection& c) { return db::settings::put(c, key, value, "t"); });
    EXPECT_TRUE(r);
  }
  void remove_setting(const std::string& key) {
    auto r = db->writer().call([&](db::Connection& c) { return c.execute("DELETE FROM settings WHERE key = ?", key); });
    EXPECT_TRUE(r);
  }
  // The check has two levels: r says the write went through, *r is the result of dm::enqueue
  // itself. Rows queued without a time of their own all get the same one.
  void enqueue(const std::string& kind, const std::string& mbid, const std::string& at = "2026-01-01T00:00:00Z") {
    auto r = db->writer().call([&](db::Connection& c) { return dm::enqueue(c, kind, mbid, at); });
    EXPECT_TRUE(r && *r);
  }
  // A failed read and an absent row both come back as a default-built row, so a caller cannot tell
  // them apart.
  dm::MetadataRequestRow row(const std::string& kind, const std::string& mbid) {
    auto r = dm::find_request(db->pool(), kind, mbid);
    return r && *r ? **r : dm::MetadataRequestRow{};
  }
  // A failed count gives -1 and not 0, so drained() cannot take it for an empty queue.
  std::int64_t queued() {
    auto c = dm::counts(db->pool());
    return c ? c->queued : -1;
  }
  // Polls (real time) until no row is queued or the wait ends.
  bool drained(std::chrono::seconds wait) {
    // Measured on the real steady clock even when the worker runs on a FakeClock, because the HTTP
    // exchanges still take real time.
    const auto until = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < until) {
      if (queued() == 0) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // Building the Worker is all that sets it going, so rows, settings and the clock's hook have to
  // be in place before this call. The timeout is a real-time limit for one lookup.
  std::unique_ptr<mw::Worker> start(const FakeHttp& fake, mw::Clock clock, std::chrono::milliseconds timeout = 10s) {
    mw::Options o;
    o.base_url = fake.base();
    o.clock = std::move(clock);
    o.lookup_timeout = timeout;
    return std::make_unique<mw::Worker>(db, http, std::move(o));
  }
};

// Pads n to twelve digits to make a well-formed id: uuid(404) ends in 000000000404. The result is
// 36 characters, which fits the buffer with its terminator.
std::string uuid(int n) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "00000000-0000-4000-8000-%012d", n);
  return buf;
}

}  // namespace

TEST(MetadataWorker, NothingIsSentWithoutEgressAndAContact) {
  struct Case {
    const char* name;
    std::optional<std::string> egress;  // none: no row
    std::string contact;
  };
  // Near misses of the one accepted value "1": another word, a leading space, a doubled digit. The
  // last case has egress on but a contact of nothing but white space, which counts as none.
  const std::vector<Case> cases = {
      {"off", "0", "me@example.org"},      {"missing", std::nullopt, "me@example.org"},
      {"word", "true", "me@example.org"},  {"padded", " 1", "me@example.org"},
      {"doubled", "11", "me@example.org"}, {"blank contact", "1", " \t "},
  };
  for (const auto& c : cases) {
    Bench b;
    FakeHttp fake([](const FakeRequest&) { return FakeReply::of(200, {}, "{}"); });
    b.enqueue("artist", uuid(1));
    // The absent case deletes the row instead of merely not writing it, so it holds even if
    // opening the database put a default there.
    if (c.egress)
      b.setting("metadata.egress", *c.egress);
    else
      b.remove_setting("metadata.egress");
    b.setting("metadata.contact", c.contact);
    FakeClock clock;
    // Three idle pauses show that the worker has looked at its queue repeatedly and left the
    // waiting row alone; checking right after the start would prove nothing.
    auto worker = b.start(fake, clock.clock());
    while (clock.idle_pauses() < 3) std::this_thread::sleep_for(5ms);
    worker->stop();
    EXPECT_TRUE(fake.requests().empty()) << c.name;
    EXPECT_EQ(b.row("artist", uuid(1)).attempts, 0) << c.name;
  }
}

TEST(MetadataWorker, EachAnswerEndsAsItsStatusSays) {
  Bench b;
  // Upper-case hex is accepted, and the path checked further down shows that it is sent on
  // unchanged.
  const std::string capitals = "5B11F4CE-A62D-471E-81FC-A69A8278C7DA";
  // Both malformed ids keep the full length of 36, so a length check alone would let them through:
  // this one has a dash for its last digit, the next has its first dash one place late.
  const std::string misplaced = "5b11f4ce-a62d-471e-81fc-a69a8278c7d-";  // not hex at the end
  const std::string dash9 = "5b11f4cea-62d-471e-81fc-a69a8278c7da";
  struct Case {
    std::string kind;
    std::string mbid;
    int status;           // 0: slower than the time limit
    std::string outcome;  // final outcome
    std::int64_t attempts;
    std::optional<std::string> last_error;
  };
  // A status of -1 marks rows that must settle without any request. The label row has a
  // well-formed id but a kind that is not looked up, and it ends with the same kBadMbid text.
  const std::vector<Case> cases = {
      {"artist", uuid(200), 200, "found", 1, std::nullopt},
      {"release_group", capitals, 200, "found", 1, std::nullopt},
      {"artist", uuid(404), 404, "not_found", 1, "HTTP 404 Not Found"},
      {"artist", uuid(401), 401, "refused", 1, "HTTP 401 Unauthorized"},
      {"artist", uuid(403), 403, "refused", 1, "HTTP 403 Forbidden"},
      {"artist", uuid(500), 500, "error", 1, "HTTP 500 Internal Server Error"},
      {"artist", uuid(299), 299, "error", 1, "HTTP 299 <unknown status code>"},
      // Transient: tried again after a delay, settled on the last try.
      {"artist", uuid(429), 429, "refused", mw::kMaxTries, "HTTP 429 Too Many Requests"},
      {"artist", uuid(503), 503, "error", mw::kMaxTries, "HTTP 503 Service Unavailable"},
      {"artist", uuid(1), 0, "error", mw::kMaxTries, std::string(mw::kTimedOut)},
      {"artist", misplaced, -1, "error", 1, std::string(mw::kBadMbid)},
      {"artist", dash9, -1, "error", 1, std::string(mw::kBadMbid)},
      {"label", uuid(2), -1, "error", 1, std::string(mw::kBadMbid)},
  };
  // Keyed by id alone, so no two cases may share an id even if their kinds differ.
  std::map<std::string, int> status_of;
  for (const auto& c : cases) status_of[c.mbid] = c.status;
  FakeHttp fake([&](const FakeRequest& r) {
    const std::string mbid = r.path.substr(r.path.rfind('/') + 1);
    // An id that is not in the table gets 418, a status no case expects.
    const int status = status_of.count(mbid) ? status_of.at(mbid) : 418;
    if (status == 0) {
      FakeReply slow = FakeReply::of(200, {}, "{}");
      // Well beyond the 300 ms limit given to start() below, so each try for this row times out in
      // real time, whatever the fake clock says.
      slow.delay = 800ms;
      return slow;
    }
    // The byte ff is not valid UTF-8. The stored body is expected to hold the replacement
    // character, bytes ef bf bd, in its place, while the rest stays as sent although it is not
    // JSON.
    return FakeReply::of(status, {}, status == 200 ? "not json, kept as it came \xff" : "ignored");
  });
  for (const auto& c : cases) b.enqueue(c.kind, c.mbid);
  b.setting("metadata.egress", "1");
  // The contact has two spaces before and one after; the user agent checked below has exactly one
  // on each side, so the contact is trimmed before it is put in.
  b.setting("metadata.contact", "  me@example.org ");
  FakeClock clock;
  auto worker = b.start(fake, clock.clock(), 300ms);
  ASSERT_TRUE(b.drained(60s));
  worker->stop();

  for (const auto& c : cases) {
    auto row = b.row(c.kind, c.mbid);
    EXPECT_EQ(row.state, "settled") << c.mbid;
    EXPECT_EQ(row.outcome, c.outcome) << c.mbid;
    EXPECT_EQ(row.attempts, c.attempts) << c.mbid;
    EXPECT_EQ(row.last_error, c.last_error) << c.mbid;
    // The assertion covers the query, the optional inside it the row: only a found outcome leaves
    // a stored response.
    auto cached = dm::find_response(b.db->pool(), c.kind, c.mbid);
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->has_value(), c.outcome == "found") << c.mbid;
    if (*cached) {
      EXPECT_EQ((*cached)->body, "not json, kept as it came \xef\xbf\xbd");
    }
  }

  std::map<std::string, int> asked;
  for (const auto& r : fake.requests()) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.header("user-agent"), "Corvantique/0.2.1 ( me@example.org )");
    EXPECT_EQ(r.query, "fmt=json&inc=aliases+url-rels");
    ++asked[r.path];
  }
  // The kind release_group is spelled release-group in the path. A path that was never asked for
  // reads as 0 here, because operator[] inserts it.
  EXPECT_EQ(asked["/ws/2/release-group/" + capitals], 1);
  EXPECT_EQ(asked["/ws/2/artist/" + uuid(200)], 1);
  EXPECT_EQ(asked["/ws/2/artist/" + uuid(429)], mw::kMaxTries);
  EXPECT_EQ(asked["/ws/2/artist/" + uuid(1)], mw::kMaxTries);
  for (const auto& [path, n] : asked) {
    EXPECT_EQ(path.find(misplaced), std::string::npos);
    EXPECT_EQ(path.find(dash9), std::string::npos);
    EXPECT_EQ(path.find(uuid(2)), std::string::npos);
  }
  // The waits of the worker's own rules only.
  std::lock_guard lock(clock.mutex);
  // Since no sleep exceeds an idle pause, a longer retry delay must be waited out in pieces, not
  // slept through in one go.
  for (auto d : clock.sleeps) EXPECT_LE(d, mw::Duration(mw::kIdlePause)) << d.count();
}

TEST(MetadataWorker, SwitchingEgressOffStopsTheBatchBeforeItsNextRow) {
  Bench b;
  FakeHttp fake([](const FakeRequest&) { return FakeReply::of(200, {}, "{}"); });
  for (int i = 0; i < 6; ++i) b.enqueue("artist", uuid(i));
  b.setting("metadata.egress", "1");
  b.setting("metadata.contact", "me@example.org");
  FakeClock clock;
  std::atomic<int> gaps{0};
  // Set before the worker starts, because this assignment does not take the clock's mutex.
  clock.on_sleep = [&](mw::Duration d) {
    // Only waits no longer than kRequestGap are counted, and == 2 makes the write happen once. It
    // runs on the worker's thread inside the sleep, so the setting is already off when that sleep
    // returns.
    if (d <= mw::Duration(mw::kRequestGap) && ++gaps == 2) b.setting("metadata.egress", "0");
  };
  auto worker = b.start(fake, clock.clock());
  while (clock.idle_pauses() < 2) std::this_thread::sleep_for(5ms);
  worker->stop();
  // Six rows were queued: two were sent by the time egress went off, and four stay queued with the
  // last one untried.
  EXPECT_EQ(fake.requests().size(), 2u);
  EXPECT_EQ(b.queued(), 4);
  EXPECT_EQ(b.row("artist", uuid(5)).attempts, 0);
}

TEST(MetadataWorker, RequestsStayMoreThanASecondApartAcrossBatches) {
  Bench b;
  FakeHttp fake([](const FakeRequest&) { return FakeReply::of(200, {}, R"({"name":"x"})"); });
  const int rows = 21;  // more than one batch
  // Kinds alternate, so a gap kept separately for each kind would show up as requests too close
  // together.
  for (int i = 0; i < rows; ++i) b.enqueue(i % 2 ? "artist" : "release_group", uuid(i));
  b.setting("metadata.egress", "1");
  b.setting("metadata.contact", "me@example.org");
  // Uses the default clock, because the gaps are measured from real arrival times. 21 rows mean 20
  // gaps of over a second, so this takes more than 20 of the 60 seconds allowed.
  auto worker = b.start(fake, mw::Clock{});
  ASSERT_TRUE(b.drained(60s));
  worker->stop();
  auto seen = fake.requests();
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(rows));
  // Sorted by arrival, so that neighbours in the vector are neighbours in time.
  std::sort(seen.begin(), seen.end(), [](const FakeRequest& a, const FakeRequest& c) { return a.at < c.at; });
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i].at - seen[i - 1].at, 1s) << "request " << i;
}

TEST(MetadataWorker, RedirectsToInternalAddressesAreRefusedBeforeTheyAreContacted) {
  Bench b;
  struct Case {
    int n;
    std::string location;  // where the service sends the worker
  };
  // Declared before the server because the handler refers to it, and filled afterwards because the
  // targets need the server's port. No request can arrive in between, as the worker starts later.
  std::vector<Case> cases;
  FakeHttp fake([&](const FakeRequest& r) {
    // Answers with 200, so a redirect that was followed would settle as found, with a stored body,
    // and could not pass for a refusal.
    if (r.path == "/secret") return FakeReply::of(200, {}, R"({"name":"what the loopback server said"})");
    const std::string mbid = r.path.substr(r.path.rfind('/') + 1);
    for (const auto& c : cases)
      if (mbid == uuid(c.n)) return FakeReply::of(302, {{"Location", c.location}}, "");
    return FakeReply::of(404, {}, "");
  });
  // The service itself is configuration and may be anywhere (here on
  // loopback); where it redirects to is judged as a station address is.
  // Only loopback targets here: a test sends nothing beyond this machine.
  cases = {
      {1, fake.base() + "/secret"},
      {2, "http://localhost:" + std::to_string(fake.port()) + "/secret"},
      {4, "http://[::1]:" + std::to_string(fake.port()) + "/secret"},
      {5, "file:///etc/passwd"},
  };
  for (const auto& c : cases) b.enqueue("artist", uuid(c.n));
  b.setting("metadata.egress", "1");
  b.setting("metadata.contact", "me@example.org");
  FakeClock clock;
  auto worker = b.start(fake, clock.clock());
  ASSERT_TRUE(b.drained(60s));
  worker->stop();
  for (const auto& c : cases) {
    auto row = b.row("artist", uuid(c.n));
    EXPECT_EQ(row.state, "settled") << c.location;
    EXPECT_EQ(row.outcome, "error") << c.location;
    // One attempt only: a refused redirect is final and not retried like a transient failure.
    EXPECT_EQ(row.attempts, 1) << c.location;
    auto cached = dm::find_response(b.db->pool(), "artist", uuid(c.n));
    ASSERT_TRUE(cached);
    // The streamed body is evaluated only when the expectation fails, which is exactly when there
    // is a row to read.
    EXPECT_FALSE(cached->has_value()) << c.location << ": " << (*cached)->body;
  }
  for (const auto& r : fake.requests()) EXPECT_NE(r.path, "/secret");
}
