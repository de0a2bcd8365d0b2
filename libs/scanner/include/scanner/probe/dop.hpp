#pragma once

// DSD over PCM inside a WAV file: a file that carries the DoP markers gets a
// "dop" object in probe_data, which the streaming side uses to treat it as DSD.
// The test reads 512 bytes and 32 frames and gives up quietly.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace scanner::probe {

// The sign-extended value of each whole 3-byte little-endian group.
std::vector<std::int32_t> unpack_pcm24(std::span<const std::uint8_t> bytes);

// The first 32 frames of 24-bit samples of the "data" chunk (found within the
// first 512 bytes), unpacked; none when the file is no RIFF/WAVE or the chunk
// cannot be reached.
std::optional<std::vector<std::int32_t>> read_dop_samples(const std::filesystem::path& path, std::uint64_t channels);

// What the DoP test found in a WAV file.
struct DopFacts {
  std::string_view pair;      // "1.0" or "1.1"
  std::uint64_t dsd_rate_hz;  // 16 x the PCM rate
  std::uint64_t carrier_rate_hz;
};

// The DoP test of a WAV file with the geometry the tag reader reported: only
// 24-bit files whose rate x 16 is a DSD rate are read. None when the samples
// carry no DoP markers or anything fails.
std::optional<DopFacts> detect_dop(const std::filesystem::path& path, std::optional<std::uint64_t> sample_rate,
                                   std::optional<std::uint64_t> bit_depth, std::optional<std::uint64_t> channels);

}  // namespace scanner::probe
