/*
 * Follows a picture through the steps that make a variant: decode, fit_within, resize, then
 * encode_jpeg or dominant_color. Sources are generated PNGs with colours chosen so that a swapped
 * side, a mixed channel or blended alpha shows in the numbers. The encoder's output is also read
 * at byte level, because the frame type and quality cannot be seen from the decoded picture.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "cover_pipeline/color.hpp"
#include "cover_pipeline/encode.hpp"
#include "cover_pipeline/fit.hpp"
#include "cover_pipeline/image.hpp"
#include "pictures.hpp"
#include "shared_types/log.hpp"

namespace cover_pipeline {
namespace {

using cover_pictures::PngLayout;

// Red 250 on the left, blue 250 on the right. The split rounds down: a width of 7 gives 3 red
// columns and 4 blue. The lambda captures width by value because it outlives this call.
PngLayout two_halves(std::uint32_t width, std::uint32_t height) {
  PngLayout layout;
  layout.width = width;
  layout.height = height;
  layout.sample = [width](std::uint32_t x, std::uint32_t, int c) {
    return std::uint16_t(x < width / 2 ? (c == 0 ? 250 : 0) : (c == 2 ? 250 : 0));
  };
  return layout;
}

// The segment after a marker: its two length bytes, then its data.
std::size_t find_marker(const std::vector<std::uint8_t>& jpeg, std::uint8_t marker) {
  // Starts past the two-byte start marker and returns the index of the 0xFF itself. A result equal
  // to jpeg.size() means the marker was not found, which the callers compare against.
  for (std::size_t i = 2; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == marker) return i;
  return jpeg.size();
}

TEST(Resize, FitsExactlyAndKeepsTheColoursApart) {
  const auto decoded = decode(cover_pictures::png(two_halves(1000, 500)));
  ASSERT_TRUE(decoded.has_value());
  for (const std::uint32_t box : {64u, 256u, 512u}) {
    SCOPED_TRACE(box);
    // The source is 2:1, so each box is filled in width and half filled in height: 64 gives 64 x
    // 32.
    const Size target = fit_within(decoded->width(), decoded->height(), box);
    const RgbImage image = resize(*decoded, target.width, target.height);
    ASSERT_TRUE(image.complete());
    EXPECT_EQ(image.width, box);
    EXPECT_EQ(image.height, box / 2);
    // Far from the edge between the halves the colours are untouched.
    EXPECT_NEAR(image.pixels[0], 250, 3);
    EXPECT_NEAR(image.pixels[2], 0, 3);
    // Offset of the bottom right pixel's red byte, three bytes per pixel; it lies in the blue
    // half.
    const std::size_t last = image.pixels.size() - 3;
    EXPECT_NEAR(image.pixels[last], 0, 3);
    EXPECT_NEAR(image.pixels[last + 2], 250, 3);
  }
}

TEST(Resize, OddTargetsAndEqualSize) {
  const auto decoded = decode(cover_pictures::png(two_halves(7, 3)));
  ASSERT_TRUE(decoded.has_value());
  const RgbImage same = resize(*decoded, 7, 3);
  ASSERT_TRUE(same.complete());
  EXPECT_EQ(same.pixels[0], 250);  // copied, not resampled

  struct Case {
    std::int64_t width, height;
    std::uint32_t out_width, out_height;
  };
  // Each side is corrected on its own: 0 and -3 become 1 while the other side stays. A width of
  // 2^40, which does not fit in 32 bits, also ends as 1 instead of asking for a huge picture.
  const Case cases[] = {{1, 1, 1, 1}, {0, 2, 1, 2}, {5, -3, 5, 1}, {std::int64_t{1} << 40, 2, 1, 2}, {3, 2, 3, 2}};
  for (const auto& c : cases) {
    const RgbImage image = resize(*decoded, c.width, c.height);
    EXPECT_TRUE(image.complete());
    EXPECT_EQ(image.width, c.out_width);
    EXPECT_EQ(image.height, c.out_height);
  }
}

TEST(EncodeJpeg, BaselineAtQuality82) {
  const auto bytes = encode_jpeg(cover_pictures::solid(64, 32, 10, 200, 30));
  ASSERT_GE(bytes.size(), 4u);
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xD8);
  EXPECT_LT(find_marker(bytes, 0xC0), bytes.size()) << "baseline frame header";
  EXPECT_EQ(find_marker(bytes, 0xC2), bytes.size()) << "no progressive frame";
  // The standard luminance table's first step (16) at quality 82: the scale is
  // 200 - 2 * 82 = 36 percent, (16 * 36 + 50) / 100 = 6.
  const std::size_t dqt = find_marker(bytes, 0xDB);
  // From the marker, two bytes of marker and two of length lead to dqt + 4, whose low four bits
  // are the table number; the first step follows at dqt + 5.
  ASSERT_LT(dqt + 5, bytes.size());
  EXPECT_EQ(bytes[dqt + 4] & 0x0F, 0) << "table 0";
  EXPECT_EQ(bytes[dqt + 5], 6);

  const auto back = decode(bytes);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->width(), 64u);
  EXPECT_EQ(back->height(), 32u);
}

TEST(EncodeJpeg, BrokenImageGivesNothingAndAWarning) {
  shared_types::log::Recorder recorder;
  // 10 x 10 needs 300 bytes and has 5, so the size and the pixels disagree. This call and the one
  // with an empty image must each log one warning, hence the 2 below; the recorder is created
  // before both.
  RgbImage broken{10, 10, std::vector<std::uint8_t>(5)};
  EXPECT_TRUE(encode_jpeg(broken).empty());
  EXPECT_TRUE(encode_jpeg(RgbImage{}).empty());
  EXPECT_EQ(recorder.find("cover_pipeline", "JPEG-кодирование не удалось").size(), 2u);
}

TEST(DominantColor, OfAFittedTransparentPicture) {
  PngLayout layout;
  layout.width = 300;
  layout.height = 100;
  layout.channels = 4;
  // Alpha is 0 everywhere, so any blending with a background would shift the colour. The picture
  // is solid, so shrinking it to 64 x 21 must leave 30 90 90 exactly.
  layout.sample = [](std::uint32_t, std::uint32_t, int c) { return std::uint16_t(c == 3 ? 0 : c == 0 ? 0x30 : 0x90); };
  const auto decoded = decode(cover_pictures::png(layout));
  ASSERT_TRUE(decoded.has_value());
  const Size target = fit_within(decoded->width(), decoded->height(), 64);
  EXPECT_EQ(dominant_color(resize(*decoded, target.width, target.height)), "#309090");
}

}  // namespace
}  // namespace cover_pipeline
