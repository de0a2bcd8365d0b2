// The writer copies its log into the database file on a thread of its own:
// the log stays bounded while the writer goes on, it is cut when the writer
// ends unless shorter than one copy, and a writer killed at any moment, a copy running or not, loses no
// transaction it reported committed.

#include <gtest/gtest.h>

#include <signal.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "db/transaction.hpp"
#include "db/writer.hpp"
#include "fixture.hpp"

namespace db {
namespace {

namespace fs = std::filesystem;

std::uintmax_t log_bytes(const fs::path& db) {
  std::error_code ec;
  const auto n = fs::file_size(fs::path(db.string() + "-wal"), ec);
  return ec ? 0 : n;
}

void make_table(const fs::path& db) {
  auto c = test::open_writable(db);
  ASSERT_TRUE(c.execute_script("CREATE TABLE t (n INTEGER PRIMARY KEY, v BLOB NOT NULL); CREATE INDEX t_v ON t (v);"));
}

// One transaction of `rows` rows whose random keys land all over the index,
// as a scan's random ids do: it dirties a page or so per row.
tl::expected<std::int64_t, DbError> add_rows(Connection& c, std::int64_t first, std::int64_t rows) {
  auto tx = Transaction::begin(c);
  if (!tx) return tl::unexpected(tx.error());
  for (std::int64_t i = 0; i < rows; ++i) {
    if (auto r = c.execute("INSERT INTO t (n, v) VALUES (?, randomblob(200))", first + i); !r)
      return tl::unexpected(r.error());
  }
  if (auto r = tx->commit(); !r) return tl::unexpected(r.error());
  return first + rows;
}

std::int64_t count_rows(const fs::path& db) {
  auto c = test::open_writable(db);
  return *c.fetch_one<std::int64_t>("SELECT count(*) FROM t");
}

std::string integrity(const fs::path& db) {
  auto c = test::open_writable(db);
  return *c.fetch_one<std::string>("PRAGMA integrity_check");
}

constexpr std::uintmax_t kFrameBytes = 4096 + 24;

TEST(LogCopies, TheLogStaysBoundedWhileTheWriterGoesOnAndIsCutWhenItEnds) {
  test::TempDir dir;
  make_table(dir.db());
  const writer::Checkpoints small{40, 300};
  auto w = writer::spawn(dir.db(), {}, small);
  ASSERT_TRUE(w) << w.error().text();
  constexpr std::int64_t kTransactions = 80, kRows = 100;
  std::uintmax_t largest = 0;
  for (std::int64_t n = 0; n < kTransactions; ++n) {
    auto done = w->handle.call([&](Connection& c) { return add_rows(c, n * kRows, kRows); });
    ASSERT_TRUE(done) << done.error().text();
    largest = std::max(largest, log_bytes(dir.db()));
  }
  // Unbounded, the log would hold every page of every transaction: some
  // 80 x 100 pages. Bounded, it holds the bound and the transactions that
  // came while the last copy ran.
  EXPECT_GT(largest, 0u);
  EXPECT_LT(largest, (small.wait_pages + 3 * kRows) * kFrameBytes);
  EXPECT_EQ(count_rows(dir.db()), kTransactions * kRows);
  // The other program keeps its connections open: closing the last one
  // would cut the log anyway.
  auto other = test::open_writable(dir.db());
  writer::shutdown(std::move(w->handle), std::move(w->task));
  EXPECT_EQ(log_bytes(dir.db()), 0u);
  EXPECT_EQ(count_rows(dir.db()), kTransactions * kRows);
  EXPECT_EQ(integrity(dir.db()), "ok");
}

// A small database rewritten again and again: its log is bound by a small
// multiple of the database, not by the fixed bound meant for large ones.
TEST(LogCopies, TheLogOfASmallDatabaseStaysNearItsSize) {
  test::TempDir dir;
  make_table(dir.db());
  ASSERT_TRUE(test::open_writable(dir.db()).execute_script(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) "
      "INSERT INTO t (n, v) SELECT i, randomblob(200) FROM n"));
  writer::Checkpoints policy{40, 4000, true};
  policy.floor_pages = 100;
  policy.size_multiple = 2;
  auto w = writer::spawn(dir.db(), {}, policy);
  ASSERT_TRUE(w) << w.error().text();
  std::uintmax_t largest = 0, database = 0;
  for (int n = 0; n < 400; ++n) {
    auto done = w->handle.call([](Connection& c) -> tl::expected<std::int64_t, DbError> {
      return c.execute("UPDATE t SET v = randomblob(200)");
    });
    ASSERT_TRUE(done) << done.error().text();
    largest = std::max(largest, log_bytes(dir.db()));
    database = std::max<std::uintmax_t>(database, fs::file_size(dir.db()));
  }
  writer::shutdown(std::move(w->handle), std::move(w->task));
  // The bound (twice the database, at least the floor) and the transactions
  // that came while the last copy ran; the fixed bound was 40 times that.
  const std::uintmax_t bound = std::max<std::uintmax_t>(policy.floor_pages * kFrameBytes, 2 * database);
  EXPECT_LT(largest, bound + 100 * kFrameBytes) << "database " << database;
  EXPECT_EQ(integrity(dir.db()), "ok");
}

// A writer that ends with less than one copy in its log leaves it, as it
// would have running on; the next writer appends to it, and its end copies
// and cuts what has grown past a copy. Nothing is lost either way.
TEST(LogCopies, AShortLogStaysForTheNextWriterAndIsCutOnceItHasGrown) {
  test::TempDir dir;
  make_table(dir.db());
  // The other program keeps its connections open, as the server does.
  auto other = test::open_writable(dir.db());
  const writer::Checkpoints policy{100, 4000};
  auto first = writer::spawn(dir.db(), {}, policy);
  ASSERT_TRUE(first) << first.error().text();
  ASSERT_TRUE(first->handle.call([](Connection& c) { return add_rows(c, 0, 10); }));
  writer::shutdown(std::move(first->handle), std::move(first->task));
  EXPECT_GT(log_bytes(dir.db()), 0u);
  EXPECT_LT(log_bytes(dir.db()), 100 * kFrameBytes);
  EXPECT_EQ(count_rows(dir.db()), 10);

  auto second = writer::spawn(dir.db(), {}, policy);
  ASSERT_TRUE(second) << second.error().text();
  for (std::int64_t n = 1; n <= 6; ++n)
    ASSERT_TRUE(second->handle.call([&](Connection& c) { return add_rows(c, n * 100, 100); }));
  writer::shutdown(std::move(second->handle), std::move(second->task));
  EXPECT_EQ(log_bytes(dir.db()), 0u);
  EXPECT_EQ(count_rows(dir.db()), 610);
  EXPECT_EQ(integrity(dir.db()), "ok");
}

// With no other connection open, SQLite copies the log as the last one
// closes; the scanner's writer keeps a short one all the same, and what it
// committed is read back from it.
TEST(LogCopies, TheScannersShortLogStaysWhenItsWriterIsTheLastToClose) {
  struct Case {
    const char* name;
    bool keep_log_to_bound;
    bool log_stays;
  };
  for (const Case& c : {Case{"the server's writer", false, false}, Case{"the scanner's writer", true, true}}) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    make_table(dir.db());
    writer::Checkpoints policy{100, 4000};
    policy.keep_log_to_bound = c.keep_log_to_bound;
    auto w = writer::spawn(dir.db(), {}, policy);
    ASSERT_TRUE(w) << w.error().text();
    ASSERT_TRUE(w->handle.call([](Connection& conn) { return add_rows(conn, 0, 10); }));
    writer::shutdown(std::move(w->handle), std::move(w->task));
    EXPECT_EQ(log_bytes(dir.db()) > 0, c.log_stays);
    EXPECT_EQ(count_rows(dir.db()), 10);
    EXPECT_EQ(integrity(dir.db()), "ok");
  }
}

