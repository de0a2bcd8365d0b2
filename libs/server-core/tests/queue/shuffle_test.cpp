// The shuffle pass against changes of the queue made between its steps.

#include "server_core/queue/shuffle.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

using server_core::library::queue::ShufflePasses;

namespace {

std::vector<std::string> ids(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back("qu_" + std::to_string(i));
  return out;
}

TEST(ShufflePass, RemovedItemsLeaveItAndHandPlayedItemsJoinIt) {
  ShufflePasses passes;
  auto queue = ids(6);
  std::vector<std::string> played{queue[0]};
  for (int i = 0; i < 3; ++i) played.push_back(*passes.step("z", queue, played.back(), true, false));

  // The item played second leaves the queue: back from the fourth skips it.
  const std::string gone = played[1];
  queue.erase(std::find(queue.begin(), queue.end(), gone));
  EXPECT_EQ(passes.step("z", queue, played[3], false, false), played[2]);
  EXPECT_EQ(passes.step("z", queue, played[2], false, false), played[0]);
  EXPECT_EQ(passes.step("z", queue, played[0], false, false), std::nullopt);

  // An item played by hand joins the pass where the zone stands: back from
  // it is where the zone was, and it is not picked again in this pass.
  const std::set<std::string> heard(played.begin(), played.end());
  std::string by_hand;
  for (const auto& id : queue)
    if (!heard.count(id)) by_hand = id;
  EXPECT_EQ(passes.step("z", queue, by_hand, false, false), played[0]);
  std::set<std::string> rest;
  std::string at = played[0];
  EXPECT_EQ(passes.step("z", queue, at, true, false), by_hand);
  at = by_hand;
  while (auto next = passes.step("z", queue, at, true, false)) rest.insert(at = *next);
  std::set<std::string> expected(queue.begin(), queue.end());
  for (const auto& id : {played[0], played[2], played[3], by_hand}) expected.erase(id);
  EXPECT_EQ(rest, expected);
}

TEST(ShufflePass, ForgettingBeginsAFreshPassAndZonesKeepTheirOwn) {
  ShufflePasses passes;
  const auto queue = ids(2);
  EXPECT_EQ(passes.step("a", queue, queue[0], true, false), queue[1]);
  EXPECT_EQ(passes.step("a", queue, queue[1], true, false), std::nullopt);
  EXPECT_EQ(passes.step("b", queue, queue[1], true, false), queue[0]);
  passes.forget("a");
  EXPECT_EQ(passes.step("a", queue, queue[1], true, false), queue[0]);
  // A one-item queue wraps onto itself.
  EXPECT_EQ(passes.step("c", ids(1), ids(1)[0], true, true), ids(1)[0]);
  EXPECT_EQ(passes.step("d", {}, std::nullopt, true, true), std::nullopt);
}

}  // namespace
