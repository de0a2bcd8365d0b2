/*
 * Simulates audio endpoints in memory behind the device interfaces. The system hands out devices,
 * a device activates clients and volume controls, and a client creates the render object; they
 * share one SimEndpoint, which scripts the results to return and records calls and rendered bytes.
 * A client has to be initialized, given an event and started, in that order. From then on its
 * clock thread sets the event once per period until it is stopped.
 */
#include "audio_engine/output/core_audio.hpp"
#include "platform/path_text.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>

namespace audio_engine::core_audio {

namespace {

constexpr HRESULT kAlreadyInitialized = static_cast<HRESULT>(0x88890002u);
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070490u);  // ERROR_NOT_FOUND as an HRESULT

constexpr HRESULT kNotInitialized = static_cast<HRESULT>(0x88890001u);

class SimRender final : public RenderClient {
 public:
  // The buffer is sized for one whole device period and reused for each get and release pair. The
  // capture and padding files are opened only if the endpoint names a capture path.
  SimRender(std::shared_ptr<SimEndpoint> e, int client, std::uint32_t frames, std::uint32_t frame_bytes)
      : e_(std::move(e)),
        client_(client),
        buffer_(static_cast<std::size_t>(frames) * frame_bytes),
        frame_bytes_(frame_bytes) {
    if (e_->capture) {
      out_.open(*e_->capture, std::ios::binary | std::ios::trunc);
      padding_.open(platform::with_suffix(*e_->capture, ".padding"), std::ios::trunc);
    }
  }
  HRESULT get_buffer(std::uint32_t frames, std::uint8_t** data) override {
    // index_ counts released buffers: with invalidate_at_buffer at 3, indexes 0 to 2 pass and the
    // fourth request fails, as does each one after it.
    if (e_->invalidate_at_buffer && index_ >= *e_->invalidate_at_buffer) return kDeviceInvalidated;
    if (static_cast<std::size_t>(frames) * frame_bytes_ > buffer_.size()) return kFail;
    *data = buffer_.data();
    return kOk;
  }
  // Takes the first `frames` frames of the buffer as played: they go to the capture file, if one
  // is open, and to the endpoint's record.
  HRESULT release_buffer(std::uint32_t frames, std::uint32_t) override {
    const std::size_t bytes = static_cast<std::size_t>(frames) * frame_bytes_;
    ++index_;
    if (out_) out_.write(reinterpret_cast<const char*>(buffer_.data()), static_cast<std::streamsize>(bytes));
    // Flushed at once, so that a test can follow the padding while the device plays.
    if (padding_.is_open() && pad_from_ < frames)
      padding_ << written_ + pad_from_ << ' ' << frames - pad_from_ << ' '
               << e_->lateness.cause(std::chrono::steady_clock::now()) << std::endl;
    // Advanced only after the padding line is written, because that line gives an absolute
    // position. With written_ 960, pad_from_ 100 and 480 frames it reads 1060 and 380, then the
    // cause.
    written_ += frames;
    // The maximum means no padding, as no frame count exceeds it. Resetting here limits a note to
    // a single buffer.
    pad_from_ = UINT32_MAX;
    std::lock_guard g(e_->render_lock);
    // The entry holds the offset at which this buffer starts in `rendered`, so it must be added
    // before the bytes are.
    e_->releases.push_back({std::chrono::steady_clock::now(), client_, e_->rendered.size(), bytes});
    e_->rendered.insert(e_->rendered.end(), buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(bytes));
    ++e_->buffers_released;
    return kOk;
  }
  // To count for a buffer, the note must arrive before that buffer's release; frames from `real`
  // on are padding.
  void note_padding(std::uint32_t real, std::uint32_t) override { pad_from_ = real; }

 private:
  std::shared_ptr<SimEndpoint> e_;
  int client_;
  std::vector<std::uint8_t> buffer_;
  std::uint32_t frame_bytes_;
  std::uint64_t index_ = 0;
  std::ofstream out_, padding_;
  std::uint64_t written_ = 0;            // frames in the capture so far
  std::uint32_t pad_from_ = UINT32_MAX;  // noted for the buffer being filled
};

class SimClient final : public AudioClient {
 public:
  SimClient(std::shared_ptr<SimEndpoint> e, int client) : e_(std::move(e)), client_(client) {}
  // Joins the clock thread first: destroying a joinable std::thread would terminate the process.
  ~SimClient() override { stop(); }
  SimClient(const SimClient&) = delete;
  SimClient& operator=(const SimClient&) = delete;

