#pragma once

// The PCM upsample stage: PCM at the source rate in, PCM at the inner
// output's higher rate out, converted in 32-bit floats in chunks of 2048
// frames, clipped to full scale (counted) and quantised to the inner
// output's sample format with triangular dither.

#include "audio_engine/convert/stage.hpp"

#include <vector>

namespace audio_engine::upsample {

class PcmUpsampleStage final : public convert::Stage {
 public:
  static constexpr std::size_t kChunk = 2048;
  static constexpr std::uint32_t kDitherSeed = 0x51D763B1;

  // The output rate is inner's rate. Fails (FormatNotSupported) with
  // "stage.channel_count_differs|{inner} / {source}", "stage.rate_not_higher|{b} <= {a}",
  // "stage.rate_is_dsd|{a} -> {b}" or "upsample: {preset} ({ratio:.3}×) — {reason}";
  // inner is closed then.
  static tl::expected<std::unique_ptr<PcmUpsampleStage>, EngineError> build(format::EngineFormat source,
                                                                            convert::BackendPtr inner,
                                                                            convert::UpsampleFilter preset);

  bool accepts_float() const override { return true; }
  std::uint64_t latency_frames() const override;
  std::uint64_t writable_frames() override;
  std::uint64_t queued_frames() override;
  std::optional<output::DsdProgress> dsd_progress() const override { return std::nullopt; }
  // Consumes the whole block ("stage.pcm_only" for DSD); what fills no chunk
  // waits in the staging queue.
  tl::expected<std::uint64_t, EngineError> write(const format::Block& block) override;
  void flush() override;
  // As flush: the inner output gets flush, whatever the position.
  void flush_to(std::uint64_t) override { flush(); }
  tl::expected<bool, EngineError> reconfigure(const format::EngineFormat& fmt) override;
  // Converts the staged rest as a last chunk (with the filter's decay), then
  // finishes the inner output.
  tl::expected<void, EngineError> finish() override;

  // A filter's overshoot beyond full scale is clipped here, before the
  // quantiser (a float device gets nothing beyond it either).
  std::uint64_t clipped_frames() const override { return clipped_; }

  std::uint64_t staged_frames() const noexcept;
  std::uint64_t pending_frames() const noexcept;

 private:
  PcmUpsampleStage(format::EngineFormat source, convert::BackendPtr inner, convert::UpsampleFilter preset,
                   convert::SincConverter converter);
  void set_up(format::EngineFormat source);
  tl::expected<void, EngineError> add_output(const char* differs);
  tl::expected<void, EngineError> flush_pending();
  void empty_pending();

  convert::SincConverter converter_;
  std::vector<float> staging_;   // interleaved F32, not converted yet
  std::vector<float> chunk_;     // one padded last chunk
  std::vector<float> out_;       // one converter call's output
  std::vector<float> produced_;  // this call's output
  format::SampleBuffer quantized_;
  format::SampleBuffer pending_;
  format::Block scratch_;
  std::uint32_t dither_ = kDitherSeed;
  std::uint64_t clipped_ = 0;
};

}  // namespace audio_engine::upsample
