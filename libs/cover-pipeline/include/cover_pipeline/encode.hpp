#pragma once

// JPEG encoding of the size variants.

#include <cstdint>
#include <vector>

#include "cover_pipeline/image.hpp"

namespace cover_pipeline {

inline constexpr int jpeg_quality = 82;

// Baseline JPEG at quality 82, metadata stripped. Empty bytes when encoding
// failed (logged as a warning, target cover_pipeline); callers treat empty as
// no variant.
std::vector<std::uint8_t> encode_jpeg(const RgbImage& image);

}  // namespace cover_pipeline
