#pragma once

// The cross-platform output layer as the shared-mode output and the device
// listing see it: a host with devices, their configuration ranges and output
// streams fed by a data callback on the layer's own thread. The PortAudio
// host is the one a build plays through; tests put their own host behind it.
// Layer failures are texts (the layer's own display form).

#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace audio_engine::shared_output {

enum class HostSampleFormat : std::uint8_t { I16, I32, F32 };

struct ConfigRange {
  std::uint16_t channels = 0;
  std::uint32_t min_rate = 0, max_rate = 0;
  HostSampleFormat format = HostSampleFormat::I16;
};

struct StreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  HostSampleFormat format = HostSampleFormat::I16;
};

// Fills the whole buffer (interleaved samples as bytes); runs on the layer's thread.
using DataCallback = std::function<void(std::span<std::uint8_t>)>;
// A stream error, as text; runs on the layer's thread.
using ErrorCallback = std::function<void(const std::string&)>;

// Dropping a stream stops its callbacks before the destructor returns.
class HostStream {
 public:
  virtual ~HostStream() = default;
  virtual tl::expected<void, std::string> start() = 0;
};

class HostDevice {
 public:
  virtual ~HostDevice() = default;
  virtual tl::expected<std::string, std::string> name() const = 0;
  // A descriptive text where the layer has one.
  virtual tl::expected<std::optional<std::string>, std::string> description() const = 0;
  virtual tl::expected<std::vector<ConfigRange>, std::string> output_configs() const = 0;
  // A built stream with the layer's default buffer size, not yet started.
  virtual tl::expected<std::unique_ptr<HostStream>, std::string> build_output_stream(const StreamConfig& config,
                                                                                     DataCallback data,
                                                                                     ErrorCallback error) = 0;
};

class Host {
 public:
  virtual ~Host() = default;
  // None when the layer has no default output device.
  virtual std::shared_ptr<HostDevice> default_output_device() = 0;
  virtual tl::expected<std::vector<std::shared_ptr<HostDevice>>, std::string> output_devices() = 0;
};

// The layer's default host (PortAudio's default host API), made on first use.
Host& default_host();

// Runs start on a thread of its own and waits at most `limit`: its answer,
// or nothing when it has not returned by then (the thread is left to finish
// or hang on its own). For a library start that can block for ever.
std::optional<bool> start_within(std::function<bool()> start, std::chrono::milliseconds limit);

}  // namespace audio_engine::shared_output
