/*
 * Prepares an upload by decoding it once and deriving each variant from that shared picture.
 * Variants are made straight from it, not from one another, so the order of sizes affects only the
 * order of the output.
 */
#include "cover_pipeline/upload.hpp"

#include <algorithm>

#include "cover_pipeline/color.hpp"
#include "cover_pipeline/encode.hpp"
#include "cover_pipeline/fit.hpp"
#include "cover_pipeline/image.hpp"
#include "cover_pipeline/key.hpp"

namespace cover_pipeline {

std::optional<PreparedCover> prepare_upload(std::span<const std::uint8_t> bytes, std::span<const std::uint32_t> sizes) {
  const auto format = sniff_format(bytes);
  if (!format) return std::nullopt;
  // Decoded once, shrunk for the largest box (64 at least, for the colour).
  std::uint32_t largest = 64;
  for (const std::uint32_t size : sizes) largest = std::max(largest, size);
  // GIF, WebP and BMP pass the sniffing above but are refused here.
  auto decoded = decode_within(bytes, largest);
  if (!decoded) return std::nullopt;

  PreparedCover cover{{}, {}, {}, *format, decoded->width, decoded->height};
  auto fitted = [&](std::uint32_t box) {
    // Fits the stored size, not the shrunk picture's, so rounding done while shrinking does not
    // carry over.
    const Size target = fit_within(cover.width, cover.height, box);
    return resize(decoded->picture, target.width, target.height);
  };
  for (const std::uint32_t size : sizes) {
    RgbImage image = fitted(size);
    if (size == 64) cover.dominant_color = dominant_color(image);
    auto jpeg = encode_jpeg(image);
    if (!jpeg.empty()) cover.variants.push_back({std::move(jpeg), image.width, image.height, size});
  }
  // Without 64 among the sizes, an extra resize is made for the colour alone and never encoded.
  if (std::find(sizes.begin(), sizes.end(), 64u) == sizes.end()) cover.dominant_color = dominant_color(fitted(64));
  cover.sha256 = sha256_hex(bytes);
  return cover;
}

}  // namespace cover_pipeline
