#pragma once

// One stream request's quality keys turned into one decision: play the file
// as it lies, pack DSD as DoP, or build a rendition with an exact profile.
// Pure functions: no file, no database, no log.

#include "server_core/dto/library.hpp"
#include "server_core/dto/queue.hpp"
#include "server_core/error.hpp"
#include "server_core/stream/axes.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace db::quality {
struct ZoneQualityRow;
}

namespace server_core::library::transcode {

using DsdMode = dto::DsdStrategy;

// The quality a zone or a queue item shows.
using StreamQuality = dto::StreamQualityView;

// Present, in (0, 2^32), and a DSD rate by shared_types::dsd::is_dsd_rate.
bool is_dsd_rate(std::optional<std::int64_t> rate) noexcept;

// The material as its stream row tells it (each part may be unknown); DSD is
// decided by the rate alone.
ProfileSource source_of(std::optional<std::int64_t> sample_rate, std::optional<std::int64_t> bit_depth,
                        std::optional<std::string> codec);

// The quality keys of a stream request, as the query parser gives them.
using StreamAxes = dto::StreamQuery;

struct PlanOriginal {
  std::optional<DsdMode> dsd;  // native or none
};
struct PlanDop {};
struct PlanTranscode {
  TranscodeProfile profile;
  std::optional<DsdMode> dsd;  // pcm or none
};
using StreamPlan = std::variant<PlanOriginal, PlanDop, PlanTranscode>;

// The checks run DSD axis, DSD material, then mode; the first failure is the
// answer, always a validation.* error naming the key at fault in `field`.
tl::expected<StreamPlan, ApiError> plan_stream(const StreamAxes& axes, const ProfileSource& source);

// Fails validation.profile_not_asked on the first of format, maxBitrate,
// sampleRate present.
tl::expected<void, ApiError> reject_original_profile(bool format, bool max_bitrate, bool sample_rate);

// ["flac", "wav", "opus"] when transcoding is on and ffmpeg runs, else none.
std::vector<std::string> built_formats(bool transcoding_on, bool ffmpeg_available);

// A stored transcode choice with a codec becomes that quality; otherwise
// only a DSD axis gives one ("original" with the axis), and none gives none.
std::optional<StreamQuality> quality_from_zone_row(const db::quality::ZoneQualityRow* row, std::optional<DsdMode> dsd);
std::optional<StreamQuality> quality_from_zone_row(const std::optional<db::quality::ZoneQualityRow>& row,
                                                   std::optional<DsdMode> dsd);

}  // namespace server_core::library::transcode
