#pragma once

// Decoded pictures and their 8-bit RGB form.

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace cover_pipeline {

// Limits checked on the header before any pixel is decoded: the pictures come
// from untrusted files, and 16384 x 16384 x 4 x 16 bit would be 2 GiB.
inline constexpr std::uint32_t max_side = 16384;
inline constexpr std::uint64_t max_pixels = 64ull * 1024 * 1024;
inline constexpr std::uint64_t max_decoded_bytes = 512ull * 1024 * 1024;

// The one failure of decoding; the decoder's own reason is dropped.
struct DecodeError {
  static constexpr std::string_view text = "не раскодировывается как изображение";
};

// A picture in memory in the decoder's own layout (grey or colour, with or
// without alpha, 8 or 16 bits). Cheap to copy: the pixels are shared.
class DecodedImage {
 public:
  struct Pixels;
  DecodedImage(std::shared_ptr<const Pixels> pixels, std::uint32_t width, std::uint32_t height) noexcept
      : pixels_(std::move(pixels)), width_(width), height_(height) {}

  std::uint32_t width() const noexcept { return width_; }
  std::uint32_t height() const noexcept { return height_; }
  const Pixels& pixels() const noexcept { return *pixels_; }

 private:
  std::shared_ptr<const Pixels> pixels_;
  std::uint32_t width_;
  std::uint32_t height_;
};

// 8-bit red, green, blue per pixel, rows top to bottom, no padding. An image
// whose pixel count does not match width x height is broken (a resize that
// failed) and encodes to nothing.
struct RgbImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;

  bool complete() const noexcept { return width > 0 && height > 0 && pixels.size() == std::size_t{width} * height * 3; }
};

// Decodes JPEG and PNG pictures, the kind told by the content. Every other
// kind (GIF, WebP and BMP included), damaged or truncated data, and pictures
// past the limits above fail with DecodeError. Safe on any thread.
tl::expected<DecodedImage, DecodeError> decode(std::span<const std::uint8_t> bytes);

// A picture's own size and what decoding it for a box holds, read from its
// header alone (no pixel decoded): the pixels that decode_within keeps in
// memory at once, a JPEG shrunk on load by 2, 4 or 8, other kinds whole.
struct PictureHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t decode_pixels = 0;
};
tl::expected<PictureHeader, DecodeError> read_header(std::span<const std::uint8_t> bytes, std::uint32_t box);

// A picture decoded for the variants that fit `box` and smaller: JPEG shrunk
// on load by its own scaled decoding, then resampled with Lanczos3 to fit
// the box (a 5000 x 5000 scan never lies in memory whole); a picture that
// fits already is decoded as it is. Width and height are the stored
// picture's, as decode gives them. Fails as decode does.
struct ShrunkImage {
  DecodedImage picture;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
tl::expected<ShrunkImage, DecodeError> decode_within(std::span<const std::uint8_t> bytes, std::uint32_t box);

// Converts to RGB (alpha dropped without blending, grey copied into the three
// colours, 16-bit samples scaled to 8) and resamples with Lanczos3 to exactly
// width x height; a target equal to the picture's size copies it unchanged.
// A dimension of 0 or past 32 bits becomes 1. When the image library fails
// the result is not complete() and a warning is logged.
RgbImage resize(const DecodedImage& image, std::int64_t width, std::int64_t height);

}  // namespace cover_pipeline
