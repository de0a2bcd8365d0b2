/*
 * Implements the shared output's host interface on PortAudio. The host starts the library on the
 * first query and hands out devices, which hold just an index and look their details up on each
 * call. A device builds a stream whose callbacks run on PortAudio's side and forward to the
 * functions given by the caller. Start-up runs on a separate thread with a time limit, so a
 * hanging driver can't block the caller for good.
 */
#include "audio_engine/output/shared_host.hpp"

#include "shared_types/log.hpp"

#include <portaudio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace audio_engine::shared_output {

namespace {

// How long the first start of PortAudio may take. Its JACK layer opens a
// machine-wide lock database; one left locked by a killed process blocks
// every later start for ever, and the endpoint must not hang with it.
constexpr std::chrono::seconds kInitLimit{10};

// PortAudio is initialised once for the life of the process: terminating it
// while another output still lists devices would pull them away. A start
// that does not return in time counts as no host.
bool initialise() {
  // A local static is initialised once even if several threads arrive together; the others wait
  // for it. A failure is kept as well, so later calls return false at once without another try.
  static const bool ok = [] {
    // An empty result means the limit passed, while false means PortAudio itself reported an
    // error.
    auto started = start_within([] { return Pa_Initialize() == paNoError; }, kInitLimit);
    if (!started) {
      shared_types::log::error("audio_engine::shared_output",
                               "shared: PortAudio не поднялся за 10 с — общий вывод недоступен", {});
      return false;
    }
    return *started;
  }();
  return ok;
}

PaSampleFormat pa_format(HostSampleFormat f) {
  switch (f) {
    case HostSampleFormat::I16: return paInt16;
    case HostSampleFormat::I32: return paInt32;
    case HostSampleFormat::F32: return paFloat32;
  }
  return paInt16;
}

// Must agree with pa_format: 2 bytes for paInt16, 4 for paInt32 and paFloat32. The size of the
// span given to the data callback depends on it.
std::size_t sample_bytes(HostSampleFormat f) { return f == HostSampleFormat::I16 ? 2 : 4; }

// Owns one PortAudio stream. PortAudio keeps `this` as the callbacks' user pointer, so the object
// must not be copied or change its address while the stream is open.
class PaStreamHandle final : public HostStream {
 public:
  PaStreamHandle(DataCallback data, ErrorCallback error, std::size_t frame_bytes)
      : data_(std::move(data)), error_(std::move(error)), frame_bytes_(frame_bytes) {}
  ~PaStreamHandle() override {
    // Null if the open failed, in which case there is nothing to abort or close.
    if (!stream_) return;
    // Set before the abort, because ending the stream runs on_finished, which would otherwise
    // report a deliberate stop as a failure. The stream is closed here, while the members its
    // callbacks use still exist.
    stopping_ = true;
    Pa_AbortStream(stream_);
    Pa_CloseStream(stream_);
  }
  PaStreamHandle(const PaStreamHandle&) = delete;
  PaStreamHandle& operator=(const PaStreamHandle&) = delete;

  tl::expected<void, std::string> open(PaDeviceIndex device, const StreamConfig& config) {
    PaStreamParameters params{};
    params.device = device;
    params.channelCount = config.channels;
    params.sampleFormat = pa_format(config.format);
    params.suggestedLatency = Pa_GetDeviceInfo(device)->defaultLowOutputLatency;
    // With an unspecified buffer size PortAudio may ask for a different number of frames each
    // time, so on_data works out the size on every call.
    const PaError err = Pa_OpenStream(&stream_, nullptr, &params, config.rate, paFramesPerBufferUnspecified, paNoFlag,
                                      &PaStreamHandle::on_data, this);
    if (err != paNoError) {
      // Keeps the destructor from closing a stream that never opened.
      stream_ = nullptr;
      return tl::unexpected(std::string(Pa_GetErrorText(err)));
    }
    // PortAudio has no error callback: a stream that finishes while nobody
    // stopped it has failed.
    Pa_SetStreamFinishedCallback(stream_, &PaStreamHandle::on_finished);
    return {};
  }

  tl::expected<void, std::string> start() override {
    const PaError err = Pa_StartStream(stream_);
    if (err != paNoError) return tl::unexpected(std::string(Pa_GetErrorText(err)));
    return {};
  }

 private:
  static int on_data(const void*, void* out, unsigned long frames, const PaStreamCallbackTimeInfo*,
                     PaStreamCallbackFlags, void* user) {
    auto* self = static_cast<PaStreamHandle*>(user);
    // The span covers exactly the requested frames: 256 frames of stereo I16, at 4 bytes each,
    // make 1024 bytes. The callback must fill all of them.
    self->data_(std::span<std::uint8_t>(static_cast<std::uint8_t*>(out), frames * self->frame_bytes_));
    return paContinue;
  }
  static void on_finished(void* user) {
    auto* self = static_cast<PaStreamHandle*>(user);
    if (!self->stopping_) self->error_("stream finished unexpectedly");
  }

  PaStream* stream_ = nullptr;
  DataCallback data_;
  ErrorCallback error_;
  std::size_t frame_bytes_;
  std::atomic<bool> stopping_{false};
};

class PaDevice final : public HostDevice {
 public:
  explicit PaDevice(PaDeviceIndex index) : index_(index) {}

