#pragma once

// What an endpoint says to its controller: the greeting, the output list, the
// status report and the notice of a failure.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "protocol/endpoint/format.hpp"
#include "protocol/endpoint/metering.hpp"

namespace protocol::endpoint {

inline constexpr std::uint32_t PROTO_VERSION = 4;

enum class TransportState : std::uint8_t { idle, buffering, playing, paused, underrun, error };
enum class EventKind : std::uint8_t { track_ended, underrun, device_changed, error };
// An axis of a configure request that was not applied as asked.
enum class AxisFallback : std::uint8_t { mode, dsd, rate, convert, volume };

struct Hello {
  std::string endpoint_id;
  std::optional<std::string> name;
  std::uint32_t proto_version = PROTO_VERSION;
  std::vector<std::string> capabilities;
  std::uint32_t clock_tick_hz = 0;
  std::vector<OutputInfo> outputs;
  friend bool operator==(const Hello&, const Hello&) = default;
};

struct Devices {
  std::vector<OutputInfo> outputs;
  friend bool operator==(const Devices&, const Devices&) = default;
};

// A NaN or infinite hardware_volume_db is written as null and reads back as
// absent.
struct Heartbeat {
  std::int64_t monotonic_ms = 0;
  std::optional<std::int64_t> server_ts_echo;
  std::int64_t position_samples = 0;
  bool accurate = false;
  BufferLevel input_buffer;
  BufferLevel output_buffer;
  TransportState state = TransportState::idle;
  std::optional<AudioFormat> actual_format;
  BitPerfect bit_perfect;
  OutputMode output_mode = OutputMode::shared;
  std::optional<std::string> output_name;
  std::optional<std::string> fallback_reason;
  std::uint32_t dsp_latency_frames = 0;
  std::optional<DspLevels> levels;
  std::optional<DspSpectrum> spectrum;
  std::optional<OutputCadence> output_cadence;
  std::optional<DsdStrategy> output_dsd;
  std::optional<AudioFormat> output_format;
  std::vector<AxisFallback> output_degraded;  // left out when empty
  bool dsd_bypass = false;
  bool graph_held = false;
  VolumeMode volume_mode = VolumeMode::software;
  std::optional<float> hardware_volume_db;
  // The item whose samples the device renders now; absent when none does.
  // After a gapless join it moves to the appended item when its first
  // sample is heard, so the controller follows without asking.
  std::optional<std::string> item_id;

  // Equal when every member is; a NaN volume never equals anything.
  friend bool operator==(const Heartbeat&, const Heartbeat&) = default;
};

struct Event {
  EventKind kind = EventKind::error;
  std::optional<std::string> detail;
  friend bool operator==(const Event&, const Event&) = default;
};

using FromEndpoint = std::variant<Hello, Devices, Heartbeat, Event>;

const char* tag_of(const FromEndpoint& message) noexcept;

}  // namespace protocol::endpoint
