#pragma once

// Gain ramps on one-bit audio. A bit stream cannot be scaled, but its
// low-pass content (the running mean of its bits) can, and a modulator makes
// bits of the scaled mean again. Heard through a DSD decoder, a pause, a
// seek or a stop then fades to the idle pattern, and a resume fades in from
// it, instead of jumping.

#include "audio_engine/dsp/dsd_rates.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace audio_engine::transport {

// Bits of the mean around each bit: some 11 us, well above the audio band's
// period and well below the modulator noise's.
unsigned dsd_mean_window(std::uint32_t one_bit_rate) noexcept;

// Re-modulates bytes [0, gains.size()) of one channel's bytes under gains[i]
// for byte i; the bytes after them are read for the mean but stay. The
// shaper carries over from the previous call of a ramp.
void remodulate(std::span<std::uint8_t> bytes, bool msb_first, unsigned window, std::span<const float> gains,
                dsp::DsdNoiseShaper& shaper, std::vector<std::uint8_t>& scratch);

// The idle pattern in the given bit order.
inline std::uint8_t dsd_idle(bool msb_first) noexcept { return msb_first ? 0x69 : 0x96; }

}  // namespace audio_engine::transport
