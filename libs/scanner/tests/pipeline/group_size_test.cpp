#include <gtest/gtest.h>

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
      {1000, {0, 10000, 0.2}, 6000, 0.5, 3},        // pages: 600 files
      {1000, {0, 3000, 1.0}, 6000, 0.5, 2},         // time: 500 files
      {1000, {0, 1000, 0.1}, 6000, 0.5, kMaxBatchesPerCommit},  // 5,000 files either way
      {1000, {0, 4000, 0.1}, 6000, 0.5, 7},         // pages: 1,500 files
      {1000, {0, 500, 0.01}, 6000, 0.5, kMaxBatchesPerCommit},
      {1000, {0, 100000, 0.1}, 6000, 0.5, 1},       // even one batch is over: one batch
      {1000, {0, 20000, 3.0}, 6000, 0.5, 1},
      {200, {0, 0, 0.0}, 6000, 0.5, kMaxBatchesPerCommit},  // nothing written, no time taken
      {0, {0, 0, 0.0}, 6000, 0.5, kBatchesPerCommit},      // an empty group tells nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.files << " files, " << c.last.pages << " pages, " << c.last.seconds << " s");
    EXPECT_EQ(next_group_batches(c.files, c.last, c.page_budget, c.second_budget), c.batches);
  }
}

}  // namespace
}  // namespace scanner::pipeline
