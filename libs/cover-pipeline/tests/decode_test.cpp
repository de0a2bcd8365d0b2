#include <gtest/gtest.h>

#include <array>
#include <string>

#include "cover_pipeline/image.hpp"
#include "pictures.hpp"

namespace cover_pipeline {
namespace {

using cover_pictures::Bytes;
using cover_pictures::PngLayout;

std::array<std::uint8_t, 3> first_pixel(const DecodedImage& image) {
  const RgbImage rgb = resize(image, image.width(), image.height());
  EXPECT_TRUE(rgb.complete());
  if (!rgb.complete()) return {};
  return {rgb.pixels[0], rgb.pixels[1], rgb.pixels[2]};
}

PngLayout layout(int channels, int depth, std::array<std::uint16_t, 4> samples) {
  PngLayout layout;
  layout.width = 6;
  layout.height = 4;
  layout.channels = channels;
  layout.depth = depth;
  layout.sample = [samples](std::uint32_t, std::uint32_t, int c) { return samples[c]; };
  return layout;
}

// Every PNG layout ends as 8-bit RGB: grey copied into the three colours,
// alpha dropped without blending (a fully transparent pixel keeps its colour),
// 16-bit samples scaled to 8 bits.
TEST(Decode, PngLayoutsBecomeRgb) {
  struct Case {
    const char* name;
    PngLayout layout;
    std::array<std::uint8_t, 3> rgb;
  };
  const Case cases[] = {
      {"grey 8", layout(1, 8, {100}), {100, 100, 100}},
      {"grey+alpha 8", layout(2, 8, {60, 0}), {60, 60, 60}},
      {"rgb 8", layout(3, 8, {10, 20, 30}), {10, 20, 30}},
      {"rgba 8 transparent", layout(4, 8, {10, 20, 30, 0}), {10, 20, 30}},
      {"grey 16", layout(1, 16, {0xFFFF}), {255, 255, 255}},
      {"rgb 16", layout(3, 16, {0x8080, 0x0000, 0xFFFF}), {128, 0, 255}},
      {"rgba 16", layout(4, 16, {0x1414, 0x2828, 0x3C3C, 0x0000}), {20, 40, 60}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = decode(cover_pictures::png(c.layout));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->width(), 6u);
    EXPECT_EQ(decoded->height(), 4u);
    EXPECT_EQ(first_pixel(*decoded), c.rgb);
  }
}

TEST(Decode, JpegRoundTrip) {
  const auto decoded = decode(cover_pictures::jpeg(40, 30, 200, 40, 20));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->width(), 40u);
  EXPECT_EQ(decoded->height(), 30u);
  const auto rgb = first_pixel(*decoded);
  EXPECT_NEAR(rgb[0], 200, 4);
  EXPECT_NEAR(rgb[1], 40, 4);
  EXPECT_NEAR(rgb[2], 20, 4);
}

Bytes cut(Bytes bytes, std::size_t keep) {
  bytes.resize(keep);
  return bytes;
}

// The whole literal, NUL bytes included.
template <std::size_t N>
Bytes text(const char (&value)[N]) {
  return Bytes(value, value + N - 1);
}

// Untrusted pictures: anything that is not a whole JPEG or PNG within the
// limits is the one decode error, never a crash and never a grey guess.
TEST(Decode, RefusesWhatIsNotAWholePictureWithinLimits) {
  PngLayout truncated = layout(3, 8, {1, 2, 3});
  truncated.width = truncated.height = 64;
  truncated.sample = [](std::uint32_t x, std::uint32_t y, int c) { return std::uint16_t((x * 7 + y * 13 + c) & 0xFF); };
  truncated.truncate_data_to = 40;

  PngLayout wide;  // one past the side limit, otherwise a fine picture
  wide.width = max_side + 1;
  wide.height = 1;
  PngLayout many;  // each side within the limit, the pixel count past it
  many.width = max_side;
  many.height = static_cast<std::uint32_t>(max_pixels / max_side) + 1;
  many.channels = 1;

  const Bytes jpeg = cover_pictures::jpeg(32, 32);
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const Case cases[] = {
      {"empty", {}},
      {"text", text("not a picture at all")},
      {"gif", text("GIF89a\x01\x00\x01\x00\x00\x00\x00;")},
      {"webp",
       text("RIFF\x1a\x00\x00\x00WEBPVP8L\x0d\x00\x00\x00\x2f\x00\x00\x00\x10\x07\x10\x11\x11\x88\x88\xfe\x07\x00")},
      {"bmp", text("BM\x3a\x00\x00\x00\x00\x00\x00\x00\x36\x00\x00\x00")},
      {"jpeg signature only", text("\xFF\xD8\xFF\xE0 garbage")},
      {"truncated jpeg", cut(jpeg, jpeg.size() / 2)},
      {"truncated png", cover_pictures::png(truncated)},
      {"png too wide", cover_pictures::png(wide)},
      {"png too many pixels", cover_pictures::png(many)},
      {"jpeg header claims 20000 wide", cover_pictures::with_jpeg_size(jpeg, 20000, 100)},
      {"jpeg header claims zero height", cover_pictures::with_jpeg_size(jpeg, 32, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(decode(c.bytes).has_value());
    // Through the shrinking path too (every picture here is past 16 wide).
    EXPECT_FALSE(decode_within(c.bytes, 16).has_value());
  }
  EXPECT_EQ(DecodeError::text, "не раскодировывается как изображение");
}

TEST(Decode, SideLimitIsInclusive) {
  PngLayout edge;
  edge.width = max_side;
  edge.height = 1;
  const auto decoded = decode(cover_pictures::png(edge));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->width(), max_side);
}

// Decoding for the variants: the picture comes out fitted into the box (a
// JPEG shrunk on load first), its own size kept; one that fits is whole.
TEST(DecodeWithin, FitsTheBoxAndKeepsTheStoredSize) {
  PngLayout tall;
  tall.width = 1200;
  tall.height = 1600;
  struct Case {
    const char* name;
    Bytes bytes;
    std::uint32_t box;
    std::uint32_t width, height;                // stored
    std::uint32_t shrunk_width, shrunk_height;  // decoded
    std::uint64_t decode_pixels;                // held while decoding
  };
  const Case cases[] = {
      {"jpeg 4000 x 3000", cover_pictures::jpeg(4000, 3000), 512, 4000, 3000, 512, 384, 1000 * 750},
      {"png 1200 x 1600", cover_pictures::png(tall), 512, 1200, 1600, 384, 512, 1200 * 1600},
      {"jpeg that fits", cover_pictures::jpeg(40, 30), 512, 40, 30, 40, 30, 40 * 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto header = read_header(c.bytes, c.box);
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(header->width, c.width);
    EXPECT_EQ(header->height, c.height);
    EXPECT_EQ(header->decode_pixels, c.decode_pixels);
    const auto shrunk = decode_within(c.bytes, c.box);
    ASSERT_TRUE(shrunk.has_value());
    EXPECT_EQ(shrunk->width, c.width);
    EXPECT_EQ(shrunk->height, c.height);
    EXPECT_EQ(shrunk->picture.width(), c.shrunk_width);
    EXPECT_EQ(shrunk->picture.height(), c.shrunk_height);
    if (c.bytes[0] == 0xFF) {
      const auto pixel = first_pixel(shrunk->picture);  // the solid colour of cover_pictures::jpeg
      EXPECT_NEAR(pixel[0], 200, 3);
      EXPECT_NEAR(pixel[1], 40, 3);
      EXPECT_NEAR(pixel[2], 20, 3);
    }
  }
}

}  // namespace
}  // namespace cover_pipeline
