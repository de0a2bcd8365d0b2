/*
 * Runs for_each_index with different item and slot counts and tallies the callbacks in atomics,
 * since they may run on several threads at once. One test wants each index visited exactly once,
 * the other that an exception from a callback comes out of the call itself.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "scanner/pipeline/parallel.hpp"

namespace scanner::pipeline {
namespace {

TEST(ForEachIndex, EveryIndexOnceWhateverTheSlots) {
  const std::pair<std::size_t, std::size_t> cases[] = {{0, 8}, {1, 8}, {5, 1}, {7, 3}, {1000, 8}, {3, 16}};
  for (const auto& [n, slots] : cases) {
    std::vector<std::atomic<int>> calls(n);
    for_each_index(n, slots, [&](std::size_t i) { ++calls[i]; });
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(calls[i].load(), 1) << n << " " << slots << " at " << i;
  }
}

TEST(ForEachIndex, AThrowReachesTheCallerAndStopsTheRest) {
  for (const std::size_t slots : {1u, 4u}) {
    std::atomic<int> started{0};
    EXPECT_THROW(for_each_index(10000, slots,
                                [&](std::size_t i) {
                                  ++started;
                                  if (i == 10) throw std::runtime_error("reader failed");
                                }),
                 std::runtime_error)
        << slots;
    // On one thread nothing after the throw starts.
    if (slots == 1) {
      // Indexes 0 to 10 make eleven starts, as the counter rises before the throw.
      EXPECT_EQ(started.load(), 11);
    }
  }
}

}  // namespace
}  // namespace scanner::pipeline
