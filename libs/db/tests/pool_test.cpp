/*
 * Exercises the connection pool, the opening of a database, its settings and its one-time
 * backfills against real SQLite files in temporary directories. The pool tests lend connections
 * out of a pool whose clock is a field of the fixture, so ageing is tested by moving that field
 * and not by sleeping. Changes go through a writer that has a connection of its own. The tests
 * with a second thread wait until it is blocked before they release what it waits for. The
 * backfill tests put rows straight into a migrated file, open it as a program would, and read the
 * outcome through separate connections.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "db/db.hpp"
#include "db/migrate.hpp"
#include "db/track_order.hpp"
#include "db/pool.hpp"
#include "db/read_scope.hpp"
#include "db/search.hpp"
#include "db/settings.hpp"
#include "fixture.hpp"
#include "shared_types/log.hpp"

namespace db {
namespace {

namespace log = shared_types::log;
using namespace std::chrono_literals;

// Whether this process's thread `tid` is blocked (state S in its stat line).
template <class T>
T ok(tl::expected<T, DbError> e) {
  // A failure is recorded here with its text and a default T is returned, so the caller's own
  // comparison still runs on a real value instead of reading an empty expected.
  EXPECT_TRUE(e) << (e ? "" : e.error().text());
  return e ? std::move(*e) : T{};
}

// Each test starts from a freshly migrated file. The directory and the clock value are members, so
// they outlive the pools that the test bodies hold and that refer to them.
class Pool : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(migrate(dir.db())); }
  // The long default timeout is for tests that expect a connection; tests that expect to be
  // refused pass 50 ms so that they end quickly.
  pool::Pool make(std::size_t n, std::chrono::milliseconds timeout = 10s) {
    pool::Options o;
    o.connect = pool::read_options(dir.db());
    o.max_connections = n;
    o.acquire_timeout = timeout;
    // The lambda captures the fixture and reads the time anew at each call, so a test ages the
    // connections of an open pool by adding seconds to `now`.
    o.clock = [this] { return std::chrono::steady_clock::time_point(std::chrono::seconds(now.load())); };
    auto p = pool::Pool::open(o);
    EXPECT_TRUE(p) << p.error().text();
    return *p;
  }
  test::TempDir dir;
  // Seconds on the pool's clock. Only differences count, so the start value is arbitrary; it is
  // atomic because several threads may use one pool and so read the clock at once.
  std::atomic<std::int64_t> now{1000};
};

TEST_F(Pool, ZeroMeansOneConnection) {
  auto p = pool::connect(dir.db(), 0);
  ASSERT_TRUE(p);
  // A bound of 0 is raised to 1, since a pool that may hold no connection could never serve a
  // reader.
  EXPECT_EQ(p->max_connections(), 1u);
  EXPECT_EQ(p->size(), 1u);  // opened eagerly
}

TEST_F(Pool, ReadConnectionsRefuseChangesTheWriterMakesThem) {
  auto p = make(1);
  // The same INSERT is tried on both sides: here SQLite refuses it because the connection is
  // read-only, below the writer's connection reports one changed row.
  auto refused = p.read([](Connection& c) { return c.execute("INSERT INTO settings VALUES ('k', 'v', 't')"); });
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text().find("readonly"), std::string::npos) << refused.error().text();
  auto w = writer::spawn(dir.db());
  ASSERT_TRUE(w);
  EXPECT_EQ(w->handle.call([](Connection& c) { return c.execute("INSERT INTO settings VALUES ('k', 'v', 't')"); }), 1);
  writer::shutdown(std::move(w->handle), std::move(w->task));
  // The pool's connection was opened before the insert, and still sees the committed row in a new
  // read.
  EXPECT_EQ(ok(settings::get(p, "k")), std::optional<std::string>("v"));
}

// Large reads fill an idle connection's page cache and it stays filled;
// giving memory back empties the caches past the bound, never a lent one's.
TEST_F(Pool, IdleConnectionsGiveTheirPageCachesBack) {
  auto w = writer::spawn(dir.db());
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->handle.call([](Connection& c) {
    // i runs from 0 to 20000, so this makes 20001 rows whose values are 200 characters each, about
    // 4 MB. That is well above the 2 MiB each cache must reach below.
    return c.execute(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) INSERT INTO settings "
        "SELECT 'k' || i, printf('%.200c', 'v'), 't' FROM n");
  }));
  writer::shutdown(std::move(w->handle), std::move(w->task));
  auto p = make(2);
  // Asks SQLite for the bytes this one connection's page cache holds now. The last argument 0
  // leaves the counters as they are.
  const auto cached = [](Connection& c) {
    int used = 0, highest = 0;
    sqlite3_db_status(c.raw(), SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0);
    return used;
  };
  const auto fill = [&](Connection& c) {
    // length() of a text has to read the text itself, so the sum pulls the pages of the whole
    // table through this connection's cache.
    EXPECT_TRUE(c.fetch_optional<std::int64_t>("SELECT sum(length(value)) FROM settings"));
    return cached(c);
  };
  // Held in optionals so that each lease can be ended at a chosen line while the other one goes
  // on.
  std::optional<pool::Lease> lent(std::move(*p.acquire()));
  std::optional<pool::Lease> other(std::move(*p.acquire()));
  ASSERT_GT(fill(**lent), 2 << 20);
  ASSERT_GT(fill(**other), 2 << 20);
  other.reset();  // idle now, its cache still full
  // A bound of 64 MiB is above what the idle cache holds, so nothing is emptied.
  EXPECT_EQ(p.release_memory(std::size_t{64} << 20), 0u);
  // With a bound of 1 MiB the one idle cache of over 2 MiB has to go. The lent connection is as
  // full, but is not counted or touched.
  EXPECT_EQ(p.release_memory(std::size_t{1} << 20), 1u);
  EXPECT_GT(cached(**lent), 2 << 20);
  lent.reset();
  // Both connections are taken, because the test does not know in which order the pool lends them.
  // The smaller of the two caches is the emptied one; the other was lent during the release and is
  // still full.
  auto a = p.acquire(), b = p.acquire();
  ASSERT_TRUE(a && b);
  EXPECT_LT(std::min(cached(**a), cached(**b)), 1 << 20);
}

TEST_F(Pool, AFifthReadWaitsAndTimesOut) {
  auto p = make(4, 50ms);
  std::vector<pool::Lease> held;
  // The leases must be kept in a vector: a lease dropped at the end of the statement would give
  // its connection back, and the fifth reader would not have to wait.
  for (int i = 0; i < 4; ++i) held.push_back(std::move(*p.acquire()));
  auto fifth = p.acquire();
  ASSERT_FALSE(fifth);
  // The test never moves `now`, so the 50 ms run out although the pool's clock stands still.
  EXPECT_EQ(fifth.error().failure()->kind, QueryFailure::Kind::PoolTimeout);
  // Destroying one lease is all it takes to give a connection back; the next acquire gets it.
  held.pop_back();
  EXPECT_TRUE(p.acquire());
}

// A spare is lent only while another connection stays free for the next
// reader, idle or still to be opened, and never makes its caller wait.
TEST_F(Pool, ASpareLeavesOneConnectionFree) {
  auto p = make(4, 50ms);
  auto own = p.acquire();
  ASSERT_TRUE(own);
  std::vector<pool::Lease> spares;
  while (auto spare = p.try_acquire_spare()) spares.push_back(std::move(*spare));
  // The reader's own connection and two spares make 3 of 4. A third spare would take the last
  // place, so the call refuses and ends the loop.
  EXPECT_EQ(spares.size(), 2u);
  EXPECT_EQ(p.size(), 3u);
  // Ending the leases makes the two connections idle but does not close them, so the size stays 3
  // below.
  spares.clear();
  // Idle ones are lent again before any is opened.
  auto again = p.try_acquire_spare();
  EXPECT_TRUE(again);
  EXPECT_EQ(p.size(), 3u);
  // None idle and room for one more: that one stays for the next reader.
  auto next = p.acquire();
  // The three opened connections are now held by own, again and next, and one place of the four is
  // left.
  ASSERT_TRUE(next);
  EXPECT_EQ(p.idle(), 0u);
  EXPECT_FALSE(p.try_acquire_spare());
  // An ordinary reader may take the very place that a spare was just refused: the fourth
  // connection is opened for it.
  EXPECT_TRUE(p.acquire());
}

TEST_F(Pool, AWaiterGetsTheConnectionReleasedMeanwhile) {
#ifdef _WIN32
  GTEST_SKIP() << "tells a waiting thread by Linux's /proc/<tid>/stat; Windows shows a test no thread's wait";
#else
  auto p = make(1);
  std::optional<pool::Lease> held(std::move(*p.acquire()));
  std::atomic<bool> got{false};
  // Zero means the thread has not started. The thread stores its id before it calls acquire, so
  // the loop below knows which thread to watch.
  std::atomic<pid_t> tid{0};
  std::thread waiter([&] {
    tid = test::this_thread_id();
    got = p.acquire().has_value();
  });
  while (tid == 0) std::this_thread::yield();
  // Without this wait the lease could end before the thread asks, and the thread would find an
  // idle connection instead of being handed one.
  EXPECT_TRUE(test::blocked_soon(tid));  // in the wait for the connection
  held.reset();
  // Joining comes before the check, so `got` is final, and before the pool and the atomics the
  // thread refers to go out of scope.
  waiter.join();
  EXPECT_TRUE(got);
#endif
}

// A request's reads share one snapshot on one connection, leased only from
// its first read to its end: a change committed between two reads is seen
// by the next scope, not by the one already reading.
TEST_F(Pool, AReadScopeReadsOneSnapshotWhileItHoldsItsConnection) {
  // With a single connection, whether p.acquire() succeeds tells whether the scope holds it.
  auto p = make(1, 50ms);
  auto w = writer::spawn(dir.db());
  ASSERT_TRUE(w);
  auto value = [](Connection& c) {
    return c.fetch_optional<std::string>("SELECT value FROM settings WHERE key = 'k'");
  };
  {
    pool::ReadScope scope(p);
    // The lease made here ends with the statement, so the connection is back in the pool when the
    // scope first reads.
    EXPECT_TRUE(p.acquire()) << "a scope that has not read holds no connection";
    // The key does not exist yet. This first read leases the connection and fixes the snapshot
    // that the later reads of the scope must keep to.
    EXPECT_EQ(ok(scope.read(value)), std::nullopt);
    // The writer commits on its own connection while the scope is still reading; the result 1
    // shows that the row really went in before the second read.
    EXPECT_EQ(w->handle.call([](Connection& c) { return c.execute("INSERT INTO settings VALUES ('k', 'v', 't')"); }),
              1);
    EXPECT_EQ(ok(scope.read(value)), std::nullopt) << "the second read left the first one's snapshot";
    auto busy = p.acquire();
    ASSERT_FALSE(busy) << "the pool lent a second connection past its bound";
    EXPECT_EQ(busy.error().failure()->kind, QueryFailure::Kind::PoolTimeout);
    // Ending the scope gives the connection back at once, without waiting for the scope object to
    // be destroyed.
    scope.end();
    auto back = p.acquire();
    ASSERT_TRUE(back);
    // A transaction left open would hand the old snapshot on to the next borrower.
    EXPECT_FALSE((*back)->in_transaction());
  }
  pool::ReadScope next(p);
  EXPECT_EQ(ok(next.read(value)), std::optional<std::string>("v"));
  writer::shutdown(std::move(w->handle), std::move(w->task));
}

// A scalar function marks one connection, so a test can tell whether the
// pool handed out the same connection again.
void mark(Connection& c) {
  // SQLite keeps such a function with the connection and writes nothing to the file, so another
  // connection to the same database does not know it.
  sqlite3_create_function(
      c.raw(), "marked", 0, SQLITE_UTF8, nullptr,
      [](sqlite3_context* ctx, int, sqlite3_value**) { sqlite3_result_int(ctx, 1); }, nullptr, nullptr);
}
bool is_marked(const pool::Pool& p) {
  auto lease = p.acquire();
  // On a connection without the mark the statement cannot be compiled, as the function is unknown,
  // and the fetch has no value. A failed acquire also counts as not marked.
  return lease && (*lease)->fetch_one<std::int64_t>("SELECT marked()").has_value();
}

// Shows both limits from either side: 600 seconds without use, and 1800 seconds since opening
// however often the connection is used.
TEST_F(Pool, IdleAndOldConnectionsAreRetired) {
  struct Case {
    const char* name;
    std::int64_t idle_for;  // seconds unused before the next acquire
    std::int64_t age;       // seconds since it was opened, used all along
    bool reused;
  };
  // The age at the last acquire is age plus idle_for: 1789 + 10 = 1799 is still reused, 1790 + 10
  // = 1800 is retired.
  const Case cases[] = {
      {"used again soon", 10, 0, true}, {"idle 599 s", 599, 0, true},    {"idle 600 s", 600, 0, false},
      {"1799 s old", 10, 1789, true},   {"1800 s old", 10, 1790, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Every case opens a new pool, so its connection's age starts at the present value of `now`,
    // which runs on from case to case.
    auto p = make(1);
    {
      auto lease = p.acquire();
      ASSERT_TRUE(lease);
      mark(**lease);
    }
    // keep it busy until it reaches its age, then leave it idle
    for (std::int64_t t = 0; t < k.age; t += 500) {
      // Steps of at most 500 seconds stay below the idle limit of 600, so only the age can retire
      // the connection. An age of 1789 is walked as 500, 500, 500 and 289.
      now += std::min<std::int64_t>(500, k.age - t);
      auto lease = p.acquire();
      ASSERT_TRUE(lease);
    }
    now += k.idle_for;
    EXPECT_EQ(is_marked(p), k.reused);
  }
}

TEST_F(Pool, CloseWaitsForLentConnections) {
#ifdef _WIN32
  GTEST_SKIP() << "tells a waiting thread by Linux's /proc/<tid>/stat; Windows shows a test no thread's wait";
#else
  auto p = make(2);
  // One connection of the two is lent, so close has something to wait for.
  std::optional<pool::Lease> held(std::move(*p.acquire()));
  std::atomic<bool> closed{false};
  std::atomic<pid_t> tid{0};
  std::thread closer([&] {
    tid = test::this_thread_id();
    p.close();
    closed = true;
  });
  while (tid == 0) std::this_thread::yield();
  // Only when the thread is seen blocked does the check that follows mean that close is waiting,
  // and not that it has not begun.
  EXPECT_TRUE(test::blocked_soon(tid));  // in close, waiting for the lent one
  EXPECT_FALSE(closed);
  // The last lease ends here, which lets close return and the thread set its flag.
  held.reset();
  closer.join();
  EXPECT_EQ(p.size(), 0u);
  // After closing, acquire fails with a kind of its own instead of waiting for a connection that
  // cannot come.
  auto after = p.acquire();
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().failure()->kind, QueryFailure::Kind::PoolClosed);
#endif
}

TEST_F(Pool, BorrowingRunsNoStatement) {
  auto p = make(2);
  // Statements are logged at debug level under db::connection, so a query run to check a
  // connection at each borrowing would show up in the recorder. The result of init is empty on
  // success.
  ASSERT_FALSE(log::init({.default_filter = "info,db::connection=debug", .file = {}, .color = false}));
  // The recorder starts after the pool was opened, so the statements run while connecting are not
  // among its records.
  log::Recorder rec;
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(p.acquire());
  EXPECT_TRUE(rec.find("db::connection", "запрос").empty());
  // The log settings hold for the whole process, so the quieter filter is put back for the tests
  // that follow.
  ASSERT_FALSE(log::init({.default_filter = "info", .file = {}, .color = false}));
}

// A page statement runs again with new values for its key and its LIMIT:
// a read connection keeps the statement it compiled instead of compiling it
// anew for each set of values (SQLite plans a bound LIMIT by its value
// unless told to keep plans stable).
TEST_F(Pool, ReadStatementsAreNotCompiledAgainForNewValues) {
  auto p = make(1);
  // One lease is held throughout, because a compiled statement belongs to one connection.
  auto lease = p.acquire();
  ASSERT_TRUE(lease);
  const std::string sql = "SELECT key FROM settings WHERE key > ?1 ORDER BY key LIMIT ?2";
  // The limit changes, repeats and changes again, and each value is bound to the same statement
  // text.
  for (int limit : {1, 51, 51, 201}) {
    auto rows = (*lease)->fetch_all<std::string>(sql, std::string("a"), limit);
    ASSERT_TRUE(rows) << rows.error().text();
  }
  auto st = (*lease)->prepare(sql);
  ASSERT_TRUE(st);
  // SQLite counts here how often it recompiled this statement by itself. The counter covers the
  // life of the compiled statement, so preparing the same text has to give back the one the
  // fetches ran; the final 0 leaves the counter unreset.
  EXPECT_EQ(sqlite3_stmt_status((*st)->raw(), SQLITE_STMTSTATUS_REPREPARE, 0), 0);
}

TEST_F(Pool, ReleasedConnectionsGoToTheWaitersInArrivalOrder) {
#ifdef _WIN32
  GTEST_SKIP() << "tells a waiting thread by Linux's /proc/<tid>/stat; Windows shows a test no thread's wait";
#else
  auto p = make(1);
  auto first = p.acquire();
  ASSERT_TRUE(first);
  std::optional<pool::Lease> held(std::move(*first));
  constexpr int kWaiters = 16;
  std::mutex m;
  std::vector<int> served;
  std::vector<std::thread> threads;
  std::atomic<pid_t> waiter{0};
  for (int i = 0; i < kWaiters; ++i) {
    // Set back to zero before each start, so the loop below waits for the new thread's id and not
    // for the previous one's.
    waiter = 0;
    // The number is captured by value, since the loop goes on while the thread still runs.
    threads.emplace_back([&, i] {
      waiter = test::this_thread_id();
      auto lease = p.acquire();
      EXPECT_TRUE(lease);
      // The lock guard is destroyed before the lease, so each thread has noted its number before
      // the connection passes to the next one. That makes `served` the order of lending.
      std::lock_guard l(m);
      served.push_back(i);
    });
    // Each waiter is in the queue before the next one starts: past its
    // start, the only place it can block is the wait for a connection (a
    // fixed pause was too short on a loaded machine).
    while (waiter == 0) std::this_thread::yield();
    EXPECT_TRUE(test::blocked_soon(waiter)) << "waiter " << i;
  }
  // This one release starts the chain: every thread gives the connection back as it ends, and the
  // next in the queue takes it.
  held.reset();
  for (auto& t : threads) t.join();
  std::vector<int> order(kWaiters);
  for (int i = 0; i < kWaiters; ++i) order[i] = i;
  EXPECT_EQ(served, order);
  // All sixteen were served by the same connection; waiting opened no further one.
  EXPECT_EQ(p.size(), 1u);
#endif
}

TEST(Open, AFileThatCannotBeOpenedFailsTheOpen) {
  test::TempDir dir;
  // The parent directory does not exist and opening does not create it, so the pool fails when it
  // is made and not at its first read.
  auto p = pool::connect(dir.path() / "no-such-dir" / "corvantique.db", 4);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().kind(), DbError::Kind::Query);
  auto db = open(dir.path() / "no-such-dir" / "corvantique.db");
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error().kind(), DbError::Kind::Query);
}

TEST(Open, FilesAndDataDirectoryAreOwnerOnly) {
#ifdef _WIN32
  GTEST_SKIP()
      << "file modes are POSIX's: on Windows the data folder and its files take the access of the user's profile";
#else
  test::TempDir dir;
  auto data = dir.path() / "data";
  ASSERT_TRUE(create_data_dir(data));
  struct stat st {};
  ASSERT_EQ(::stat(data.c_str(), &st), 0);
  // The mask leaves only the permission bits and drops the file type that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto db = open(database_path(data));
  ASSERT_TRUE(db);
  EXPECT_EQ(db->path(), data / "corvantique.db");
  // SQLite keeps the -wal and -shm files beside the database while it is open in WAL mode, so the
  // modes are checked before the close below may remove them.
  for (const char* name : {"corvantique.db", "corvantique.db-wal", "corvantique.db-shm"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(::stat((data / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  std::move(*db).close();
#endif
}

TEST(Open, ScannerDoesNotMigrate) {
  test::TempDir dir;
  // Stops at version 30, where output_settings has no open_mode column yet. The update below can
  // therefore succeed only if opening had migrated the file further.
  ASSERT_TRUE(migrate_to(dir.db(), 30));
  auto db = open_scanner(dir.db());
  ASSERT_TRUE(db) << db.error().text();
  EXPECT_EQ(db->pool().max_connections(), 1u);
  auto r = db->writer().call(
      [](Connection& c) { return c.execute("UPDATE output_settings SET open_mode = 'shared'"); });
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("open_mode"), std::string::npos);
  std::move(*db).close();
  auto c = test::open_writable(dir.db());
  // Read again after closing, the highest recorded version is still the one the test set.
  EXPECT_EQ(c.fetch_one<std::int64_t>("SELECT max(version) FROM _schema_migrations"), 30);
}

TEST(Open, CloseRunsTheJobsStillQueued) {
  test::TempDir dir;
  auto db = open(dir.db());
  ASSERT_TRUE(db);
  std::vector<writer::Reply<void>> replies;
  for (int i = 0; i < 10; ++i) {
    // submit returns a reply without waiting for the job. The number is captured by value because
    // the job may run after the loop has moved on.
    replies.push_back(
        db->writer().submit([i](Connection& c) { return settings::put(c, "k" + std::to_string(i), "v", "t"); }));
  }
  // Closing comes before the first reply is read, so jobs that have not run yet must be finished
  // by the close and not dropped.
  std::move(*db).close();
  for (auto& r : replies) EXPECT_TRUE(r.get());
  auto c = test::open_writable(dir.db());
  EXPECT_EQ(c.fetch_one<std::int64_t>("SELECT count(*) FROM settings WHERE key LIKE 'k%'"), 10);
}

TEST(Open, TheStatementLogNeverShowsBoundValues) {
  log::Options verbose;
  verbose.default_filter = "info,db::connection=debug";
  log::init(verbose);
  log::Recorder recorder;
  test::TempDir dir;
  auto db = open(dir.db());
  ASSERT_TRUE(db);
  // The value goes into the statement as a bound parameter here, and comes back as a result in the
  // read below; neither way may it reach the log.
  ASSERT_TRUE(db->writer().call(
      [](Connection& c) { return settings::insert_default(c, "auth.jwt_secret", "s3cr3t-signing-key", "t"); }));
  EXPECT_EQ(ok(settings::get(db->pool(), "auth.jwt_secret")), std::optional<std::string>("s3cr3t-signing-key"));
  std::move(*db).close();
  log::init(log::Options{});
  // Guards against an empty success: with statement logging off, the search would find no value
  // simply because there are no records.
  bool saw_insert = false;
  for (const auto& r : recorder.records()) {
    for (const auto& f : r.fields) {
      EXPECT_EQ(f.value.find("s3cr3t"), std::string::npos) << r.message;
      if (f.name == "sql" && f.value.find("INSERT INTO settings") != std::string::npos) saw_insert = true;
    }
  }
  EXPECT_TRUE(saw_insert);
}

TEST(Settings, ReadsAndWrites) {
  test::TempDir dir;
  ASSERT_TRUE(migrate(dir.db()));
  auto c = test::open_writable(dir.db());
  EXPECT_EQ(ok(settings::get(c, "absent")), std::optional<std::string>());
  // insert_default answers whether it wrote the row. The second call leaves both the value and the
  // time of the first in place, while put further down replaces both.
  EXPECT_EQ(settings::insert_default(c, "once", "first", "t1"), true);
  EXPECT_EQ(settings::insert_default(c, "once", "second", "t2"), false);
  EXPECT_EQ(c.fetch_one<std::string>("SELECT value || '|' || updated_at FROM settings WHERE key = 'once'"), "first|t1");
  ASSERT_TRUE(settings::put(c, "new", "a", "t1"));
  ASSERT_TRUE(settings::put(c, "new", "b", "t2"));
  EXPECT_EQ(c.fetch_one<std::string>("SELECT value || '|' || updated_at FROM settings WHERE key = 'new'"), "b|t2");
  EXPECT_EQ(ok(settings::get(c, "metadata.contact")), std::optional<std::string>(""));
}

// The rows are inserted directly into a migrated file, so they have neither search documents nor
// title keys until a backfill makes them.
struct Backfill : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(migrate(dir.db()));
    auto c = test::open_writable(dir.db());
    ASSERT_TRUE(
        c.execute_script("INSERT INTO artists VALUES ('ar_1', 'Über Band', 'uberband', NULL, 't', 't');"
                         "INSERT INTO albums (id, group_key, artist_id, title, genre, created_at, updated_at)"
                         " VALUES ('al_1', 'k', 'ar_1', 'Night Songs', 'Jazz', 't', 't');"
                         "INSERT INTO tracks (id, album_id, artist_id, title, link_key, created_at, updated_at)"
                         " VALUES ('tr_1', 'al_1', 'ar_1', 'Opening', 'l', 't', 't');"));
  }
  // Opens a fresh connection for every count, so it sees what is committed in the file and holds
  // nothing open between the steps of a test.
  std::int64_t count(const char* sql) { return *test::open_writable(dir.db()).fetch_one<std::int64_t>(sql); }
  test::TempDir dir;
};

TEST_F(Backfill, RunsOnceAtTheFirstOpen) {
  {
    auto db = open(dir.db());
    ASSERT_TRUE(db) << db.error().text();
    std::move(*db).close();
  }
  // One document each for the artist, the album and the track.
  EXPECT_EQ(count("SELECT count(*) FROM search_docs"), 3);
  EXPECT_EQ(count("SELECT count(*) FROM settings WHERE key = 'search_docs_backfilled'"), 1);
  // Only the artist's name contains the word, yet all three match, because the documents of the
  // album and the track carry the artist's name too.
  EXPECT_EQ(count("SELECT count(*) FROM library_fts WHERE library_fts MATCH 'band'"), 3);
  auto c = test::open_writable(dir.db());
  auto again = search::backfill_docs(c);
  EXPECT_EQ(again, 0u);
}

// Rows written before the tracks had their order key get it at the first
// open, folded as the search folds; the flag keeps later opens from reading
// the table again.
TEST_F(Backfill, TitleKeysOfEarlierRowsAreFilledOnce) {
  {
    auto c = test::open_writable(dir.db());
    // The title is split after the escape because the letters b and e are hexadecimal digits and
    // would otherwise be read as part of it.
    ASSERT_TRUE(c.execute_script(
        "INSERT INTO tracks (id, album_id, artist_id, title, link_key, created_at, updated_at)"
        " VALUES ('tr_2', 'al_1', 'ar_1', '\xc3\x9c"
        "ber \xc3\x85lpha!', 'l2', 't', 't'),"
        " ('tr_3', 'al_1', 'ar_1', NULL, 'l3', 't', 't'), ('tr_4', 'al_1', 'ar_1', '...', 'l4', 't', 't');"));
  }
  {
    auto db = open(dir.db());
    ASSERT_TRUE(db) << db.error().text();
    std::move(*db).close();
  }
  auto c = test::open_writable(dir.db());
  // The title with umlaut and ring is folded to plain lower-case letters without its punctuation.
  // A missing title and one of dots alone both give an empty key.
  EXPECT_EQ(c.fetch_one<std::string>(
                "SELECT group_concat(id || '=' || title_key, ',') FROM (SELECT * FROM tracks ORDER BY id)"),
            "tr_1=opening,tr_2=uber alpha,tr_3=,tr_4=");
  EXPECT_EQ(count("SELECT count(*) FROM settings WHERE key = 'track_title_keys_filled'"), 1);
  // Emptying a key shows that the flag alone decides: the second run changes 0 rows and leaves the
  // key empty.
  ASSERT_TRUE(c.execute_script("UPDATE tracks SET title_key = '' WHERE id = 'tr_1'"));
  EXPECT_EQ(track_order::fill_title_keys(c), 0u);
  EXPECT_EQ(c.fetch_one<std::string>("SELECT title_key FROM tracks WHERE id = 'tr_1'"), "");
}

TEST_F(Backfill, AFailedBackfillLeavesNoFlagAndRunsAgain) {
  {
    auto c = test::open_writable(dir.db());
    // The trigger aborts every insert into search_docs, so the backfill fails and open with it.
    ASSERT_TRUE(c.execute_script(
        "CREATE TRIGGER refuse BEFORE INSERT ON search_docs BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  }
  auto failed = open(dir.db());
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().text().find("refused"), std::string::npos);
  // The flag may be stored only once the documents are complete; otherwise the next open would
  // skip the backfill for good.
  EXPECT_EQ(count("SELECT count(*) FROM settings WHERE key = 'search_docs_backfilled'"), 0);
  {
    auto c = test::open_writable(dir.db());
    ASSERT_TRUE(c.execute_script("DROP TRIGGER refuse"));
  }
  auto db = open(dir.db());
  ASSERT_TRUE(db) << db.error().text();
  std::move(*db).close();
  EXPECT_EQ(count("SELECT count(*) FROM search_docs"), 3);
}

TEST_F(Backfill, AFailureLateInALargeBackfillKeepsTheEarlierDocumentsAndFinishesAtTheNextOpen) {
  {
    auto c = test::open_writable(dir.db());
    // Adds 5000 tracks to the three rows of the fixture. The trigger refuses only the document of
    // the last track, so the failure comes when most of the work is done.
    ASSERT_TRUE(
        c.execute_script("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000)"
                         " INSERT INTO tracks (id, album_id, artist_id, title, link_key, created_at, updated_at)"
                         " SELECT printf('tr_x%05d', i), 'al_1', 'ar_1', 'Song ' || i, 'l' || i, 't', 't' FROM n;"
                         "CREATE TRIGGER refuse BEFORE INSERT ON search_docs WHEN new.entity_id = 'tr_x05000'"
                         " BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
  }
  ASSERT_FALSE(open(dir.db()));
  EXPECT_EQ(count("SELECT count(*) FROM settings WHERE key = 'search_docs_backfilled'"), 0);
  const auto kept = count("SELECT count(*) FROM search_docs");
  // More than 3 but fewer than 5003 documents show that the backfill commits in portions: the
  // earlier portions stay and the failing one is undone.
  EXPECT_GT(kept, 3);
  EXPECT_LT(kept, 5003);
  EXPECT_EQ(count("SELECT count(*) FROM search_docs WHERE entity_id = 'tr_x00001'"), 1);
  {
    auto c = test::open_writable(dir.db());
    ASSERT_TRUE(c.execute_script("DROP TRIGGER refuse"));
  }
  auto db = open(dir.db());
  ASSERT_TRUE(db) << db.error().text();
  std::move(*db).close();
  EXPECT_EQ(count("SELECT count(*) FROM search_docs"), 5003);
  // Grouping by kind and id gives as many groups as there are rows, so the second run did not
  // document twice what the first had kept.
  EXPECT_EQ(count("SELECT count(*) FROM (SELECT kind, entity_id FROM search_docs GROUP BY 1, 2)"), 5003);
  EXPECT_EQ(count("SELECT count(*) FROM settings WHERE key = 'search_docs_backfilled'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM library_fts WHERE library_fts MATCH 'song 4999'"), 1);
}

}  // namespace
}  // namespace db
