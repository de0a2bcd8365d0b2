// A writer whose log appends are gathered: every commit is in the file, and
// seen by a reader on another connection, the moment the commit returns;
// what a transaction spilled to the log before its end reads back right,
// whether it commits or rolls back.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "db/connection.hpp"
#include "db/transaction.hpp"
#include "fixture.hpp"

namespace db {
namespace {

struct Tally {
  std::int64_t rows = 0, sum = 0;
  bool operator==(const Tally&) const = default;
};

Tally tally(Connection& c) {
  auto rows = c.fetch_one<std::int64_t>("SELECT count(*) FROM t");
  auto sum = c.fetch_one<std::int64_t>("SELECT coalesce(sum(n), 0) FROM t");
  EXPECT_TRUE(rows && sum);
  return {rows.value_or(-1), sum.value_or(-1)};
}

tl::expected<Connection, DbError> open(const std::filesystem::path& db, bool gather, std::int64_t cache_kib) {
  ConnectOptions o;
  o.path = db;
  o.gather_log_appends = gather;
  o.cache_kib = cache_kib;
  return Connection::open(o);
}

struct Case {
  const char* name;
  std::int64_t writer_cache_kib;  // a small cache spills a transaction to the log before its end
  std::int64_t rows_per_transaction;
  bool roll_back_every_third;
  bool copy_between;  // the log is copied and starts over now and then
};

class GatheredLog : public ::testing::TestWithParam<Case> {};

TEST_P(GatheredLog, EveryCommitIsSeenAtOnceAndNothingElse) {
  const Case& k = GetParam();
  test::TempDir dir;
  auto opened = open(dir.db(), true, k.writer_cache_kib);
  ASSERT_TRUE(opened) << opened.error().text();
  Connection& writer = *opened;
  ASSERT_TRUE(
      writer.execute_script("CREATE TABLE t (n INTEGER PRIMARY KEY, v BLOB NOT NULL); CREATE INDEX t_v ON t (v);"));
  auto read_side = open(dir.db(), false, 0);
  ASSERT_TRUE(read_side) << read_side.error().text();
  Connection& reader = *read_side;
  Tally expected;
  std::int64_t next = 1;
  for (int round = 0; round < 30; ++round) {
    auto tx = Transaction::begin(writer);
    ASSERT_TRUE(tx);
    Tally added;
    for (std::int64_t i = 0; i < k.rows_per_transaction; ++i, ++next) {
      ASSERT_TRUE(writer.execute("INSERT INTO t (n, v) VALUES (?, randomblob(300))", next));
      added.rows += 1;
      added.sum += next;
    }
    if (k.roll_back_every_third && round % 3 == 2) {
      ASSERT_TRUE(tx->rollback());
    } else {
      ASSERT_TRUE(tx->commit());
      expected.rows += added.rows;
      expected.sum += added.sum;
    }
    EXPECT_EQ(tally(reader), expected) << "round " << round;
    EXPECT_EQ(tally(writer), expected) << "round " << round;
    if (k.copy_between && round % 7 == 6) {
      ASSERT_TRUE(reader.execute_script("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
  }
  ASSERT_TRUE(writer.close());
  auto check = open(dir.db(), false, 0);
  ASSERT_TRUE(check) << check.error().text();
  EXPECT_EQ(check->fetch_one<std::string>("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(tally(*check), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, GatheredLog,
                         ::testing::Values(Case{"SmallTransactions", 0, 3, false, false},
                                           Case{"ManyPagesATransaction", 0, 400, false, true},
                                           Case{"SpilledThenCommitted", 64, 600, false, false},
                                           Case{"SpilledThenRolledBack", 64, 600, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace db