  HRESULT set_event_handle(Event* event) override {
    if (!initialized_) return kNotInitialized;
    // Only the pointer is kept, and the clock thread uses it, so the event must outlive the
    // running client.
    event_ = event;
    return kOk;
  }
  HRESULT buffer_size(std::uint32_t* frames) override {
    if (!initialized_) return kNotInitialized;
    *frames = frames_;
    return kOk;
  }
  HRESULT render_client(std::unique_ptr<RenderClient>* client) override {
    if (!initialized_) return kNotInitialized;
    *client = std::make_unique<SimRender>(e_, client_, frames_, format_.block_align);
    return kOk;
  }
  // An exclusive device has played the previous buffer by the next event.
  HRESULT current_padding(std::uint32_t* frames) override {
    if (!initialized_) return kNotInitialized;
    *frames = 0;
    return kOk;
  }
  // The device clock: one event per period, on deadlines of the device's rate.
  HRESULT start() override {
    if (!initialized_ || !event_) return kNotInitialized;
    if (failed(e_->start_result)) return e_->start_result;
    running_ = true;
    clock_ = std::thread([this] {
      // Multiplying before dividing keeps the precision: 441 frames at 44100 give exactly
      // 10,000,000 ns.
      const auto period = std::chrono::nanoseconds(static_cast<std::int64_t>(frames_) * 1000000000 / format_.rate);
      auto next = std::chrono::steady_clock::now() + period;
      while (running_) {
        {
          // A stop ends the wait at once, as a device stops at once.
          std::unique_lock lock(stop_lock_);
          // The wait returns true only when running_ has gone false; a timeout returns false and
          // means the period is over.
          if (stop_.wait_until(lock, next, [this] { return !running_; })) break;
        }
        e_->lateness.woke(next, std::chrono::steady_clock::now(), period);
        // Steps from the previous deadline rather than from the present time, so one late wake
        // doesn't shift the later ones.
        next += period;
        event_->set();
      }
    });
    return kOk;
  }
  HRESULT stop() override {
    {
      // Changed under the lock so that the clock thread can't miss the notification between
      // testing running_ and going to sleep. The join below has to come after the lock is
      // released, since the thread needs it to leave its wait.
      std::lock_guard lock(stop_lock_);
      running_ = false;
    }
    stop_.notify_all();
    if (clock_.joinable()) clock_.join();
    return kOk;
  }
  HRESULT is_format_supported(const WaveFormat& format, std::optional<WaveFormat>* closest) override {
    // With always_closest set, even a format the endpoint lists is answered with a suggestion and
    // kFalse.
    if (e_->always_closest && e_->closest) {
      *closest = e_->closest(format);
      return kFalse;
    }
    if (std::find(e_->exclusive_formats.begin(), e_->exclusive_formats.end(), format) != e_->exclusive_formats.end())
      return kOk;
    if (e_->closest) *closest = e_->closest(format);
    return kUnsupportedFormat;
  }
  // Like the platform, a client takes one Initialize only, failed or not.
  HRESULT initialize(std::int64_t buffer_100ns, std::int64_t period_100ns, const WaveFormat& format) override {
    if (tried_) return kAlreadyInitialized;
    // Set before the checks, so a refused format or duration uses up the client too; another try
    // needs a newly activated one.
    tried_ = true;
    e_->initialize_calls.emplace_back(buffer_100ns, period_100ns);
    if (std::find(e_->exclusive_formats.begin(), e_->exclusive_formats.end(), format) == e_->exclusive_formats.end())
      return kUnsupportedFormat;
    // A scripted outcome is looked up by buffer duration and returned as it is, leaving the client
    // uninitialized.
    const auto it = e_->initialize_outcomes.find(buffer_100ns);
    if (it != e_->initialize_outcomes.end()) return it->second;
    (void)period_100ns;
    initialized_ = true;
    format_ = format;
    // The duration is in 100 ns units: 48000 Hz with 100000 (10 ms) gives 480 frames. Fractions
    // are dropped, so 44100 Hz with 30000 gives 132, not 132.3.
    frames_ = static_cast<std::uint32_t>(static_cast<std::int64_t>(format.rate) * buffer_100ns / 10000000);
    return kOk;
  }

 private:
  std::shared_ptr<SimEndpoint> e_;
  int client_;
  bool tried_ = false;
  bool initialized_ = false;
  WaveFormat format_;
  std::uint32_t frames_ = 0;
  Event* event_ = nullptr;
  std::atomic<bool> running_{false};
  std::mutex stop_lock_;
  std::condition_variable stop_;
  std::thread clock_;
};

class SimVolume final : public EndpointVolume {
 public:
  explicit SimVolume(std::shared_ptr<SimEndpoint> e) : e_(std::move(e)) {}
  HRESULT set_master_scalar(float level) override {
    if (failed(e_->volume_write_result)) return e_->volume_write_result;
    e_->volume_scalar = level;
    return kOk;
  }
  HRESULT master_scalar(float* level) override {
    if (failed(e_->volume_read_result)) return e_->volume_read_result;
    *level = e_->volume_scalar;
    return kOk;
  }
  HRESULT master_level_db(float* db) override {
    if (failed(e_->volume_read_result)) return e_->volume_read_result;
    // A stepped control: the level lands on the nearest step.
    const float steps = static_cast<float>(std::max<std::uint32_t>(e_->volume_steps, 2) - 1);
    const float snapped = std::round(e_->volume_scalar * steps) / steps;
    *db = e_->min_db + (e_->max_db - e_->min_db) * snapped;
    return kOk;
  }
  HRESULT step_info(std::uint32_t* step, std::uint32_t* count) override {
    if (failed(e_->volume_steps_result)) return e_->volume_steps_result;
    *count = e_->volume_steps;
    *step = static_cast<std::uint32_t>(std::lround(e_->volume_scalar * static_cast<float>(e_->volume_steps - 1)));
    return kOk;
  }

