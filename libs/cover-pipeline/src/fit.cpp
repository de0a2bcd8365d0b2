/*
 * Computes one scale from the longer side and applies it to both sides, so the proportions hold up
 * to rounding and the clamp.
 */
#include "cover_pipeline/fit.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace cover_pipeline {

namespace {

// Rounded half away from zero, saturating: NaN gives 0.
std::int64_t saturate(double value) noexcept {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  // The bound is 2^63: casting a double that large to int64 is undefined, so it is caught first.
  if (rounded >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (rounded <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(rounded);
}

}  // namespace

Size fit_within(std::int64_t width, std::int64_t height, std::uint32_t box) noexcept {
  const std::int64_t longest = std::max<std::int64_t>(std::max(width, height), 1);
  const double scale = std::min(static_cast<double>(box) / static_cast<double>(longest), 1.0);
  const std::int64_t edge = std::max<std::int64_t>(box, 1);
  // For box 64, 1000 x 667 scales by 0.064 to 64 x 43 (42.688 rounded); 3000 x 10 would round to a
  // height of 0, which the clamp lifts to 1.
  return {std::clamp<std::int64_t>(saturate(static_cast<double>(width) * scale), 1, edge),
          std::clamp<std::int64_t>(saturate(static_cast<double>(height) * scale), 1, edge)};
}

}  // namespace cover_pipeline
