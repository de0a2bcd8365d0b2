/*
 * Turns a client's playback choices into settings the server can carry out, or into an error that
 * names the field at fault. The transcode half maps format, bitrate and sample rate onto a codec
 * profile, filling gaps from the source. The zones half checks upsampling and PCM to DSD choices
 * against fixed ladders. Both build refusals through axis_error, so a refusal carries a code, a
 * message and details such as the asked value and the limits. In each check the first failed test
 * decides the answer.
 */
#include "server_core/stream/axes.hpp"

#include <algorithm>
#include <string>

namespace server_core::library::transcode {

// Native needs neither flag, so the list has at least one entry. DoP asks for transcoding but not
// for ffmpeg, because build_segment packs it with the server's own DoP writer.
std::vector<dto::DsdStrategy> dsd_axes(bool transcoding_on, bool ffmpeg_available) {
  std::vector<dto::DsdStrategy> axes{dto::DsdStrategy::native};
  if (transcoding_on) axes.push_back(dto::DsdStrategy::dop);
  if (transcoding_on && ffmpeg_available) axes.push_back(dto::DsdStrategy::pcm);
  return axes;
}

ApiError axis_error(std::string_view code, std::string_view message, dto::JsonValue::Object details,
                    std::string_view field) {
  // Set after the caller's details, so this value wins if they already hold a "field" entry.
  details["field"] = dto::JsonValue(field);
  return ApiError(ErrorCode(std::string(code)), message).with_details(dto::JsonValue(std::move(details)));
}

namespace {

// These names are shown to clients in refusals. They have to match the format branches of
// parse_profile, so a new format needs a change in both places.
dto::JsonValue built_names() { return dto::JsonValue(dto::JsonValue::Array{"flac", "wav", "opus"}); }

// The order of the tests matters. A float source is recognised before its depth is read; otherwise
// a 32-bit "float_" codec would end as pcm_s32le. Depths round up to the next container size, so
// 20 bits gives pcm_s24le, and an unknown depth gets 24 bits.
std::string wav_codec(const ProfileSource& source) {
  if (source.dsd) return "pcm_s24le";
  if (source.codec && source.codec->rfind("float_", 0) == 0) return "pcm_f32le";
  if (!source.bit_depth) return "pcm_s24le";
  if (*source.bit_depth <= 16) return "pcm_s16le";
  if (*source.bit_depth <= 24) return "pcm_s24le";
  return "pcm_s32le";
}

// The refusal text in unbuildable_rate spells out these same rates, so the two change together.
constexpr std::array<std::uint32_t, 5> OpusRates{8000, 12000, 16000, 24000, 48000};
// Lower than the general ceiling of 768000 in parse_profile: 705600 Hz passes there and can still
// be refused for FLAC.
constexpr std::uint32_t FlacMaxRate = 655350;

// Rates inside the general limits that ffmpeg still cannot encode: refused
// here rather than by a failed build.
std::optional<ApiError> unbuildable_rate(const TranscodeProfile& p) {
  using dto::JsonValue;
  if (!p.sample_rate) return std::nullopt;
  const auto rate = static_cast<std::uint64_t>(*p.sample_rate);
  // The match is exact, with no rounding to a neighbour: 44100 is refused for Opus, and the client
  // gets the ladder to choose from.
  if (p.codec == "libopus" && std::find(OpusRates.begin(), OpusRates.end(), *p.sample_rate) == OpusRates.end()) {
    JsonValue::Array ladder;
    for (auto r : OpusRates) ladder.emplace_back(static_cast<std::uint64_t>(r));
    return axis_error("validation.rate_not_offered", "opus is built at 8000, 12000, 16000, 24000 or 48000 Hz only",
                      {{"asked", JsonValue(rate)}, {"ladder", JsonValue(std::move(ladder))}}, "sampleRate");
  }
  if (p.codec == "flac" && *p.sample_rate > FlacMaxRate)
    return axis_error("validation.rate_out_of_range", "target sample rate is out of range",
                      {{"asked", JsonValue(rate)},
                       {"min", JsonValue(8000)},
                       {"max", JsonValue(static_cast<std::uint64_t>(FlacMaxRate))}},
                      "sampleRate");
  return std::nullopt;
}

}  // namespace

// The bitrate arrives in thousands of bits per second, the rate in Hz. The codec is settled first,
// since the bitrate and rate rules depend on it.
tl::expected<TranscodeProfile, ApiError> parse_profile(const std::optional<std::string>& format,
                                                       std::optional<std::int64_t> max_bitrate,
                                                       std::optional<std::int64_t> sample_rate,
                                                       const ProfileSource& source) {
  using dto::JsonValue;
  if (!format)
    return tl::unexpected(axis_error("validation.format_missing", "transcode needs an explicit target format",
                                     {{"formats", built_names()}}, "format"));
  // Caught ahead of the unknown-format answer, so the client is told to ask through the `dsd`
  // axis.
  if (*format == "dop")
    return tl::unexpected(axis_error("validation.format_is_axis",
                                     "DoP is not a target format; it is the DSD axis, asked as `dsd=dop`",
                                     {{"asked", JsonValue("dop")},
                                      {"formats", built_names()},
                                      {"dsd", JsonValue(JsonValue::Array{"native", "dop", "pcm"})}},
                                     "format"));
  TranscodeProfile p;
  p.format = *format;
  if (*format == "wav") {
    p.codec = wav_codec(source);
  } else if (*format == "flac") {
    p.codec = "flac";
  } else if (*format == "opus") {
    p.codec = "libopus";
    if (!max_bitrate)
      return tl::unexpected(axis_error("validation.bitrate_missing", "lossy target needs an explicit bitrate",
                                       {{"min", JsonValue(8)}, {"max", JsonValue(512)}}, "maxBitrate"));
    // Checked before the multiplication, so the product lies between 8000 and 512000 and the
    // narrowing to 32 bits loses nothing.
    if (*max_bitrate < 8 || *max_bitrate > 512)
      return tl::unexpected(axis_error(
          "validation.bitrate_out_of_range", "bitrate is out of range",
          {{"asked", JsonValue(*max_bitrate)}, {"min", JsonValue(8)}, {"max", JsonValue(512)}}, "maxBitrate"));
    p.bitrate_bps = static_cast<std::uint32_t>(*max_bitrate * 1000);
  } else {
    return tl::unexpected(axis_error("validation.format_unknown", "target format is not one of the built codecs",
                                     {{"asked", JsonValue(*format)}, {"formats", built_names()}}, "format"));
  }
  if (p.format != "opus" && max_bitrate)
    return tl::unexpected(axis_error("validation.bitrate_not_asked", "lossless target has no bitrate",
                                     {{"format", JsonValue(p.codec)}}, "maxBitrate"));
  // An explicit rate beats the derived one. Without it, a DSD source rate is divided by 64, so
  // 2822400 becomes 44100, while Opus gets 48000. For a PCM source the rate stays unset.
  if (sample_rate) {
    // Tested while still 64-bit and signed, since a negative or huge number would wrap in the cast
    // below.
    if (*sample_rate < 8000 || *sample_rate > 768000)
      return tl::unexpected(axis_error(
          "validation.rate_out_of_range", "target sample rate is out of range",
          {{"asked", JsonValue(*sample_rate)}, {"min", JsonValue(8000)}, {"max", JsonValue(768000)}}, "sampleRate"));
    p.sample_rate = static_cast<std::uint32_t>(*sample_rate);
  } else if (source.dsd && source.sample_rate && *source.sample_rate > 0) {
    // libopus takes none of the DSD/64 rates.
    p.sample_rate = p.codec == "libopus" ? 48000u : static_cast<std::uint32_t>(*source.sample_rate / 64);
  }
  // Derived rates are checked as well: a DSD source at 45158400 Hz gives 705600, which WAV accepts
  // and FLAC refuses.
  if (auto refused = unbuildable_rate(p)) return tl::unexpected(std::move(*refused));
  return p;
}

}  // namespace server_core::library::transcode