 private:
  std::shared_ptr<SimEndpoint> e_;
};

class SimDevice final : public Device {
 public:
  explicit SimDevice(std::shared_ptr<SimEndpoint> e) : e_(std::move(e)) {}
  std::optional<std::string> id() override { return e_->id; }
  std::optional<std::string> friendly_name() override { return e_->name; }
  HRESULT activate_client(std::unique_ptr<AudioClient>* client) override {
    if (failed(e_->activate_result)) return e_->activate_result;
    // The running count doubles as the client's number, which tells the releases of different
    // clients apart.
    ++e_->clients_activated;
    *client = std::make_unique<SimClient>(e_, e_->clients_activated);
    return kOk;
  }
  HRESULT activate_volume(std::unique_ptr<EndpointVolume>* volume) override {
    if (failed(e_->activate_result)) return e_->activate_result;
    *volume = std::make_unique<SimVolume>(e_);
    return kOk;
  }

 private:
  std::shared_ptr<SimEndpoint> e_;
};

}  // namespace

// One mutex serves all events, so wait_any can test several flags and go to sleep as one step.
std::mutex& Event::lock() {
  static std::mutex m;
  return m;
}

std::condition_variable& Event::changed() {
  static std::condition_variable c;
  return c;
}

void Event::set() {
  {
    std::lock_guard g(lock());
    set_ = true;
  }
  // Waiters on different events share this condition, so all must wake and test their own flags.
  changed().notify_all();
}

bool Event::is_set() {
  std::lock_guard g(lock());
  return set_;
}

// Returns the position of the first set event, so earlier entries win when several are set. An
// automatic event is cleared by the wait that reports it; a manual one stays set.
std::size_t Event::wait_any(std::initializer_list<Event*> events) {
  std::unique_lock g(lock());
  for (;;) {
    std::size_t i = 0;
    for (Event* e : events) {
      if (e->set_) {
        if (!e->manual_) e->set_ = false;
        return i;
      }
      ++i;
    }
    changed().wait(g);
  }
}

std::vector<std::shared_ptr<SimEndpoint>> SimSystem::active() const {
  std::vector<std::shared_ptr<SimEndpoint>> out;
  for (const auto& e : endpoints)
    if (e->active) out.push_back(e);
  return out;
}

HRESULT SimSystem::default_render(std::shared_ptr<Device>* device) {
  // default_index counts through all endpoints, while item() counts through the active ones only.
  // An inactive default is reported as not found.
  if (!default_index || *default_index >= endpoints.size() || !endpoints[*default_index]->active) return kNotFound;
  *device = std::make_shared<SimDevice>(endpoints[*default_index]);
  return kOk;
}

HRESULT SimSystem::active_render_count(std::uint32_t* count) {
  if (failed(enum_result)) return enum_result;
  *count = static_cast<std::uint32_t>(active().size());
  return kOk;
}

HRESULT SimSystem::item(std::uint32_t index, std::shared_ptr<Device>* device) {
  const auto list = active();
  if ((failing_item && *failing_item == index) || index >= list.size()) return kFail;
  *device = std::make_shared<SimDevice>(list[index]);
  return kOk;
}

// Searches inactive endpoints as well, so an id can resolve to a device that the enumeration
// leaves out.
HRESULT SimSystem::device_by_id(const std::string& id, std::shared_ptr<Device>* device) {
  for (const auto& e : endpoints)
    if (e->id && *e->id == id) {
      *device = std::make_shared<SimDevice>(e);
      return kOk;
    }
  return kNotFound;
}

std::shared_ptr<SimEndpoint> SimSystem::endpoint(std::string id, std::string name) {
  auto e = std::make_shared<SimEndpoint>();
  e->id = std::move(id);
  e->name = std::move(name);
  return e;
}

// The instance lives for the whole process, and system() returns the same one, so endpoints set up
// here are what its callers see.
SimSystem& sim_system() {
  static SimSystem s;
  return s;
}

System& system() { return sim_system(); }

}  // namespace audio_engine::core_audio
