/*
 * Sums each channel over the pixels and formats the three truncated means as hex; width and height
 * are ignored.
 */
#include "cover_pipeline/color.hpp"

#include <array>
#include <cstdio>

namespace cover_pipeline {

std::string dominant_color(const RgbImage& image) {
  std::array<std::uint64_t, 3> sums{};
  const std::size_t count = image.pixels.size() / 3;
  for (std::size_t i = 0; i < count * 3; i += 3) {
    sums[0] += image.pixels[i];
    sums[1] += image.pixels[i + 1];
    sums[2] += image.pixels[i + 2];
  }
  // Without pixels the sums are 0 and 0 / 1 gives 00; reds 10 and 15 give 25 / 2 = 12, "0c".
  const std::uint64_t divisor = count == 0 ? 1 : count;
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", static_cast<unsigned>(sums[0] / divisor),
                static_cast<unsigned>(sums[1] / divisor), static_cast<unsigned>(sums[2] / divisor));
  return text;
}

}  // namespace cover_pipeline
