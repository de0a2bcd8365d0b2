#pragma once

// The endpoint's playback state, owned by the audio thread alone: the
// transport and the output it renders into, the item being played with its
// stream address and prefetching supply, the configuration, the volume and
// the DSP chain. Every command is answered with the protocol's messages.

#include <chrono>
#include <deque>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "audio_engine/output/backend.hpp"
#include "audio_engine/transport.hpp"
#include "prefetch/supply.hpp"
#include "pull/pull.hpp"

#include "protocol/endpoint/controller.hpp"
#include "protocol/endpoint/endpoint.hpp"

namespace endpoint_daemon::session {

using Messages = std::vector<protocol::endpoint::FromEndpoint>;

// The output factory's kinds, as the session records what it asked for.
using BackendKind = audio_engine::output::OutputBackendKind;
enum class AxisState : std::uint8_t { Off, Applied, Skipped, Refused };

// A load opened on the probe thread: the decoded source behind its
// prefetching supply, the shared address of a pulled stream, and the
// supply's state the readiness rule reads.
struct PreparedSource {
  std::unique_ptr<audio_engine::AudioSource> source;
  std::shared_ptr<pull::StreamUrl> stream_address;
  std::shared_ptr<prefetch::SupplyShared> supply;
  // The load's normalization gain, which holds from the item's first sample.
  std::optional<float> gain_db;
};

// The outcome of preparing a load: a ready source, or the failure text the
// answer carries.
using PrepareResult = tl::expected<PreparedSource, std::string>;

// Runs on a probe thread; touches no session state. An http:// or https://
// address is pulled (its failure is the pull's coded text, or "pull <address
// without query>: <text>"), anything else is a local file, whose open failure
// is the system's text; the decoder's failure is its display text, wrapped
// like the pull's for a pulled stream unless coded.
PrepareResult prepare_load(const protocol::endpoint::Load& load);

// "AudioFormat { sample_rate: 44100, channels: Stereo, sample_format: I16 }".
std::string debug_form(const audio_engine::format::EngineFormat& format);
std::string debug_form(const protocol::endpoint::AudioFormat& format);
// The expected format names the source's rate, layout and sample kind.
bool same_format(const protocol::endpoint::AudioFormat& expected, const audio_engine::format::EngineFormat& source);
// The load's answer when its expected format is not the source's:
// "daemon.format_mismatch|<expected> != <source>".
std::optional<protocol::endpoint::Event> format_mismatch(const protocol::endpoint::Load& load,
                                                         const audio_engine::format::EngineFormat& source);

// The name a hello carries: COMPUTERNAME, else HOSTNAME, trimmed, else the
// machine's host name; "Local endpoint" when the chosen one is blank or the
// system names no host.
std::string device_name();

// The outputs present now: the WASAPI render devices, then the ASIO drivers.
std::vector<protocol::endpoint::OutputInfo> list_outputs();
// The same from given device records.
std::vector<protocol::endpoint::OutputInfo> list_outputs(
    const std::vector<audio_engine::output::OutputDeviceEntry>& wasapi,
    const std::vector<audio_engine::output::OutputDeviceEntry>& asio);

// Frames of silence after a change from previous to next: 150 ms at next's
// rate when both exist, next is PCM and they differ; none otherwise.
std::optional<std::uint64_t> settle_frames(const std::optional<audio_engine::format::EngineFormat>& previous,
                                           const audio_engine::format::EngineFormat& next);
// Writes n frames of silence in blocks of at most 1024 frames; stops at a
// failed or empty write.
void write_silence(audio_engine::output::OutputBackend& out, std::uint64_t n);

// The engine's stage list for a DSP setting and the volume's gain stage:
// normalization first when given, the nodes in order (eq keeps its first 8
// bands), and always last the gain, bypassed while the device's own volume
// does the work.
std::vector<audio_engine::graph::NodeSettings> stage_list(bool enabled,
                                                          const std::vector<protocol::endpoint::DspNode>& chain,
                                                          std::optional<float> normalization_db, float software_gain_db,
                                                          bool gain_bypassed);

// What the session opens outputs and builds conversion stages with; tests
// put their own in.
enum class StageKind : std::uint8_t { PcmToDsd, DsdUpsample, PcmUpsample };
struct OutputServices {
  using Opened = tl::expected<std::unique_ptr<audio_engine::output::OutputBackend>, audio_engine::EngineError>;
  // The factory: kind, format, device name (none for an empty name).
  std::function<Opened(BackendKind, audio_engine::format::EngineFormat, std::optional<std::string>)> open;
  // A stage for the source format over the device opened at its target,
  // with the filter preset's index; an error closes the device.
  std::function<Opened(StageKind, audio_engine::format::EngineFormat,
                       std::unique_ptr<audio_engine::output::OutputBackend>, std::uint8_t)>
      build_stage;
  std::function<void(std::chrono::milliseconds)> sleep;
  // The clock the end of an item is judged by; the steady clock when unset.
  std::function<std::chrono::steady_clock::time_point()> now;
};
// The output factory, the engine's three conversion stages, a real sleep and
// the steady clock.
OutputServices default_services();

// Puts back the device volume a session changed: the level read before the
// first change. Safe from any thread; used at exit.
void restore_volume_at_exit();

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
  explicit Session(std::string endpoint_id, OutputServices services = default_services());
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // One controller message other than load.
  Messages dispatch(const protocol::endpoint::FromController& message);
  Messages apply_prepared_load(const protocol::endpoint::Load& fields, PrepareResult result);
  // Every 20 ms once a controller attached: at most one unsolicited event.
  Messages tick();
  // The last tick found the device playing out an item before it reopens
  // for the next one of a join: the gap lasts until the next tick sees it
  // done, so that tick comes soon.
  bool drains_for_join() const { return drains_for_join_; }

