/*
 * Converts interleaved samples into one byte buffer per channel, in the sample types that ASIO
 * drivers number. A type is addressed by its row index in kTypes, and pcm_type_number and
 * pcm_type_index translate between that index and the driver's number. convert_pcm brings each
 * sample into a common Value, then either writes it in the byte order of the row or refuses a
 * conversion that the target type does not accept. reverse_dsd_bits separately handles the bit
 * order of one-bit data.
 */
#include "audio_engine/output/asio_convert.hpp"

#include <fmt/format.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <algorithm>

namespace audio_engine::asio {

namespace {

struct TypeRow {
  int number;
  unsigned bytes;
  bool big_endian;
  std::string_view name;
};

// The row position is the type index used by the switch in convert_pcm, so rows cannot be
// reordered on their own. Even rows are little-endian, and the odd row after each is its
// big-endian twin.
constexpr TypeRow kTypes[kPcmTypeCount] = {
    {16, 2, false, "ASIOSTInt16LSB"},
    {0, 2, true, "ASIOSTInt16MSB"},
    {17, 3, false, "ASIOSTInt24LSB"},
    {1, 3, true, "ASIOSTInt24MSB"},
    {18, 4, false, ""},
    {2, 4, true, ""},
    {19, 4, false, "ASIOSTFloat32LSB"},
    {3, 4, true, "ASIOSTFloat32MSB"},
    {20, 8, false, "ASIOSTFloat64LSB"},
    {4, 8, true, "ASIOSTFloat64MSB"},
};

// Remembers the source format (16, 24 or 32-bit integer, or float), because the word alone no
// longer tells how many bits are significant.
enum class Kind { Narrow, Mid, Wide, Float };

// Integers are held in word, aligned to the top of 32 bits; floats are held in real and leave word
// at 0.
struct Value {
  Kind kind;
  std::int32_t word = 0;
  double real = 0;
  std::string text() const {
    switch (kind) {
      case Kind::Narrow: return fmt::format("Narrow({})", word);
      case Kind::Mid: return fmt::format("Mid({})", word);
      case Kind::Wide: return fmt::format("Wide({})", word);
      case Kind::Float: break;
    }
    return fmt::format("Float({})", real);
  }
};

Value value_at(const format::SampleBuffer& b, std::uint64_t i) {
  switch (b.format) {
    case format::SampleFormat::I16:
      // Going through unsigned types moves the bit pattern up without shifting a negative number:
      // -1 becomes 0xFFFF0000.
      return {Kind::Narrow,
              static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint16_t>(b.i16[i])) << 16)};
    case format::SampleFormat::I24: return {Kind::Mid, b.i32[i]};
    case format::SampleFormat::I32: return {Kind::Wide, b.i32[i]};
    default: return {Kind::Float, 0, static_cast<double>(b.f32[i])};
  }
}

// Writes the low `bytes` bytes of v in the row's byte order.
void put(std::vector<std::uint8_t>& out, std::uint64_t v, unsigned bytes, bool big_endian) {
  for (unsigned k = 0; k < bytes; ++k) {
    // For 0x123456 in three bytes this writes 56 34 12 in little-endian order and 12 34 56 in
    // big-endian order.
    const unsigned shift = big_endian ? 8 * (bytes - 1 - k) : 8 * k;
    out.push_back(static_cast<std::uint8_t>(v >> shift));
  }
}

std::int64_t scaled(double x, bool wide) {
  if (std::isnan(x)) return 0;
  // Full scale is 2^31, so 0.5 becomes 1073741824. 1.0 would be one too large for 32 bits and is
  // held at 2147483647; NaN was turned into silence above.
  const double v = std::clamp(x * 2147483648.0, -2147483648.0, 2147483647.0);
  return wide ? static_cast<std::int64_t>(v) : static_cast<std::int64_t>(static_cast<std::int32_t>(v));
}

}  // namespace

int pcm_type_number(unsigned index) noexcept { return index < kPcmTypeCount ? kTypes[index].number : -1; }

// Inverse of pcm_type_number; -1 means the driver's number has no row here.
int pcm_type_index(int type_number) noexcept {
  for (unsigned i = 0; i < kPcmTypeCount; ++i)
    if (kTypes[i].number == type_number) return static_cast<int>(i);
  return -1;
}

