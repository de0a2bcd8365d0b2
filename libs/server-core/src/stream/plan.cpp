/*
 * Turns the mode, DSD and profile axes of a stream request into one plan: the original file, a DoP
 * build, or a transcode with a parsed profile. plan_stream validates the DSD axis first, against
 * its accepted spellings and the source's sample rate, and then lets the mode decide which other
 * axes may stand. A contradictory request ends in an error that carries the query key at fault.
 * The quality functions at the end reduce a zone row and a DSD mode to a StreamQuality. Nothing
 * here keeps state between calls.
 */
#include "server_core/stream/plan.hpp"

#include "db/quality.hpp"
#include "shared_types/dsd_rate.hpp"
#include "shared_types/expected.hpp"

namespace server_core::library::transcode {

namespace {

using dto::JsonValue;

JsonValue dsd_names() { return JsonValue(JsonValue::Array{"native", "dop", "pcm"}); }

std::optional<DsdMode> dsd_of(const std::string& text) {
  if (text == "native") return DsdMode::native;
  if (text == "dop") return DsdMode::dop;
  if (text == "pcm") return DsdMode::pcm;
  return std::nullopt;
}

// Reports one key even when several are set, in the fixed order format, maxBitrate, sampleRate;
// with both maxBitrate and sampleRate set the answer is "maxBitrate". A nullptr means no profile
// axis was asked, which the callers take as leave to go on.
const char* first_profile_key(bool format, bool max_bitrate, bool sample_rate) {
  return format ? "format" : max_bitrate ? "maxBitrate" : sample_rate ? "sampleRate" : nullptr;
}

JsonValue rate_or_null(std::optional<std::int64_t> rate) { return rate ? JsonValue(*rate) : JsonValue(); }

}  // namespace

bool is_dsd_rate(std::optional<std::int64_t> rate) noexcept {
  // The bounds come before the cast: -1 as an unsigned 64-bit value would be 18446744073709551615.
  // Zero, a missing rate and anything from 4294967296 up are not DSD.
  if (!rate || *rate <= 0 || *rate >= (std::int64_t{1} << 32)) return false;
  return shared_types::dsd::is_dsd_rate(static_cast<std::uint64_t>(*rate));
}

ProfileSource source_of(std::optional<std::int64_t> sample_rate, std::optional<std::int64_t> bit_depth,
                        std::optional<std::string> codec) {
  ProfileSource s;
  // DSD is decided by the sample rate alone; codec and bit depth are carried along without
  // influencing it.
  s.dsd = is_dsd_rate(sample_rate);
  s.codec = std::move(codec);
  s.bit_depth = bit_depth;
  s.sample_rate = sample_rate;
  return s;
}

tl::expected<void, ApiError> reject_original_profile(bool format, bool max_bitrate, bool sample_rate) {
  if (const char* key = first_profile_key(format, max_bitrate, sample_rate))
    return tl::unexpected(axis_error("validation.profile_not_asked", "the original mode has no target profile",
                                     {{"mode", JsonValue("original")}}, key));
  return {};
}

tl::expected<StreamPlan, ApiError> plan_stream(const StreamAxes& axes, const ProfileSource& source) {
  std::optional<DsdMode> dsd;
  if (axes.dsd) {
    dsd = dsd_of(*axes.dsd);
    if (!dsd)
      return tl::unexpected(axis_error("validation.axis_unknown", "dsd is not one of the DSD axes",
                                       {{"asked", JsonValue(*axes.dsd)}, {"dsd", dsd_names()}}, "dsd"));
    // A source with no known sample rate counts as not DSD, so any DSD axis on it is refused and
    // the error shows sampleRate as null.
    if (!is_dsd_rate(source.sample_rate))
      return tl::unexpected(
          axis_error("validation.axis_for_dsd_only", "this material is not DSD, so the DSD axis does not apply to it",
                     {{"dsd", JsonValue(*axes.dsd)}, {"sampleRate", rate_or_null(source.sample_rate)}}, "dsd"));
  }
  const bool has_format = axes.format.has_value();
  const bool has_bitrate = axes.max_bitrate.has_value();
  const bool has_rate = axes.sample_rate.has_value();
  // Dereferences axes.dsd, so it may be called only after a DSD axis was parsed. Both calls sit
  // behind a test on dsd that fails when it is empty.
  auto conflict = [&](std::string_view mode) {
    return tl::unexpected(
        axis_error("validation.mode_axis_conflict",
                   "the DSD axis and the mode disagree: native plays the file as it lies, dop and pcm are builds",
                   {{"dsd", JsonValue(*axes.dsd)}, {"mode", JsonValue(mode)}}, "mode"));
  };
  // A missing mode means original, so a request with only dsd=pcm is a conflict and needs
  // mode=transcode beside it.
  if (!axes.mode || *axes.mode == "original") {
    if (dsd && *dsd != DsdMode::native) return conflict("original");
    if (auto ok = reject_original_profile(has_format, has_bitrate, has_rate); !ok) return tl::unexpected(ok.error());
    // dsd is empty or native by now. serve_stream reads it to tell a plain request from an
    // explicit wish for native DSD.
    return PlanOriginal{dsd};
  }
  if (*axes.mode == "transcode") {
    // Comparing an empty optional with a value gives false, so a transcode without a DSD axis
    // falls through all three tests to the free profile below.
    if (dsd == DsdMode::native) return conflict("transcode");
    if (dsd == DsdMode::dop) {
      if (auto ok = reject_original_profile(has_format, has_bitrate, has_rate); !ok) return tl::unexpected(ok.error());
      return PlanDop{};
    }
    if (dsd == DsdMode::pcm) {
      if (const char* key = first_profile_key(has_format, has_bitrate, has_rate))
        return tl::unexpected(axis_error("validation.profile_not_asked",
                                         "the DSD to PCM target is fixed: this server builds flac",
                                         {{"dsd", JsonValue("pcm")}, {"mode", JsonValue("transcode")}}, key));
      // The target passes through the same parser as a client's own profile, so the source's
      // properties still count and parsing can still fail.
      auto profile = parse_profile(std::string("flac"), std::nullopt, std::nullopt, source);
      if (!profile) return shared_types::forward_error(profile);
      return PlanTranscode{std::move(*profile), DsdMode::pcm};
    }
    auto profile = parse_profile(axes.format, axes.max_bitrate, axes.sample_rate, source);
    if (!profile) return shared_types::forward_error(profile);
    return PlanTranscode{std::move(*profile), std::nullopt};
  }
  return tl::unexpected(axis_error(
      "validation.mode_unknown", "mode is not original or transcode",
      {{"asked", JsonValue(*axes.mode)}, {"modes", JsonValue(JsonValue::Array{"original", "transcode"})}}, "mode"));
}

std::vector<std::string> built_formats(bool transcoding_on, bool ffmpeg_available) {
  if (!transcoding_on || !ffmpeg_available) return {};
  return {"flac", "wav", "opus"};
}

std::optional<StreamQuality> quality_from_zone_row(const db::quality::ZoneQualityRow* row, std::optional<DsdMode> dsd) {
  // A transcode row without a codec does not count as a transcode; it falls through and is judged
  // by the DSD mode alone.
  if (row && row->mode == "transcode" && row->codec)
    return StreamQuality{"transcode", row->codec, dsd, row->bitrate_kbps, row->sample_rate};
  if (!dsd) return std::nullopt;
  return StreamQuality{"original", std::nullopt, dsd, std::nullopt, std::nullopt};
}

std::optional<StreamQuality> quality_from_zone_row(const std::optional<db::quality::ZoneQualityRow>& row,
                                                   std::optional<DsdMode> dsd) {
  return quality_from_zone_row(row ? &*row : nullptr, dsd);
}

}  // namespace server_core::library::transcode
