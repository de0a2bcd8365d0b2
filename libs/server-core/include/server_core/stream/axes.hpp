#pragma once

// The quality axes a stream or an output may ask for, and their checks: the
// rate ladders, the PCM-to-DSD orders, which filters serve a DSD rate, and
// which DSD axes this server can conduct. Stream requests and output settings
// share these, so an answer never differs between the two.

#include "server_core/dto/outputs.hpp"
#include "server_core/error.hpp"

#include <tl/expected.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace server_core::library::transcode {

inline constexpr std::array<std::uint32_t, 8> PcmUpsampleLadder{88200,  96000,  176400, 192000,
                                                                352800, 384000, 705600, 768000};
// The 44.1 kHz family first, then the 48 kHz family: the order of error details.
inline constexpr std::array<std::uint32_t, 6> DsdUpsampleLadder{5644800, 11289600, 22579200,
                                                                6144000, 12288000, 24576000};
inline constexpr std::array<std::uint32_t, 4> PcmToDsdLadder{64, 128, 256, 512};

// "native" always; "dop" when transcoding is on; "pcm" when it is on and
// ffmpeg is there.
std::vector<dto::DsdStrategy> dsd_axes(bool transcoding_on, bool ffmpeg_available);

// A validation error: code, message, the given details plus `field`.
ApiError axis_error(std::string_view code, std::string_view message, dto::JsonValue::Object details,
                    std::string_view field);

// What a transcode is asked to build: ffmpeg's codec name, a bitrate in
// bit/s for the lossy target, and a sample rate when one is asked.
struct TranscodeProfile {
  std::string format;  // "flac", "wav" or "opus"
  std::string codec;   // "flac", "pcm_s16le" / "pcm_s24le" / "pcm_s32le" / "pcm_f32le", "libopus"
  std::optional<std::uint32_t> bitrate_bps;
  std::optional<std::uint32_t> sample_rate;
};

// The source a profile is built from: decides the WAV sample format and the
// rate of a DSD source.
struct ProfileSource {
  bool dsd = false;
  std::optional<std::string> codec;
  std::optional<std::int64_t> bit_depth;
  std::optional<std::int64_t> sample_rate;
};

// The target format and its limits, checked in a fixed order: format
// missing, "dop" (an axis, not a format), unknown format, the bitrate of a
// lossy or lossless target, then the sample rate.
tl::expected<TranscodeProfile, ApiError> parse_profile(const std::optional<std::string>& format,
                                                       std::optional<std::int64_t> max_bitrate,
                                                       std::optional<std::int64_t> sample_rate,
                                                       const ProfileSource& source);

}  // namespace server_core::library::transcode

namespace server_core::library::zones {

// The rate must be on the ladder (validation.rate_not_offered with
// `ladder_message`), then "soft" is refused on any DSD ladder rate
// (validation.filter_not_offered).
std::optional<ApiError> check_rate_axis(std::string_view field, std::uint32_t rate, dto::UpsampleFilter filter,
                                        std::span<const std::uint32_t> ladder, std::string_view ladder_message);

// The order must be on PcmToDsdLadder, then the filter must not be "soft".
std::optional<ApiError> check_pcm_to_dsd(std::uint32_t order, dto::UpsampleFilter filter);

}  // namespace server_core::library::zones
