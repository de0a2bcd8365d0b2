#pragma once

// The read side of zones and endpoints, shared by every zone and endpoint
// route: existence checks, the endpoint and zone views, an endpoint's DSD
// mode, a zone's quality, and the zone.updated event. Reads use the read
// pool; failures are API errors (internal.database for a read).

#include "server_core/dto/zones.hpp"
#include "server_core/error.hpp"
#include "server_core/state.hpp"

#include "db/quality.hpp"
#include "db/zones.hpp"

#include <tl/expected.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace server_core::library::zones {

using DsdMap = std::unordered_map<std::string, dto::DsdStrategy>;

// The trimmed text, or validation.field "a value is required" on `field`
// (or, for a text holding a NUL, "a value may not hold a NUL character").
tl::expected<std::string, ApiError> required_text(std::string_view field, std::string_view value);
// A validation.field failure for a text that holds a NUL character.
tl::expected<void, ApiError> without_nul(std::string_view field, std::string_view value);

// The id when the zone exists; zone.not_found "No such zone" otherwise.
tl::expected<std::string, ApiError> require_zone(const state::AppState& state, std::string_view id);

// The endpoint's row by exact id; zone.endpoint_not_found "Endpoint is not registered".
tl::expected<db::zones::EndpointRow, ApiError> load_endpoint(const state::AppState& state, std::string_view id);

// Every endpoint with a readable DSD mode of its active row, else of its
// default row.
tl::expected<DsdMap, ApiError> load_output_settings(const state::AppState& state);

dto::EndpointView endpoint_view(const db::zones::EndpointRow& row, const DsdMap& dsd,
                                std::optional<dto::AudioFormat> arrival);
// Nothing when no endpoint has the id.
tl::expected<std::optional<dto::EndpointView>, ApiError> endpoint_view_by_id(const state::AppState& state,
                                                                             std::string_view id);
tl::expected<std::vector<dto::EndpointView>, ApiError> list_endpoints(const state::AppState& state);

// Local first, then by creation; each zone with its endpoints oldest bound first.
tl::expected<std::vector<dto::ZoneView>, ApiError> list_zones(const state::AppState& state);
tl::expected<dto::ZoneView, ApiError> get_zone(const state::AppState& state, std::string_view id);

db::quality::ZoneQualityRow default_zone_quality();
tl::expected<db::quality::ZoneQualityRow, ApiError> load_zone_quality(const state::AppState& state,
                                                                      std::string_view zone_id);
dto::ZoneQualityView zone_quality_view(const db::quality::ZoneQualityRow& row);

// zone.updated with zoneId and, when given, endpointId.
void publish_zone_updated(const state::AppState& state, std::string_view zone_id,
                          std::optional<std::string_view> endpoint_id = std::nullopt);
// endpoint.updated with endpointId and, when given, zoneId.
void publish_endpoint_updated(const state::AppState& state, std::string_view endpoint_id,
                              std::optional<std::string_view> zone_id = std::nullopt);

}  // namespace server_core::library::zones
