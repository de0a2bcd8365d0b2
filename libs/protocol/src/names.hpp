#pragma once

// The JSON names of the protocol's own enumerations, in declared order: one
// table serves the writer and the reader. Those of the shared wire types are
// beside their types.

#include <array>
#include <string_view>

#include "json_decode/value.hpp"
#include "protocol/endpoint/controller.hpp"
#include "protocol/endpoint/endpoint.hpp"

namespace json_decode {

#define PROTOCOL_ENDPOINT_NAMES(Type, ...)                 \
  template <>                                              \
  struct Enumeration<protocol::endpoint::Type> {           \
    static constexpr std::array spellings = {__VA_ARGS__}; \
  }

using namespace std::string_view_literals;
PROTOCOL_ENDPOINT_NAMES(TransportState, "idle"sv, "buffering"sv, "playing"sv, "paused"sv, "underrun"sv, "error"sv);
PROTOCOL_ENDPOINT_NAMES(EventKind, "track_ended"sv, "underrun"sv, "device_changed"sv, "error"sv);
PROTOCOL_ENDPOINT_NAMES(AxisFallback, "mode"sv, "dsd"sv, "rate"sv, "convert"sv, "volume"sv);
#undef PROTOCOL_ENDPOINT_NAMES

}  // namespace json_decode

namespace protocol::endpoint::detail {

using shared_types::wire::name_of;

// Tags of the two families, in declared order (the variant index).
inline constexpr std::array<std::string_view, 4> endpoint_tags = {"hello", "devices", "heartbeat", "event"};
inline constexpr std::array<std::string_view, 18> controller_tags = {
    "auth",       "configure",      "load",      "renew_stream", "play",           "pause",
    "stop",       "release_output", "flush",     "ping",         "rescan_outputs", "seek",
    "unpause_at", "skip_ahead",     "pause_for", "set_volume",   "set_dsp",        "bye"};

}  // namespace protocol::endpoint::detail
