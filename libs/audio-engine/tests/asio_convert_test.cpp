/*
 * Checks the PCM converter against literal bytes, one sample at a time, then its splitting of
 * interleaved channels, its table of target types and the bit order of DSD bytes. The type indices
 * used by the conversion cases are the ones the table test ties to driver numbers, so reordering
 * the types breaks both.
 */
#include "audio_engine/output/asio_convert.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace audio_engine;
using format::SampleBuffer;
using format::SampleFormat;
using Bytes = std::vector<std::uint8_t>;

// High digit first, in memory order: the sample 0x1234 stored low byte first reads "3412".
std::string hex(const Bytes& b) {
  std::string s;
  for (auto x : b) {
    static const char* d = "0123456789ABCDEF";
    s += d[x >> 4];
    s += d[x & 15];
  }
  return s;
}

// One mono sample through every target type: the bytes, or the refusal text.
TEST(AsioConvert, EverySampleTypeBothByteOrders) {
  struct Case {
    // Integers appear in refusals left-aligned to 32 bits: the I16 value 0x1234 is reported as
    // 305397760, which is 0x12340000.
    SampleBuffer in;
    unsigned type;
    // Floats clip to full scale, so 2.5 gives 7FFFFFFF, and NaN becomes zero. Refusals go by
    // source format and target, not by value: the I32 sample -65536 has an empty low byte and is
    // still refused for 24 bits.
    std::string expect;
  } cases[] = {
      {SampleBuffer::of_i16({0x1234}), 0, "3412"},
      {SampleBuffer::of_i16({0x1234}), 1, "1234"},
      {SampleBuffer::of_i16({0x1234}), 2, "003412"},
      {SampleBuffer::of_i16({0x1234}), 3, "123400"},
      {SampleBuffer::of_i16({0x1234}), 4, "00003412"},
      {SampleBuffer::of_i16({0x1234}), 5, "12340000"},
      {SampleBuffer::of_i16({-1}), 0, "FFFF"},
      {SampleBuffer::of_i16({0x1234}), 6, "asio.payload_truncated|Narrow(305397760) -> ASIOSTFloat32LSB"},
      {SampleBuffer::of_i16({0x1234}), 9, "asio.payload_truncated|Narrow(305397760) -> ASIOSTFloat64MSB"},
      {SampleBuffer::of_i32(SampleFormat::I24, {0x12345600}), 2, "563412"},
      {SampleBuffer::of_i32(SampleFormat::I24, {0x12345600}), 3, "123456"},
      {SampleBuffer::of_i32(SampleFormat::I24, {0x12345600}), 5, "12345600"},
      {SampleBuffer::of_i32(SampleFormat::I24, {0x12345600}), 0,
       "asio.payload_truncated|Mid(305419776) -> ASIOSTInt16LSB"},
      {SampleBuffer::of_i32(SampleFormat::I32, {0x12345678}), 4, "78563412"},
      {SampleBuffer::of_i32(SampleFormat::I32, {-65536}), 3, "asio.payload_truncated|Wide(-65536) -> ASIOSTInt24MSB"},
      {SampleBuffer::of_i32(SampleFormat::I32, {1}), 7, "asio.payload_truncated|Wide(1) -> ASIOSTFloat32MSB"},
      {SampleBuffer::of_f32({1.0f}), 4, "FFFFFF7F"},
      {SampleBuffer::of_f32({-1.0f}), 4, "00000080"},
      {SampleBuffer::of_f32({1.0f}), 2, "FFFF7F"},
      {SampleBuffer::of_f32({-1.0f}), 2, "000080"},
      {SampleBuffer::of_f32({-1.0f}), 3, "800000"},
      {SampleBuffer::of_f32({2.5f}), 5, "7FFFFFFF"},  // clipped
      {SampleBuffer::of_f32({-3.0f}), 2, "000080"},   // clipped
      {SampleBuffer::of_f32({0.5f}), 5, "40000000"},
      {SampleBuffer::of_f32({std::nanf("")}), 4, "00000000"},
      {SampleBuffer::of_f32({1.0f}), 6, "0000803F"},
      {SampleBuffer::of_f32({1.0f}), 7, "3F800000"},
      {SampleBuffer::of_f32({1.0f}), 8, "000000000000F03F"},
      {SampleBuffer::of_f32({1.0f}), 9, "3FF0000000000000"},
      {SampleBuffer::of_f32({1.0f}), 0, "asio.payload_truncated|f32 -> ASIOSTInt16LSB"},
      {SampleBuffer::of_f32({1.0f}), 1, "asio.payload_truncated|f32 -> ASIOSTInt16MSB"},
  };
  for (const auto& c : cases) {
    auto out = asio::convert_pcm(c.in, c.type, 1);
    const std::string got = out ? hex((*out)[0]) : out.error().text();
    EXPECT_EQ(got, c.expect) << "type " << c.type << " " << format::name(c.in.format);
    if (!out) {
      EXPECT_EQ(out.error().kind(), EngineError::Kind::FormatNotSupported);
    }
  }
}

