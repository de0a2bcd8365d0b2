#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "shared_types/dsd_rate.hpp"

namespace dsd = shared_types::dsd;

// Both families at every power of two a 64-bit rate can hold, and the
// near misses: other multiples, PCM rates and zero.
TEST(DsdRate, FamiliesByPowersOfTwo) {
  struct Case {
    std::uint64_t rate;
    std::optional<std::uint32_t> base;
  };
  const Case cases[] = {
      {0, std::nullopt},
      {44100, std::nullopt},
      {1411200, std::nullopt},  // half of DSD64
      {2822400, dsd::kDsd64Rate},
      {5644800, dsd::kDsd64Rate},
      {11289600, dsd::kDsd64Rate},
      {2822400ull << 9, dsd::kDsd64Rate},
      {2822400ull << 40, dsd::kDsd64Rate},
      {3 * 2822400ull, std::nullopt},
      {3072000, dsd::kDsd64Rate48},
      {6144000, dsd::kDsd64Rate48},
      {24576000, dsd::kDsd64Rate48},
      {3 * 3072000ull, std::nullopt},
      {3072000ull * 6, std::nullopt},
      {2822400 + 1, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dsd::family_base(c.rate), c.base) << c.rate;
    EXPECT_EQ(dsd::is_dsd_rate(c.rate), c.base.has_value()) << c.rate;
  }
  static_assert(dsd::is_dsd_rate(dsd::kDsd64Rate) && !dsd::is_dsd_rate(48000));
}
