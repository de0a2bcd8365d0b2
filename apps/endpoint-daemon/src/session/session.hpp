#pragma once

// The endpoint's playback state, owned by the audio thread alone. This build
// has no audio engine yet: the session keeps the transport state, the
// configuration, the volume and the DSP chain, answers every command with
// the protocol's messages, and fails a load with "daemon.no_engine".

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "protocol/endpoint/controller.hpp"
#include "protocol/endpoint/endpoint.hpp"

namespace endpoint_daemon::session {

using Messages = std::vector<protocol::endpoint::FromEndpoint>;

// The output kinds the output factory opens, by value.
enum class BackendKind : std::uint8_t { Null, Shared, WasapiExclusive, AlsaExclusive, AlsaNative, AsioNative };
enum class AxisState : std::uint8_t { Off, Applied, Skipped, Refused };

// The outcome of preparing a load on the probe thread: a ready source, or the
// failure text the answer carries. No source type exists before the engine.
using PrepareResult = tl::expected<std::monostate, std::string>;

// The detail of a load refused for want of a decoder.
inline constexpr const char* NO_ENGINE = "daemon.no_engine|звуковой движок в эту сборку не входит";

// Runs on a probe thread; touches no session state. An http:// or https://
// address is pulled (its failure is the pull's coded text), anything else is
// a local file, whose open failure is the system's text; what opens ends at
// NO_ENGINE in this build.
PrepareResult prepare_load(const protocol::endpoint::Load& load);

// The name a hello carries: COMPUTERNAME, else HOSTNAME, trimmed; "Local
// endpoint" when the chosen one is blank or neither is set.
std::string device_name();

// The outputs present now. Empty until the output layer is built in.
std::vector<protocol::endpoint::OutputInfo> list_outputs();

// A text like "daemon.status|...": before its first '|' only a-z, 0-9, '-',
// '.', '_', with a '.' or '_' among them.
bool is_coded(std::string_view text);

// The address up to its first '?', as logs and error texts show it.
std::string without_query(std::string_view address);

// The decoder's format hint: of the address before its '?', the last '/'
// segment's text after its last '.', when that '.' is neither the segment's
// first nor its last character.
std::optional<std::string> format_hint(std::string_view address);

// The frame a seek lands on: max(position_ms, 0) x rate / 1000, saturating
// at the largest value instead of overflowing.
std::uint64_t seek_frames(std::int64_t position_ms, std::uint32_t rate) noexcept;

class Session {
 public:
  explicit Session(std::string endpoint_id);

  // One controller message other than load.
  Messages dispatch(const protocol::endpoint::FromController& message);
  Messages apply_prepared_load(const protocol::endpoint::Load& fields, PrepareResult result);
  // Every 20 ms once a controller attached: at most one unsolicited event.
  Messages tick();

  protocol::endpoint::Hello hello() const;
  protocol::endpoint::Heartbeat snapshot() const;

  // The kinds the start-up sets: Shared when a host output exists.
  void set_kinds(BackendKind kind) { requested_kind_ = opened_kind_ = kind; }
  const std::vector<protocol::endpoint::OutputInfo>& outputs() const { return outputs_; }

 private:
  struct Dispatch;
  Messages configure(const protocol::endpoint::Configure& c);
  void start_playback();
  void render_step();

  std::string endpoint_id_;
  std::vector<protocol::endpoint::OutputInfo> outputs_;
  std::string output_;
  std::string native_output_;
  std::vector<protocol::endpoint::AxisFallback> degraded_;
  std::vector<protocol::endpoint::DspNode> dsp_chain_;
  std::optional<std::string> fallback_reason_;
  std::optional<std::string> current_item_;
  std::optional<float> normalization_db_;
  AxisState rate_axis_ = AxisState::Off;
  AxisState convert_axis_ = AxisState::Off;
  std::optional<protocol::endpoint::Upsample> upsample_;
  std::optional<protocol::endpoint::Upsample> dsd_upsample_;
  std::optional<protocol::endpoint::PcmToDsd> pcm_to_dsd_;
  float volume_ = 1.0f;
  bool released_ = false;
  bool dsp_enabled_ = false;
  bool play_pending_ = false;
  protocol::endpoint::DsdStrategy dsd_strategy_ = protocol::endpoint::DsdStrategy::pcm;
  protocol::endpoint::VolumeMode volume_mode_ = protocol::endpoint::VolumeMode::software;
  BackendKind requested_kind_ = BackendKind::Null;
  BackendKind opened_kind_ = BackendKind::Null;
  protocol::endpoint::TransportState state_ = protocol::endpoint::TransportState::idle;
};

}  // namespace endpoint_daemon::session
