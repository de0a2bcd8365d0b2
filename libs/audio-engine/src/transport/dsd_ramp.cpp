/*
 * Works out the averaging width for a one-bit rate and rewrites one-bit audio at a changing gain.
 * For each bit it keeps a running sum over the original bits around it, scales their mean and lets
 * the shaper choose the new bit.
 */
#include "dsd_ramp.hpp"

#include <algorithm>

namespace audio_engine::transport {

unsigned dsd_mean_window(std::uint32_t one_bit_rate) noexcept {
  // Scales with the rate, so the window spans the same time: 32 bits at 2822400, 64 at 5644800,
  // and never below 16.
  return std::max<unsigned>(16, static_cast<unsigned>(std::uint64_t{one_bit_rate} * 32 / 2822400));
}

void remodulate(std::span<std::uint8_t> bytes, bool msb_first, unsigned window, std::span<const float> gains,
                dsp::DsdNoiseShaper& shaper, std::vector<std::uint8_t>& scratch) {
  const std::size_t n = std::min(gains.size(), bytes.size());
  if (n == 0) return;
  const std::size_t half = window / 2;
  // The originals, as far as the mean looks ahead of the last byte changed.
  const std::size_t kept = std::min(bytes.size(), n + (half + 7) / 8);
  // The bytes are rewritten in place while the mean still looks back at earlier bits, so it reads
  // this copy. With a window of 32 the last changed bit needs 2 more bytes.
  scratch.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(kept));
  const std::size_t bits = kept * 8;
  const auto bit_at = [&](std::size_t p) {
    const std::uint8_t b = scratch[p / 8];
    const unsigned k = static_cast<unsigned>(p % 8);
    return ((msb_first ? b >> (7 - k) : b >> k) & 1u) != 0 ? 1 : -1;
  };
  std::size_t lo = 0, hi = 0;
  int sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t out = 0;
    for (unsigned k = 0; k < 8; ++k) {
      const std::size_t p = i * 8 + k;
      // The window is [p - half, p + half), cut at both ends of the data. For half = 16, bit 0
      // averages bits 0 to 15 and bit 20 averages bits 4 to 35. Both edges only move forward, so
      // each bit enters and leaves the sum at most once.
      const std::size_t want_hi = std::min(bits, p + half);
      const std::size_t want_lo = p > half ? p - half : 0;
      for (; hi < want_hi; ++hi) sum += bit_at(hi);
      for (; lo < want_lo; ++lo) sum -= bit_at(lo);
      const float mean = static_cast<float>(sum) / static_cast<float>(std::max<std::size_t>(hi - lo, 1));
      // The modulator's bits average half its input.
      const std::uint8_t bit = shaper.step(2.0f * gains[i] * mean);
      out = static_cast<std::uint8_t>(out | (bit << (msb_first ? 7 - k : k)));
    }
    bytes[i] = out;
  }
}

}  // namespace audio_engine::transport
