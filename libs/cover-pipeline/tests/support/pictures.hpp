#pragma once

// Pictures made at test time: PNG files written here sample by sample (any
// layout, any header), JPEG files through the pipeline's own encoder.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <vector>

#include "cover_pipeline/image.hpp"

namespace cover_pictures {

using Bytes = std::vector<std::uint8_t>;

struct PngLayout {
  std::uint32_t width = 8;
  std::uint32_t height = 8;
  int channels = 3;  // 1 grey, 2 grey + alpha, 3 RGB, 4 RGBA
  int depth = 8;     // 8 or 16 bits per sample
  // Sample value at (x, y, channel), in the range of the depth.
  std::function<std::uint16_t(std::uint32_t, std::uint32_t, int)> sample = [](std::uint32_t, std::uint32_t, int) {
    return std::uint16_t{128};
  };
  // Keep only this many bytes of the compressed pixel data (damaged files).
  std::size_t truncate_data_to = SIZE_MAX;
};

Bytes png(const PngLayout& layout);

// A JPEG of one colour, or of a left and a right half.
cover_pipeline::RgbImage solid(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g,
                               std::uint8_t b);
Bytes jpeg(std::uint32_t width, std::uint32_t height, std::uint8_t r = 200, std::uint8_t g = 40, std::uint8_t b = 20);

// The same JPEG with the frame header claiming another size.
Bytes with_jpeg_size(Bytes jpeg, std::uint16_t width, std::uint16_t height);

void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
Bytes read_file(const std::filesystem::path& path);

}  // namespace cover_pictures
