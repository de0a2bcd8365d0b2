/*
 * Builds small WAV, AIFF and MPEG headers byte by byte and checks which codec name, or none, the
 * scanner's readers give for them. No audio follows the headers, so each expected name rests on
 * header fields and, for WAV, the depth passed in. The lengths of inner chunks and tags must match
 * what is appended, because the readers step over blocks by them.
 */
#include "scanner/probe/codec.hpp"

#include "probe_test_files.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using probe_test::put_be;
using probe_test::put_le;
using probe_test::put_text;
using Bytes = std::vector<std::uint8_t>;

// RIFF/WAVE with an optional chunk before fmt and an optional extensible sub-format.
Bytes wav(unsigned format, unsigned bits, std::size_t filler = 0, std::optional<unsigned> sub_format = std::nullopt) {
  Bytes b;
  put_text(b, "RIFF");
  put_le(b, 0, 4);
  put_text(b, "WAVE");
  if (filler) {
    put_text(b, "JUNK");
    put_le(b, filler, 4);
    // The size field above holds the unpadded length, while the body is padded to an even one:
    // filler 3 stores 3 but adds 4 bytes.
    b.resize(b.size() + filler + (filler & 1));
  }
  put_text(b, "fmt ");
  // The extensible body is 16 common bytes, a 2-byte extension length and the 22 bytes it
  // announces (2 + 4 + 16), 40 in all.
  put_le(b, sub_format ? 40 : 16, 4);
  put_le(b, format, 2);
  put_le(b, 2, 2);
  put_le(b, 44100, 4);
  // Multiplying before dividing keeps sub-byte samples right: 4 bits give 44100 * 2 * 4 / 8 =
  // 44100, where bits / 8 first would give 0.
  put_le(b, 44100 * 2 * bits / 8, 4);
  put_le(b, 2 * bits / 8, 2);
  put_le(b, bits, 2);
  if (sub_format) {
    put_le(b, 22, 2);
    put_le(b, bits, 2);
    put_le(b, 3, 4);
    put_le(b, *sub_format, 2);
    b.insert(b.end(), 14, 0);
  }
  put_text(b, "data");
  put_le(b, 0, 4);
  return b;
}

Bytes aiff(std::optional<std::string> compression, unsigned bits) {
  Bytes b;
  put_text(b, "FORM");
  put_be(b, 0, 4);
  put_text(b, compression ? "AIFC" : "AIFF");
  if (compression) {
    put_text(b, "FVER");
    put_be(b, 4, 4);
    put_be(b, 0xA2805140, 4);
  }
  put_text(b, "COMM");
  // The fields below take 2 + 4 + 2 + 10 = 18 bytes; the four-character compression type and
  // 2-byte name make it 24.
  put_be(b, compression ? 24 : 18, 4);
  put_be(b, 2, 2);
  put_be(b, 0, 4);
  put_be(b, bits, 2);
  b.insert(b.end(), {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0});
  if (compression) {
    put_text(b, *compression);
    put_be(b, 0, 2);  // empty name, padded
  }
  return b;
}

TEST(ProbeCodec, WavFormatCodes) {
  probe_test::Dir dir;
  struct Case {
    const char* name;
    Bytes bytes;
    // Passed to the lookup apart from the header; in the nobits case the header's own 16 does not
    // stand in for it.
    std::optional<std::uint64_t> bits;
    std::optional<std::string> codec;
  };
  const Case cases[] = {
      {"s16", wav(1, 16), 16, "pcm_s16le"},
      {"u8", wav(1, 8), 8, "pcm_u8le"},
      {"f32", wav(3, 32), 32, "float_32le"},
      {"ext24", wav(0xFFFE, 24, 0, 1), 24, "pcm_s24le"},
      {"extfloat", wav(0xFFFE, 32, 0, 3), 32, "float_32le"},
      {"adpcm", wav(2, 4), 4, std::nullopt},
      {"nobits", wav(1, 16), std::nullopt, std::nullopt},
      // The fmt chunk lies past the 512-byte window.
      {"late", wav(1, 16, 600), 16, std::nullopt},
      {"odd", wav(1, 16, 3), 16, "pcm_s16le"},  // odd chunk sizes are padded
      {"short", Bytes{'R', 'I', 'F', 'F'}, 16, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scanner::probe::wav_codec_name(dir.write(c.name, c.bytes), c.bits), c.codec) << c.name;
  }
  EXPECT_EQ(scanner::probe::wav_codec_name(dir.path() / "missing.wav", 16), std::nullopt);
}

