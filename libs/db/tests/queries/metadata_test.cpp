// The external metadata queue: enqueue and re-queue, the due order, settling
// with the cache, deferred attempts, counts and the entity identifiers.

#include "db/metadata.hpp"

#include "query_db.hpp"

#include <gtest/gtest.h>

namespace dm = db::metadata;
using db::test::QueryDb;

namespace {

// Three instants a day apart, handed to the calls as the current time, so a check on created_at,
// updated_at or fetched_at shows which call wrote the value.
constexpr const char* kT0 = "2026-01-01T00:00:00Z";
constexpr const char* kT1 = "2026-01-02T00:00:00Z";
constexpr const char* kT2 = "2026-01-03T00:00:00Z";

// A failed query or a missing row is recorded as a test failure, but the test goes on with a
// default row. Callers can therefore read fields at once without checking for a row first.
dm::MetadataRequestRow row_of(QueryDb& q, std::string_view kind, std::string_view mbid) {
  auto r = dm::find_request(q.pool(), kind, mbid);
  EXPECT_TRUE(r && *r) << kind << " " << mbid;
  return r && *r ? **r : dm::MetadataRequestRow{};
}

// True only when a new row was added. A failed write also gives false, but QueryDb::write has by
// then failed the test.
bool enqueue(QueryDb& q, std::string_view kind, std::string_view mbid, std::string_view now) {
  auto r = q.write([&](db::Connection& c) { return dm::enqueue(c, kind, mbid, now); });
  return r && *r;
}

// Answers the number of queue rows changed. A failed write gives -1, so it can't pass for 0, which
// means that no such pair is queued or settled.
std::int64_t settle(QueryDb& q, std::string_view kind, std::string_view mbid, std::string_view outcome,
                    std::optional<std::string> body, std::optional<std::string> error, std::string_view now) {
  auto r = q.write([&](db::Connection& c) { return dm::settle(c, kind, mbid, outcome, body, error, now); });
  return r ? *r : -1;
}

}  // namespace

TEST(MetadataQueue, EnqueueKeepsAnExistingRowUntouched) {
  QueryDb q;
  EXPECT_TRUE(enqueue(q, "artist", "m1", kT0));
  // Settling at kT1 moves updated_at away from the creation time. If the second enqueue at kT2
  // touched the row, one of the checks below would see it.
  settle(q, "artist", "m1", "not_found", std::nullopt, "HTTP 404 Not Found", kT1);
  EXPECT_FALSE(enqueue(q, "artist", "m1", kT2));
  auto r = row_of(q, "artist", "m1");
  EXPECT_EQ(r.state, "settled");
  EXPECT_EQ(r.outcome, "not_found");
  EXPECT_EQ(r.updated_at, kT1);
  EXPECT_EQ(r.created_at, kT0);
  // The same mbid of the other kind is its own pair.
  EXPECT_TRUE(enqueue(q, "release_group", "m1", kT2));
}

// Requeue, unlike enqueue, does act on a settled row. The attempt counted by the settle stays at 1
// while outcome and error are cleared, and a pair that was never enqueued gives false, not a
// DbError.
TEST(MetadataQueue, RequeueClearsTheOutcomeAndKeepsAttemptsAndCreation) {
  QueryDb q;
  enqueue(q, "artist", "m1", kT0);
  settle(q, "artist", "m1", "error", std::nullopt, "HTTP 500 Internal Server Error", kT1);
  auto changed = q.write([&](db::Connection& c) { return dm::requeue(c, "artist", "m1", kT2); });
  ASSERT_TRUE(changed);
  EXPECT_TRUE(*changed);
  auto r = row_of(q, "artist", "m1");
  EXPECT_EQ(r.state, "queued");
  EXPECT_EQ(r.outcome, std::nullopt);
  EXPECT_EQ(r.last_error, std::nullopt);
  EXPECT_EQ(r.attempts, 1);
  EXPECT_EQ(r.created_at, kT0);
  EXPECT_EQ(r.updated_at, kT2);
  auto none = q.write([&](db::Connection& c) { return dm::requeue(c, "artist", "absent", kT2); });
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

// "early" comes first by its kT0. The other three share kT1, so kind decides (artist before
// release_group) and then mbid (b before z). "done" was also created at kT0 but is settled, so it
// is left out.
TEST(MetadataQueue, DueRowsComeByCreationThenKindThenMbidAndStopAtTheLimit) {
  QueryDb q;
  EXPECT_TRUE(dm::due_requests(q.pool(), 16)->empty());
  enqueue(q, "release_group", "a", kT1);
  enqueue(q, "artist", "z", kT1);
  enqueue(q, "artist", "b", kT1);
  enqueue(q, "artist", "early", kT0);
  enqueue(q, "artist", "done", kT0);
  settle(q, "artist", "done", "found", "{}", std::nullopt, kT1);
  auto due = dm::due_requests(q.pool(), 16);
  ASSERT_TRUE(due);
  std::vector<std::string> order;
  for (const auto& r : *due) order.push_back(r.kind + "/" + r.mbid);
  EXPECT_EQ(order, (std::vector<std::string>{"artist/early", "artist/b", "artist/z", "release_group/a"}));

  // The new rows n100 to n119 are created at kT2 and sort behind the four still due. A limit of 16
  // leaves room for twelve of them, so the last is n111. Three digits throughout keep text order
  // and number order the same.
  for (int i = 0; i < 20; ++i) enqueue(q, "artist", "n" + std::to_string(100 + i), kT2);
  auto first = dm::due_requests(q.pool(), 16);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 16u);
  EXPECT_EQ(first->back().mbid, "n111");
}

