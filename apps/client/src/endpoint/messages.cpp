/*
 * Translates between the UI's JSON and the protocol's typed messages. Going out, parse_request
 * looks the command up in the variants table, checks and renames its members, and lets the
 * protocol's own decoder build the message. Coming back, status_json, outputs_json and
 * identity_json turn replies into the objects the UI reads, taking nested values from the
 * protocol's own JSON writer. These functions keep no state between calls apart from the constant
 * table.
 */
#include "corvantique_client_lib/endpoint/controller.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvantique_client_lib::endpoint {
namespace {

namespace pe = protocol::endpoint;
using nlohmann::json;

// The JSON types a request member may have; finer limits on values are left to the protocol's
// decoder.
enum class Kind { text, integer, number, boolean, object, list };

// One member of a request. Both names are needed because they can differ: setVolume's volumeMode
// travels as mode.
struct Member {
  std::string_view ui;    // the request's name
  std::string_view wire;  // the message's name
  Kind kind;
  bool required;
};

// One command: cmd is matched against the request's cmd, and tag is written as the message's t, so
// releaseOutput is sent as release_output.
struct Variant {
  std::string_view cmd;
  std::string_view tag;
  std::vector<Member> members;
};

// Built once on first use and kept for the program's life, so parse_request may hold a pointer
// into it. A new command needs a row here, and its tag and wire names must be ones the protocol's
// decoder accepts.
const std::vector<Variant>& variants() {
  static const std::vector<Variant> table = {
      {"load",
       "load",
       {{"streamUrl", "streamUrl", Kind::text, true},
        {"itemId", "itemId", Kind::text, true},
        {"gainDb", "gainDb", Kind::number, false},
        {"startOffsetMs", "startOffsetMs", Kind::integer, false},
        {"endOffsetMs", "endOffsetMs", Kind::integer, false},
        {"startFrame", "startFrame", Kind::integer, false},
        {"frames", "frames", Kind::integer, false},
        {"append", "append", Kind::boolean, false}}},
      {"play", "play", {}},
      {"pause", "pause", {}},
      {"stop", "stop", {}},
      {"releaseOutput", "release_output", {}},
      {"seek", "seek", {{"positionMs", "positionMs", Kind::integer, true}}},
      {"configure",
       "configure",
       {{"output", "output", Kind::text, true},
        {"mode", "mode", Kind::text, true},
        {"dsd", "dsd", Kind::text, false},
        {"nativeOutput", "nativeOutput", Kind::text, false},
        {"upsample", "upsample", Kind::object, false},
        {"dsdUpsample", "dsdUpsample", Kind::object, false},
        {"pcmToDsd", "pcmToDsd", Kind::object, false},
        {"volumeMode", "volumeMode", Kind::text, true}}},
      {"setVolume", "set_volume", {{"value", "value", Kind::number, true}, {"volumeMode", "mode", Kind::text, true}}},
      {"setDsp",
       "set_dsp",
       {{"enabled", "enabled", Kind::boolean, true},
        {"chain", "chain", Kind::list, true},
        {"normalizationDb", "normalizationDb", Kind::number, false}}},
      {"ping", "ping", {}},
      {"renewStream",
       "renew_stream",
       {{"streamUrl", "streamUrl", Kind::text, true}, {"itemId", "itemId", Kind::text, true}}},
  };
  return table;
}

// integer is the strict kind: 1500 passes while 1500.0 is refused, because the JSON library stores
// the latter as a floating-point value. number takes both.
bool has_kind(const json& v, Kind kind) {
  switch (kind) {
    case Kind::text: return v.is_string();
    case Kind::integer: return v.is_number_integer();
    case Kind::number: return v.is_number();
    case Kind::boolean: return v.is_boolean();
    case Kind::object: return v.is_object();
    case Kind::list: return v.is_array();
  }
  return false;
}

std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::text: return "a string";
    case Kind::integer: return "an integer";
    case Kind::number: return "a number";
    case Kind::boolean: return "a boolean";
    case Kind::object: return "an object";
    case Kind::list: return "a list";
  }
  return "";
}

