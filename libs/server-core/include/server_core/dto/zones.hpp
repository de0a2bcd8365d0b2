/*
 * Describes zones and their endpoints to clients and decodes the requests that change them. A zone
 * view contains its endpoint views, and those contain output, DSD and format types taken from the
 * outputs header, so writing a zone writes the whole tree. Requests go the other way: their Record
 * lists the JSON names, and decoding checks only shape and type, leaving the meaning of values to
 * the handlers. The enumerations depend on spelling tables further down that must stay in step
 * with them.
 */
#pragma once

// Zones and endpoints as the API shows them: the endpoint and zone views, a
// zone's stream quality, and the bodies of the zone and endpoint routes. The
// views leave an absent optional member out instead of writing null.

#include "server_core/dto/outputs.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace server_core::dto {

// The order of the enumerators has to match the spellings given in Enumeration below: loopback is
// 0 and takes the first text, network is 1 and takes the second.
enum class EndpointTransport : std::uint8_t { loopback, network };
enum class ZoneKind : std::uint8_t { local, network };

struct EndpointView {
  std::string id;
  std::string name;
  EndpointTransport transport = EndpointTransport::loopback;
  std::uint32_t proto_version = 0;
  std::vector<std::string> capabilities;
  // A list and not an optional, so an endpoint without outputs has an empty list here, not an
  // absent member.
  std::vector<OutputInfo> outputs;
  std::optional<std::string> state;
  std::optional<DsdStrategy> dsd;
  // Has the same type as the format in EndpointArrivalRequest, and is left out of the JSON when
  // there is none.
  std::optional<AudioFormat> arrival;
  std::optional<std::string> last_seen_at;

  void write(JsonWriter& w) const;
};

struct ZoneView {
  std::string id;
  std::string name;
  ZoneKind kind = ZoneKind::local;
  std::vector<EndpointView> endpoints;

  void write(JsonWriter& w) const;
};

// A zone's stored quality choice (GET and PUT /api/v1/zones/{zone}/quality).
struct ZoneQualityView {
  std::string mode;
  std::optional<std::string> format;
  std::optional<std::int64_t> max_bitrate;
  std::optional<std::int64_t> sample_rate;
  std::optional<std::string> updated_at;

  void write(JsonWriter& w) const;
};

// Free-function forms of the member write. They are inline because they are defined in a header,
// which several source files may include without a duplicate definition at link time.
inline void write_endpoint_view(JsonWriter& w, const EndpointView& view) { view.write(w); }
inline void write_zone_view(JsonWriter& w, const ZoneView& view) { view.write(w); }
inline void write_zone_quality_view(JsonWriter& w, const ZoneQualityView& view) { view.write(w); }

// POST /api/v1/zones and PUT /api/v1/zones/{zone}.
struct ZoneNameRequest {
  std::string name;
};

struct BindEndpointRequest {
  // The body names only the endpoint; the zone it is bound to has to come from elsewhere in the
  // request.
  std::string endpoint_id;
};

struct TransferQueueRequest {
  std::string to;
};

// Any mode text decodes; the handler refuses all but "original" and
// "transcode", and checks the ranges.
struct SetZoneQualityRequest {
  std::string mode;
  std::optional<std::string> format;
  // Signed and unchecked at this point, so a negative number decodes and must be caught by the
  // handler's range check.
  std::optional<std::int64_t> max_bitrate;
  std::optional<std::int64_t> sample_rate;
};

// An empty list is kept apart from no list.
struct RegisterEndpointRequest {
  std::string id;
  std::optional<std::string> name;
  // Nullopt when the client did not say; the loopback default of EndpointView does not apply here.
  std::optional<EndpointTransport> transport;
  std::uint32_t proto_version = 0;
  // Omitting the member gives nullopt, while [] gives a present but empty vector. Replacing
  // nullopt with an empty list before the handler has looked would lose that difference.
  std::optional<std::vector<std::string>> capabilities;
  std::optional<std::vector<OutputInfo>> outputs;
  std::optional<std::string> state;
};

// No format withdraws the earlier report.
struct EndpointArrivalRequest {
  // The body {} therefore has an effect: it decodes to no format and counts as a withdrawal.
  std::optional<AudioFormat> format;
};

}  // namespace server_core::dto

namespace json_decode {

template <>
struct Enumeration<server_core::dto::EndpointTransport> {
  // A new enumerator needs a larger array and its text at the same position. With the size raised
  // but the text forgotten, the code still compiles and the last spelling is an empty string.
  static constexpr std::array<std::string_view, 2> spellings{"loopback", "network"};
};
template <>
struct Enumeration<server_core::dto::ZoneKind> {
  // No request in this header has a ZoneKind member; it appears only in ZoneView.
  static constexpr std::array<std::string_view, 2> spellings{"local", "network"};
};

template <>
struct Record<server_core::dto::ZoneNameRequest> {
  using T = server_core::dto::ZoneNameRequest;
  static constexpr std::string_view name = "ZoneNameRequest";
  static constexpr auto members = json_decode::members(required("name", &T::name));
};

template <>
struct Record<server_core::dto::BindEndpointRequest> {
  using T = server_core::dto::BindEndpointRequest;
  static constexpr std::string_view name = "BindEndpointRequest";
  static constexpr auto members = json_decode::members(required("endpointId", &T::endpoint_id));
};

template <>
struct Record<server_core::dto::TransferQueueRequest> {
  using T = server_core::dto::TransferQueueRequest;
  static constexpr std::string_view name = "TransferQueueRequest";
  static constexpr auto members = json_decode::members(required("to", &T::to));
};

template <>
struct Record<server_core::dto::SetZoneQualityRequest> {
  using T = server_core::dto::SetZoneQualityRequest;
  static constexpr std::string_view name = "SetZoneQualityRequest";
  // Read by position in the array form: ["transcode","flac"] sets mode and format and leaves both
  // numbers absent.
  static constexpr auto members = json_decode::members(required("mode", &T::mode), defaulted("format", &T::format),
                                                       defaulted("maxBitrate", &T::max_bitrate),
                                                       defaulted("sampleRate", &T::sample_rate));
};

template <>
struct Record<server_core::dto::RegisterEndpointRequest> {
  using T = server_core::dto::RegisterEndpointRequest;
  static constexpr std::string_view name = "RegisterEndpointRequest";
  // protoVersion is required although the struct initialises it to 0, so a decoded 0 was sent by
  // the client and does not stand for a missing member. It sits between optional members, so an
  // array body must reach the fourth element.
  static constexpr auto members = json_decode::members(
      required("id", &T::id), defaulted("name", &T::name), defaulted("transport", &T::transport),
      required("protoVersion", &T::proto_version), defaulted("capabilities", &T::capabilities),
      defaulted("outputs", &T::outputs), defaulted("state", &T::state));
};

template <>
struct Record<server_core::dto::EndpointArrivalRequest> {
  using T = server_core::dto::EndpointArrivalRequest;
  static constexpr std::string_view name = "EndpointArrivalRequest";
  static constexpr auto members = json_decode::members(defaulted("format", &T::format));
};

}  // namespace json_decode

SERVER_CORE_DTO_BODY(server_core::dto::ZoneNameRequest)
SERVER_CORE_DTO_BODY(server_core::dto::BindEndpointRequest)
SERVER_CORE_DTO_BODY(server_core::dto::TransferQueueRequest)
SERVER_CORE_DTO_BODY(server_core::dto::SetZoneQualityRequest)
SERVER_CORE_DTO_BODY(server_core::dto::RegisterEndpointRequest)
SERVER_CORE_DTO_BODY(server_core::dto::EndpointArrivalRequest)
