#pragma once

// Our own small layer over the Windows audio endpoint calls the WASAPI output
// makes: endpoints, the audio client's exclusive-mode format check and
// Initialize, and the endpoint volume. Results are HRESULTs as the platform
// gives them. On this build the layer is a simulated system (SimSystem) that
// tests and benches configure; a Windows build puts the real calls behind it.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <thread>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio_engine/output/sim_lateness.hpp"

namespace audio_engine::core_audio {

using HRESULT = std::int32_t;

inline constexpr HRESULT kOk = 0;
inline constexpr HRESULT kFalse = 1;
inline constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT kChangedMode = static_cast<HRESULT>(0x80010106u);  // RPC_E_CHANGED_MODE
inline constexpr HRESULT kBufferTooLarge = static_cast<HRESULT>(0x88890006u);
inline constexpr HRESULT kUnsupportedFormat = static_cast<HRESULT>(0x88890008u);
inline constexpr HRESULT kDeviceInUse = static_cast<HRESULT>(0x8889000Au);
inline constexpr HRESULT kBufferSizeNotAligned = static_cast<HRESULT>(0x88890019u);
inline constexpr HRESULT kDeviceInvalidated = static_cast<HRESULT>(0x88890004u);

inline bool failed(HRESULT hr) noexcept { return hr < 0; }

inline constexpr std::uint16_t kTagPcm = 1;
inline constexpr std::uint16_t kTagExtensible = 0xFFFE;

// WAVE_FORMAT_EXTENSIBLE, field by field; `sub_float` stands for the
// SubFormat GUID (IEEE float or PCM).
struct WaveFormat {
  std::uint16_t tag = kTagPcm;
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::uint32_t avg_bytes_per_sec = 0;
  std::uint16_t block_align = 0;
  std::uint16_t bits = 0;
  std::uint16_t cb_size = 0;
  std::uint16_t valid_bits = 0;
  std::uint32_t channel_mask = 0;
  bool sub_float = false;
  friend bool operator==(const WaveFormat&, const WaveFormat&) = default;
};

// A Win32-style event: manual-reset ones stay set, auto-reset ones wake one wait.
class Event {
 public:
  explicit Event(bool manual_reset) : manual_(manual_reset) {}
  void set();
  // A wait of zero time.
  bool is_set();
  // The index of the first set event in `events`, waiting without a time-out.
  static std::size_t wait_any(std::initializer_list<Event*> events);

 private:
  bool manual_;
  bool set_ = false;
  // All events share one lock and condition so that one wait can watch several.
  static std::mutex& lock();
  static std::condition_variable& changed();
};

class RenderClient {
 public:
  virtual ~RenderClient() = default;
  virtual HRESULT get_buffer(std::uint32_t frames, std::uint8_t** data) = 0;
  virtual HRESULT release_buffer(std::uint32_t frames, std::uint32_t flags) = 0;
  // Frames [real, frames) of the buffer about to be released are silence the
  // output made up because its ring ran short (what it counts as silent).
  // The platform has no such call; a recording stand-in keeps the spans
  // beside its recording, so that tests tell a starved writer from a fault.
  virtual void note_padding(std::uint32_t real, std::uint32_t frames) {
    (void)real;
    (void)frames;
  }
};

class AudioClient {
 public:
  virtual ~AudioClient() = default;
  // IsFormatSupported in exclusive mode; *closest is set when the device
  // answers with a closest match (whatever the result).
  virtual HRESULT is_format_supported(const WaveFormat& format, std::optional<WaveFormat>* closest) = 0;
  // Initialize in exclusive, event-driven mode; durations in 100 ns units.
  virtual HRESULT initialize(std::int64_t buffer_100ns, std::int64_t period_100ns, const WaveFormat& format) = 0;
  // The rest need a successful initialize.
  virtual HRESULT set_event_handle(Event* event) = 0;
  virtual HRESULT buffer_size(std::uint32_t* frames) = 0;
  virtual HRESULT render_client(std::unique_ptr<RenderClient>* client) = 0;
  virtual HRESULT current_padding(std::uint32_t* frames) = 0;
  virtual HRESULT start() = 0;
  virtual HRESULT stop() = 0;
};

class EndpointVolume {
 public:
  virtual ~EndpointVolume() = default;
  virtual HRESULT set_master_scalar(float level) = 0;
  virtual HRESULT master_scalar(float* level) = 0;
  virtual HRESULT master_level_db(float* db) = 0;
  virtual HRESULT step_info(std::uint32_t* step, std::uint32_t* count) = 0;
};

class Device {
 public:
  virtual ~Device() = default;
  // GetId; absent when it cannot be read.
  virtual std::optional<std::string> id() = 0;
  // The friendly-name property; absent when missing or not a string.
  virtual std::optional<std::string> friendly_name() = 0;
  virtual HRESULT activate_client(std::unique_ptr<AudioClient>* client) = 0;
  virtual HRESULT activate_volume(std::unique_ptr<EndpointVolume>* volume) = 0;
};

// COM and the device enumerator of one calling thread.
class System {
 public:
  virtual ~System() = default;
  virtual HRESULT co_initialize() = 0;
  virtual HRESULT create_enumerator() = 0;
  // GetDefaultAudioEndpoint(eRender, eConsole).
  virtual HRESULT default_render(std::shared_ptr<Device>* device) = 0;
  // EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE) then Item(i) for each.
  virtual HRESULT active_render_count(std::uint32_t* count) = 0;
  virtual HRESULT item(std::uint32_t index, std::shared_ptr<Device>* device) = 0;
  virtual HRESULT device_by_id(const std::string& id, std::shared_ptr<Device>* device) = 0;
};

// One simulated endpoint; tests change its fields between calls.
struct SimEndpoint {
  std::optional<std::string> id;
  std::optional<std::string> name;
  bool active = true;
  // Formats the device takes in exclusive mode.
  std::vector<WaveFormat> exclusive_formats;
  // Answer for a format it does not take: a closest match, or none (rejected).
  std::function<std::optional<WaveFormat>(const WaveFormat&)> closest;
  // Some drivers answer every check with a closest match, even an exact one.
  bool always_closest = false;
  // Outcome of each Initialize, by buffer duration in 100 ns units; absent: S_OK.
  std::map<std::int64_t, HRESULT> initialize_outcomes;
  HRESULT activate_result = kOk;
  // Endpoint volume: scalar 0..1 mapped linearly onto min_db..max_db.
  float volume_scalar = 1.0f;
  float min_db = -96.0f, max_db = 0.0f;
  std::uint32_t volume_steps = 100;
  HRESULT volume_write_result = kOk, volume_read_result = kOk, volume_steps_result = kOk;
  // Initialize calls seen, as (buffer, period), in order; and how many
  // clients were activated.
  std::vector<std::pair<std::int64_t, std::int64_t>> initialize_calls;
  int clients_activated = 0;