  protocol::endpoint::Hello hello() const;
  protocol::endpoint::Heartbeat snapshot() const;

  // The kinds the start-up sets: Shared when a host output exists.
  void set_kinds(BackendKind kind) { requested_kind_ = opened_kind_ = kind; }
  const std::vector<protocol::endpoint::OutputInfo>& outputs() const { return outputs_; }

 private:
  struct Dispatch;
  Messages configure(const protocol::endpoint::Configure& c);
  void start_playback();
  // At most one event: an engine error while rendering.
  std::optional<protocol::endpoint::Event> render_step();
  // The event, if any, then a heartbeat.
  Messages with_event(std::optional<protocol::endpoint::Event> event) const;
  bool supply_ready() const;
  void drop_item();
  // The output's queue in the transport's position units.
  std::uint64_t backlog() const;
  // Moves the current item to the appended one once the device renders the
  // join, and for every source a seek passed over.
  void follow_joins();
  void promote_queued();
  // An appended item that carries its gain gets it at its first sample: the
  // transport ends the period at the join, and the chain changes there.
  void begin_joined_items();
  void forget_joins();
  // A seek passed over the head source: the next queued one is the item.
  void skip_queued();
  // Moves the transport to the frame; every source the seek passed over
  // hands the item on to the next queued one.
  void seek_transport(std::uint64_t frame);
  // The null output takes whatever it is given: it is fed no faster than
  // the session's clock, so that an item lasts its length there too. Frames
  // it may take now (at least the first period at once).
  bool paced_by_clock() const;
  std::uint64_t null_due();
  // While PCM plays, a pause, seek or stop first writes a few milliseconds
  // ramped down to silence behind what the device holds, then acts without
  // dropping the device's queue, which ends in the ramp. A device without
  // room for the ramp now gets it on the next ticks; any other command
  // completes the action at once.
  // A load while playing ramps down the same way, and the new item follows
  // the ramp in the device's queue.
  enum class AfterFade : std::uint8_t { None, Pause, Stop, Seek, Load };
  bool begin_fade(AfterFade then);
  void complete_fade(bool force);
  std::uint64_t ramp_frames() const;
  // Leaves an output for fmt: reconfigured in place, a conversion stage over
  // the device, the device itself, or the null output with the failure text.
  tl::expected<void, std::string> rebuild_output(const audio_engine::format::EngineFormat& fmt);
  std::unique_ptr<audio_engine::output::OutputBackend> replace_with_null(const audio_engine::format::EngineFormat& fmt);
  // Puts a loaded item in place of whatever the transport holds. heard: the
  // device's queue ends in a ramp and stays; otherwise it is dropped. A
  // failure is the text of the error event.
  tl::expected<void, std::string> install_load(std::string item_id, PreparedSource prepared, bool heard);
  void apply_volume();
  void restore_hardware_volume();
  void apply_dsp_chain();
  std::uint32_t seek_rate() const;

