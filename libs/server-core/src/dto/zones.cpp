/*
 * Writes endpoints, zones and zone quality settings as JSON. A zone nests its endpoints, and an
 * endpoint nests its outputs, so one zone carries the whole tree.
 */
#include "server_core/dto/zones.hpp"

namespace server_core::dto {

void EndpointView::write(JsonWriter& w) const {
  w.begin_object()
      .member("id", id)
      .member("name", name)
      .member("transport", text_of(transport))
      .member("protoVersion", proto_version)
      .member("capabilities", capabilities);
  write_member(w, "outputs", outputs);
  w.member_if("state", state);
  // Tested before the dereference; with no value the key is left out.
  if (dsd) w.member("dsd", text_of(*dsd));
  write_member_if(w, "arrival", arrival);
  w.member_if("lastSeenAt", last_seen_at).end_object();
}

// The object is left open after kind so that the endpoints land inside it.
void ZoneView::write(JsonWriter& w) const {
  w.begin_object().member("id", id).member("name", name).member("kind", text_of(kind));
  write_member(w, "endpoints", endpoints);
  w.end_object();
}

// Shares mode, format, maxBitrate and sampleRate with StreamQualityView, but has updatedAt and no
// dsd key.
void ZoneQualityView::write(JsonWriter& w) const {
  w.begin_object()
      .member("mode", mode)
      .member_if("format", format)
      .member_if("maxBitrate", max_bitrate)
      .member_if("sampleRate", sample_rate)
      .member_if("updatedAt", updated_at)
      .end_object();
}

}  // namespace server_core::dto

SERVER_CORE_DTO_BODY_HERE(server_core::dto::ZoneNameRequest)
SERVER_CORE_DTO_BODY_HERE(server_core::dto::BindEndpointRequest)
SERVER_CORE_DTO_BODY_HERE(server_core::dto::TransferQueueRequest)
SERVER_CORE_DTO_BODY_HERE(server_core::dto::SetZoneQualityRequest)
SERVER_CORE_DTO_BODY_HERE(server_core::dto::RegisterEndpointRequest)
SERVER_CORE_DTO_BODY_HERE(server_core::dto::EndpointArrivalRequest)
