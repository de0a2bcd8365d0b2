#pragma once

// The colour shown behind a picture while it loads.

#include <string>

#include "cover_pipeline/image.hpp"

namespace cover_pipeline {

// "#rrggbb": the arithmetic mean of each colour over all pixels, truncated
// (not the most frequent colour). An image without pixels gives "#000000".
std::string dominant_color(const RgbImage& image);

}  // namespace cover_pipeline
