#pragma once

// Internet radio as the API shows it: a station (body and answer), a page of
// a station search and its query, the tag and country lists with their
// query, and a user's radio favorite.

#include "server_core/dto/common.hpp"
#include "server_core/dto/json_value.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace server_core::dto {

// Every member is required in the array form; the optional texts may be null.
struct RadioStationDto {
  std::string station_uuid;
  std::string name;
  std::optional<std::string> homepage;
  std::optional<std::string> favicon;
  std::optional<std::string> tags;
  std::optional<std::string> country;
  std::string codec;
  std::int64_t bitrate = 0;
  std::int64_t votes = 0;

  // All nine members, absent texts as null.
  void write(JsonWriter& w) const;
  // The same members as a value tree (for the `station` of radio.updated),
  // whose object writes in key order.
  JsonValue to_value() const;
};

struct StationPage {
  std::vector<RadioStationDto> stations;
  std::int64_t total = 0;
  bool partial = false;
  std::optional<std::uint32_t> next_offset;

  void write(JsonWriter& w) const;
};

struct RadioFacet {
  std::string name;
  std::int64_t station_count = 0;

  void write(JsonWriter& w) const;
};

struct RadioFavoriteView {
  std::string station_uuid;
  std::string name;
  std::string codec;
  std::int64_t bitrate = 0;
  std::optional<std::string> favicon;
  std::string added_at;

  void write(JsonWriter& w) const;
};

// No defaults: page size, cap and order are the search's.
struct StationSearchQuery {
  std::optional<std::string> q;
  std::optional<std::string> tag;
  std::optional<std::string> country;
  std::optional<std::string> sort;
  std::optional<std::int64_t> bitrate_min;
  std::optional<std::string> codec;
  std::optional<std::uint32_t> offset;
  std::optional<std::uint32_t> limit;
};

// The tag and country lists.
struct FacetQuery {
  std::optional<std::uint32_t> limit;
};

}  // namespace server_core::dto

namespace json_decode {

template <>
struct Record<server_core::dto::RadioStationDto> {
  using T = server_core::dto::RadioStationDto;
  static constexpr std::string_view name = "RadioStationDto";
  static constexpr auto members = json_decode::members(
      required("stationUuid", &T::station_uuid), required("name", &T::name), optional("homepage", &T::homepage),
      optional("favicon", &T::favicon), optional("tags", &T::tags), optional("country", &T::country),
      required("codec", &T::codec), required("bitrate", &T::bitrate), required("votes", &T::votes));
};

template <>
struct Record<server_core::dto::StationSearchQuery> {
  using T = server_core::dto::StationSearchQuery;
  static constexpr std::string_view name = "StationSearchQuery";
  static constexpr auto members = json_decode::members(
      optional("q", &T::q), optional("tag", &T::tag), optional("country", &T::country), optional("sort", &T::sort),
      optional("bitrateMin", &T::bitrate_min), optional("codec", &T::codec), optional("offset", &T::offset),
      optional("limit", &T::limit));
};

template <>
struct Record<server_core::dto::FacetQuery> {
  using T = server_core::dto::FacetQuery;
  static constexpr std::string_view name = "FacetQuery";
  static constexpr auto members = json_decode::members(optional("limit", &T::limit));
};

}  // namespace json_decode

SERVER_CORE_DTO_BODY(server_core::dto::RadioStationDto)
SERVER_CORE_DTO_QUERY(server_core::dto::StationSearchQuery)
SERVER_CORE_DTO_QUERY(server_core::dto::FacetQuery)
