#pragma once

// The interface of every output and conversion stage, the factory the
// session opens outputs through, and the null output that stands in where no
// device is wanted. All calls happen on the audio thread.

#include "audio_engine/error.hpp"
#include "audio_engine/format.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace audio_engine::output {

enum class OutputBackendKind : std::uint8_t {
  Null = 0,
  Shared = 1,
  WasapiExclusive = 2,
  Alsa = 3,
  AlsaNative = 4,
  Asio = 5
};
enum class OutputPath : std::uint8_t { Shared = 0, Exclusive = 1, NativeDsd = 2 };
enum class OutputModeCode : std::uint8_t { Shared = 0, Exclusive = 1, Native = 2 };
// The protocol's DSD strategy codes.
enum class DsdStrategy : std::uint8_t { Native = 0, Dop = 1, Pcm = 2 };

struct OutputStats {
  std::uint64_t wakeups = 0, delivered = 0, silent = 0;
  std::uint64_t busy_us = 0, wake_interval_sum_us = 0, wake_interval_max_us = 0, wake_interval_min_us = 0,
                late_wakeups = 0, padding_max_frames = 0;
  friend bool operator==(const OutputStats&, const OutputStats&) = default;
};

// Bytes per channel.
struct DsdProgress {
  std::uint64_t delivered_bytes = 0, queued_bytes = 0, silent_bytes = 0;
  friend bool operator==(const DsdProgress&, const DsdProgress&) = default;
};

struct OutputCapabilities {
  std::vector<OutputModeCode> open_modes;
  std::vector<DsdStrategy> dsd_strategies;
  bool has_mode(OutputModeCode m) const noexcept;
  bool has_dsd_strategy(DsdStrategy s) const noexcept;
};

struct OutputDeviceEntry {
  std::string name;
  std::vector<OutputModeCode> open_modes;
  std::vector<DsdStrategy> dsd_strategies;
  std::optional<std::string> description;
  bool is_default = false;
};

class OutputBackend {
 public:
  OutputBackend() = default;
  OutputBackend(const OutputBackend&) = delete;
  OutputBackend& operator=(const OutputBackend&) = delete;
  // Dropping an output releases its device and stops its threads first.
  virtual ~OutputBackend() = default;

  // The format the caller writes (a stage: the format it takes in).
  virtual format::EngineFormat format() const = 0;
  // The format handed on toward the device (a stage: its inner output's).
  virtual format::EngineFormat output_format() const = 0;
  virtual OutputPath path() const = 0;
  virtual std::optional<std::string> device_name() const = 0;
  // True when the output changes the samples (every stage).
  virtual bool resamples() const = 0;
  // True when F32 blocks may be written whatever format() says.
  virtual bool accepts_float() const = 0;
  // Frames of delay inside, in format()'s frames.
  virtual std::uint64_t latency_frames() const = 0;
  // Frames write() takes now without waiting.
  virtual std::uint64_t writable_frames() = 0;
  virtual std::uint64_t queued_frames() = 0;
  virtual OutputStats stats() const = 0;
  // Present only where native DSD is counted in bytes.
  virtual std::optional<DsdProgress> dsd_progress() const = 0;
  // Takes at most writable_frames() frames from the start of block and returns
  // how many; the output copies what it keeps, so the caller's storage is
  // reused period after period.
  virtual tl::expected<std::uint64_t, EngineError> write(const format::Block& block) = 0;
  // Drops everything queued and restarts the counters.
  virtual void flush() = 0;
  // As flush, after a seek to position (frames).
  virtual void flush_to(std::uint64_t position) = 0;
  // Switches to fmt in place: true when done, false when a new output is needed.
  virtual tl::expected<bool, EngineError> reconfigure(const format::EngineFormat& fmt) = 0;
  // The source has ended: pushes out whatever is held back.
  virtual tl::expected<void, EngineError> finish() = 0;
  // Frames this output (a stage: its conversion) had to clip to full scale
  // since it opened or was last flushed.
  virtual std::uint64_t clipped_frames() const { return 0; }
};

// No device: takes up to 4096 frames on every write and discards them; in DSD
// its delivered count is the bytes per channel taken since the last flush.
class NullOutput final : public OutputBackend {
 public:
  static constexpr std::uint64_t kMaxFrames = 4096;
  explicit NullOutput(format::EngineFormat fmt) noexcept : format_(fmt) {}

  format::EngineFormat format() const override { return format_; }
  format::EngineFormat output_format() const override { return format_; }
  OutputPath path() const override { return format_.is_dsd() ? OutputPath::NativeDsd : OutputPath::Shared; }
  std::optional<std::string> device_name() const override { return std::nullopt; }
  bool resamples() const override { return false; }
  bool accepts_float() const override { return false; }
  std::uint64_t latency_frames() const override { return 0; }
  std::uint64_t writable_frames() override { return kMaxFrames; }
  std::uint64_t queued_frames() override { return 0; }
  OutputStats stats() const override { return {}; }
  std::optional<DsdProgress> dsd_progress() const override;
  // A PCM block that is no whole number of frames is
  // "output.block_not_multiple|{samples} / {channels}" (FormatNotSupported).
  tl::expected<std::uint64_t, EngineError> write(const format::Block& block) override;
  void flush() override { written_frames_ = 0; }
  // In DSD the delivered count restarts at the seek target, so that the
  // position the transport reads follows the seek; in PCM as flush.
  void flush_to(std::uint64_t position) override { written_frames_ = format_.is_dsd() ? position : 0; }
  tl::expected<bool, EngineError> reconfigure(const format::EngineFormat&) override { return false; }
  tl::expected<void, EngineError> finish() override { return {}; }

  std::uint64_t written_frames() const noexcept { return written_frames_; }

 private:
  format::EngineFormat format_;
  std::uint64_t written_frames_ = 0;
};

// Null opens a null output (the name is ignored); Alsa and AlsaNative are not
// built here ("output.built_without_feature|..."); Shared is the shared-mode
// output; WasapiExclusive the WASAPI exclusive output and Asio the ASIO output
// (both on simulated devices in this build): DeviceUnavailable.
tl::expected<std::unique_ptr<OutputBackend>, EngineError> open_backend(OutputBackendKind kind, format::EngineFormat fmt,
                                                                       std::optional<std::string> device_name);

// Open modes [shared, exclusive, native]; DSD strategies [pcm, dop, native].
OutputCapabilities default_modes();

}  // namespace audio_engine::output
