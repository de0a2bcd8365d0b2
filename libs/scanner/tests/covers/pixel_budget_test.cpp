#include "scanner/covers/pixel_budget.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using scanner::covers::PixelBudget;

// Shares are taken while they fit beside those held; one larger than the
// whole budget only when nothing is held; dropping a share makes room.
TEST(PixelBudget, SharesFitBesideEachOtherOrGoAlone) {
  PixelBudget budget(100);
  std::vector<PixelBudget::Share> held;
  held.push_back(*budget.try_take(60));
  held.push_back(*budget.try_take(40));
  EXPECT_FALSE(budget.try_take(1));
  held.pop_back();
  EXPECT_FALSE(budget.try_take(41));
  std::optional<PixelBudget::Share> small = budget.try_take(40);
  EXPECT_TRUE(small);
  small.reset();
  EXPECT_FALSE(budget.try_take(500));  // too large beside the 60 held
  held.clear();
  auto alone = budget.try_take(500);
  ASSERT_TRUE(alone);
  EXPECT_FALSE(budget.try_take(1));
  alone.reset();
  held.push_back(budget.take(100));  // nothing held: no wait
  EXPECT_FALSE(budget.try_take(1));
}