// Members of the greeting's and heartbeat's wire form, read back from the
// protocol's own writer so that nested values keep its exact JSON form.
json wire_of(const pe::FromEndpoint& message) { return json::parse(pe::Frame(message).json()); }

// Gives a missing member the same null as one written as null, so callers need not tell the two
// apart.
json member_or_null(const json& object, const char* name) {
  const auto it = object.find(name);
  return it == object.end() ? json(nullptr) : *it;
}

// Sets every key a status can have, so the UI gets the same shape for a heartbeat, an error or an
// idle answer. heartbeat_status overwrites these defaults; a key added there belongs here as well.
json empty_status(std::string state, bool bit_perfect) {
  json s = json::object();
  s["positionMs"] = 0;
  s["accurate"] = false;
  s["state"] = std::move(state);
  s["bitPerfect"] = bit_perfect;
  s["bitPerfectReason"] = nullptr;
  s["outputMode"] = "shared";
  s["device"] = nullptr;
  s["actualFormat"] = nullptr;
  s["fallbackReason"] = nullptr;
  s["dspLatencyFrames"] = 0;
  s["levels"] = nullptr;
  s["spectrum"] = nullptr;
  s["outputCadence"] = nullptr;
  s["outputDsd"] = nullptr;
  s["outputFormat"] = nullptr;
  s["outputDegraded"] = json::array();
  s["dsdBypass"] = false;
  s["graphHeld"] = false;
  s["hardwareVolumeDb"] = nullptr;
  s["volumeMode"] = nullptr;
  s["itemId"] = nullptr;
  return s;
}

// Plain numbers and flags come straight from the struct, while nested or enumerated values are
// copied from its wire form. Some keys are renamed on the way: the wire's outputName becomes
// device.
json heartbeat_status(const pe::Heartbeat& hb) {
  const json w = wire_of(hb);
  std::uint64_t rate = 44100;
  // Without a known format the rate is taken as 44100, and a reported rate of zero becomes 1 to
  // keep the division below defined.
  if (hb.actual_format) rate = hb.actual_format->rate == 0 ? 1 : hb.actual_format->rate;
  // A negative position is shown as the start; converting it to unsigned directly would give a
  // huge number.
  const std::uint64_t samples = hb.position_samples < 0 ? 0 : static_cast<std::uint64_t>(hb.position_samples);
  json s = empty_status(member_or_null(w, "state"), hb.bit_perfect.value);
  // Multiplying before dividing keeps the milliseconds: 72000 samples at 48000 give 72000000 /
  // 48000 = 1500, where dividing first would yield 1000.
  s["positionMs"] = samples * 1000 / rate;
  s["accurate"] = hb.accurate;
  const json bp = member_or_null(w, "bitPerfect");
  // A reason exists just when the wire form of bitPerfect is an object; in its other forms the
  // reason is null.
  s["bitPerfectReason"] = bp.is_object() ? member_or_null(bp, "reasonCode") : json(nullptr);
  s["outputMode"] = member_or_null(w, "outputMode");
  s["device"] = member_or_null(w, "outputName");
  s["actualFormat"] = member_or_null(w, "actualFormat");
  s["fallbackReason"] = member_or_null(w, "fallbackReason");
  s["dspLatencyFrames"] = hb.dsp_latency_frames;
  s["levels"] = member_or_null(w, "levels");
  s["spectrum"] = member_or_null(w, "spectrum");
  s["outputCadence"] = member_or_null(w, "outputCadence");
  s["outputDsd"] = member_or_null(w, "outputDsd");
  s["outputFormat"] = member_or_null(w, "outputFormat");
  const json degraded = member_or_null(w, "outputDegraded");
  // The UI gets a list even if the member is absent, so it can iterate without a null check.
  s["outputDegraded"] = degraded.is_array() ? degraded : json::array();
  s["dsdBypass"] = hb.dsd_bypass;
  s["graphHeld"] = hb.graph_held;
  // JSON has no form for infinity or NaN, so such a volume is reported as null, like an unknown
  // one.
  s["hardwareVolumeDb"] = hb.hardware_volume_db && std::isfinite(*hb.hardware_volume_db) ? json(*hb.hardware_volume_db)
                                                                                         : json(nullptr);
  s["volumeMode"] = member_or_null(w, "volumeMode");
  s["itemId"] = member_or_null(w, "itemId");
  return s;
}

}  // namespace

