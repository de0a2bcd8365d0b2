/*
 * Decides which rate conversions are allowed, turns float samples into one-bit DSD with a
 * second-order noise shaper, and quantizes float blocks to integer formats. The shaper carries two
 * feedback values from call to call, so one instance must see the samples of one channel in order.
 * The dither generator keeps no state of its own: the caller passes it in and gets it back
 * advanced.
 */
#include "audio_engine/dsp/dsd_rates.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace audio_engine::dsp {

using shared_types::dsd::family_base;
using shared_types::dsd::kDsd64Rate;

RateConversion rate_conversion_kind(const format::EngineFormat& source, std::uint32_t target) noexcept {
  if (target <= source.rate) return RateConversion::NoConversion;
  const auto src_base = family_base(source.rate);
  if (source.is_dsd() || src_base) {
    const auto dst_base = family_base(target);
    return src_base && dst_base && *src_base == *dst_base ? RateConversion::Dsd : RateConversion::NoConversion;
  }
  return is_dsd_rate(target) ? RateConversion::NoConversion : RateConversion::Pcm;
}

std::optional<std::uint32_t> pcm_to_dsd_target_rate(const format::EngineFormat& source, std::uint32_t order) noexcept {
  if (source.is_dsd() || is_dsd_rate(source.rate)) return std::nullopt;
  // Accepts 64 times a power of two: 64, 128 and 256 pass, while 192 fails because 192 / 64 is 3.
  if (order < 64 || order % 64 != 0 || !std::has_single_bit(order / 64)) return std::nullopt;
  // Computed in 64 bits so that a large order is seen as out of range below rather than wrapping
  // to a small rate.
  const std::uint64_t rate = std::uint64_t{kDsd64Rate} * (order / 64);
  if (rate > UINT32_MAX || source.rate >= kDsd64Rate) return std::nullopt;
  return static_cast<std::uint32_t>(rate);
}

std::uint8_t DsdNoiseShaper::step(float x) noexcept {
  const float a = std::bit_cast<float>(0x3FFFBE77u);  // 1.998
  const float b = std::bit_cast<float>(0xBF7F7CFFu);  // -0.998001
  // i_ flips on each step, so s_[1 - i_] is the value stored last and s_[i_] the one before it,
  // overwritten below.
  float t = s_[1 - i_] * a;
  t = t + 0.5f * x;
  const float v = s_[i_] * b + t;
  // Bit patterns above 0x7F7FFFFF are infinities and NaN. These, or a state beyond 8, restart the
  // shaper, since the feedback would carry them into later steps.
  if ((std::bit_cast<std::uint32_t>(v) & 0x7FFFFFFFu) > 0x7F7FFFFFu || std::fabs(v) > 8.0f) {
    reset();
    return 0;
  }
  const std::uint8_t bit = v >= 0.0f ? 1 : 0;
  // Keeps the error left after subtracting the output level of +1 or -1. From a zero state an
  // input of 1.0 gives v = 0.5, bit 1 and a stored -0.5.
  s_[i_] = bit ? v - 1.0f : v + 1.0f;
  i_ = 1 - i_;
  return bit;
}

namespace {

// A xorshift step scaled to between -1 and 1. The state must not be zero, because zero maps to
// itself and the noise would become a constant -1.
double draw(std::uint32_t& x) noexcept {
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return 2.0 * (static_cast<double>(x) / 4294967295.0) - 1.0;
}

// Rounds to the nearest step of a grid whose full scale is `scale` steps,
// with triangular dither of up to two steps when asked, and clamps to the
// whole steps within full scale.
std::int32_t quantize_one(float sample, double scale, bool dither, std::uint32_t& state) noexcept {
  double d = 0.0;
  if (dither) {
    const double d1 = draw(state);
    const double d2 = draw(state);
    d = d1 + d2;
  }
  double q = std::round(scale * static_cast<double>(sample) + d);
  if (std::isnan(q)) return 0;
  // For 24 bits the scale is 8388607.996 and the limit 8388607, so multiplying by 256 afterwards
  // still fits in 32 bits.
  const double limit = std::floor(scale);
  q = std::clamp(q, -limit, limit);
  return static_cast<std::int32_t>(q);
}

}  // namespace

void quantize_into(std::span<const float> samples, format::SampleFormat target, std::uint32_t& state,
                   format::SampleBuffer& out) {
  using format::SampleFormat;
  const std::size_t n = samples.size();
  switch (target) {
    case SampleFormat::I16:
      out.reset(target);
      out.i16.resize(n);
      for (std::size_t i = 0; i < n; ++i)
        out.i16[i] = static_cast<std::int16_t>(quantize_one(samples[i], 32767.0, true, state));
      return;
    case SampleFormat::I24:
      out.reset(target);
      out.i32.resize(n);
      // Rounded on the 24-bit grid itself (1 step = 256 of the 32-bit grid):
      // clearing the low byte of a value rounded on the 32-bit grid floors it,
      // half a step low on average.
      for (std::size_t i = 0; i < n; ++i)
        out.i32[i] = quantize_one(samples[i], 2147483647.0 / 256.0, true, state) * 256;
      return;
    case SampleFormat::I32:
      out.reset(target);
      out.i32.resize(n);
      for (std::size_t i = 0; i < n; ++i) out.i32[i] = quantize_one(samples[i], 2147483647.0, false, state);
      return;
    // Other targets, Dsd included, come out as F32 with the samples copied unchanged.
    default:
      out.reset(SampleFormat::F32);
      out.f32.assign(samples.begin(), samples.end());
      return;
  }
}

format::SampleBuffer quantize_block(std::span<const float> samples, format::SampleFormat target, std::uint32_t& state) {
  format::SampleBuffer out;
  quantize_into(samples, target, state, out);
  return out;
}

}  // namespace audio_engine::dsp
