#pragma once

// The radio station a controller set on a zone: kept in memory only, one
// per zone, announced as radio.updated on every set and clear.

#include "server_core/dto/radio.hpp"
#include "server_core/http/message.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

// The state holds the store, so the handlers' types are only declared here.
namespace server_core::state {
struct AppState;
}
namespace server_core::extract {
struct AuthContext;
}

namespace server_core::library::zone_radio {

class RadioByZone {
 public:
  void set(std::string_view zone_id, dto::RadioStationDto station);
  void clear(std::string_view zone_id);
  std::optional<dto::RadioStationDto> get(std::string_view zone_id);

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, dto::RadioStationDto> stations_;
};

// PUT /api/v1/zones/{zone}/radio: 200 the stored station. homepage and
// favicon, when given, must be http or https URLs (validation.field).
http::Response set_zone_radio(const state::AppState& s, const extract::AuthContext& c, http::Request& r);
// DELETE /api/v1/zones/{zone}/radio: 204, published whether or not a station was set.
http::Response clear_zone_radio(const state::AppState& s, const extract::AuthContext& c, http::Request& r);

}  // namespace server_core::library::zone_radio