// Builds the wire object from table members alone, so unknown members of the request are ignored.
// For example, {"cmd":"setVolume","value":0.5,"volumeMode":"x"} becomes
// {"t":"set_volume","value":0.5,"mode":"x"} before decoding. Error texts are fragments that
// Controller::send prefixes with its own words.
tl::expected<pe::FromController, std::string> parse_request(const json& request) {
  if (!request.is_object()) return tl::unexpected(std::string("the request must be an object"));
  const auto cmd = request.find("cmd");
  if (cmd == request.end() || !cmd->is_string()) return tl::unexpected(std::string("missing field `cmd`"));
  const std::string name = cmd->get<std::string>();
  const Variant* variant = nullptr;
  for (const auto& v : variants())
    if (v.cmd == name) variant = &v;
  if (variant == nullptr) return tl::unexpected("unknown variant `" + name + "`");

  json wire = json::object();
  wire["t"] = std::string(variant->tag);
  for (const auto& m : variant->members) {
    const auto it = request.find(std::string(m.ui));
    // An explicit null counts as left out: it is an error for a required member and skipped for an
    // optional one.
    const bool given = it != request.end() && !it->is_null();
    if (!given) {
      if (m.required) return tl::unexpected("missing field `" + std::string(m.ui) + "`");
      continue;
    }
    if (!has_kind(*it, m.kind))
      return tl::unexpected("`" + std::string(m.ui) + "` must be " + std::string(kind_name(m.kind)));
    wire[std::string(m.wire)] = *it;
  }
  // These members are optional for the UI but are put into the wire object in any case, so
  // defaults are filled in after the copy and never replace a given value.
  if (variant->tag == "configure") {
    if (!wire.contains("dsd")) wire["dsd"] = "pcm";
    if (!wire.contains("nativeOutput")) wire["nativeOutput"] = "";
  }
  if (variant->tag == "set_dsp" && !wire.contains("normalizationDb")) wire["normalizationDb"] = nullptr;

  // Going through the protocol's decoder applies its own checks, so a value of the right JSON type
  // can still be refused here.
  auto frame = pe::decode_payload(wire.dump());
  if (!frame) return tl::unexpected("invalid `" + name + "` request: " + frame.error().text());
  const pe::FromController* message = frame->controller();
  if (message == nullptr) return tl::unexpected("unknown variant `" + name + "`");
  // The message is returned by value because the pointer leads into frame, which ends with this
  // function.
  return *message;
}

// A heartbeat gives the full status. An event gives an error state, so a detail of "x" reads as
// "error:x" and no detail as plain "error". Other replies, such as a greeting or device list,
// carry no playback state and read as idle.
json status_json(const pe::FromEndpoint& reply) {
  if (const auto* hb = std::get_if<pe::Heartbeat>(&reply)) return heartbeat_status(*hb);
  if (const auto* ev = std::get_if<pe::Event>(&reply))
    return empty_status(ev->detail ? "error:" + *ev->detail : std::string("error"), false);
  return empty_status("idle", true);
}

// Wrapping the list in a Devices message lets the protocol's writer format it, so the outputs look
// the same here and in identity_json.
json outputs_json(const std::vector<pe::OutputInfo>& outputs) { return wire_of(pe::Devices{outputs}).at("outputs"); }

json identity_json(const pe::Hello& greeting) {
  json id = json::object();
  id["endpointId"] = greeting.endpoint_id;
  id["name"] = greeting.name ? json(*greeting.name) : json(nullptr);
  id["protoVersion"] = greeting.proto_version;
  id["capabilities"] = greeting.capabilities;
  id["outputs"] = outputs_json(greeting.outputs);
  return id;
}

}  // namespace corvantique_client_lib::endpoint
