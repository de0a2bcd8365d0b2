#pragma once

// Engine blocks into the byte layouts ASIO drivers take: one byte vector per
// channel in the driver's sample type, and DSD planes in the driver's bit order.

#include "audio_engine/error.hpp"
#include "audio_engine/format.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace audio_engine::asio {

// The stream's PCM sample-type index: 0 Int16LSB, 1 Int16MSB, 2 Int24LSB,
// 3 Int24MSB, 4 Int32LSB, 5 Int32MSB, 6 Float32LSB, 7 Float32MSB,
// 8 Float64LSB, 9 Float64MSB.
inline constexpr unsigned kPcmTypeCount = 10;
// The driver's type number for an index (Int16LSB is 16, Int16MSB 0, ...).
int pcm_type_number(unsigned index) noexcept;
// The index of a driver type number, or -1 when the type is not a PCM one taken here.
int pcm_type_index(int type_number) noexcept;
// 2, 2, 3, 3, 4, 4, 4, 4, 8, 8.
unsigned bytes_per_sample(unsigned index) noexcept;
// "ASIOSTInt16LSB" ... (the Int32 types have none: empty).
std::string_view type_name(unsigned index) noexcept;

// Interleaved samples into one vector per channel. Refuses conversions that
// drop bits: "asio.payload_truncated|{value} -> {type}" (or "f32 -> {type}"
// for float into 16 bits), and "asio.block_not_multiple|{samples} / {channels}";
// both FormatNotSupported.
tl::expected<std::vector<std::vector<std::uint8_t>>, EngineError> convert_pcm(const format::SampleBuffer& samples,
                                                                              unsigned type_index,
                                                                              std::uint64_t channels);

// DSD type index: 0 LSB first, 1 MSB first, 2 one sample per byte.
// bit_order 1: the block's first sample is each byte's most significant bit.
std::vector<std::uint8_t> reverse_dsd_bits(std::span<const std::uint8_t> plane, std::uint8_t bit_order,
                                           unsigned dsd_type_index);

}  // namespace audio_engine::asio
