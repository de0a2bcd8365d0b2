/*
 * Drives the writer, which runs submitted jobs one after another on its own thread and connection,
 * from start to shutdown. The fixture starts one on a temporary database with a clock that tests
 * move by hand, and hands its handle and task to shutdown at the end. Where the order of threads
 * matters, a job blocks on a promise until the test has queued more work or let go of a reply.
 * Results are read from the replies, from a second connection to the same file and from recorded
 * log entries. The last tests cover placeholder lists and two writers sharing one database.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "db/migrate.hpp"
#include "db/placeholders.hpp"
#include "db/transaction.hpp"
#include "db/writer.hpp"
#include "fixture.hpp"
#include "shared_types/log.hpp"

namespace db {
namespace {

namespace log = shared_types::log;
using namespace std::chrono_literals;

// A clock that moves only when a test moves it.
struct FakeClock {
  // The counter is shared, so the function handed to the writer sees each later advance. It is
  // atomic because jobs move it on the writer's thread while the object itself belongs to the
  // test.
  std::shared_ptr<std::atomic<std::int64_t>> ns = std::make_shared<std::atomic<std::int64_t>>(0);
  writer::Clock clock() const {
    return [ns = ns] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns->load())); };
  }
  void advance(std::chrono::nanoseconds d) const { ns->fetch_add(d.count()); }
};

class Writer : public ::testing::Test {
 protected:
  void SetUp() override {
    auto w = writer::spawn(dir.db(), clock.clock());
    ASSERT_TRUE(w) << w.error().text();
    handle = std::move(w->handle);
    task = std::move(w->task);
    // The UNIQUE column gives the tests a simple way to make an insert fail: repeat a value.
    ASSERT_TRUE(handle.call([](Connection& c) { return c.execute("CREATE TABLE t (v INTEGER UNIQUE)"); }));
  }
  void TearDown() override {
    // A test that has shut the writer down itself has moved the handle away, and the empty handle
    // keeps this from happening a second time.
    if (handle) writer::shutdown(std::move(handle), std::move(task));
  }
  // Counts through a connection of its own, so only committed rows are seen; an insert in a
  // transaction that the writer still holds open does not count.
  std::int64_t rows() {
    auto c = test::open_writable(dir.db());
    return *c.fetch_one<std::int64_t>("SELECT count(*) FROM t");
  }

  // Declared first and so destroyed last, after the handle and the task that use the database in
  // it.
  test::TempDir dir;
  FakeClock clock;
  writer::WriterHandle handle;
  writer::JoinHandle task;
};

TEST_F(Writer, RunsJobsOneAtATimeInSendOrder) {
  std::vector<std::string> events;  // touched only by the writer thread
  std::vector<writer::Reply<int>> replies;
  for (int i = 0; i < 50; ++i) {
    // The index is copied because the job runs after the loop has moved on. The events are shared
    // by reference, and the test reads them only after every reply has arrived.
    replies.push_back(handle.submit([&events, i](Connection& c) -> tl::expected<int, DbError> {
      events.push_back("start " + std::to_string(i));
      if (auto r = c.execute("INSERT INTO t VALUES (?)", i); !r) return tl::unexpected(r.error());
      events.push_back("end " + std::to_string(i));
      return i;
    }));
  }
  for (int i = 0; i < 50; ++i) EXPECT_EQ(replies[static_cast<std::size_t>(i)].get(), i);
  // Each job leaves two entries, so job 3 must fill places 6 and 7. Jobs that overlapped or
  // changed places would break this pattern.
  ASSERT_EQ(events.size(), 100u);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(events[static_cast<std::size_t>(2 * i)], "start " + std::to_string(i));
    EXPECT_EQ(events[static_cast<std::size_t>(2 * i + 1)], "end " + std::to_string(i));
  }
}

TEST_F(Writer, QueuedIsOneWhileAJobRunsAndZeroWhenIdle) {
  // The set-up job's reply wakes the test a moment before the writer counts
  // that job done.
  for (int i = 0; i < 30000 && handle.queued() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The wait above gives up after about 30 seconds, and this check then reports the count.
  EXPECT_EQ(handle.queued(), 0u);
  // The job asks for the count while it is itself running, so the 1 is the job itself.
  auto inside = handle.call([h = handle](Connection&) -> tl::expected<std::size_t, DbError> { return h.queued(); });
  EXPECT_EQ(inside, 1u);
}

TEST_F(Writer, SlowMutationWarningBoundary) {
  struct Case {
    const char* name;
    std::chrono::milliseconds took;
    bool fails;
    std::optional<std::int64_t> warned_ms;
  };
  // The limit is exclusive: exactly 50 ms gives no warning, one nanosecond more does. The time is
  // logged in whole milliseconds, cut down, so that case still reports 50.
  const Case cases[] = {
      {"exactly 50 ms", 50ms, false, std::nullopt},
      {"51 ms", 51ms, false, 51},
      {"50 ms and a nanosecond", 50ms, false, 50},
      {"failing after 80 ms", 80ms, true, 80},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // A new recorder for each case, so that the counts below do not include earlier warnings.
    log::Recorder recorder;
    // The extra nanosecond is chosen by the case's name, so renaming that case would turn it into
    // a second "exactly 50 ms".
    auto extra = std::string(k.name) == "50 ms and a nanosecond" ? 1ns : 0ns;
    auto result = handle.call([&](Connection& c) -> tl::expected<int, DbError> {
      // Moving the clock inside the job makes it look slow to the writer without any real waiting.
      clock.advance(k.took + extra);
      if (k.fails) {
        // The table does not exist, so this fails; a slow job must be reported whether it succeeds
        // or not.
        auto r = c.execute("INSERT INTO nowhere VALUES (1)");
        return tl::unexpected(r.error());
      }
      return 7;
    });
    EXPECT_EQ(result.has_value(), !k.fails);
    auto warnings = recorder.find("db::writer", "долгая мутация");
    if (!k.warned_ms) {
      EXPECT_TRUE(warnings.empty());
      continue;
    }
    ASSERT_EQ(warnings.size(), 1u);
    ASSERT_EQ(warnings[0].fields.size(), 2u);
    EXPECT_EQ(warnings[0].level, log::Level::warn);
    EXPECT_EQ(warnings[0].fields[0].name, "elapsed_ms");
    EXPECT_EQ(warnings[0].fields[0].value, std::to_string(*k.warned_ms));
    EXPECT_EQ(warnings[0].fields[1].name, "queued");
  }
}

TEST_F(Writer, TheWaitInTheQueueCountsTowardsTheWarning) {
  log::Recorder recorder;
  // The first job holds the writer until the second is queued, so the second
  // is sure to wait behind it.
  std::promise<void> queued;
  auto gate = queued.get_future();
  auto slow = handle.submit([&](Connection&) -> tl::expected<int, DbError> {
    gate.wait();
    clock.advance(40ms);
    return 1;
  });
  auto quick = handle.submit([&](Connection&) -> tl::expected<int, DbError> {
    clock.advance(20ms);
    return 2;
  });
  // Both jobs are queued by now and fake time has not moved, so both count from 0.
  queued.set_value();
  EXPECT_EQ(slow.get(), 1);
  EXPECT_EQ(quick.get(), 2);
  auto warnings = recorder.find("db::writer", "долгая мутация");
  // The first job ends at 40 ms and stays under the limit. The second ends at 60: 40 of waiting
  // and 20 of its own work. Measured by its own work alone, it would give no warning at all.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].fields[0].value, "60");
}

TEST_F(Writer, ATransactionLeftOpenIsRolledBackBeforeTheNextJob) {
  struct Case {
    const char* name;
    bool fails;
  };
  for (const Case& k : {Case{"job fails inside its transaction", true}, Case{"job forgets to commit", false}}) {
    SCOPED_TRACE(k.name);
    auto r = handle.call([&](Connection& c) -> tl::expected<int, DbError> {
      auto tx = Transaction::begin(c);
      if (!tx) return tl::unexpected(tx.error());
      if (auto e = c.execute("INSERT INTO t VALUES (100)"); !e) return tl::unexpected(e.error());
      // The value was inserted one line above and the column is UNIQUE, so this insert has to fail
      // and its error can be read without a check.
      if (k.fails) return tl::unexpected(c.execute("INSERT INTO t VALUES (100)").error());
      // Released without commit or rollback: the writer must still clean up.
      (void)c.execute("SAVEPOINT keep");
      return 1;
    });
    // A forgotten commit is not reported to the caller: the job still answers with its value,
    // although its row is gone.
    EXPECT_EQ(r.has_value(), !k.fails);
    // Asked by the next job on the same connection; a transaction still open here would swallow
    // that job's writes.
    auto next = handle.call([](Connection& c) -> tl::expected<bool, DbError> { return c.in_transaction(); });
    EXPECT_EQ(next, false);
    // Both cases insert 100, so the second also depends on the first having left nothing behind.
    EXPECT_EQ(rows(), 0);
  }
}

TEST_F(Writer, ShutdownDrainsQueuedJobs) {
  std::promise<void> gate;
  // Several jobs wait for the same gate, and only a shared future can be copied into each of them.
  auto opened = gate.get_future().share();
  std::vector<writer::Reply<std::int64_t>> replies;
  for (int i = 0; i < 5; ++i) {
    replies.push_back(handle.submit([opened, i](Connection& c) {
      opened.wait();
      return c.execute("INSERT INTO t VALUES (?)", i);
    }));
  }
  // Opened before the shutdown: the jobs block on this gate, so a shutdown that waits for them
  // would never return.
  gate.set_value();
  writer::shutdown(std::move(handle), std::move(task));
  // Each reply holds the number of rows inserted, so jobs still queued at shutdown ran and were
  // not merely answered.
  for (auto& r : replies) EXPECT_EQ(r.get(), 1);
  EXPECT_EQ(rows(), 5);
}

TEST_F(Writer, SubmittingWithoutAWriterAnswersWriterStopped) {
  writer::WriterHandle released = std::move(handle);
  writer::shutdown(std::move(released), std::move(task));
  bool ran = false;
  // A default handle has no writer behind it. The call must come back at once with an error and
  // never run the job.
  writer::WriterHandle gone;
  auto r = gone.call([&](Connection&) -> tl::expected<int, DbError> {
    ran = true;
    return 1;
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), DbError::Kind::WriterStopped);
  EXPECT_EQ(r.error().text(), "писатель остановлен");
  EXPECT_FALSE(ran);
}

TEST_F(Writer, AJobThatThrowsEndsTheWriterAbnormally) {
  // Whatever a job throws ends the writer and leaves a text for the report:
  // an exception whose message is empty must not pass for a clean run.
  struct Case {
    const char* name;
    std::function<void()> fail;
    std::string reported;
  };
  const std::vector<Case> cases = {
      {"with a message", [] { throw std::runtime_error("boom"); }, "boom"},
      {"with an empty message", [] { throw std::runtime_error(""); }, "job failed"},
      {"not an exception", [] { throw 42; }, "unknown exception"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own database and writer, since the job that throws ends the writer; the
    // one from the fixture is left alone.
    test::TempDir own;
    auto w = writer::spawn(own.db(), clock.clock());
    ASSERT_TRUE(w) << w.error().text();
    log::Recorder recorder;
    writer::WriterHandle copy = w->handle;
    std::promise<void> gate;
    auto opened = gate.get_future().share();
    // Holds the writer until a second job is queued behind it, so that there is surely one waiting
    // when the writer ends.
    auto boom = copy.submit([opened, fail = c.fail](Connection&) -> tl::expected<int, DbError> {
      opened.wait();
      fail();
      return 1;
    });
    bool later_ran = false;
    auto queued = copy.submit([&](Connection&) -> tl::expected<int, DbError> {
      later_ran = true;
      return 2;
    });
    gate.set_value();
    // The caller learns only that the writer has stopped. What was thrown goes to the log, checked
    // below.
    EXPECT_EQ(boom.get().error().kind(), DbError::Kind::WriterStopped);
    EXPECT_EQ(queued.get().error().kind(), DbError::Kind::WriterStopped);
    // A job sent after the end gets the same answer as the one that was already queued, and
    // neither may run.
    auto after = copy.call([&](Connection&) -> tl::expected<int, DbError> {
      later_ran = true;
      return 3;
    });
    EXPECT_EQ(after.error().kind(), DbError::Kind::WriterStopped);
    EXPECT_FALSE(later_ran);
    // Released first, so that shutdown receives the last handle to this writer.
    copy = writer::WriterHandle();
    writer::shutdown(std::move(w->handle), std::move(w->task));
    auto errors = recorder.find("db::writer", "задача писателя завершилась аварийно");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].fields[0].name, "error");
    EXPECT_EQ(errors[0].fields[0].value, c.reported);
  }
}

TEST_F(Writer, ADroppedReplyStillRunsAndCommits) {
  log::Options verbose;
  // Lets debug entries of db::writer through, for the record looked up at the end; the default
  // options are put back afterwards for later tests.
  verbose.default_filter = "info,db::writer=debug";
  log::init(verbose);
  log::Recorder recorder;
  std::promise<void> gate;
  auto opened = gate.get_future().share();
  {
    // The reply is destroyed at the end of this block while the job still waits at the gate, so
    // the result is sure to have no receiver.
    auto dropped = handle.submit([opened](Connection& c) {
      opened.wait();
      return c.execute("INSERT INTO t VALUES (1)");
    });
  }
  gate.set_value();
  // Serves as a barrier: jobs run in order, so once this one has answered, the first has finished
  // and its log entry exists.
  EXPECT_TRUE(handle.call([](Connection&) -> tl::expected<int, DbError> { return 0; }));
  EXPECT_EQ(rows(), 1);
  EXPECT_EQ(recorder.find("db::writer", "результат мутации некому отдать — вызывающий ушёл").size(), 1u);
  log::init(log::Options{});
}

TEST_F(Writer, ThenDeliversTheResult) {
  std::promise<tl::expected<int, DbError>> got;
  // The promise is captured by reference, which holds because the test waits for it before leaving
  // the scope.
  handle.submit([](Connection&) -> tl::expected<int, DbError> { return 5; }).then([&](auto r) {
    got.set_value(std::move(r));
  });
  EXPECT_EQ(got.get_future().get(), 5);
}

TEST_F(Writer, AContinuationThatThrowsLeavesTheWriterRunning) {
  std::promise<void> ran;
  handle.submit([](Connection&) -> tl::expected<int, DbError> { return 1; }).then([&](auto) {
    // Set before the throw, so the test knows that the continuation was reached.
    ran.set_value();
    throw std::runtime_error("caller's fault");
  });
  ran.get_future().get();
  // An exception from a job ends the writer, but one from a continuation must not: the next job
  // still runs and commits.
  auto next = handle.call([](Connection& c) { return c.execute("INSERT INTO t VALUES (1)"); });
  ASSERT_TRUE(next) << next.error().text();
  EXPECT_EQ(rows(), 1);
}

TEST_F(Writer, UniqueViolationTest) {
  // Reads the error without a check, so it may only be given statements that fail.
  auto fail = [&](const char* sql) { return handle.call([sql](Connection& c) { return c.execute(sql); }).error(); };
  ASSERT_TRUE(handle.call([](Connection& c) {
    return c.execute_script(
        "CREATE TABLE p (id TEXT PRIMARY KEY); CREATE TABLE ch (p TEXT REFERENCES p(id));"
        "INSERT INTO t VALUES (1); INSERT INTO p VALUES ('a');");
  }));
  struct Case {
    const char* name;
    DbError error;
    bool unique;
  };
  // The failing statements run while this array is built, so the tables must exist by then. A
  // foreign key error is a constraint failure too, and the migrate error carries the very text of
  // a unique one, so neither the broad kind nor the message is enough to decide.
  const Case cases[] = {
      {"unique index", fail("INSERT INTO t VALUES (1)"), true},
      {"primary key", fail("INSERT INTO p VALUES ('a')"), true},
      {"foreign key", fail("INSERT INTO ch VALUES ('missing')"), false},
      {"row that does not decode",
       *[&] {
         // Text read as an integer gives a decoding error, here from a separate connection instead
         // of the writer's.
         auto c = test::open_writable(dir.db());
         return std::optional<DbError>(c.fetch_one<std::int64_t>("SELECT 'x'").error());
       }(),
       false},
      {"writer stopped", DbError::writer_stopped(), false},
      {"migrate", DbError::migrate("UNIQUE constraint failed"), false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(writer::is_unique_violation(k.error), k.unique) << k.error.text();
  }
}

TEST(Placeholders, Counts) {
  EXPECT_EQ(placeholders(0), "");
  EXPECT_EQ(placeholders(1), "?");
  // Commas go only between the marks: three marks take two commas.
  EXPECT_EQ(placeholders(3), "?,?,?");
}

// Server and scanner each write through their own writer. A deferred BEGIN
// that read before the other committed could not write any more; BEGIN
// IMMEDIATE makes the second writer wait for the lock instead.
TEST(TwoWriters, ReadThenWriteTransactionsBothSucceed) {
#ifdef _WIN32
  GTEST_SKIP() << "tells a waiting thread by Linux's /proc/<tid>/stat; Windows shows a test no thread's wait";
#else
  test::TempDir dir;
  {
    // The block closes this connection before the two writers open the file.
    auto c = test::open_writable(dir.db());
    ASSERT_TRUE(c.execute_script("CREATE TABLE counter (n INTEGER); INSERT INTO counter VALUES (0);"));
  }
  auto a = writer::spawn(dir.db());
  auto b = writer::spawn(dir.db());
  ASSERT_TRUE(a && b);
  // Reads the counter, lets `after_read` run, then writes it back plus one.
  auto bump = [](Connection& c, const std::function<void()>& after_read) -> tl::expected<std::int64_t, DbError> {
    // Takes the write lock before the read, so the number read below cannot change until the
    // commit.
    auto tx = Transaction::begin(c);
    if (!tx) return tl::unexpected(tx.error());
    auto n = c.fetch_one<std::int64_t>("SELECT n FROM counter");
    if (!n) return tl::unexpected(n.error());
    after_read();
    if (auto r = c.execute("UPDATE counter SET n = ?", *n + 1); !r) return tl::unexpected(r.error());
    if (auto r = tx->commit(); !r) return tl::unexpected(r.error());
    return *n + 1;
  };
  // The first writer holds its transaction, between its read and its write,
  // until the second one waits for the lock.
  std::promise<void> a_in;
  // Carries the second writer's thread id into the first job, which watches that thread while it
  // holds the lock.
  std::promise<pid_t> b_in;
  auto b_thread = b_in.get_future();
  auto first = a->handle.submit([&](Connection& c) {
    return bump(c, [&] {
      a_in.set_value();
      // Waits for the other job to report its thread, then for that thread to block. Only then
      // does the first job write and commit.
      EXPECT_TRUE(test::blocked_soon(b_thread.get()));
    });
  });
  // The second job is sent only once the first has read the counter and holds the lock; sent
  // earlier, it might get the lock first.
  a_in.get_future().wait();
  auto second = b->handle.submit([&](Connection& c) {
    // Reported before bump, because the thread cannot tell its id any more once it waits for the
    // lock.
    b_in.set_value(test::this_thread_id());
    return bump(c, [] {});
  });
  auto r1 = first.get();
  auto r2 = second.get();
  ASSERT_TRUE(r1) << r1.error().text();
  ASSERT_TRUE(r2) << r2.error().text();
  // Had both read 0, each would have answered 1 and the sum would be 2.
  EXPECT_EQ(*r1 + *r2, 3);  // 1 and 2: neither update was lost
  writer::shutdown(std::move(a->handle), std::move(a->task));
  writer::shutdown(std::move(b->handle), std::move(b->task));
  auto c = test::open_writable(dir.db());
  EXPECT_EQ(c.fetch_one<std::int64_t>("SELECT n FROM counter"), 2);
#endif
}

}  // namespace
}  // namespace db