TEST(LogCopies, AReaderStillInTheLogKeepsItAndTheWriterEndsAllTheSame) {
  test::TempDir dir;
  make_table(dir.db());
  auto w = writer::spawn(dir.db(), {}, writer::Checkpoints{40, 300});
  ASSERT_TRUE(w) << w.error().text();
  ASSERT_TRUE(w->handle.call([](Connection& c) { return add_rows(c, 0, 100); }));
  auto reader = test::open_writable(dir.db());
  ASSERT_TRUE(reader.execute_script("BEGIN"));
  ASSERT_EQ(*reader.fetch_one<std::int64_t>("SELECT count(*) FROM t"), 100);
  ASSERT_TRUE(w->handle.call([](Connection& c) { return add_rows(c, 100, 100); }));
  const auto started = std::chrono::steady_clock::now();
  writer::shutdown(std::move(w->handle), std::move(w->task));
  // Far below the 10 s the lock may be waited for: the cut gives up soon.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  EXPECT_EQ(*reader.fetch_one<std::int64_t>("SELECT count(*) FROM t"), 100);
  ASSERT_TRUE(reader.execute_script("COMMIT"));
  EXPECT_EQ(count_rows(dir.db()), 200);
  EXPECT_EQ(integrity(dir.db()), "ok");
}