TEST(MetadataQueue, SettleCachesOnlyFoundBodiesAndKeepsTheLastOne) {
  QueryDb q;
  enqueue(q, "artist", "m1", kT0);
  EXPECT_EQ(settle(q, "artist", "m1", "found", R"({"name":"A"})", std::nullopt, kT1), 1);
  // An error brings no body. It changes the queue row and raises attempts to 2, but the body
  // cached at kT1 has to stay readable with its old fetched_at.
  EXPECT_EQ(settle(q, "artist", "m1", "error", std::nullopt, "HTTP 503 Service Unavailable", kT2), 1);
  auto r = row_of(q, "artist", "m1");
  EXPECT_EQ(r.outcome, "error");
  EXPECT_EQ(r.last_error, "HTTP 503 Service Unavailable");
  EXPECT_EQ(r.attempts, 2);
  auto cached = dm::find_response(q.pool(), "artist", "m1");
  ASSERT_TRUE(cached && *cached);
  EXPECT_EQ((*cached)->body, R"({"name":"A"})");
  EXPECT_EQ((*cached)->fetched_at, kT1);

  // A later found answer replaces both the body and its fetch time, and clears the error left by
  // the attempt before.
  settle(q, "artist", "m1", "found", R"({"name":"B"})", std::nullopt, kT2);
  cached = dm::find_response(q.pool(), "artist", "m1");
  EXPECT_EQ((*cached)->body, R"({"name":"B"})");
  EXPECT_EQ((*cached)->fetched_at, kT2);
  EXPECT_EQ(row_of(q, "artist", "m1").last_error, std::nullopt);
  EXPECT_EQ(settle(q, "artist", "never-declared", "found", "{}", std::nullopt, kT2), 0);
}

TEST(MetadataQueue, DeferCountsTheAttemptAndLeavesTheRowQueued) {
  QueryDb q;
  enqueue(q, "artist", "m1", kT0);
  // Defer is for an attempt that ended without an outcome: attempts and last_error change, but the
  // row stays queued.
  auto n = q.write([&](db::Connection& c) { return dm::defer(c, "artist", "m1", "timed out", kT1); });
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 1);
  auto r = row_of(q, "artist", "m1");
  EXPECT_EQ(r.state, "queued");
  EXPECT_EQ(r.outcome, std::nullopt);
  EXPECT_EQ(r.attempts, 1);
  EXPECT_EQ(r.last_error, "timed out");
  // A row settled meanwhile is not dragged back.
  settle(q, "artist", "m1", "found", "{}", std::nullopt, kT1);
  // Defer changes queued rows only, so a late failure finds no row to update, answers 0 and leaves
  // the outcome at found.
  n = q.write([&](db::Connection& c) { return dm::defer(c, "artist", "m1", "late", kT2); });
  EXPECT_EQ(*n, 0);
  EXPECT_EQ(row_of(q, "artist", "m1").outcome, "found");
}

TEST(MetadataQueue, CountsGoByStateForQueuedAndByOutcomeOtherwise) {
  QueryDb q;
  auto empty = dm::counts(q.pool());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->queued + empty->found + empty->not_found + empty->refused + empty->error, 0);
  // A row without an outcome is never settled and stays queued. Queued and refused get two rows
  // and the others one, so counting into the wrong field shows up.
  const std::vector<std::pair<std::string, std::optional<std::string>>> rows = {
      {"q1", std::nullopt}, {"q2", std::nullopt}, {"f", "found"}, {"n", "not_found"},
      {"r1", "refused"},    {"r2", "refused"},    {"e", "error"},
  };
  for (const auto& [mbid, outcome] : rows) {
    enqueue(q, "artist", mbid, kT0);
    if (outcome) settle(q, "artist", mbid, *outcome, std::nullopt, "x", kT1);
  }
  auto c = dm::counts(q.pool());
  ASSERT_TRUE(c);
  EXPECT_EQ(c->queued, 2);
  EXPECT_EQ(c->found, 1);
  EXPECT_EQ(c->not_found, 1);
  EXPECT_EQ(c->refused, 2);
  EXPECT_EQ(c->error, 1);
}

TEST(MetadataQueue, EntityIdentifierIsNoneWhenAbsentNullOrEmpty) {
  QueryDb q;
  const std::string with = q.add_artist("With");
  // add_artist leaves pid out of its insert, so this artist needs no update to stand for the case
  // without an identifier.
  const std::string null_pid = q.add_artist("Null");
  const std::string empty_pid = q.add_artist("Empty");
  q.exec("UPDATE artists SET pid = ? WHERE id = ?", std::string("Ab-Cd "), with);
  q.exec("UPDATE artists SET pid = '' WHERE id = ?", empty_pid);
  const std::string album = q.add_album(with, "Record");
  q.exec("UPDATE albums SET mbid_release_group = 'rg-1' WHERE id = ?", album);

  struct Case {
    dm::EntityKind kind;
    std::string id;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {dm::EntityKind::artist, with, "Ab-Cd "},  // as stored, untrimmed
      {dm::EntityKind::artist, null_pid, std::nullopt},
      {dm::EntityKind::artist, empty_pid, std::nullopt},
      {dm::EntityKind::artist, "ar_missing", std::nullopt},
      {dm::EntityKind::album, album, "rg-1"},
      {dm::EntityKind::album, with, std::nullopt},  // an artist id is no album
  };
  for (const auto& c : cases) {
    auto got = dm::entity_mbid(q.pool(), c.kind, c.id);
    // Two layers are checked: the query itself must succeed even for an unknown id, and only the
    // optional inside says that there is no identifier.
    ASSERT_TRUE(got) << c.id;
    EXPECT_EQ(*got, c.expected) << c.id;
  }
}
