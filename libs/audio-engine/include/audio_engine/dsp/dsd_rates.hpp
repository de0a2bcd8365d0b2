#pragma once

// DSD rates, the choice of rate conversion, the one-bit noise shaper and the
// quantiser from F32 to integer samples with triangular dither.

#include "audio_engine/format.hpp"

#include <cstdint>
#include <optional>
#include <span>

namespace audio_engine::dsp {

// 2822400 or 3072000 when rate is that base times a power of two; else nothing.
std::optional<std::uint32_t> dsd_family_base(std::uint32_t rate) noexcept;
inline bool is_dsd_rate(std::uint32_t rate) noexcept { return dsd_family_base(rate).has_value(); }

enum class RateConversion : std::uint8_t { Pcm = 0, Dsd = 1, NoConversion = 2 };
RateConversion rate_conversion_kind(const format::EngineFormat& source, std::uint32_t target_rate) noexcept;
// 2822400 x (order / 64) for an ordinary PCM source below 2822400 Hz and an
// order that is 64 times a power of two; else nothing.
std::optional<std::uint32_t> pcm_to_dsd_target_rate(const format::EngineFormat& source, std::uint32_t order) noexcept;

// Second-order error-feedback modulator, one per channel.
class DsdNoiseShaper {
 public:
  std::uint8_t step(float x) noexcept;
  void reset() noexcept { s_[0] = s_[1] = 0.0f; i_ = 0; }
  float state(int k) const noexcept { return s_[k]; }
  std::uint64_t older() const noexcept { return i_; }

 private:
  float s_[2] = {0.0f, 0.0f};
  std::uint64_t i_ = 0;  // index of the older state
};

// Samples to I16 (triangular dither of +-2 LSB), I24 (the same on the 24-bit
// grid, low byte cleared) or I32 (no dither, state untouched); F32 is copied.
// state is the caller's xorshift state and must not be 0.
format::SampleBuffer quantize_block(std::span<const float> samples, format::SampleFormat target, std::uint32_t& state);
// The same into out, reusing its storage.
void quantize_into(std::span<const float> samples, format::SampleFormat target, std::uint32_t& state,
                   format::SampleBuffer& out);

}  // namespace audio_engine::dsp
