#pragma once

// WASAPI exclusive-mode negotiation, render devices, endpoint volume and the
// device list for the controller. Failures are texts in the engine's coded
// form ("wasapi.code|detail").

#include "audio_engine/format.hpp"
#include "audio_engine/output/backend.hpp"
#include "audio_engine/output/core_audio.hpp"
#include "audio_engine/error.hpp"
#include "audio_engine/output/shared_host.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace audio_engine::wasapi_output {

struct ExclusiveCandidate {
  std::uint32_t rate = 0;
  std::uint16_t container_bits = 0;
  std::uint16_t valid_bits = 0;
  std::uint16_t channels = 0;
  bool is_float = false;
  bool extensible = false;
  friend bool operator==(const ExclusiveCandidate&, const ExclusiveCandidate&) = default;
};

// (buffer ms, period ms) pairs, tried in order.
using BufferLadder = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
// (10, 10), (5, 5), (3, 3), (2, 2), (1, 1), (20, 20).
BufferLadder default_ladder();

// The formats that carry fmt as it is, in trial order; empty for DSD.
std::vector<ExclusiveCandidate> exact_candidates(const format::EngineFormat& fmt);
// The exact ones, then every other PCM layout at fmt's rate: first those
// that carry the samples bit for bit (a wider container with the samples in
// its high bits; floats for up to 24 bits), then those that need fewer bits,
// widest first, into which the render thread requantises with dither.
std::vector<ExclusiveCandidate> exclusive_candidates(const format::EngineFormat& fmt);
// The sample format whose values the layout holds: its valid bits, or F32.
format::SampleFormat carried_as(const ExclusiveCandidate& c) noexcept;
// "44100 Hz / 16 bit", "96000 Hz / 24 bit in 32", "48000 Hz / 32-bit float".
std::string layout_text(const ExclusiveCandidate& c);
// The usual layouts (rates of 44.1 to 384 kHz; 16, 24, 24 in 32, 32 bits and
// float) the device says it takes with this channel count, as layout texts
// joined with ", "; for the words of a refused open.
std::string offered_layouts(core_audio::AudioClient& client, std::uint16_t channels);
core_audio::WaveFormat wave_format(const ExclusiveCandidate& c);

struct FormatCheck {
  enum class Answer { Supported, Rejected, Closest } answer = Answer::Rejected;
  ExclusiveCandidate closest;
};
FormatCheck check_exclusive_format(core_audio::AudioClient& client, const ExclusiveCandidate& candidate);
// The first supported candidate. None: "wasapi.exclusive_rate_rejected" when
// the device answered a candidate with a closest match at another rate (the
// first such), else "wasapi.exclusive_format_rejected".
tl::expected<ExclusiveCandidate, std::string> select_exclusive_format(
    core_audio::AudioClient& client, const std::vector<ExclusiveCandidate>& candidates);

// Gives a fresh, not yet initialised client of the same device.
using ClientSource = std::function<tl::expected<std::unique_ptr<core_audio::AudioClient>, std::string>()>;
struct KeptStep {
  std::uint32_t buffer_ms = 0, period_ms = 0;
  std::unique_ptr<core_audio::AudioClient> client;  // initialised
};
// Walks the ladder; a step after a failed Initialize runs on a new client from
// `fresh`, since a client takes one Initialize only. `client` is the first
// step's. "wasapi.initialize_rejected", "wasapi.ladder_rejected".
tl::expected<KeptStep, std::string> initialize_exclusive(std::unique_ptr<core_audio::AudioClient> client,
                                                         const ClientSource& fresh, const ExclusiveCandidate& candidate,
                                                         const BufferLadder& ladder);

// "AUDCLNT_E_BUFFER_TOO_LARGE (88890006)" or "unknown code 80004005".
std::string hresult_name(core_audio::HRESULT hr);

struct DeviceRecord {
  std::string id;
  std::string name;
  bool is_default = false;
  friend bool operator==(const DeviceRecord&, const DeviceRecord&) = default;
};

// Active render endpoints, default first.
// The device's id, or "<без id>".
std::string device_id_of(core_audio::Device& device);
tl::expected<std::vector<DeviceRecord>, std::string> enumerate_render_devices(core_audio::System& sys);
tl::expected<DeviceRecord, std::string> resolve_device(core_audio::System& sys, const std::optional<std::string>& name);
tl::expected<std::unique_ptr<core_audio::AudioClient>, std::string> activate_audio_client(core_audio::System& sys,
                                                                                          const std::string& id);
tl::expected<std::unique_ptr<core_audio::EndpointVolume>, std::string> open_endpoint_volume(
    core_audio::System& sys, const std::optional<std::string>& name);
// Level clamped to 0..1; returns the level read back, in dB.
tl::expected<float, std::string> set_volume(core_audio::System& sys, const std::optional<std::string>& name,
                                            float level);
tl::expected<std::uint32_t, std::string> volume_steps(core_audio::System& sys, const std::optional<std::string>& name);
// The master level as a scalar 0..1, so that hardware volume can put back the
// level it found before its first change. "wasapi.volume_unreadable".
tl::expected<float, std::string> read_volume(core_audio::System& sys, const std::optional<std::string>& name);
tl::expected<float, std::string> read_volume(const std::optional<std::string>& name);
tl::expected<float, std::string> set_volume(const std::optional<std::string>& name, float level);
tl::expected<std::uint32_t, std::string> volume_steps(const std::optional<std::string>& name);

struct ListedDevice {
  std::string name;
  std::optional<std::string> description;
  bool is_default = false;
};
// The cross-platform layer's output devices; never fails.
std::vector<ListedDevice> enumerate(shared_output::Host& host);
std::vector<output::OutputDeviceEntry> list_devices(const std::vector<ListedDevice>& devices,
                                                    const std::vector<output::OutputModeCode>& open_modes,
                                                    const std::vector<output::DsdStrategy>& dsd_strategies);
// Modes [shared, exclusive], DSD strategies [pcm, dop].
std::vector<output::OutputDeviceEntry> list_outputs(shared_output::Host& host);
std::vector<output::OutputDeviceEntry> list_outputs();

// Ring bytes per frame: 2 per sample for I16, 4 for I24, I32 and F32, 1 for DSD.
std::uint64_t ring_bytes_per_frame(const format::EngineFormat& fmt) noexcept;

// Opens the device (by friendly name or endpoint id; absent: the default) in
// exclusive event-driven mode on its own "wasapi-exclusive" render thread and
// blocks until that thread reports the open. Failures are coded errors
// ("wasapi.dsd_not_supported", ...) or, for device lookup and negotiation,
// Other errors carrying the coded text; a device that takes no layout at the
// stream's rate gives the code of select_exclusive_format with the detail
// "the track needs {format}; the device takes {offered_layouts}". The
// stream's samples reach the device in the layout it took (output_format):
// placed whole when it holds them, else requantised once with the
// quantiser's triangular dither; floats beyond full scale are clipped and
// counted (clipped_frames). After the open, a failure of the stream shows as
// "wasapi.stream_stopped" on the next write.
tl::expected<std::unique_ptr<output::OutputBackend>, EngineError> open_exclusive(core_audio::System& sys,
                                                                                 format::EngineFormat fmt,
                                                                                 std::optional<std::string> device_name,
                                                                                 const BufferLadder& ladder);
tl::expected<std::unique_ptr<output::OutputBackend>, EngineError> open_exclusive(format::EngineFormat fmt,
                                                                                 std::optional<std::string> device_name,
                                                                                 const BufferLadder& ladder);

}  // namespace audio_engine::wasapi_output