// A reader that holds one snapshot while the writer goes on keeps every page
// written since in the log, past its bound. Once that reader is done the log
// comes back under its bound, though no other write comes to start it over:
// also when the writer that wrote it has ended (a scan's), and only another
// program's writer, idle, is left.
TEST(LogCopies, ALogAReaderHeldPastItsBoundComesBackOnceTheReaderIsDone) {
  struct Case {
    const char* name;
    bool keep;
    bool writer_ends;
  };
  const Case cases[] = {
      {"cut back when it starts over", false, false},
      {"kept to the bound", true, false},
      {"the scan's writer ended", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    make_table(dir.db());
    const writer::Checkpoints policy{40, 300, c.keep};
    auto idle = writer::spawn(dir.db(), {}, policy);
    ASSERT_TRUE(idle) << idle.error().text();
    auto scan = writer::spawn(dir.db(), {}, policy);
    ASSERT_TRUE(scan) << scan.error().text();
    ASSERT_TRUE(scan->handle.call([](Connection& x) { return add_rows(x, 0, 100); }));
    auto reader = test::open_writable(dir.db());
    ASSERT_TRUE(reader.execute_script("BEGIN"));
    ASSERT_EQ(*reader.fetch_one<std::int64_t>("SELECT count(*) FROM t"), 100);
    for (std::int64_t n = 1; n <= 30; ++n) {
      auto done = scan->handle.call([&](Connection& x) { return add_rows(x, n * 100, 100); });
      ASSERT_TRUE(done) << done.error().text();
    }
    if (c.writer_ends) writer::shutdown(std::move(scan->handle), std::move(scan->task));
    const std::uintmax_t bound = 32 + (policy.wait_pages + policy.copy_pages) * kFrameBytes;
    ASSERT_GT(log_bytes(dir.db()), bound);
    ASSERT_TRUE(reader.execute_script("COMMIT"));

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (log_bytes(dir.db()) > bound && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_LE(log_bytes(dir.db()), bound);
    EXPECT_EQ(count_rows(dir.db()), 3100);
    if (!c.writer_ends) writer::shutdown(std::move(scan->handle), std::move(scan->task));
    writer::shutdown(std::move(idle->handle), std::move(idle->task));
    EXPECT_EQ(integrity(dir.db()), "ok");
  }
}

// A child process commits transactions through a writer whose log is copied
// after nearly every commit and reports each commit on a pipe; it is killed
// after a different number of reports in each round.
TEST(LogCopies, AWriterKilledWhileItsLogIsCopiedLosesNoReportedCommit) {
#ifdef _WIN32
  GTEST_SKIP() << "kills a forked writer at a chosen commit: Windows has no fork";
#else
  test::TempDir dir;
  make_table(dir.db());
  constexpr std::int64_t kRows = 50;
  for (const int kill_after : {3, 17, 41, 64}) {
    SCOPED_TRACE(kill_after);
    const std::int64_t before = count_rows(dir.db());
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      auto w = writer::spawn(dir.db(), {}, writer::Checkpoints{20, 200});
      if (!w) ::_exit(3);
      for (std::int64_t next = before;; next += kRows) {
        if (!w->handle.call([&](Connection& c) { return add_rows(c, next, kRows); })) ::_exit(4);
        const std::int64_t committed = next + kRows;
        if (::write(fds[1], &committed, sizeof committed) != static_cast<ssize_t>(sizeof committed)) ::_exit(5);
      }
    }
    ::close(fds[1]);
    std::int64_t reported = before;
    for (int seen = 0; seen < kill_after; ++seen) {
      std::int64_t committed = 0;
      ASSERT_EQ(::read(fds[0], &committed, sizeof committed), static_cast<ssize_t>(sizeof committed));
      reported = committed;
    }
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(fds[0]);
    ASSERT_TRUE(WIFSIGNALED(status));

    const std::int64_t rows = count_rows(dir.db());
    EXPECT_GE(rows, reported);
    EXPECT_EQ(rows % kRows, 0) << "half a transaction survived";
    EXPECT_EQ(integrity(dir.db()), "ok");
  }
#endif
}

}  // namespace
}  // namespace db