namespace server_core::library::zones {
namespace {

using dto::JsonValue;

JsonValue numbers(std::span<const std::uint32_t> values) {
  JsonValue::Array out;
  for (auto v : values) out.emplace_back(static_cast<std::uint64_t>(v));
  return JsonValue(std::move(out));
}

// The filters offered in place of "soft" whenever soft_refused answers.
JsonValue dsd_filters() { return JsonValue(JsonValue::Array{"transparent", "long", "heavy", "extreme"}); }

bool on(std::span<const std::uint32_t> ladder, std::uint32_t v) {
  return std::find(ladder.begin(), ladder.end(), v) != ladder.end();
}

ApiError soft_refused(std::string_view field, std::uint32_t asked) {
  return transcode::axis_error("validation.filter_not_offered", "that filter does not serve a DSD rate",
                               {{"asked", JsonValue(static_cast<std::uint64_t>(asked))},
                                {"filter", JsonValue("soft")},
                                {"filters", dsd_filters()}},
                               field);
}

}  // namespace

// An empty result means the choice is accepted. The caller supplies both the ladder and the
// message for a rate that is not on it.
std::optional<ApiError> check_rate_axis(std::string_view field, std::uint32_t rate, dto::UpsampleFilter filter,
                                        std::span<const std::uint32_t> ladder, std::string_view ladder_message) {
  if (!on(ladder, rate))
    return transcode::axis_error("validation.rate_not_offered", ladder_message,
                                 {{"asked", JsonValue(static_cast<std::uint64_t>(rate))}, {"ladder", numbers(ladder)}},
                                 field);
  // Whether "soft" is refused depends on the rate being on the DSD ladder, so it stays available
  // for the other rates of the caller's ladder. This comes after the ladder test, so an unknown
  // rate is reported as a rate problem.
  if (filter == dto::UpsampleFilter::soft && on(transcode::DsdUpsampleLadder, rate)) return soft_refused(field, rate);
  return std::nullopt;
}

std::optional<ApiError> check_pcm_to_dsd(std::uint32_t order, dto::UpsampleFilter filter) {
  if (!on(transcode::PcmToDsdLadder, order))
    return transcode::axis_error(
        "validation.order_not_offered", "that order is not on the PCM to DSD conversion ladder",
        {{"asked", JsonValue(static_cast<std::uint64_t>(order))}, {"ladder", numbers(transcode::PcmToDsdLadder)}},
        "pcmToDsd");
  // The conversion's output is DSD for each order on the ladder, so "soft" is refused here without
  // looking at the order.
  if (filter == dto::UpsampleFilter::soft) return soft_refused("pcmToDsd", order);
  return std::nullopt;
}

}  // namespace server_core::library::zones
