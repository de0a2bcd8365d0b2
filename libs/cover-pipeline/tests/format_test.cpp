/*
 * Checks three functions on small known inputs: sniff_format on leading bytes, sha256_hex on whole
 * byte strings, dominant_color on RGB pixels built in memory. No picture is decoded here, so the
 * sniffing rows need only a signature, not a valid file.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cover_pipeline/color.hpp"
#include "cover_pipeline/format.hpp"
#include "cover_pipeline/key.hpp"
#include "pictures.hpp"

namespace cover_pipeline {
namespace {

using namespace std::string_literals;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

TEST(SniffFormat, FirstBytesTable) {
  struct Case {
    std::string bytes;
    std::optional<std::string_view> format;
  };
  // Rows one byte apart pin the shortest accepted prefix: 3 bytes for jpeg, 8 for png, 2 for bmp.
  // The RIFF rows need the s suffix: a plain literal would end at the first NUL of the size field,
  // and "WEBP" would never reach offset 8.
  const Case cases[] = {
      {std::string("\xFF\xD8\xFF\xE0", 4), "jpeg"},
      {std::string("\xFF\xD8\xFF", 3), "jpeg"},
      {std::string("\xFF\xD8", 2), std::nullopt},
      {std::string("\x89PNG\r\n\x1A\n", 8), "png"},
      {std::string("\x89PNG\r\n\x1A", 7), std::nullopt},
      {"GIF89a", "gif"},
      {"GIF8", "gif"},
      {"RIFF\x10\x00\x00\x00WEBPVP8 "s, "webp"},
      {"RIFF\x10\x00\x00\x00WAVEfmt "s, std::nullopt},
      {"RIFF\x10\x00\x00\x00WEB"s, std::nullopt},
      {"BM", "bmp"},
      {"B", std::nullopt},
      {"", std::nullopt},
      {"<svg xmlns=", std::nullopt},
      {"%PDF-1.7", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto bytes = bytes_of(c.bytes);
    const auto format = sniff_format(bytes);
    SCOPED_TRACE(c.bytes);
    // Presence has to agree first, since *c.format below may be read only when it holds a value.
    ASSERT_EQ(format.has_value(), c.format.has_value());
    if (format) {
      EXPECT_EQ(format_name(*format), *c.format);
    }
  }
}

TEST(Sha256Hex, KnownDigestsAndOneByteChanges) {
  EXPECT_EQ(sha256_hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex(bytes_of("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  auto jpeg = cover_pictures::jpeg(16, 16);
  const std::string key = sha256_hex(jpeg);
  // Encoding the same pixels twice must give the same bytes, or the keys would differ.
  EXPECT_EQ(sha256_hex(cover_pictures::jpeg(16, 16)), key);
  jpeg.push_back(0);  // trailing byte after the picture: same look, other key
  EXPECT_NE(sha256_hex(jpeg), key);
}

TEST(DominantColor, IsTheTruncatedMean) {
  EXPECT_EQ(dominant_color(cover_pictures::solid(5, 3, 255, 0, 0)), "#ff0000");
  // One black and one white pixel: 255 / 2 = 127.5, cut to 127 = 0x7f. Rounding would give 0x80.
  RgbImage halves = cover_pictures::solid(2, 1, 0, 0, 0);
  halves.pixels[3] = halves.pixels[4] = halves.pixels[5] = 255;
  EXPECT_EQ(dominant_color(halves), "#7f7f7f");
  EXPECT_EQ(dominant_color(cover_pictures::solid(1, 1, 0x1a, 0x2b, 0x3c)), "#1a2b3c");
  EXPECT_EQ(dominant_color(RgbImage{}), "#000000");
}

}  // namespace
}  // namespace cover_pipeline