unsigned bytes_per_sample(unsigned index) noexcept { return index < kPcmTypeCount ? kTypes[index].bytes : 0; }

std::string_view type_name(unsigned index) noexcept { return index < kPcmTypeCount ? kTypes[index].name : ""; }

tl::expected<std::vector<std::vector<std::uint8_t>>, EngineError> convert_pcm(const format::SampleBuffer& samples,
                                                                              unsigned type_index,
                                                                              std::uint64_t channels) {
  const std::uint64_t count = samples.size();
  // Zero is tested first because the remainder by zero is undefined. A block must hold whole
  // frames, or the channel buffers would differ in length.
  if (channels == 0 || count % channels != 0)
    return tl::unexpected(
        EngineError::format_not_supported(fmt::format("asio.block_not_multiple|{} / {}", count, channels)));
  const TypeRow& row = kTypes[type_index < kPcmTypeCount ? type_index : 0];
  std::vector<std::vector<std::uint8_t>> out(channels);
  for (auto& v : out) v.reserve((count / channels) * row.bytes);
  // Ends the whole conversion with an error; buffers filled so far are dropped.
  const auto refuse = [&](const Value& v) {
    const std::string from = v.kind == Kind::Float ? std::string("f32") : v.text();
    return tl::unexpected(
        EngineError::format_not_supported(fmt::format("asio.payload_truncated|{} -> {}", from, row.name)));
  };
  for (std::uint64_t i = 0; i < count; ++i) {
    const Value v = value_at(samples, i);
    auto& dest = out[i % channels];
    const auto word = static_cast<std::uint32_t>(v.word);
    switch (type_index) {
      case 0:
      case 1:
        // 16-bit output accepts 16-bit sources alone; the shift restores the original sample from
        // the top of the word.
        if (v.kind != Kind::Narrow) return refuse(v);
        put(dest, word >> 16, 2, row.big_endian);
        break;
      case 2:
      case 3:
        // 32-bit integers are refused since the low byte would be lost; 16-bit sources fit and are
        // padded with zeros.
        if (v.kind == Kind::Wide) return refuse(v);
        // The shift drops the lowest 8 of 32 bits, so 0.5 goes from 0x40000000 to 0x400000; put
        // writes just the low three bytes, which also suits negative values.
        if (v.kind == Kind::Float)
          put(dest, static_cast<std::uint64_t>(scaled(v.real, true) >> 8), 3, row.big_endian);
        else
          put(dest, word >> 8, 3, row.big_endian);
        break;
      case 4:
      case 5:
        // Accepts every source: integer words are already aligned to the top, so a 16-bit sample
        // of 1 is written as 0x00010000.
        put(dest, v.kind == Kind::Float ? static_cast<std::uint32_t>(scaled(v.real, false)) : word, 4, row.big_endian);
        break;
      case 6:
      case 7:
        // Float output takes float sources alone; integers are refused rather than rescaled.
        if (v.kind != Kind::Float) return refuse(v);
        put(dest, std::bit_cast<std::uint32_t>(static_cast<float>(v.real)), 4, row.big_endian);
        break;
      default:
        if (v.kind != Kind::Float) return refuse(v);
        put(dest, std::bit_cast<std::uint64_t>(v.real), 8, row.big_endian);
        break;
    }
  }
  return out;
}

std::vector<std::uint8_t> reverse_dsd_bits(std::span<const std::uint8_t> plane, std::uint8_t bit_order,
                                           unsigned dsd_type_index) {
  std::vector<std::uint8_t> out(plane.begin(), plane.end());
  // Bits are mirrored for type 0 with bit order 1 and for type 1 with bit order 0; other
  // combinations return a plain copy.
  const bool mirror = (dsd_type_index == 0 && bit_order == 1) || (dsd_type_index == 1 && bit_order == 0);
  if (!mirror) return out;
  for (auto& b : out) {
    unsigned x = b;
    // Reverses the byte by swapping halves, then pairs, then single bits: 0x01 becomes 0x10, 0x40
    // and finally 0x80.
    x = ((x & 0x0F) << 4) | ((x >> 4) & 0x0F);
    x = ((x & 0x33) << 2) | ((x >> 2) & 0x33);
    x = ((x & 0x55) << 1) | ((x >> 1) & 0x55);
    b = static_cast<std::uint8_t>(x);
  }
  return out;
}

}  // namespace audio_engine::asio
