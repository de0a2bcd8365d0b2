/*
 * Runs prepare_upload from the uploaded bytes to the finished cover and checks the format,
 * original size, variants, key and colour it returns. Variants are decoded again, so their stated
 * sizes are compared with the real JPEG data. Generated pictures cover the successful cases; bare
 * signatures and plain text cover the refusals.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "cover_pipeline/image.hpp"
#include "cover_pipeline/key.hpp"
#include "cover_pipeline/upload.hpp"
#include "pictures.hpp"

namespace cover_pipeline {
namespace {

constexpr std::array<std::uint32_t, 3> standard_sizes{64, 256, 512};

struct Dimensions {
  std::uint32_t width, height;
  friend bool operator==(const Dimensions&, const Dimensions&) = default;
};

// Uses EXPECT rather than ASSERT because a fatal gtest assertion returns without a value, which a
// function with a result does not allow.
std::vector<Dimensions> dimensions(const PreparedCover& cover) {
  std::vector<Dimensions> out;
  for (const auto& variant : cover.variants) {
    const auto back = decode(variant.bytes);  // each variant is a JPEG of its stated size
    EXPECT_TRUE(back.has_value());
    if (back) {
      EXPECT_EQ((Dimensions{back->width(), back->height()}), (Dimensions{variant.width, variant.height}));
    }
    out.push_back({variant.width, variant.height});
  }
  return out;
}

TEST(PrepareUpload, VariantTable) {
  cover_pictures::PngLayout wide;
  wide.width = 1000;
  wide.height = 500;
  cover_pictures::PngLayout thin;
  thin.width = 1;
  thin.height = 1000;
  struct Case {
    const char* name;
    cover_pictures::Bytes bytes;
    std::string_view format;
    Dimensions original;
    std::vector<Dimensions> variants;
  };
  // A picture smaller than every box still yields one variant per box, all of its own size. For 1
  // x 1000 in 64 the width would be 0.064, so it is held at 1.
  const Case cases[] = {
      {"small jpeg is not enlarged", cover_pictures::jpeg(40, 30), "jpeg", {40, 30}, {{40, 30}, {40, 30}, {40, 30}}},
      {"wide png", cover_pictures::png(wide), "png", {1000, 500}, {{64, 32}, {256, 128}, {512, 256}}},
      {"one pixel wide", cover_pictures::png(thin), "png", {1, 1000}, {{1, 64}, {1, 256}, {1, 512}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto cover = prepare_upload(c.bytes, standard_sizes);
    ASSERT_TRUE(cover.has_value());
    EXPECT_EQ(format_name(cover->format), c.format);
    EXPECT_EQ((Dimensions{cover->width, cover->height}), c.original);
    EXPECT_EQ(dimensions(*cover), c.variants);
    // The size field is the box asked for, not the side that came out: the 40 x 30 picture also
    // reports 64 and 512.
    EXPECT_EQ(cover->variants[0].size, 64u);
    EXPECT_EQ(cover->variants[2].size, 512u);
    // The key is taken over the bytes as uploaded, not over a re-encoded variant.
    EXPECT_EQ(cover->sha256, sha256_hex(c.bytes));
    EXPECT_EQ(cover->dominant_color.size(), 7u);
  }
}

// The colour must come out even when 64 is not among the requested sizes. Channel 1 alone is 255,
// so the expected colour is pure green.
TEST(PrepareUpload, ColourWithoutThe64Box) {
  const auto bytes = cover_pictures::png(
      {.width = 100, .height = 100, .sample = [](std::uint32_t, std::uint32_t, int c) {
         return std::uint16_t(c == 1 ? 255 : 0);
       }});
  const std::array<std::uint32_t, 1> sizes{256};
  const auto cover = prepare_upload(bytes, sizes);
  ASSERT_TRUE(cover.has_value());
  ASSERT_EQ(cover->variants.size(), 1u);
  EXPECT_EQ(cover->dominant_color, "#00ff00");
}

TEST(PrepareUpload, RecognisedButNotDecodedGivesNothing) {
  using namespace std::string_literals;
  // The first three carry signatures that sniff_format names, the last has none; all end the same
  // way. The s suffix keeps the NUL bytes, which would otherwise cut the RIFF entry to four
  // characters.
  const std::string kinds[] = {"GIF89a\x01\x00\x01\x00"s, "RIFF\0\0\0\0WEBPVP8 "s, "BM\x3a\x00"s, "plain text"s};
  for (const auto& kind : kinds) {
    const cover_pictures::Bytes bytes(kind.begin(), kind.end());
    EXPECT_FALSE(prepare_upload(bytes, standard_sizes).has_value()) << kind;
  }
}

}  // namespace
}  // namespace cover_pipeline
