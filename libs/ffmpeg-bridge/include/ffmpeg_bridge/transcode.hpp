#pragma once

// The ffmpeg run that makes a rendition of a track.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "ffmpeg_bridge/error.hpp"

namespace ffmpeg_bridge {

enum class Codec { Pcm16, Pcm24, Pcm32, PcmF32, Flac, Opus };

// The value after "-c:a" and the one after "-f".
std::string_view codec_value(Codec codec) noexcept;
std::string_view container_value(Codec codec) noexcept;

struct TranscodeTarget {
  Codec codec = Codec::Flac;
  std::optional<std::uint32_t> sample_rate;  // hertz
  std::optional<std::uint32_t> bitrate;      // written as given; Opus only
};

struct TranscodeSpec {
  std::filesystem::path input;
  std::filesystem::path output;
  std::uint64_t start_ms = 0;  // 0: from the beginning
  std::optional<std::uint64_t> length_ms;
  TranscodeTarget target;
};

// The library file is outside input: ffmpeg may open it only through the
// file protocol, and it is named "file:" plus its absolute path, so that a
// file that is really a playlist cannot reach other files or the network.
std::vector<std::string> input_args(const std::filesystem::path& input);

// "-hide_banner -v error -y [-ss S] [-t S] <input_args> -map 0:a:0 -c:a C
// [-ar R] [-b:a B] -f F output"; "-ss"/"-t" stand before the input, so they
// apply to it.
std::vector<std::string> transcode_args(const TranscodeSpec& job);

// Refuses an input or output path that is empty or begins with "-"
// (SpawnFailed, nothing started), then runs ffmpeg with a 120-second limit.
// On success ffmpeg has written the output file.
tl::expected<void, FfmpegError> run_ffmpeg(const TranscodeSpec& job);

}  // namespace ffmpeg_bridge
