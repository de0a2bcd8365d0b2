#pragma once

// Measured parts of a heartbeat. Senders keep the floats finite: a NaN or an
// infinity is written as null, which no reader takes back.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace protocol::endpoint {

struct BufferLevel {
  std::uint32_t size = 0;
  std::uint32_t filled = 0;
  friend bool operator==(const BufferLevel&, const BufferLevel&) = default;
};

struct BitPerfect {
  bool value = false;
  std::optional<std::string> reason_code;  // "resampled", "graph.modifying", a stage name
  friend bool operator==(const BitPerfect&, const BitPerfect&) = default;
};

struct ChannelLevel {
  float peak_db = 0;
  float rms_db = 0;
  friend bool operator==(const ChannelLevel&, const ChannelLevel&) = default;
};

// pre and post hold exactly two channels, left then right, whatever the
// signal has.
struct DspLevels {
  std::array<ChannelLevel, 2> pre{};
  std::array<ChannelLevel, 2> post{};
  float gain_reduction_db = 0;
  std::int64_t clipped_frames = 0;
  friend bool operator==(const DspLevels&, const DspLevels&) = default;
};

// bin_hz and db pair up index by index; their lengths are not compared.
struct DspSpectrum {
  std::uint32_t sample_rate = 0;
  std::vector<float> bin_hz;
  std::vector<float> db;
  friend bool operator==(const DspSpectrum&, const DspSpectrum&) = default;
};

struct OutputCadence {
  std::uint64_t wakeups = 0;
  std::uint64_t delivered = 0;
  std::uint64_t silent = 0;
  friend bool operator==(const OutputCadence&, const OutputCadence&) = default;
};

}  // namespace protocol::endpoint
