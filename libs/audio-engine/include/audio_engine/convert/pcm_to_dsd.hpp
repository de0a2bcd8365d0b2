#pragma once

// The PCM-to-DSD stage: PCM scaled into the modulator's range, converted up
// to the DSD64 rate of the target's family in chunks of 256 frames, each
// sample held target / DSD64 periods, the noise shaper, bits packed most
// significant first with leftover bits carried to the next call. Frames are
// PCM frames; one stands for target / (8 x source rate) bytes per channel.

#include "audio_engine/convert/stage.hpp"

#include <array>
#include <vector>

namespace audio_engine::pcm_to_dsd {

class PcmToDsdStage final : public convert::Stage {
 public:
  static constexpr std::size_t kChunk = 256;

  // The target is inner's rate; inner must take native DSD. Fails
  // (FormatNotSupported) with "stage.channel_count_differs|..",
  // "stage.needs_native|{} is not a native carrier", "stage.pcm_is_dsd_rate|..",
  // "stage.output_not_dsd_clock|..", "stage.rate_not_higher|DSD64({}) <= {}",
  // "stage.soft_filter_unusable" or "stage.resampler_rejected|.."; inner is
  // closed then.
  static tl::expected<std::unique_ptr<PcmToDsdStage>, EngineError> build(format::EngineFormat source,
                                                                         convert::BackendPtr inner,
                                                                         convert::UpsampleFilter preset);

  ~PcmToDsdStage() override;

  bool accepts_float() const override { return true; }
  std::uint64_t latency_frames() const override;
  std::uint64_t writable_frames() override;
  std::uint64_t queued_frames() override;
  std::optional<output::DsdProgress> dsd_progress() const override { return std::nullopt; }
  // Consumes the whole block ("stage.convert_needs_pcm" for DSD).
  tl::expected<std::uint64_t, EngineError> write(const format::Block& block) override;
  void flush() override;
  void flush_to(std::uint64_t position) override;
  tl::expected<bool, EngineError> reconfigure(const format::EngineFormat& fmt) override;
  tl::expected<void, EngineError> finish() override;

  struct SetUp;

 private:
  PcmToDsdStage(format::EngineFormat source, convert::BackendPtr inner, convert::UpsampleFilter preset,
                std::unique_ptr<SetUp> set_up);
  tl::expected<void, EngineError> convert_chunk(const float* in, std::size_t valid);
  void clear();

  std::unique_ptr<SetUp> s_;
  format::DsdData pending_;
  format::DsdData produced_;
  format::Block scratch_;
};

}  // namespace audio_engine::pcm_to_dsd
