#pragma once

// Device and format values of the control channel: the outputs an endpoint
// offers, audio formats, and the rate and PCM-to-DSD conversion settings.
// Enumerations are one byte whose value is the position of its JSON name.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace protocol::endpoint {

enum class OutputMode : std::uint8_t { shared, exclusive };
enum class DsdStrategy : std::uint8_t { native, dop, pcm };
enum class OutputApi : std::uint8_t { host, native };
enum class OutputDriver : std::uint8_t { wasapi, asio, alsa };
enum class VolumeMode : std::uint8_t { hardware, software, none };
enum class UpsampleFilter : std::uint8_t { soft, transparent, long_, heavy, extreme };
enum class SignalKind : std::uint8_t { pcm, dsd };

struct AudioFormat {
  std::uint32_t rate = 0;  // hertz; the one-bit rate for DSD
  std::uint8_t bits = 0;
  std::uint8_t channels = 0;
  SignalKind sample_format = SignalKind::pcm;
  friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

struct Upsample {
  std::uint32_t hz = 0;
  UpsampleFilter filter = UpsampleFilter::soft;
  friend bool operator==(const Upsample&, const Upsample&) = default;
};

// order is a DSD rate class (64, 128, ...), not a clock rate.
struct PcmToDsd {
  std::uint32_t order = 0;
  UpsampleFilter filter = UpsampleFilter::soft;
  friend bool operator==(const PcmToDsd&, const PcmToDsd&) = default;
};

// Lists keep the order they were filled in, repeats included.
struct OutputInfo {
  std::string name;
  std::string description;
  OutputApi api = OutputApi::host;
  std::optional<OutputDriver> driver;
  bool is_default = false;
  std::vector<OutputMode> open_modes;
  std::vector<DsdStrategy> dsd_strategies;
  friend bool operator==(const OutputInfo&, const OutputInfo&) = default;
};

// "AudioFormat { rate: 44100, bits: 16, channels: 2, sample_format: Pcm }",
// the form error details carry.
std::string diagnostic_text(const AudioFormat& format);

}  // namespace protocol::endpoint
