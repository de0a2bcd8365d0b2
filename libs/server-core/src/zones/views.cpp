/*
 * Reads zones, endpoints, bindings and output settings from the database and joins them in memory
 * into the views that the API returns. It also holds the shared checks for ids and text, and the
 * events that announce a changed zone or endpoint. get_zone and endpoint_view_by_id build the full
 * list and pick one entry, so a single view matches its entry in the list. A failed read ends the
 * call and travels up as an ApiError.
 */
#include "server_core/zones/views.hpp"

#include "../answers.hpp"

#include "server_core/library/list_helpers.hpp"

#include "server_core/zones/outputs.hpp"

#include "db/output_settings.hpp"
#include "shared_types/log.hpp"
#include "shared_types/text.hpp"
#include "shared_types/expected.hpp"

namespace server_core::library::zones {
namespace {

constexpr std::string_view kTarget = "server_core::library::zones";

// Lets callers treat database failures like other API errors: the value is moved through, the
// DbError is converted.
template <class T>
tl::expected<T, ApiError> read(tl::expected<T, db::DbError> r) {
  if (!r) return tl::unexpected(from_db_error(std::move(r.error())));
  return std::move(*r);
}

// An unknown kind is logged and shown as network, so one odd row doesn't make the whole zone list
// fail.
dto::ZoneKind parse_zone_kind(const std::string& kind) {
  if (kind == "local") return dto::ZoneKind::local;
  if (kind != "network") shared_types::log::warn(kTarget, "неизвестный kind зоны в базе", {{"kind", kind}});
  return dto::ZoneKind::network;
}

// Text other than these three gives nullopt, which load_output_settings treats like an endpoint
// without a DSD setting.
std::optional<dto::DsdStrategy> strategy(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  if (*text == "native") return dto::DsdStrategy::native;
  if (*text == "dop") return dto::DsdStrategy::dop;
  if (*text == "pcm") return dto::DsdStrategy::pcm;
  return std::nullopt;
}

}  // namespace

// Trimming comes first, so a value of blanks alone counts as missing. The caller should store the
// returned text, not its own input: "  Den " comes back as "Den".
tl::expected<std::string, ApiError> required_text(std::string_view field, std::string_view value) {
  auto trimmed = shared_types::text::trim(value);
  if (trimmed.empty()) return tl::unexpected(validation_field(field, "a value is required"));
  if (auto plain = without_nul(field, trimmed); !plain) return tl::unexpected(plain.error());
  return std::string(trimmed);
}

tl::expected<void, ApiError> without_nul(std::string_view field, std::string_view value) {
  // The database reads a text only up to its first NUL.
  if (value.find('\0') != std::string_view::npos)
    return tl::unexpected(validation_field(field, "a value may not hold a NUL character"));
  return {};
}

// A failed read and a missing zone stay distinct: the first keeps its database error, the second
// becomes zone.not_found.
tl::expected<std::string, ApiError> require_zone(const state::AppState& state, std::string_view id) {
  auto exists = read(db::zones::zone_exists(state.db->pool(), id));
  if (!exists) return shared_types::forward_error(exists);
  if (!*exists) return tl::unexpected(ApiError("zone.not_found", "No such zone"));
  return std::string(id);
}

// Scans the full list for the id. The row can be moved out because the list is local and dropped
// on return.
tl::expected<db::zones::EndpointRow, ApiError> load_endpoint(const state::AppState& state, std::string_view id) {
  auto rows = read(db::zones::list_endpoints(state.db->pool()));
  if (!rows) return shared_types::forward_error(rows);
  for (auto& r : *rows)
    if (r.id == id) return std::move(r);
  return tl::unexpected(ApiError("zone.endpoint_not_found", "Endpoint is not registered"));
}

tl::expected<DsdMap, ApiError> load_output_settings(const state::AppState& state) {
  auto rows = db::output_settings::list_all(state.db->pool());
  if (!rows) return tl::unexpected(answers::read_failure(rows.error()));
  std::unordered_map<std::string, std::vector<db::output_settings::OutputSettingsRow>> by_endpoint;
  // Rows are grouped because effective_dsd_mode weighs all rows of one endpoint together. The
  // subscript copies the id as the key before push_back moves the row away. Order within a group
  // is that of list_all, and it matters, since the first active row with a mode wins.
  for (auto& r : *rows) by_endpoint[r.endpoint_id].push_back(std::move(r));
  DsdMap map;
  // An endpoint without a usable strategy gets no entry, and endpoint_view then leaves its dsd
  // unset.
  for (const auto& [id, group] : by_endpoint)
    if (auto s = strategy(effective_dsd_mode(group))) map.emplace(id, *s);
  return map;
}

dto::EndpointView endpoint_view(const db::zones::EndpointRow& row, const DsdMap& dsd,
                                std::optional<dto::AudioFormat> arrival) {
  dto::EndpointView v;
  v.id = row.id;
  v.name = row.name;
  // Every transport text other than "network" is shown as loopback, without a log entry.
  v.transport = row.transport == "network" ? dto::EndpointTransport::network : dto::EndpointTransport::loopback;
  // A stored version outside 0 to 4294967295 becomes 0 instead of wrapping: -1 would otherwise
  // turn into 4294967295.
  v.proto_version = row.proto_version >= 0 && row.proto_version <= static_cast<std::int64_t>(UINT32_MAX)
                        ? static_cast<std::uint32_t>(row.proto_version)
                        : 0;
  v.capabilities = read_stored_list(row.capabilities);
  v.outputs = parse_declared_outputs(row.outputs);
  v.state = row.state;
  if (auto found = dsd.find(row.id); found != dsd.end()) v.dsd = found->second;
  v.arrival = arrival;
  v.last_seen_at = row.last_seen_at;
  return v;
}

tl::expected<std::vector<dto::EndpointView>, ApiError> list_endpoints(const state::AppState& state) {
  auto rows = read(db::zones::list_endpoints(state.db->pool()));
  if (!rows) return shared_types::forward_error(rows);
  auto dsd = load_output_settings(state);
  if (!dsd) return shared_types::forward_error(dsd);
  std::vector<dto::EndpointView> views;
  views.reserve(rows->size());
  for (const auto& r : *rows) views.push_back(endpoint_view(r, *dsd, state.arrivals->recent(r.id)));
  return views;
}

// Two levels of result: the outer error means a read failed, an empty optional means there is no
// such endpoint. load_endpoint instead reports a missing endpoint as an error.
tl::expected<std::optional<dto::EndpointView>, ApiError> endpoint_view_by_id(const state::AppState& state,
                                                                             std::string_view id) {
  auto views = list_endpoints(state);
  if (!views) return shared_types::forward_error(views);
  for (auto& v : *views)
    if (v.id == id) return std::optional<dto::EndpointView>(std::move(v));
  return std::optional<dto::EndpointView>();
}

tl::expected<std::vector<dto::ZoneView>, ApiError> list_zones(const state::AppState& state) {
  auto zones = read(db::zones::list_zones(state.db->pool()));
  if (!zones) return shared_types::forward_error(zones);
  auto endpoints = read(db::zones::list_endpoints(state.db->pool()));
  if (!endpoints) return shared_types::forward_error(endpoints);
  auto dsd = load_output_settings(state);
  if (!dsd) return shared_types::forward_error(dsd);
  auto bindings = read(db::zones::list_bindings(state.db->pool()));
  if (!bindings) return shared_types::forward_error(bindings);
  // Endpoint views are built once and looked up by id below, so an endpoint bound to several zones
  // isn't converted again for each.
  const auto by_id = endpoint_view_map(*endpoints, *dsd, state);
  std::vector<dto::ZoneView> out;
  out.reserve(zones->size());
  for (const auto& z : *zones) {
    dto::ZoneView v;
    v.id = z.id;
    v.name = z.name;
    v.kind = parse_zone_kind(z.kind);
    // Going through the bindings for each zone keeps its endpoints in the order of list_bindings.
    for (const auto& b : *bindings) {
      if (b.zone_id != z.id) continue;
      // The tables are read one after another, so a binding may name an endpoint that the earlier
      // read didn't return; such a binding is skipped. The view is copied, since another zone may
      // need it too.
      if (auto found = by_id.find(b.endpoint_id); found != by_id.end()) v.endpoints.push_back(found->second);
    }
    out.push_back(std::move(v));
  }
  return out;
}

tl::expected<dto::ZoneView, ApiError> get_zone(const state::AppState& state, std::string_view id) {
  auto zones = list_zones(state);
  if (!zones) return shared_types::forward_error(zones);
  for (auto& z : *zones)
    if (z.id == id) return std::move(z);
  return tl::unexpected(ApiError("zone.not_found", "No such zone"));
}

// Stands in for a zone without a stored row. updated_at must stay empty, because zone_quality_view
// uses that to leave the time out.
db::quality::ZoneQualityRow default_zone_quality() {
  db::quality::ZoneQualityRow r;
  r.mode = "original";
  return r;
}

tl::expected<db::quality::ZoneQualityRow, ApiError> load_zone_quality(const state::AppState& state,
                                                                      std::string_view zone_id) {
  auto row = read(db::quality::get_zone_quality(state.db->pool(), zone_id));
  if (!row) return shared_types::forward_error(row);
  // The outer level is the read, the inner one the row: a zone without a row is no error and gets
  // the default. This doesn't check that the zone exists.
  if (!*row) return default_zone_quality();
  return std::move(**row);
}

dto::ZoneQualityView zone_quality_view(const db::quality::ZoneQualityRow& row) {
  dto::ZoneQualityView v;
  v.mode = row.mode;
  v.format = row.codec;
  v.max_bitrate = row.bitrate_kbps;
  v.sample_rate = row.sample_rate;
  // The default quality has no time; a stored row always has one.
  if (!row.updated_at.empty()) v.updated_at = row.updated_at;
  return v;
}

namespace {

// topic must be a literal: the bus keeps it as a view.
void publish_pair(const state::AppState& state, std::string_view topic, std::string_view first_key,
                  std::string_view first, std::string_view second_key, std::optional<std::string_view> second) {
  auto payload = dto::JsonValue::object();
  payload.set(first_key, dto::JsonValue(first));
  // The second key is left out when there is no value, not sent as null.
  if (second) payload.set(second_key, dto::JsonValue(*second));
  state.events.publish(topic, std::move(payload));
}

}  // namespace

// The payload has zoneId in every case and endpointId only when one is given;
// publish_endpoint_updated swaps the two roles.
void publish_zone_updated(const state::AppState& state, std::string_view zone_id,
                          std::optional<std::string_view> endpoint_id) {
  publish_pair(state, "zone.updated", "zoneId", zone_id, "endpointId", endpoint_id);
}

void publish_endpoint_updated(const state::AppState& state, std::string_view endpoint_id,
                              std::optional<std::string_view> zone_id) {
  publish_pair(state, "endpoint.updated", "endpointId", endpoint_id, "zoneId", zone_id);
}

}  // namespace server_core::library::zones
