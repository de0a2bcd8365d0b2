#pragma once

// An endpoint's declared outputs and the checks of one output's settings
// against them and against this server's axes. An output is named by its key:
// its api ("host" or "native"), a colon and its name, compared byte for byte;
// the empty key names the endpoint's defaults.

#include "server_core/dto/outputs.hpp"
#include "server_core/error.hpp"

#include "db/output_settings.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server_core::library::zones {

std::string output_key(const dto::OutputInfo& output);

// The stored JSON array of an endpoint's outputs; a text that does not read
// logs WARN "сохранённый JSON эндпоинта не читается" and gives no outputs.
std::vector<dto::OutputInfo> parse_declared_outputs(std::string_view text);
// The same rule for the stored list of capability texts.
std::vector<std::string> read_stored_list(std::string_view text);

// Passes when a declared output has the device as its key; else (also when
// the endpoint declared none) validation.device_unknown.
std::optional<ApiError> check_device_declared(std::string_view device, const std::vector<dto::OutputInfo>& outputs);

// With a device the first output of that key must list the mode; without one
// any output must, or there must be none. Else validation.path_not_declared.
std::optional<ApiError> check_open_mode(dto::OutputMode mode, std::string_view device,
                                        const std::vector<dto::OutputInfo>& outputs);

// What the server can conduct, asked again for every request naming a DSD axis.
struct ServerAxes {
  bool transcoding_on = false;
  bool ffmpeg_available = false;
};

// The checks of a settings write in their order (device, dsd, mode,
// upsample, dsdUpsample, pcmToDsd): the first failure, or nothing. The
// empty device skips the device check.
std::optional<ApiError> check_output_settings(const dto::SetOutputSettingsRequest& request,
                                              const std::vector<dto::OutputInfo>& outputs, const ServerAxes& axes);

// The stored row as the API shows it; a value today's checks would refuse
// is left out.
dto::OutputSettingsView output_settings_view(const db::output_settings::OutputSettingsRow& row);

// The DSD mode of the active row, else of the default row, else nothing.
std::optional<std::string> effective_dsd_mode(const std::vector<db::output_settings::OutputSettingsRow>& rows);

}  // namespace server_core::library::zones
