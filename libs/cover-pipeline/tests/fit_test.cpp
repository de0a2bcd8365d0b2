#include <gtest/gtest.h>

#include <limits>

#include "cover_pipeline/fit.hpp"

namespace cover_pipeline {
namespace {

TEST(FitWithin, BoxTable) {
  constexpr auto big = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::int64_t width, height;
    std::uint32_t box;
    Size expected;
  };
  const Case cases[] = {
      {1000, 667, 256, {256, 171}}, {100, 50, 256, {100, 50}},                       // never enlarged
      {1, 1000, 256, {1, 256}},                                                      // the short side stays at least 1
      {1000, 500, 64, {64, 32}},    {512, 512, 512, {512, 512}}, {4, 3, 2, {2, 2}},  // 1.5 rounds away from zero
      {0, 0, 64, {1, 1}},                                                            // an empty picture counts as 1 x 1
      {-5, 10, 64, {1, 10}},        {big, 1, 64, {64, 1}},       {16384, 4, 64, {64, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " in " << c.box);
    EXPECT_EQ(fit_within(c.width, c.height, c.box), c.expected);
  }
}

}  // namespace
}  // namespace cover_pipeline