TEST(ProbeCodec, FmtChunkWalk) {
  const Bytes plain = wav(1, 16);
  EXPECT_EQ(scanner::probe::find_wav_fmt_chunk(plain), 20u);
  EXPECT_EQ(scanner::probe::find_wav_fmt_chunk(Bytes(plain.begin(), plain.begin() + 19)), std::nullopt);
  const Bytes after_junk = wav(1, 16, 10);
  EXPECT_EQ(scanner::probe::find_wav_fmt_chunk(after_junk), 12u + 8 + 10 + 8);
  // A chunk size that points past the buffer ends the walk.
  Bytes huge = wav(1, 16, 4);
  // JUNK's size starts at offset 16, low byte first, so these two bytes turn 4 into 65535. The fmt
  // chunk at 24 is still intact, yet the walk must not find it.
  huge[16] = 0xFF;
  huge[17] = 0xFF;
  EXPECT_EQ(scanner::probe::find_wav_fmt_chunk(huge), std::nullopt);
}

TEST(ProbeCodec, AiffCompressionTypes) {
  probe_test::Dir dir;
  const std::pair<Bytes, std::optional<std::string>> cases[] = {
      {aiff(std::nullopt, 16), "pcm_s16be"}, {aiff("NONE", 16), std::nullopt}, {aiff("none", 24), "pcm_s24be"},
      {aiff("twos", 16), "pcm_s16be"},       {aiff("sowt", 16), "pcm_s16le"},  {aiff("fl32", 32), std::nullopt},
  };
  int n = 0;
  for (const auto& [bytes, codec] : cases) {
    const auto p = dir.write("a" + std::to_string(n++) + ".aif", bytes);
    EXPECT_EQ(scanner::probe::aiff_codec_name(p), codec) << n;
  }
  Bytes not_form = aiff(std::nullopt, 16);
  not_form[0] = 'X';
  EXPECT_EQ(scanner::probe::aiff_codec_name(dir.write("x.aif", not_form)), std::nullopt);
}

// The size is split into four 7-bit bytes and leaves out the 10-byte header: 2038 is stored as 0,
// 0, 15, 118 and the whole tag takes 2048 bytes. Keep body below 2^28, as higher bits are masked
// off.
Bytes id3v2(std::uint32_t body) {
  Bytes b{'I', 'D', '3', 4, 0, 0};
  b.push_back(static_cast<std::uint8_t>((body >> 21) & 0x7F));
  b.push_back(static_cast<std::uint8_t>((body >> 14) & 0x7F));
  b.push_back(static_cast<std::uint8_t>((body >> 7) & 0x7F));
  b.push_back(static_cast<std::uint8_t>(body & 0x7F));
  b.resize(10 + body);
  return b;
}

TEST(ProbeCodec, MpegLayerOfTheFirstFrame) {
  probe_test::Dir dir;
  // In the second byte the top three bits belong to the sync and bits 2 and 1 give the layer: 0xFB
  // holds 01 for layer III, 0xFD 10 for II, 0xFF 11 for I.
  auto with_frame = [](Bytes b, std::uint8_t second) {
    b.insert(b.end(), {0xFF, second, 0x90, 0x00});
    return b;
  };
  const std::pair<Bytes, std::optional<std::string>> cases[] = {
      {with_frame(id3v2(2038), 0xFB), "mp3"},  // 2048-byte tag, then layer III
      {with_frame({}, 0xFD), "mp2"},
      {with_frame({}, 0xFF), "mp1"},
      {with_frame({}, 0xF9), std::nullopt},  // layer bits 00
      {with_frame({}, 0xD0), std::nullopt},  // no sync
      {with_frame(
           [] {
             auto b = id3v2(100);
             // Moves the frame to offset 126, while the tag ends at 110.
             b.resize(b.size() + 16);
             return b;
           }(),
           0xFB),
       std::nullopt},  // padding after the tag: no search for a later header
      {Bytes{0xFF, 0xFB}, std::nullopt},
  };
  int n = 0;
  for (const auto& [bytes, codec] : cases) {
    const auto p = dir.write("m" + std::to_string(n++) + ".mp3", bytes);
    EXPECT_EQ(scanner::probe::mpeg_codec_name(p), codec) << n;
  }
}

}  // namespace
