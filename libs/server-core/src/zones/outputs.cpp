/*
 * Checks requested output settings against what an endpoint declared and what the server can do,
 * and turns stored rows and stored JSON back into typed values. Both directions go through the
 * enum spelling tables, so an error names a value with the same text that a row holds.
 * check_output_settings runs the single checks in order and hands back the first error; an empty
 * optional means the request passed. The reading side reports no error to its caller: a value it
 * can't accept becomes an empty list or an unset field.
 */
#include "server_core/zones/outputs.hpp"

#include "server_core/stream/axes.hpp"
#include "shared_types/log.hpp"
#include "shared_types/text.hpp"

#include <algorithm>

namespace server_core::library::zones {
namespace {

constexpr std::string_view kTarget = "server_core::library::zones";

using dto::JsonValue;
namespace transcode = library::transcode;

// The enumerator's number is used as the index into the table, with no bounds check. Enumerators
// must therefore count up from zero without gaps, in the same order as the spellings.
template <class E>
std::string_view spelling(E value) {
  return json_decode::Enumeration<E>::spellings[static_cast<std::size_t>(value)];
}

// The inverse of spelling: the position of an exact, case-sensitive match is cast back to the
// enum. Unset text and unknown text both give nullopt, so a caller can't tell them apart.
template <class E>
std::optional<E> from_spelling(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto& names = json_decode::Enumeration<E>::spellings;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == *text) return static_cast<E>(i);
  return std::nullopt;
}

void warn_unreadable(const std::string& error) {
  shared_types::log::warn(kTarget, "сохранённый JSON эндпоинта не читается", {{"error", error}});
}

// Builds the "declared" list of an error's details, so the client sees what it could have asked
// for. With only_native set, outputs that don't list native DSD are left out.
JsonValue keys_of(const std::vector<dto::OutputInfo>& outputs, bool only_native) {
  JsonValue::Array keys;
  for (const auto& o : outputs) {
    if (only_native &&
        std::find(o.dsd_strategies.begin(), o.dsd_strategies.end(), dto::DsdStrategy::native) == o.dsd_strategies.end())
      continue;
    keys.emplace_back(output_key(o));
  }
  return JsonValue(std::move(keys));
}

// The pointer refers into outputs and holds only while that vector is unchanged. If two outputs
// share api and name, the first one decides.
const dto::OutputInfo* first_with_key(const std::vector<dto::OutputInfo>& outputs, std::string_view device) {
  for (const auto& o : outputs)
    if (output_key(o) == device) return &o;
  return nullptr;
}

bool lists_native(const dto::OutputInfo& o) {
  return std::find(o.dsd_strategies.begin(), o.dsd_strategies.end(), dto::DsdStrategy::native) !=
         o.dsd_strategies.end();
}

// Two gates: the server must offer the strategy, and for native the output must declare it as
// well. Other strategies need only the first gate.
std::optional<ApiError> check_dsd(dto::DsdStrategy asked, std::string_view device,
                                  const std::vector<dto::OutputInfo>& outputs, const ServerAxes& axes) {
  const auto offered = transcode::dsd_axes(axes.transcoding_on, axes.ffmpeg_available);
  if (std::find(offered.begin(), offered.end(), asked) == offered.end()) {
    JsonValue::Array names;
    for (auto a : offered) names.emplace_back(spelling(a));
    return transcode::axis_error("validation.axis_not_offered", "this server cannot conduct that DSD axis",
                                 {{"asked", JsonValue(spelling(asked))},
                                  {"serverAxes", JsonValue(std::move(names))},
                                  {"cache", JsonValue(axes.transcoding_on)},
                                  {"ffmpeg", JsonValue(axes.ffmpeg_available)}},
                                 "dsd");
  }
  if (asked != dto::DsdStrategy::native) return std::nullopt;
  bool declared = false;
  if (!device.empty()) {
    const auto* o = first_with_key(outputs, device);
    declared = o && lists_native(*o);
  } else {
    // Without a device, one output that declares native is enough. With no outputs at all any_of
    // gives false, so native is refused.
    declared = std::any_of(outputs.begin(), outputs.end(), lists_native);
  }
  if (declared) return std::nullopt;
  return transcode::axis_error(
      "validation.axis_not_declared", "that output does not declare native DSD",
      {{"asked", JsonValue("native")}, {"device", JsonValue(device)}, {"declared", keys_of(outputs, true)}}, "dsd");
}

// Turns a stored signed number into an unsigned one without wrapping: -1 and 4294967296 give
// nullopt, 4294967295 passes. N must be able to hold UINT32_MAX, or the upper bound itself would
// be wrong.
template <class N>
std::optional<std::uint32_t> fits_u32(const std::optional<N>& v) {
  if (!v || *v < 0 || *v > static_cast<N>(UINT32_MAX)) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

bool on(std::span<const std::uint32_t> ladder, std::uint32_t v) {
  return std::find(ladder.begin(), ladder.end(), v) != ladder.end();
}

}  // namespace

// The spelling of the api, a colon and the name; an output named "Main" ends in ":Main". A
// request's device is compared with this whole text, so a change of format changes which requests
// match.
std::string output_key(const dto::OutputInfo& output) {
  std::string key(spelling(output.api));
  key += ':';
  key += output.name;
  return key;
}

// Unreadable JSON is logged and treated as no outputs, so one bad row doesn't stop a list of
// endpoints from being built. An empty result can thus mean either "none declared" or "not
// readable".
std::vector<dto::OutputInfo> parse_declared_outputs(std::string_view text) {
  auto outputs = dto::read_stored_outputs(text);
  if (outputs) return std::move(*outputs);
  warn_unreadable(outputs.error());
  return {};
}

std::vector<std::string> read_stored_list(std::string_view text) {
  auto texts = dto::read_stored_texts(text);
  if (texts) return std::move(*texts);
  warn_unreadable(texts.error());
  return {};
}

// An empty device can't match, because a key holds at least the colon. That is why
// check_output_settings calls this only when a device is named.
std::optional<ApiError> check_device_declared(std::string_view device, const std::vector<dto::OutputInfo>& outputs) {
  if (first_with_key(outputs, device)) return std::nullopt;
  return transcode::axis_error("validation.device_unknown", "the endpoint does not declare such an output",
                               {{"asked", JsonValue(device)}, {"declared", keys_of(outputs, false)}}, "device");
}

std::optional<ApiError> check_open_mode(dto::OutputMode mode, std::string_view device,
                                        const std::vector<dto::OutputInfo>& outputs) {
  auto lists = [mode](const dto::OutputInfo& o) {
    return std::find(o.open_modes.begin(), o.open_modes.end(), mode) != o.open_modes.end();
  };
  bool ok = false;
  if (!device.empty()) {
    const auto* o = first_with_key(outputs, device);
    ok = o && lists(*o);
  } else {
    // With no device and nothing declared there is nothing to compare with, so the mode passes.
    // check_dsd is stricter here and refuses native.
    ok = outputs.empty() || std::any_of(outputs.begin(), outputs.end(), lists);
  }
  if (ok) return std::nullopt;
  // The error lists the modes of the named output, or those of all outputs when none is named. A
  // mode that two outputs share then appears twice.
  JsonValue::Array paths;
  for (const auto& o : outputs) {
    if (!device.empty() && output_key(o) != device) continue;
    for (auto m : o.open_modes) paths.emplace_back(spelling(m));
  }
  return transcode::axis_error(
      "validation.path_not_declared", "this output does not declare that path",
      {{"asked", JsonValue(spelling(mode))}, {"device", JsonValue(device)}, {"paths", JsonValue(std::move(paths))}},
      "mode");
}

std::optional<ApiError> check_output_settings(const dto::SetOutputSettingsRequest& request,
                                              const std::vector<dto::OutputInfo>& outputs, const ServerAxes& axes) {
  // A missing device and an empty one are treated alike from here on. The view points into the
  // request, which outlives this call.
  const std::string_view device = request.device ? std::string_view(*request.device) : std::string_view();
  // The device is checked first: otherwise an unknown device asked for native would be reported as
  // an output that lacks native DSD.
  if (!device.empty())
    if (auto e = check_device_declared(device, outputs)) return e;
  if (request.dsd)
    if (auto e = check_dsd(*request.dsd, device, outputs, axes)) return e;
  if (request.mode)
    if (auto e = check_open_mode(*request.mode, device, outputs)) return e;
  // The upsample checks get a rate, a filter and a fixed ladder but no outputs, so their limits
  // don't depend on the chosen device.
  if (request.upsample)
    if (auto e = check_rate_axis("upsample", request.upsample->hz, request.upsample->filter,
                                 transcode::PcmUpsampleLadder, "that rate is not on the PCM upsample ladder"))
      return e;
  if (request.dsd_upsample)
    if (auto e = check_rate_axis("dsdUpsample", request.dsd_upsample->hz, request.dsd_upsample->filter,
                                 transcode::DsdUpsampleLadder, "that rate is not on the DSD upsample ladder"))
      return e;
  if (request.pcm_to_dsd)
    if (auto e = check_pcm_to_dsd(request.pcm_to_dsd->order, request.pcm_to_dsd->filter)) return e;
  return std::nullopt;
}

dto::OutputSettingsView output_settings_view(const db::output_settings::OutputSettingsRow& row) {
  dto::OutputSettingsView v;
  v.device = row.device;
  v.mode = from_spelling<dto::OutputMode>(row.open_mode);
  v.dsd = from_spelling<dto::DsdStrategy>(row.dsd_mode);
  // Rate and filter count only as a pair. If the rate is missing or off the ladder, or the filter
  // is unknown, upsample stays unset as a whole.
  if (auto hz = fits_u32(row.rate_hz); hz && on(transcode::PcmUpsampleLadder, *hz))
    if (auto f = from_spelling<dto::UpsampleFilter>(row.rate_filter)) v.upsample = dto::Upsample{*hz, *f};
  // The soft filter is accepted for PCM upsampling above but not here or for PCM to DSD: a row
  // with a good DSD rate and soft leaves dsd_upsample unset.
  if (auto hz = fits_u32(row.dsd_rate_hz); hz && on(transcode::DsdUpsampleLadder, *hz))
    if (auto f = from_spelling<dto::UpsampleFilter>(row.dsd_rate_filter); f && *f != dto::UpsampleFilter::soft)
      v.dsd_upsample = dto::Upsample{*hz, *f};
  if (auto order = fits_u32(row.convert_order); order && on(transcode::PcmToDsdLadder, *order))
    if (auto f = from_spelling<dto::UpsampleFilter>(row.convert_filter); f && *f != dto::UpsampleFilter::soft)
      v.pcm_to_dsd = dto::PcmToDsd{*order, *f};
  v.volume_mode = from_spelling<dto::VolumeMode>(row.volume_mode);
  v.label = row.label;
  v.is_active = row.is_active;
  return v;
}

// The first active row that has a DSD mode wins; failing that, the row with the empty device
// decides, even if its mode is unset. With an active row without a mode, an inactive "native" and
// an empty-device "dop", the result is "dop".
std::optional<std::string> effective_dsd_mode(const std::vector<db::output_settings::OutputSettingsRow>& rows) {
  for (const auto& r : rows)
    if (r.is_active && r.dsd_mode) return r.dsd_mode;
  for (const auto& r : rows)
    if (r.device.empty()) return r.dsd_mode;
  return std::nullopt;
}

}  // namespace server_core::library::zones
