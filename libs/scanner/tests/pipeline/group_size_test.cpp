#include <gtest/gtest.h>

#include "db/pool.hpp"
#include "scanner/pipeline/phases.hpp"

namespace scanner::pipeline {
namespace {

// The next group of walk batches keeps within the page budget and the time
// budget, whichever is tighter, and never falls to 0 or grows without bound.
TEST(GroupSize, TheTighterBudgetDecides) {
  struct Case {
    std::int64_t files;
    GroupApplied last;
    std::uint64_t page_budget;
    double second_budget;
    std::size_t batches;
  };
  const Case cases[] = {
      {1000, {0, 10000, 0.2}, 6000, 0.5, 3},                    // pages: 600 files
      {1000, {0, 3000, 1.0}, 6000, 0.5, 2},                     // time: 500 files
      {1000, {0, 1000, 0.1}, 6000, 0.5, kMaxBatchesPerCommit},  // 5,000 files either way
      {1000, {0, 4000, 0.1}, 6000, 0.5, 7},                     // pages: 1,500 files
      {1000, {0, 500, 0.01}, 6000, 0.5, kMaxBatchesPerCommit},
      {1000, {0, 100000, 0.1}, 6000, 0.5, 1},  // even one batch is over: one batch
      {1000, {0, 20000, 3.0}, 6000, 0.5, 1},
      {200, {0, 0, 0.0}, 6000, 0.5, kMaxBatchesPerCommit},  // nothing written, no time taken
      {0, {0, 0, 0.0}, 6000, 0.5, kBatchesPerCommit},       // an empty group tells nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.files << " files, " << c.last.pages << " pages, " << c.last.seconds << " s");
    EXPECT_EQ(next_group_batches(c.files, c.last, c.page_budget, c.second_budget), c.batches);
  }
}

// The writer's cache for a group holds twice what it is to dirty and a
// floor for what it reads, and never more than the whole cache: a rescan
// that dirties little keeps a small cache.
TEST(GroupCache, FollowsWhatTheGroupIsToDirty) {
  constexpr std::int64_t whole = db::pool::kWriterCacheKib;
  struct Case {
    std::int64_t files;
    std::uint64_t pages;
    std::size_t next_files;
    std::int64_t kib;
  };
  const Case cases[] = {
      {0, 0, 1000, whole},                  // nothing known yet: the whole cache
      {1000, 0, 2000, 8 * 1024},            // wrote nothing: the floor
      {1000, 100, 2000, 8 * 1024 + 1600},   // 200 pages to dirty, 800 KiB, twice
      {1000, 1000, 1000, 8 * 1024 + 8000},  // the same group again
      {1000, 1000, 500, 8 * 1024 + 4000},   // half the files, half the pages
      {1000, 100000, 2000, whole},          // more than the cache holds
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.files << " files, " << c.pages << " pages, next " << c.next_files);
    EXPECT_EQ(group_cache_kib(c.files, GroupApplied{0, c.pages, 0.1}, c.next_files), c.kib);
  }
}

}  // namespace
}  // namespace scanner::pipeline