  tl::expected<std::string, std::string> name() const override {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
    if (!info || !info->name) return tl::unexpected(std::string("device vanished"));
    return std::string(info->name);
  }
  tl::expected<std::optional<std::string>, std::string> description() const override {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
    if (!info) return tl::unexpected(std::string("device vanished"));
    const PaHostApiInfo* api = Pa_GetHostApiInfo(info->hostApi);
    // A missing host API name is no error; the description is just empty.
    if (!api || !api->name) return std::optional<std::string>();
    return std::optional<std::string>(api->name);
  }
  // PortAudio answers per format, not with ranges: every common rate it
  // accepts becomes a range of that one rate.
  tl::expected<std::vector<ConfigRange>, std::string> output_configs() const override {
    static constexpr std::uint32_t kRates[] = {8000,  11025, 16000,  22050,  32000,  44100, 48000,
                                               88200, 96000, 176400, 192000, 352800, 384000};
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index_);
    if (!info) return tl::unexpected(std::string("device vanished"));
    std::vector<ConfigRange> ranges;
    // Only mono and stereo are probed, even on a device with more channels. With 3 formats and 13
    // rates that is at most 78 questions to PortAudio per call.
    for (std::uint16_t channels = 1; channels <= 2 && channels <= info->maxOutputChannels; ++channels) {
      for (HostSampleFormat f : {HostSampleFormat::I16, HostSampleFormat::I32, HostSampleFormat::F32}) {
        PaStreamParameters params{};
        params.device = index_;
        params.channelCount = channels;
        params.sampleFormat = pa_format(f);
        params.suggestedLatency = info->defaultLowOutputLatency;
        for (std::uint32_t rate : kRates)
          if (Pa_IsFormatSupported(nullptr, &params, rate) == paFormatIsSupported)
            ranges.push_back({channels, rate, rate, f});
      }
    }
    return ranges;
  }
  tl::expected<std::unique_ptr<HostStream>, std::string> build_output_stream(const StreamConfig& config,
                                                                             DataCallback data,
                                                                             ErrorCallback error) override {
    auto stream = std::make_unique<PaStreamHandle>(std::move(data), std::move(error),
                                                   config.channels * sample_bytes(config.format));
    // On failure the handle is destroyed here, together with the callbacks moved into it.
    if (auto opened = stream->open(index_, config); !opened) return tl::unexpected(opened.error());
    return std::unique_ptr<HostStream>(std::move(stream));
  }

 private:
  PaDeviceIndex index_;
};

class PaHost final : public Host {
 public:
  std::shared_ptr<HostDevice> default_output_device() override {
    if (!initialise()) return nullptr;
    const PaDeviceIndex index = Pa_GetDefaultOutputDevice();
    if (index == paNoDevice) return nullptr;
    return std::make_shared<PaDevice>(index);
  }
  tl::expected<std::vector<std::shared_ptr<HostDevice>>, std::string> output_devices() override {
    if (!initialise()) return tl::unexpected(std::string("PortAudio not initialised"));
    // Only the default host API is listed, so a device reachable solely through another API does
    // not appear. A negative index is an error code.
    const PaHostApiIndex api = Pa_GetDefaultHostApi();
    if (api < 0) return tl::unexpected(std::string(Pa_GetErrorText(api)));
    const PaHostApiInfo* info = Pa_GetHostApiInfo(api);
    std::vector<std::shared_ptr<HostDevice>> devices;
    for (int i = 0; info && i < info->deviceCount; ++i) {
      // `i` counts within this host API, whereas the other PortAudio calls take the global device
      // index, hence the conversion.
      const PaDeviceIndex index = Pa_HostApiDeviceIndexToDeviceIndex(api, i);
      const PaDeviceInfo* device = index >= 0 ? Pa_GetDeviceInfo(index) : nullptr;
      // Devices without output channels, such as microphones, are left out.
      if (device && device->maxOutputChannels > 0) devices.push_back(std::make_shared<PaDevice>(index));
    }
    return devices;
  }
};

}  // namespace

// Runs `start` on its own thread and returns its result, or nothing once the limit passes. The
// thread isn't cancelled then, so whatever `start` captures must stay valid for as long as it
// runs.
std::optional<bool> start_within(std::function<bool()> start, std::chrono::milliseconds limit) {
  struct Outcome {
    std::mutex mutex;
    std::condition_variable done_cv;
    std::optional<bool> result;
  };
  auto outcome = std::make_shared<Outcome>();
  // Detached: a start that hangs in the driver must not hold the caller past
  // the limit. The thread shares only `outcome`, so it may end later.
  std::thread([outcome, start = std::move(start)] {
    const bool result = start();
    std::lock_guard lock(outcome->mutex);
    outcome->result = result;
    outcome->done_cv.notify_all();
  }).detach();
  std::unique_lock lock(outcome->mutex);
  // The predicate is tested before sleeping, so a result stored before this point isn't missed,
  // and a spurious wake doesn't end the wait early.
  outcome->done_cv.wait_for(lock, limit, [&] { return outcome->result.has_value(); });
  return outcome->result;
}

// Creating the host doesn't touch PortAudio; that waits for the first device query.
Host& default_host() {
  static PaHost host;
  return host;
}

}  // namespace audio_engine::shared_output