  // Playback: the device signals its event once a period at its own rate and
  // keeps every released buffer, in memory and, when `capture` names a file,
  // appended to that file; the padding the output noted goes to
  // capture + ".padding" as "first frames cause" lines, in frames of that
  // file, each line as it happens; the cause is "late" where the device's
  // own clock woke late lately, else "starved".
  std::optional<std::filesystem::path> capture;
  // GetBuffer fails with AUDCLNT_E_DEVICE_INVALIDATED from this buffer on.
  std::optional<std::uint64_t> invalidate_at_buffer;
  HRESULT start_result = kOk;
  output::SimLateness lateness;

  std::mutex render_lock;
  std::vector<std::uint8_t> rendered;  // under render_lock
  std::uint64_t buffers_released = 0;  // under render_lock
  // When each buffer was released, by which client (counted from 1, as
  // clients_activated), and where its bytes lie in `rendered`.
  struct Release {
    std::chrono::steady_clock::time_point at;
    int client = 0;
    std::size_t offset = 0, bytes = 0;
  };
  std::vector<Release> releases;  // under render_lock
  std::vector<std::uint8_t> rendered_copy() {
    std::lock_guard g(render_lock);
    return rendered;
  }
};

class SimSystem final : public System {
 public:
  std::vector<std::shared_ptr<SimEndpoint>> endpoints;
  // The default render endpoint's index in `endpoints`, or none.
  std::optional<std::size_t> default_index;
  HRESULT co_result = kOk, enumerator_result = kOk, enum_result = kOk;
  // Item(i) fails for this index.
  std::optional<std::uint32_t> failing_item;

  HRESULT co_initialize() override { return co_result; }
  HRESULT create_enumerator() override { return enumerator_result; }
  HRESULT default_render(std::shared_ptr<Device>* device) override;
  HRESULT active_render_count(std::uint32_t* count) override;
  HRESULT item(std::uint32_t index, std::shared_ptr<Device>* device) override;
  HRESULT device_by_id(const std::string& id, std::shared_ptr<Device>* device) override;

  // A device that takes exactly one format (and answers nothing else).
  static std::shared_ptr<SimEndpoint> endpoint(std::string id, std::string name);

 private:
  std::vector<std::shared_ptr<SimEndpoint>> active() const;
};

// The system the WASAPI output uses on this build: one simulated system per
// process, empty until a test or bench fills it.
SimSystem& sim_system();
System& system();

}  // namespace audio_engine::core_audio