TEST(AsioConvert, DeinterleavesAndRefusesPartialFrames) {
  auto out = asio::convert_pcm(SampleBuffer::of_i16({1, 2, 3, 4, 5, 6}), 0, 2);
  ASSERT_TRUE(out);
  // Samples 1, 3 and 5 belong to channel 0, each written as two bytes, low byte first.
  EXPECT_EQ(hex((*out)[0]), "010003000500");
  EXPECT_EQ(hex((*out)[1]), "020004000600");
  auto odd = asio::convert_pcm(SampleBuffer::of_i16({1, 2, 3, 4, 5, 6, 7}), 0, 2);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().text(), "asio.block_not_multiple|7 / 2");
  // Zero channels is refused even for an empty buffer, where a plain remainder check would divide
  // by zero.
  EXPECT_FALSE(asio::convert_pcm(SampleBuffer::of_i16({}), 0, 0));
  // A refusal in the middle stops everything: nothing half-converted comes back.
  auto mixed = asio::convert_pcm(SampleBuffer::of_i32(SampleFormat::I32, {0, 0, 0, 0}), 2, 2);
  EXPECT_FALSE(mixed);
}

TEST(AsioConvert, TypeTableMatchesTheDriverNumbers) {
  // Even indices are the little-endian types, numbered from 16; each odd index is the big-endian
  // twin of the one before it, numbered from 0.
  const int numbers[] = {16, 0, 17, 1, 18, 2, 19, 3, 20, 4};
  const unsigned bytes[] = {2, 2, 3, 3, 4, 4, 4, 4, 8, 8};
  for (unsigned i = 0; i < asio::kPcmTypeCount; ++i) {
    EXPECT_EQ(asio::pcm_type_number(i), numbers[i]);
    EXPECT_EQ(asio::pcm_type_index(numbers[i]), static_cast<int>(i));
    EXPECT_EQ(asio::bytes_per_sample(i), bytes[i]);
  }
  // 32 is a DSD type number, so it has no index among the PCM types.
  EXPECT_EQ(asio::pcm_type_index(32), -1);
}

TEST(AsioConvert, DsdBitOrder) {
  // Bits are mirrored when the data and the driver disagree on order: flag 0 is LSB first, type 0
  // wants LSB first and type 1 MSB first. Under type 2 the bytes pass unchanged with either flag.
  // As an example, 0xC5 is 11000101, mirrored 10100011, which is 0xA3.
  struct Case {
    Bytes in;
    std::uint8_t flag;
    unsigned type;
    Bytes expect;
  } cases[] = {
      {{0x01}, 1, 0, {0x80}}, {{0x01}, 0, 0, {0x01}}, {{0x01, 0x69, 0xF0}, 0, 1, {0x80, 0x96, 0x0F}},
      {{0x01}, 1, 1, {0x01}}, {{0x01}, 0, 2, {0x01}}, {{0x01}, 1, 2, {0x01}},
      {{0xC5}, 1, 0, {0xA3}},
  };
  for (const auto& c : cases) EXPECT_EQ(asio::reverse_dsd_bits(c.in, c.flag, c.type), c.expect);
}

}  // namespace
