/*
 * Writes radio stations, search pages, facets and favorites as JSON. A station can be written
 * straight to a JsonWriter or built as a JsonValue tree, and the two forms must be kept alike by
 * hand.
 */
#include "server_core/dto/radio.hpp"

namespace server_core::dto {

namespace {

// An unset text becomes an explicit null, so the key stays in the object; an empty but set string
// stays a string.
JsonValue text_or_null(const std::optional<std::string>& text) { return text ? JsonValue(*text) : JsonValue(); }

}  // namespace

void RadioStationDto::write(JsonWriter& w) const {
  w.begin_object()
      .member("stationUuid", station_uuid)
      .member("name", name)
      .member("homepage", homepage)
      .member("favicon", favicon)
      .member("tags", tags)
      .member("country", country)
      .member("codec", codec)
      .member("bitrate", bitrate)
      .member("votes", votes)
      .end_object();
}

// Uses the same nine keys as write, so a field added to one belongs in the other too. It starts
// from object() because set does nothing on a value that is not an object.
JsonValue RadioStationDto::to_value() const {
  auto v = JsonValue::object();
  v.set("stationUuid", station_uuid);
  v.set("name", name);
  v.set("homepage", text_or_null(homepage));
  v.set("favicon", text_or_null(favicon));
  v.set("tags", text_or_null(tags));
  v.set("country", text_or_null(country));
  v.set("codec", codec);
  v.set("bitrate", bitrate);
  v.set("votes", votes);
  return v;
}

// Total, partial and nextOffset describe the page and sit beside the station list, not within its
// entries.
void StationPage::write(JsonWriter& w) const {
  w.begin_object();
  write_member(w, "stations", stations);
  w.member("total", total).member("partial", partial).member("nextOffset", next_offset).end_object();
}

void RadioFacet::write(JsonWriter& w) const {
  w.begin_object().member("name", name).member("stationCount", station_count).end_object();
}

// Holds fewer fields than a full station: homepage, tags, country and votes are not written, and
// addedAt is extra.
void RadioFavoriteView::write(JsonWriter& w) const {
  w.begin_object()
      .member("stationUuid", station_uuid)
      .member("name", name)
      .member("codec", codec)
      .member("bitrate", bitrate)
      .member("favicon", favicon)
      .member("addedAt", added_at)
      .end_object();
}

}  // namespace server_core::dto

SERVER_CORE_DTO_BODY_HERE(server_core::dto::RadioStationDto)
SERVER_CORE_DTO_QUERY_HERE(server_core::dto::StationSearchQuery)
SERVER_CORE_DTO_QUERY_HERE(server_core::dto::FacetQuery)
