#pragma once

// Everything an uploaded picture needs before it is stored, in one call.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cover_pipeline/format.hpp"

namespace cover_pipeline {

struct CoverVariant {
  std::vector<std::uint8_t> bytes;  // the JPEG file
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t size = 0;  // edge of the box it was fitted into
};

struct PreparedCover {
  std::string sha256;
  std::vector<CoverVariant> variants;  // in the order of the requested sizes
  std::string dominant_color;          // of the picture fitted into the 64 box
  CoverFormat format;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Sniffs, decodes, fits and encodes one variant per box size (each at least
// 1), takes the dominant colour from the 64 box and the key over the bytes as
// given. Nothing when the bytes have no known format or do not decode; a
// size whose encoding fails is left out.
std::optional<PreparedCover> prepare_upload(std::span<const std::uint8_t> bytes, std::span<const std::uint32_t> sizes);

}  // namespace cover_pipeline
