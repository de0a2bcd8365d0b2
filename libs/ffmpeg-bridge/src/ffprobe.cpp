/*
 * Runs ffprobe on one file and turns its JSON into an FfprobeInfo. ffprobe() checks the path,
 * builds the arguments, hands the run to run_process and passes the standard output to
 * read_ffprobe_answer(), which needs no child process itself. There the first audio stream is
 * chosen, and small helpers read each value from it or from the format, giving an empty optional
 * instead of an error when a value is unusable.
 */
#include "ffmpeg_bridge/ffprobe.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "ffmpeg_bridge/locate.hpp"
#include "ffmpeg_bridge/runner.hpp"
#include "ffmpeg_bridge/transcode.hpp"
#include "shared_types/text.hpp"
#include "text.hpp"
#include "shared_types/expected.hpp"
#include "platform/path_text.hpp"

namespace ffmpeg_bridge {
namespace {

using nlohmann::json;

constexpr auto kEntries =
    "format=format_name,duration,bit_rate:format_tags:stream=codec_type,codec_name,sample_rate,channels,bits_per_sample,"
    "bits_per_raw_sample,bit_rate,duration:stream_tags";

// Accepts null and non-objects and answers null for them, so lookups can be chained: with no
// "format" in the answer, member(format, "duration") is simply null.
const json* member(const json* object, const char* name) {
  if (object == nullptr || !object->is_object()) return nullptr;
  const auto it = object->find(name);
  return it == object->end() ? nullptr : &*it;
}

// The whole trimmed text must be a number: "44100" gives 44100, while "N/A" and "44100 Hz" give
// nothing. from_chars takes no leading plus, so one is removed first, and a second one is refused.
// It does accept "inf" and "nan", which is why the callers below guard against them.
std::optional<double> parse_decimal(std::string_view s) {
  s = text::trim(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// A JSON number, or a string holding a decimal number.
std::optional<double> as_number(const json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_number()) return value->get<double>();
  if (value->is_string()) return parse_decimal(value->get_ref<const std::string&>());
  return std::nullopt;
}

bool number_or_string(const json* value) { return value != nullptr && (value->is_number() || value->is_string()); }

// Casting a double outside the target's range is undefined, so such values are clamped first. 2^63
// itself does not fit, hence >=, while -2^63 does, hence the strict < below.
std::int64_t truncate_to_i64(double v) {
  if (std::isnan(v)) return 0;
  constexpr double high = 9223372036854775808.0;  // 2^63
  if (v >= high) return std::numeric_limits<std::int64_t>::max();
  if (v < -high) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

std::optional<std::int64_t> whole(std::optional<double> v) {
  if (!v) return std::nullopt;
  return truncate_to_i64(*v);
}

// The stream's duration wins, and the format's is used when the stream has no readable one. A
// negative or infinite result gives nothing. Seconds are rounded to milliseconds: "12.3456"
// becomes 12345.6 and then 12346.
std::optional<std::int64_t> duration_ms(const json* stream, const json* format) {
  const json* source = member(stream, "duration");
  auto seconds = as_number(source);
  if (!seconds) seconds = as_number(member(format, "duration"));
  if (!seconds || !std::isfinite(*seconds) || *seconds < 0) return std::nullopt;
  const double ms = std::round(*seconds * 1000.0);
  if (ms >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(ms);
}

std::optional<std::int64_t> bitrate(const json* stream, const json* format) {
  const json* own = member(stream, "bit_rate");
  if (number_or_string(own)) {
    if (auto v = as_number(own)) return truncate_to_i64(*v);
  }
  // Missing, of another type, or unreadable: the format's, when there is one.
  return whole(as_number(member(format, "bit_rate")));
}

}  // namespace

// The demuxers of the audio files a library holds. Playlist and script
// demuxers (hls, concat, ...) are left out: a file named like audio must not
// make ffprobe open other files.
constexpr const char* kAudioDemuxers = "aac,aiff,ape,asf,dsf,flac,iff,matroska,mov,mp3,mpc,mpc8,ogg,tak,w64,wav,wv";

std::vector<std::string> ffprobe_args(const std::filesystem::path& path) {
  std::vector<std::string> args{"-hide_banner",      "-v",          "error", "-show_entries", kEntries, "-of", "json",
                                "-format_whitelist", kAudioDemuxers};
  for (auto& a : input_args(path)) args.push_back(std::move(a));
  return args;
}

tl::expected<FfprobeInfo, FfmpegError> read_ffprobe_answer(std::string_view out) {
  const auto clean = shared_types::text::lossy_utf8(out);
  json answer;
  try {
    answer = json::parse(text::trim(clean));
  } catch (const json::exception& e) {
    return tl::unexpected(FfmpegError::bad_json(e.what()));
  }
  // streams, chosen and format all point into answer, so it must stay alive and unchanged until
  // info is filled; info itself holds copies.
  const json* streams = member(&answer, "streams");
  if (streams == nullptr || !streams->is_array()) return tl::unexpected(FfmpegError::bad_json("нет массива streams"));

  const json* chosen = nullptr;
  FfprobeInfo info;
  for (const auto& s : *streams) {
    const json* type = member(&s, "codec_type");
    if (type == nullptr || !type->is_string() || type->get_ref<const std::string&>() != "audio") continue;
    // The first audio stream supplies the facts, but the loop goes on so that the rest are counted
    // too.
    if (chosen == nullptr) chosen = &s;
    ++info.audio_streams;
  }
  if (chosen == nullptr) return tl::unexpected(FfmpegError::no_audio_stream());

  const json* format = member(&answer, "format");
  if (const json* name = member(format, "format_name"); name != nullptr && name->is_string()) {
    const auto& list = name->get_ref<const std::string&>();
    // "mov,mp4,m4a" gives "mov"; without a comma find returns npos and substr keeps the whole
    // name.
    info.container = list.substr(0, list.find(','));
  }
  // Ogg keeps its comments in the stream, not in the format.
  for (const json* owner : {format, chosen}) {
    // The two sources are never merged: one string tag in the format is enough to skip the
    // stream's tags.
    if (!info.tags.empty()) break;
    if (const json* tags = member(owner, "tags"); tags != nullptr && tags->is_object()) {
      for (const auto& [name, value] : tags->items())
        if (value.is_string()) info.tags.emplace_back(name, value.get<std::string>());
    }
  }
  info.duration_ms = duration_ms(chosen, format);
  info.bitrate_bps = bitrate(chosen, format);
  info.sample_rate = whole(as_number(member(chosen, "sample_rate")));
  info.channels = whole(as_number(member(chosen, "channels")));
  info.raw_bit_depth = whole(as_number(member(chosen, "bits_per_raw_sample")));
  info.bit_depth = whole(as_number(member(chosen, "bits_per_sample")));
  // Replaces an absent or unreadable depth, not a 0: with 0 and a raw depth of 24, bit_depth stays
  // 0 and raw_bit_depth is 24.
  if (!info.bit_depth) info.bit_depth = info.raw_bit_depth;
  if (const json* codec = member(chosen, "codec_name"); codec != nullptr && codec->is_string())
    info.codec = codec->get<std::string>();
  return info;
}

tl::expected<FfprobeInfo, FfmpegError> ffprobe(const std::filesystem::path& path) {
  const auto program = locate(kFfprobe);
  const auto text = platform::utf8_of(path);
  // The emptiness test comes first because front() on an empty string is undefined.
  if (text.empty() || text.front() == '-')
    return tl::unexpected(FfmpegError::spawn_failed("ffprobe", "путь начинается с «-» и был бы понят как опция"));
  auto run = run_process(FfmpegJob{program, ffprobe_args(path), kProbeLimit, std::nullopt, kFfprobe});
  if (!run) return shared_types::forward_error(run);
  return read_ffprobe_answer(run->out);
}

}  // namespace ffmpeg_bridge
