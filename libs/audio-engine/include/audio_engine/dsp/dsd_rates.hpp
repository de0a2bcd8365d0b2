#pragma once

// DSD rates, the choice of rate conversion, the one-bit noise shaper and the
// quantiser from F32 to integer samples with triangular dither.

#include "audio_engine/format.hpp"

#include "shared_types/dsd_rate.hpp"

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace audio_engine::dsp {

// The one test of a DSD rate; the family of a rate is shared_types::dsd::family_base.
using shared_types::dsd::is_dsd_rate;

enum class RateConversion : std::uint8_t { Pcm = 0, Dsd = 1, NoConversion = 2 };
RateConversion rate_conversion_kind(const format::EngineFormat& source, std::uint32_t target_rate) noexcept;
// kDsd64Rate x (order / 64) for an ordinary PCM source below kDsd64Rate and an
// order that is 64 times a power of two; else nothing.
std::optional<std::uint32_t> pcm_to_dsd_target_rate(const format::EngineFormat& source, std::uint32_t order) noexcept;

// Second-order error-feedback modulator, one per channel.
class DsdNoiseShaper {
 public:
  std::uint8_t step(float x) noexcept;
  void reset() noexcept {
    s_[0] = s_[1] = 0.0f;
    i_ = 0;
  }
  // step for n samples (stride apart), each held `hold` times, with the state
  // in registers; emit takes every bit in order. Bit for bit the same as step.
  template <class Emit>
  void run(const float* x, std::size_t stride, std::size_t n, unsigned hold, Emit&& emit) noexcept {
    float older = s_[i_], newer = s_[1 - i_];
    for (std::size_t k = 0; k < n; ++k) {
      const float half = 0.5f * x[k * stride];
      for (unsigned h = 0; h < hold; ++h) emit(advance(older, newer, half));
    }
    keep(older, newer);
  }
  // run for two channels interleaved in x, one shaper each: the two
  // recursions overlap in the processor.
  template <class EmitA, class EmitB>
  static void run_pair(DsdNoiseShaper& l, DsdNoiseShaper& r, const float* x, std::size_t n, unsigned hold,
                       EmitA&& emit_l, EmitB&& emit_r) noexcept {
    float lo = l.s_[l.i_], ln = l.s_[1 - l.i_], ro = r.s_[r.i_], rn = r.s_[1 - r.i_];
    for (std::size_t k = 0; k < n; ++k) {
      const float hl = 0.5f * x[2 * k], hr = 0.5f * x[2 * k + 1];
      for (unsigned h = 0; h < hold; ++h) {
        const std::uint8_t bl = advance(lo, ln, hl);
        const std::uint8_t br = advance(ro, rn, hr);
        emit_l(bl);
        emit_r(br);
      }
    }
    l.keep(lo, ln);
    r.keep(ro, rn);
  }
  float state(int k) const noexcept { return s_[k]; }
  std::uint64_t older() const noexcept { return i_; }

 public:
  // One step on states held by the caller (older, newer); the order of
  // operations is step's. load and keep move the state in and out.
  static std::uint8_t advance(float& older, float& newer, float half) noexcept {
    const float a = std::bit_cast<float>(0x3FFFBE77u);  // 1.998
    const float b = std::bit_cast<float>(0xBF7F7CFFu);  // -0.998001
    float t = newer * a;
    t = t + half;
    const float v = older * b + t;
    if (!(std::fabs(v) <= 8.0f)) {  // the overload guard, NaN included
      older = newer = 0.0f;
      return 0;
    }
    // The bit is v >= 0 read off the sign, and the error v - 1 or v + 1 is
    // v minus 1 with v's sign: two logic operations on the loop's critical
    // path where a compare, a conversion and a subtraction stood (1.7 times
    // faster). The sign decides alike because v is never -0: the states are
    // never -0, so neither is t, and a sum is -0 only when both terms are.
    const std::uint8_t bit = std::signbit(v) ? 0 : 1;
    older = newer;
    newer = v - std::copysign(1.0f, v);
    return bit;
  }
  void load(float& older, float& newer) const noexcept {
    older = s_[i_];
    newer = s_[1 - i_];
  }
  void keep(float older, float newer) noexcept {
    s_[0] = older;
    s_[1] = newer;
    i_ = 0;
  }

 private:
  float s_[2] = {0.0f, 0.0f};
  std::uint64_t i_ = 0;  // index of the older state
};

// Samples to I16 (triangular dither of +-2 LSB), I24 (the same on the 24-bit
// grid, in the top 24 bits) or I32 (no dither, state untouched); F32 is copied.
// state is the caller's xorshift state and must not be 0.
format::SampleBuffer quantize_block(std::span<const float> samples, format::SampleFormat target, std::uint32_t& state);
// The same into out, reusing its storage.
void quantize_into(std::span<const float> samples, format::SampleFormat target, std::uint32_t& state,
                   format::SampleBuffer& out);

}  // namespace audio_engine::dsp
