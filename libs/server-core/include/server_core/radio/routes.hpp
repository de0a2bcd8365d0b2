#pragma once

// The internet-radio routes: station search, the tag and country lists
// (bearer callers), and the stream proxy (a bearer token or a media token),
// every list fetched live from the radio directory.

#include "server_core/auth/extractor.hpp"
#include "server_core/dto/radio.hpp"
#include "server_core/http/message.hpp"
#include "server_core/http/router.hpp"
#include "server_core/radio/directory.hpp"
#include "server_core/state.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace server_core {

void add_radio_routes(http::Router& r, const std::shared_ptr<state::AppState>& s);

namespace library::radio {

// One bitrate band of a band search, in the directory's own figures.
struct DirectoryBand {
  std::int64_t min = 0;
  std::optional<std::int64_t> max;
};

inline constexpr std::uint32_t kBandPage = 16;

// q, tag, country and codec, trimmed, as name, tag, country and codec.
void push_text_filters(QueryPairs& pairs, const dto::StationSearchQuery& query);
// bit/s first (m * 1000 upwards), then kbit/s (m up to 4608) when m is at most 4608.
std::vector<DirectoryBand> bitrate_bands(std::int64_t min_kbps);
QueryPairs band_query(const DirectoryBand& band, std::uint32_t offset, const dto::StationSearchQuery& query);
tl::expected<Listing<RawStation>, ApiError> fetch_band(const state::AppState& state, const QueryPairs& pairs,
                                                       const http::CancelToken& cancel = {});

// GET /api/v1/library/radio/stations: 200 StationPage.
http::Response search_stations(const state::AppState& s, const extract::AuthContext& c, http::Request& r);
// GET /api/v1/library/radio/tags and /countries: 200 arrays of RadioFacet.
http::Response list_tags(const state::AppState& s, const extract::AuthContext& c, http::Request& r);
http::Response list_countries(const state::AppState& s, const extract::AuthContext& c, http::Request& r);

// GET /api/v1/radio/{station_uuid}/stream: the station's body as it comes.
http::Response stream_station(const state::AppState& s, http::Request& r);
// Tells the directory the station was played, asking the mirrors (of
// mirror_hosts) in turn; run on a thread of its own, its outcome only logged.
void report_click(std::shared_ptr<const state::HttpClient> client, std::string station_uuid,
                  std::vector<std::string> mirrors);

}  // namespace library::radio
}  // namespace server_core