  OutputServices services_;
  audio_engine::transport::Transport transport_;
  std::unique_ptr<audio_engine::output::OutputBackend> backend_;
  // While the source has ended and the output plays out its queue: the
  // queue at the last look, and when it last shrank.
  std::optional<std::uint64_t> drain_backlog_;
  std::chrono::steady_clock::time_point drain_shrank_at_{};
  audio_engine::format::EngineFormat source_format_{};
  std::shared_ptr<pull::StreamUrl> stream_address_;
  std::shared_ptr<prefetch::SupplyShared> supply_;
  // Items loaded with append, queued in the transport behind the current one.
  struct QueuedItem {
    std::string id;
    std::shared_ptr<pull::StreamUrl> stream_address;
    std::shared_ptr<prefetch::SupplyShared> supply;
  };
  std::deque<QueuedItem> queued_;
  // The gains of the queued sources the transport has not begun, in order,
  // and how many it had begun at the last look.
  std::deque<std::optional<float>> join_gains_;
  std::uint64_t begun_seen_ = 0;
  // Played frames at which the current item began (after a join).
  std::uint64_t item_base_ = 0;
  // Since when the null output is fed, and how much it took since.
  std::optional<std::chrono::steady_clock::time_point> null_since_;
  std::uint64_t null_fed_ = 0;
  AfterFade after_fade_ = AfterFade::None;
  // After an underrun playback waits, as `underrun`, for this many seconds
  // read ahead; each underrun doubles it, up to 15 s.
  std::uint64_t refill_seconds_ = 1;
  std::uint64_t fade_seek_target_ = 0;
  // The load that waits for its ramp down.
  std::optional<PreparedSource> fade_load_;
  // Why that load could not be put in place, until it is reported.
  std::optional<std::string> fade_load_failure_;
  // When the fade began: the device gets half a second to take it.
  std::chrono::steady_clock::time_point fade_began_{};
  std::string endpoint_id_;
  std::vector<protocol::endpoint::OutputInfo> outputs_;
  std::string output_;
  std::string native_output_;
  std::vector<protocol::endpoint::AxisFallback> degraded_;
  std::vector<protocol::endpoint::DspNode> dsp_chain_;
  std::optional<std::string> fallback_reason_;
  std::optional<std::string> current_item_;
  std::optional<std::string> hw_volume_device_;
  std::optional<float> hardware_volume_db_;
  std::optional<std::uint32_t> failed_upsample_rate_;
  std::optional<float> normalization_db_;
  AxisState rate_axis_ = AxisState::Off;
  std::uint32_t rate_target_ = 0;
  AxisState convert_axis_ = AxisState::Off;
  std::uint32_t convert_target_ = 0;
  // The last reopen could not build a configured conversion's stage.
  bool stage_not_built_ = false;
  std::optional<protocol::endpoint::Upsample> upsample_;
  std::optional<protocol::endpoint::Upsample> dsd_upsample_;
  std::optional<protocol::endpoint::PcmToDsd> pcm_to_dsd_;
  float software_gain_db_ = 0.0f;
  float volume_ = 1.0f;
  bool released_ = false;
  // A rebuild for the next item of a join, or the next part of one in
  // another format: the previous one played out to its end, and the new
  // one follows the reopen with no settling silence ahead of it.
  bool at_join_ = false;
  bool drains_for_join_ = false;
  bool dsp_enabled_ = false;
  bool play_pending_ = false;
  protocol::endpoint::DsdStrategy dsd_strategy_ = protocol::endpoint::DsdStrategy::pcm;
  protocol::endpoint::VolumeMode volume_mode_ = protocol::endpoint::VolumeMode::software;
  BackendKind requested_kind_ = BackendKind::Null;
  BackendKind opened_kind_ = BackendKind::Null;
  protocol::endpoint::TransportState state_ = protocol::endpoint::TransportState::idle;
};

}  // namespace endpoint_daemon::session
