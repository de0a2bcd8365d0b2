#pragma once

// The technical facts of a file from ffprobe's JSON answer.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "ffmpeg_bridge/error.hpp"

namespace ffmpeg_bridge {

struct FfprobeInfo {
  std::optional<std::int64_t> duration_ms;
  std::optional<std::int64_t> sample_rate;
  std::optional<std::int64_t> bit_depth;  // 0 when ffprobe reports 0
  std::optional<std::int64_t> channels;
  std::optional<std::int64_t> bitrate_bps;
  std::optional<std::string> container;  // first name of the format's list
  std::optional<std::string> codec;      // of the first audio stream
  std::size_t audio_streams = 0;         // at least 1
  // The format's tags as ffprobe names them (in its answer's order of
  // names), or where it has none the first audio stream's (Ogg keeps its
  // comments there), for the containers the tag reader does not read.
  std::vector<std::pair<std::string, std::string>> tags;
  // "bits_per_raw_sample" as read: the depth of a stream whose
  // "bits_per_sample" is 0 (FLAC in Ogg, ALAC), which bit_depth keeps as 0.
  std::optional<std::int64_t> raw_bit_depth;

  friend bool operator==(const FfprobeInfo&, const FfprobeInfo&) = default;
};

// The ffprobe command line for one file: only the demuxers of audio files,
// its input in the safe form of input_args.
std::vector<std::string> ffprobe_args(const std::filesystem::path& path);

// Reads ffprobe's standard output: BadJson when it is not JSON or has no
// "streams" array, NoAudioStream when no stream is "audio". Members of an
// unexpected type or value leave their field absent or fall back.
tl::expected<FfprobeInfo, FfmpegError> read_ffprobe_answer(std::string_view out);

// Refuses a path that is empty or begins with "-" (SpawnFailed, nothing
// started), then runs ffprobe with a 10-second limit and reads its answer.
// Every error of the run comes back as it is.
tl::expected<FfprobeInfo, FfmpegError> ffprobe(const std::filesystem::path& path);

}  // namespace ffmpeg_bridge
