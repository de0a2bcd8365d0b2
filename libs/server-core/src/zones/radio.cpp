/*
 * Keeps at most one radio station per zone in memory and answers the requests that set or clear
 * it. Both handlers confirm through require_zone that the zone exists, change the map, and only
 * then publish "radio.updated", so a listener that reacts to the event finds the new state. The
 * map is guarded by the mutex of RadioByZone, which its methods take for their whole run.
 */
#include "server_core/zones/radio.hpp"

#include "server_core/auth/extractor.hpp"
#include "server_core/extract.hpp"
#include "server_core/state.hpp"
#include "server_core/zones/views.hpp"

#include "../answers.hpp"

namespace server_core::library::zone_radio {
namespace {

// The scheme compared without case, as URLs allow.
bool web_url(std::string_view url) {
  for (std::string_view scheme : {"http://", "https://"})
    if (url.size() > scheme.size() && http::iequals(url.substr(0, scheme.size()), scheme)) return true;
  return false;
}

// A null station in the payload tells listeners that the zone's station was cleared.
void publish(const state::AppState& s, std::string_view zone, dto::JsonValue station) {
  auto payload = dto::JsonValue::object();
  payload.set("zoneId", dto::JsonValue(zone));
  payload.set("station", std::move(station));
  s.events.publish("radio.updated", std::move(payload));
}

}  // namespace

void RadioByZone::set(std::string_view zone_id, dto::RadioStationDto station) {
  std::lock_guard lock(mutex_);
  stations_.insert_or_assign(std::string(zone_id), std::move(station));
}

void RadioByZone::clear(std::string_view zone_id) {
  std::lock_guard lock(mutex_);
  stations_.erase(std::string(zone_id));
}

// Returns a copy made under the lock, so the caller holds nothing that a later set or clear could
// change.
std::optional<dto::RadioStationDto> RadioByZone::get(std::string_view zone_id) {
  std::lock_guard lock(mutex_);
  auto found = stations_.find(std::string(zone_id));
  if (found == stations_.end()) return std::nullopt;
  return found->second;
}

// The body is decoded before the zone is looked up, so a malformed body gets its own error even
// for an unknown zone.
http::Response set_zone_radio(const state::AppState& s, const extract::AuthContext&, http::Request& r) {
  const std::string zone = answers::param(r, 0);
  auto station = extract::map_json_rejection<dto::RadioStationDto>(r);
  if (!station) return station.error().into_response();
  if (auto found = zones::require_zone(s, zone); !found) return found.error().into_response();
  if (station->homepage && !web_url(*station->homepage))
    return validation_field("homepage", "homepage must be an http or https URL").into_response();
  if (station->favicon && !web_url(*station->favicon))
    return validation_field("favicon", "favicon must be an http or https URL").into_response();
  // The station is copied into the map because the event and the answer still need it.
  s.radio_by_zone->set(zone, *station);
  publish(s, zone, station->to_value());
  return answers::json(200, *station);
}

http::Response clear_zone_radio(const state::AppState& s, const extract::AuthContext&, http::Request& r) {
  const std::string zone = r.params.empty() ? std::string() : r.params[0];
  if (auto found = zones::require_zone(s, zone); !found) return found.error().into_response();
  // Clearing a zone that has no station is no error: the event still goes out and the answer is
  // 204.
  s.radio_by_zone->clear(zone);
  publish(s, zone, dto::JsonValue(nullptr));
  return http::Response::empty(204);
}

}  // namespace server_core::library::zone_radio
