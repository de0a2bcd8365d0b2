/*
 * Turns a transcode spec into an ffmpeg command line and runs it through the process pool. The
 * codec alone picks both the encoder and the container, so the two cannot disagree. Paths that
 * could be read as options are refused before a process is started.
 */
#include "ffmpeg_bridge/transcode.hpp"

#include <fmt/core.h>

#include "ffmpeg_bridge/locate.hpp"
#include "ffmpeg_bridge/runner.hpp"
#include "shared_types/expected.hpp"
#include "platform/path_text.hpp"

namespace ffmpeg_bridge {
namespace {

// The padding matters: 1005 ms must give "1.005", not "1.5".
std::string seconds_text(std::uint64_t ms) { return fmt::format("{}.{:03}", ms / 1000, ms % 1000); }

bool reads_as_option(const std::string& path) { return path.empty() || path.front() == '-'; }

}  // namespace

std::string_view codec_value(Codec codec) noexcept {
  switch (codec) {
    case Codec::Pcm16: return "pcm_s16le";
    case Codec::Pcm24: return "pcm_s24le";
    case Codec::Pcm32: return "pcm_s32le";
    case Codec::PcmF32: return "pcm_f32le";
    case Codec::Flac: return "flac";
    case Codec::Opus: return "libopus";
  }
  return {};
}

std::string_view container_value(Codec codec) noexcept {
  switch (codec) {
    case Codec::Flac: return "flac";
    case Codec::Opus: return "ogg";
    default: return "wav";
  }
}

// The "file:" prefix keeps a colon in a name from being read as a protocol, and the whitelist
// stops the input from pulling in network addresses. If no absolute path can be made, the path is
// used as given.
std::vector<std::string> input_args(const std::filesystem::path& input) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(input, ec);
  if (ec) absolute = input;
  return {"-protocol_whitelist", "file", "-i", "file:" + platform::utf8_of(absolute)};
}

std::vector<std::string> transcode_args(const TranscodeSpec& job) {
  std::vector<std::string> args{"-hide_banner", "-v", "error", "-y"};
  // -ss and -t stand before -i, where ffmpeg applies them to the input; after it they would apply
  // to the output.
  if (job.start_ms != 0) {
    args.emplace_back("-ss");
    args.push_back(seconds_text(job.start_ms));
  }
  if (job.length_ms) {
    args.emplace_back("-t");
    args.push_back(seconds_text(*job.length_ms));
  }
  for (auto& a : input_args(job.input)) args.push_back(std::move(a));
  // Takes the first audio stream only, so cover pictures and further tracks are left out.
  args.insert(args.end(), {"-map", "0:a:0", "-c:a", std::string(codec_value(job.target.codec))});
  if (job.target.sample_rate) {
    args.emplace_back("-ar");
    args.push_back(std::to_string(*job.target.sample_rate));
  }
  // A bitrate set for another codec is ignored without an error.
  if (job.target.bitrate && job.target.codec == Codec::Opus) {
    args.emplace_back("-b:a");
    args.push_back(std::to_string(*job.target.bitrate));
  }
  // Ogg stream serials are random otherwise: a rebuild must give the same bytes.
  if (job.target.codec == Codec::Opus) args.insert(args.end(), {"-fflags", "+bitexact"});
  args.insert(args.end(), {"-f", std::string(container_value(job.target.codec)), platform::utf8_of(job.output)});
  return args;
}

tl::expected<void, FfmpegError> run_ffmpeg(const TranscodeSpec& job) {
  const auto program = locate(kFfmpeg);
  // The output is passed as a bare last argument, so a name such as "-x.wav" would be parsed as an
  // option.
  for (const auto& path : {platform::utf8_of(job.input), platform::utf8_of(job.output)}) {
    if (reads_as_option(path))
      return tl::unexpected(
          FfmpegError::spawn_failed("ffmpeg", fmt::format("путь «{}» начался бы с опции или пуст", path)));
  }
  // With no slot wait given, run_process waits for a slot for up to kTranscodeLimit too.
  auto run = run_process(FfmpegJob{program, transcode_args(job), kTranscodeLimit, std::nullopt, kFfmpeg});
  if (!run) return shared_types::forward_error(run);
  return {};
}

}  // namespace ffmpeg_bridge
