#pragma once

// DoP (DSD over PCM): 16 DSD bits of one channel in the lower two bytes of a
// 24-bit PCM sample, a marker in the top byte, the markers alternating from
// sample frame to sample frame.

#include "dsd/open.hpp"

#include <tl/expected.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace dsd {

// "1.0": 0x05 on even frames, 0xFA on odd ones; "1.1": 0x06 and 0xF9.
enum class DopPair { V1_0, V1_1 };

std::string_view to_string(DopPair pair) noexcept;

struct DopMarkers {
  std::uint8_t even;
  std::uint8_t odd;
};
DopMarkers markers_of(DopPair pair) noexcept;

struct DopError {
  enum class Kind {
    Dsd,           // dsd: why the source could not be opened or read
    ChannelCount,  // values: channel count
    NotDsdRate,    // values: DSD rate
    TooLarge,      // values: RIFF size required, the largest a canonical WAV holds
    Io,            // operation, path, text: the destination failed
  };

  Kind kind;
  std::optional<DsdOpenError> dsd;
  std::array<std::uint64_t, 2> values{};
  std::string operation, path, text;

  std::string message() const;
};

namespace dop {

// Pieces of the plane converted at a time; memory stays bounded by this.
inline constexpr std::uint64_t kPieceBytes = 262144;
inline constexpr std::uint8_t kDsdIdle = 0x69;

// Converts a whole DSF or DSDIFF file into a canonical 24-bit PCM WAV of DoP
// samples at dest (created, or truncated), in bounded memory. Returns the PCM
// rate (DSD rate / 16). Refuses more than two channels, a rate that is no DSD
// clock and a stream too large for a 32-bit RIFF size before touching dest;
// on a later failure dest may hold a partial file.
tl::expected<std::uint32_t, DopError> write_dop_segment(const std::filesystem::path& source,
                                                        const std::filesystem::path& dest, DopPair pair);

// Which marker pair the first (at most 32) sample frames carry, in either
// phase, or nothing. samples are sign-extended 24-bit values interleaved by
// channel; only 1 or 2 channels and at least 2 whole frames can match.
std::optional<DopPair> detect_marker_pair(std::span<const std::int32_t> samples, std::uint32_t channels) noexcept;

}  // namespace dop
}  // namespace dsd
