#pragma once

// The DSD upsample stage: a native DSD stream raised to a higher DSD rate of
// the same family. Per channel: bits to +-1, a decimating converter down to
// an eighth of the family's DSD64 rate, a converter up by 8 back to DSD64,
// each sample held target / DSD64 periods, the noise shaper, bits packed in
// the source's bit order. Frames are bytes per channel.

#include "audio_engine/convert/stage.hpp"

#include <array>
#include <vector>

namespace audio_engine::dsd_upsample {

class DsdUpsampleStage final : public convert::Stage {
 public:
  static constexpr std::size_t kChunk = 2048;

  // The target is inner's rate. Fails (FormatNotSupported) with
  // "stage.channel_count_differs|..", "stage.input_not_dsd_clock|..",
  // "stage.output_not_dsd_clock|..", "stage.clock_families|..",
  // "stage.rate_not_higher|..", "stage.soft_filter_unusable" or
  // "stage.resampler_rejected|.."; inner is closed then.
  static tl::expected<std::unique_ptr<DsdUpsampleStage>, EngineError> build(format::EngineFormat source,
                                                                            convert::BackendPtr inner,
                                                                            convert::UpsampleFilter preset);

  ~DsdUpsampleStage() override;

  bool accepts_float() const override { return false; }
  std::uint64_t latency_frames() const override { return 0; }
  std::uint64_t writable_frames() override;
  std::uint64_t queued_frames() override { return 0; }
  std::optional<output::DsdProgress> dsd_progress() const override;
  // Consumes the shortest plane's bytes of every plane ("stage.dsd_planes_only"
  // for PCM, "stage.block_channels|{planes} / {channels}").
  tl::expected<std::uint64_t, EngineError> write(const format::Block& block) override;
  void flush() override;
  void flush_to(std::uint64_t position) override;
  tl::expected<bool, EngineError> reconfigure(const format::EngineFormat& fmt) override;
  // Drains both converters and emits exactly what the staged input stands
  // for at the target rate, then finishes the inner output.
  tl::expected<void, EngineError> finish() override;

  struct SetUp;

 private:
  DsdUpsampleStage(format::EngineFormat source, convert::BackendPtr inner, convert::UpsampleFilter preset,
                   std::unique_ptr<SetUp> set_up);
  std::uint64_t staged_bytes() const noexcept;
  tl::expected<void, EngineError> second_stage(bool last, std::uint8_t bit_order);
  tl::expected<void, EngineError> first_stage(const float* in, std::size_t valid, bool last, std::uint8_t bit_order);
  void clear();

  std::unique_ptr<SetUp> s_;
  format::DsdData pending_;
  format::DsdData produced_;
  format::Block scratch_;
  std::uint8_t last_bit_order_ = 1;
};

}  // namespace audio_engine::dsd_upsample
