#include "server_core/stream/axes.hpp"

#include <algorithm>
#include <string>

namespace server_core::library::transcode {

std::vector<dto::DsdStrategy> dsd_axes(bool transcoding_on, bool ffmpeg_available) {
  std::vector<dto::DsdStrategy> axes{dto::DsdStrategy::native};
  if (transcoding_on) axes.push_back(dto::DsdStrategy::dop);
  if (transcoding_on && ffmpeg_available) axes.push_back(dto::DsdStrategy::pcm);
  return axes;
}

ApiError axis_error(std::string_view code, std::string_view message, dto::JsonValue::Object details,
                    std::string_view field) {
  details["field"] = dto::JsonValue(field);
  return ApiError(ErrorCode(std::string(code)), message).with_details(dto::JsonValue(std::move(details)));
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

JsonValue dsd_filters() {
  return JsonValue(JsonValue::Array{"transparent", "long", "heavy", "extreme"});
}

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

std::optional<ApiError> check_rate_axis(std::string_view field, std::uint32_t rate, dto::UpsampleFilter filter,
                                        std::span<const std::uint32_t> ladder, std::string_view ladder_message) {
  if (!on(ladder, rate))
    return transcode::axis_error("validation.rate_not_offered", ladder_message,
                                 {{"asked", JsonValue(static_cast<std::uint64_t>(rate))}, {"ladder", numbers(ladder)}},
                                 field);
  if (filter == dto::UpsampleFilter::soft && on(transcode::DsdUpsampleLadder, rate)) return soft_refused(field, rate);
  return std::nullopt;
}

std::optional<ApiError> check_pcm_to_dsd(std::uint32_t order, dto::UpsampleFilter filter) {
  if (!on(transcode::PcmToDsdLadder, order))
    return transcode::axis_error("validation.order_not_offered",
                                 "that order is not on the PCM to DSD conversion ladder",
                                 {{"asked", JsonValue(static_cast<std::uint64_t>(order))},
                                  {"ladder", numbers(transcode::PcmToDsdLadder)}},
                                 "pcmToDsd");
  if (filter == dto::UpsampleFilter::soft) return soft_refused("pcmToDsd", order);
  return std::nullopt;
}

}  // namespace server_core::library::zones
