#pragma once

// The client of the public radio directory: which mirrors are asked and in
// what order, one GET per mirror until one answers with a decodable list,
// the total count of the answer, and the records its JSON is read into,
// with the station views and the merge of bitrate bands built from them.
// Nothing is cached: every call asks the directory afresh.

#include "server_core/dto/radio.hpp"
#include "server_core/error.hpp"
#include "server_core/http/body.hpp"
#include "server_core/outbound.hpp"
#include "server_core/state.hpp"

#include "json_decode/record.hpp"
#include "shared_types/expected.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace server_core::library::radio {

inline constexpr std::string_view kLogTarget = "server_core::library::radio";

// The built-in mirrors, regional first, the balancer last; an override
// must end with their common suffix.
inline constexpr std::string_view kApiSuffix = ".api.radio-browser.info";
std::vector<std::string> builtin_mirrors();

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

struct RawStation {
  std::string stationuuid;
  std::string name;
  std::string homepage;
  std::string favicon;
  std::string tags;
  std::string country;
  std::string codec;
  std::int64_t bitrate = 0;
  std::int64_t votes = 0;
};

struct RawResolved {
  std::string url_resolved;
  std::string url;
};

struct RawTag {
  std::string name;
  std::int64_t stationcount = 0;
};

struct RawCountry {
  std::string name;
  std::int64_t stationcount = 0;
};

template <class R>
struct Listing {
  std::vector<R> records;
  std::int64_t total = 0;
};

// The base addresses for one request, never empty. CORVANTIQUE_RADIO_HOST
// (read every time) puts one well-formed host first; CORVANTIQUE_RADIO_MIRRORS,
// a comma-separated list of base addresses read only when set, replaces the
// built-in list (tests point it at a local fake directory).
std::vector<std::string> mirror_hosts();

// x-total-count of one answer head; 0 when absent or not a signed 64-bit number.
std::int64_t total_count(const std::vector<outbound::Header>& headers);

// Logs "radio: <label>" with the error and gives the 502 with the label.
ApiError upstream_failure(std::string_view label, std::string_view error);

// Judges a redirect target of a mirror request as a station address is
// judged (the mirror itself is configuration and passes as it is).
outbound::Admit mirror_admission();

// The mirrors in mirror_order: the first 2xx answer whose body `decode`
// accepts (returns no error text) ends the walk with its total count. A
// failure hands over to the next mirror at once; a mirror silent for half a
// second is joined by the next, and whichever answers first is taken. Each
// attempt runs on a thread of its own within the attempt limit; decode runs
// on the calling thread. A fired token ends the walk with a 502 at once.
tl::expected<std::int64_t, ApiError> walk_mirrors(
    const state::AppState& state, std::string_view path, const QueryPairs& query, std::string_view label,
    const std::function<std::optional<std::string>(std::string_view)>& decode, const http::CancelToken& cancel = {});

// The mirrors with those that failed in the last minute moved behind the
// others, each group in its given order.
std::vector<std::string> mirror_order(std::vector<std::string> mirrors);

template <class R>
tl::expected<Listing<R>, ApiError> fetch_directory(const state::AppState& state, std::string_view path,
                                                   const QueryPairs& query, std::string_view label,
                                                   const http::CancelToken& cancel = {}) {
  Listing<R> out;
  auto total = walk_mirrors(
      state, path, query, label,
      [&out](std::string_view body) -> std::optional<std::string> {
        auto records = json_decode::decode_body<std::vector<R>>(body);
        if (!records) return records.error().message();
        out.records = std::move(*records);
        return std::nullopt;
      },
      cancel);
  if (!total) return shared_types::forward_error(total);
  out.total = *total;
  return out;
}

// Up to 4608 the directory's figure is kbit/s; above it bit/s, rounded.
std::int64_t bitrate_kbps(std::int64_t bitrate) noexcept;
std::optional<std::string> non_empty_trimmed(std::string_view text);
dto::RadioStationDto to_station_dto(RawStation station);
// True when a goes before b: repaired bitrate and votes descending, then name by bytes.
bool station_order(const RawStation& a, const RawStation& b) noexcept;
// Drops stations below the minimum and later copies of a non-empty uuid.
std::vector<RawStation> filter_stations(std::vector<RawStation> stations, std::int64_t min_kbps);
std::vector<RawStation> merge_bands(std::vector<RawStation> stations, std::int64_t min_kbps);

}  // namespace server_core::library::radio

namespace json_decode {

template <>
struct Record<server_core::library::radio::RawStation> {
  using T = server_core::library::radio::RawStation;
  static constexpr std::string_view name = "RawStation";
  static constexpr auto members = json_decode::members(
      defaulted("stationuuid", &T::stationuuid), defaulted("name", &T::name), defaulted("homepage", &T::homepage),
      defaulted("favicon", &T::favicon), defaulted("tags", &T::tags), defaulted("country", &T::country),
      defaulted("codec", &T::codec), defaulted("bitrate", &T::bitrate), defaulted("votes", &T::votes));
};

template <>
struct Record<server_core::library::radio::RawResolved> {
  using T = server_core::library::radio::RawResolved;
  static constexpr std::string_view name = "RawResolved";
  static constexpr auto members = json_decode::members(defaulted("url_resolved", &T::url_resolved),
                                                       defaulted("url", &T::url));
};

// Tags and countries share one shape; only their names in errors differ.
template <class T>
constexpr auto facet_members() {
  return json_decode::members(defaulted("name", &T::name), defaulted("stationcount", &T::stationcount));
}

template <>
struct Record<server_core::library::radio::RawTag> {
  static constexpr std::string_view name = "RawTag";
  static constexpr auto members = facet_members<server_core::library::radio::RawTag>();
};

template <>
struct Record<server_core::library::radio::RawCountry> {
  static constexpr std::string_view name = "RawCountry";
  static constexpr auto members = facet_members<server_core::library::radio::RawCountry>();
};

}  // namespace json_decode
