#pragma once

// Fitting a picture into the square box of a size variant.

#include <cstdint>

namespace cover_pipeline {

struct Size {
  std::int64_t width;
  std::int64_t height;
  friend bool operator==(const Size&, const Size&) = default;
};

// Scales w x h so that its larger side is at most `box` (never enlarging),
// rounding halves away from zero and clamping each side to 1..box. A box of
// 0 is a caller error (the sizes in use are 64, 256 and 512).
Size fit_within(std::int64_t width, std::int64_t height, std::uint32_t box) noexcept;

}  // namespace cover_pipeline
