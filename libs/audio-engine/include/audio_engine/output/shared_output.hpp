#pragma once

// The shared-mode output: PCM through the system's mixer by way of the
// cross-platform layer. write() fills a ring that the layer's data callback
// drains; a stream error reported by the layer makes the next write rebuild
// the stream on the same device name.

#include "audio_engine/error.hpp"
#include "audio_engine/format.hpp"
#include "audio_engine/output/backend.hpp"
#include "audio_engine/output/byte_ring.hpp"
#include "audio_engine/output/shared_host.hpp"

#include <tl/expected.hpp>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

namespace audio_engine::shared_output {

// Bytes per frame in the ring: 2 per sample for I16, 4 for I24, I32 and F32.
std::uint64_t bytes_per_frame(const format::EngineFormat& fmt) noexcept;
// A quarter of a second, never fewer than 4096 frames.
std::uint64_t ring_capacity(const format::EngineFormat& fmt) noexcept;

// "shared.host_error|{text}".
EngineError host_error(const std::string& text);

// No name, or one of white space only: the default device
// ("shared.no_output_device" when there is none). Else the first device whose
// name equals the name exactly ("shared.device_not_found|{name}").
tl::expected<std::shared_ptr<HostDevice>, EngineError> find_device(Host& host, const std::optional<std::string>& name);

// The first configuration range matching channels, rate and the mapped sample
// format, built into a stream fed from ring and flagging errors in error_flag.
// "shared.dsd_needs_output", "shared.shared_format_unavailable", "shared.host_error".
tl::expected<std::unique_ptr<HostStream>, EngineError> build_stream(HostDevice& device, const std::string& device_name,
                                                                    const format::EngineFormat& fmt,
                                                                    std::shared_ptr<output::ByteRing> ring,
                                                                    std::shared_ptr<std::atomic<bool>> error_flag);

// Opens and starts the output on the default host (or on `host`).
tl::expected<std::unique_ptr<output::OutputBackend>, EngineError> open(format::EngineFormat fmt,
                                                                       std::optional<std::string> device_name);
tl::expected<std::unique_ptr<output::OutputBackend>, EngineError> open(Host& host, format::EngineFormat fmt,
                                                                       std::optional<std::string> device_name);

class SharedOutput final : public output::OutputBackend {
 public:
  SharedOutput(Host& host, std::unique_ptr<HostStream> stream, std::string device_name, format::EngineFormat fmt,
               std::shared_ptr<output::ByteRing> ring, std::shared_ptr<std::atomic<bool>> error_flag);
  ~SharedOutput() override;

  format::EngineFormat format() const override { return format_; }
  format::EngineFormat output_format() const override { return format_; }
  output::OutputPath path() const override { return output::OutputPath::Shared; }
  std::optional<std::string> device_name() const override { return device_name_; }
  bool resamples() const override { return false; }
  bool accepts_float() const override { return false; }
  std::uint64_t latency_frames() const override { return 0; }
  std::uint64_t writable_frames() override { return ring_->free_frames(bytes_per_frame_); }
  std::uint64_t queued_frames() override { return ring_->filled_frames(bytes_per_frame_); }
  output::OutputStats stats() const override { return {}; }
  std::optional<output::DsdProgress> dsd_progress() const override { return std::nullopt; }
  // "shared.pcm_only" for a DSD block; a pending rebuild's failure otherwise.
  tl::expected<std::uint64_t, EngineError> write(const format::Block& block) override;
  void flush() override { ring_->clear(); }
  void flush_to(std::uint64_t) override { ring_->clear(); }
  tl::expected<bool, EngineError> reconfigure(const format::EngineFormat&) override { return false; }
  tl::expected<void, EngineError> finish() override { return {}; }

  bool has_stream() const noexcept { return stream_ != nullptr; }

 private:
  tl::expected<void, EngineError> rebuild();

  Host& host_;
  std::unique_ptr<HostStream> stream_;
  std::string device_name_;
  format::EngineFormat format_;
  std::shared_ptr<output::ByteRing> ring_;
  std::shared_ptr<std::atomic<bool>> error_flag_;
  std::uint64_t bytes_per_frame_;
};

}  // namespace audio_engine::shared_output
