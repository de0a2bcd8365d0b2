/*
 * Declares the signal processors that DspGraph owns and runs in place on one buffer after another.
 * Parameters are set apart from running state such as a ramp level, filter memories, an envelope
 * or delay lines, so update_node can change a node in mid-signal while reset clears only the
 * state. Where a node stores the sample rate, set_sample_rate has to follow a rate change, because
 * process also receives the format but the stored values derive from the earlier rate.
 */
#pragma once

// The six node types of the DSP chain.

#include "audio_engine/graph/graph.hpp"

#include <vector>

namespace audio_engine::graph {

// Gain and normalization: a linear factor reached through a 10 ms ramp.
class GainNode : public DspNodeImpl {
 public:
  explicit GainNode(float gain_db);
  NodeKind kind() const override { return NodeKind::Gain; }
  bool is_active() const override;
  bool process(format::SampleBuffer& samples, const format::EngineFormat& fmt) override;
  // The ramp smooths a change inside a signal; after a reset (a flush, a
  // seek) there is none to follow, so the level is the target at once.
  void reset() override { current_ = target_; }
  void set_gain_db(float db);
  float current() const noexcept { return current_; }
  float target() const noexcept { return target_; }

 private:
  float gain_db_;
  float target_;
  // Kept between process calls, so a ramp that outlasts one buffer goes on in the next: 10 ms is
  // 441 frames at 44100 Hz.
  float current_;
};

// Differs from its base only in kind(), which keeps set_chain from handing a gain node's ramp
// level to a normalization node. A cast to GainNode succeeds for both.
class NormalizationNode final : public GainNode {
 public:
  using GainNode::GainNode;
  NodeKind kind() const override { return NodeKind::Normalization; }
};

namespace dsp_design {
struct Biquad {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};
// The audio-EQ cookbook formulas in f64; identity for fs 0, q <= 0, a
// negative or NaN frequency, or one at or above fs / 2.
Biquad design_biquad(const EqBand& band, std::uint32_t fs) noexcept;
}  // namespace dsp_design

class EqNode final : public DspNodeImpl {
 public:
  EqNode(std::vector<EqBand> bands, const format::EngineFormat& fmt);
  NodeKind kind() const override { return NodeKind::Peq; }
  bool is_active() const override;
  bool process(format::SampleBuffer& samples, const format::EngineFormat& fmt) override;
  void reset() override;
  void set_sample_rate(std::uint32_t rate) override;
  void set_channels(std::uint64_t c) override;
  void set_bands(std::vector<EqBand> bands);
  std::size_t section_count() const noexcept { return sections_.size(); }
  // i must be below section_count(); it is not checked.
  const dsp_design::Biquad& coefficients(std::size_t i) const noexcept { return sections_[i].c; }

 private:
  struct Memory {
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  };
  struct Section {
    dsp_design::Biquad c;
    std::vector<Memory> mem;
  };
  void refresh();
  std::vector<EqBand> bands_;
  std::vector<Section> sections_;
  std::uint64_t channels_;
  // Coefficients hold for this rate only: a band at 23000 Hz filters at 48000 Hz but is the
  // identity at 44100 Hz, where the limit is 22050 Hz.
  std::uint32_t rate_;
};

class BalanceNode final : public DspNodeImpl {
 public:
  BalanceNode(float pan_db, bool mono) : pan_db_(pan_db), mono_(mono) {}
  NodeKind kind() const override { return NodeKind::Balance; }
  bool is_active() const override { return !bypassed() && (mono_ || pan_db_ != 0.0f); }
  bool process(format::SampleBuffer& samples, const format::EngineFormat& fmt) override;
  void set(float pan_db, bool mono) {
    pan_db_ = pan_db;
    mono_ = mono;
  }

 private:
  float pan_db_;
  bool mono_;
};

class LimiterNode final : public DspNodeImpl {
 public:
  LimiterNode(float threshold_db, float attack_ms, float release_ms, std::uint32_t rate);
  NodeKind kind() const override { return NodeKind::Limiter; }
  // Active even while no sample reaches the threshold, so the graph reports every buffer as
  // modified.
  bool is_active() const override { return !bypassed(); }
  bool process(format::SampleBuffer& samples, const format::EngineFormat& fmt) override;
  void reset() override;
  void set_sample_rate(std::uint32_t rate) override;
  // The graph skips a bypassed node, so the stored value would stay at its last reading.
  float gain_reduction_db() const override { return bypassed() ? 0.0f : gain_reduction_db_; }
  void set(float threshold_db, float attack_ms, float release_ms);

 private:
  float threshold_db_, attack_ms_, release_ms_;
  float envelope_ = 0.0f, gain_ = 1.0f, gain_reduction_db_ = 0.0f;
  std::uint32_t rate_;
};

class CrossfeedNode final : public DspNodeImpl {
 public:
  CrossfeedNode(float level_db, float delay_ms, std::uint32_t rate);
  NodeKind kind() const override { return NodeKind::Crossfeed; }
  bool is_active() const override { return !bypassed() && level_ > 0.0f; }
  bool process(format::SampleBuffer& samples, const format::EngineFormat& fmt) override;
  std::uint64_t latency_frames() const override;
  void reset() override;
  void set_sample_rate(std::uint32_t rate) override;
  void set(float level_db, float delay_ms);
  std::uint64_t delay_frames() const noexcept { return delay_frames_; }

 private:
  void setup_delay();
  std::vector<float> delay_l_, delay_r_;
  std::uint64_t delay_frames_ = 0;
  // One index serves both delay lines, so they must keep the same length.
  std::uint64_t write_index_ = 0;
  float level_ = 0.0f;
  // Kept in milliseconds because the frame count follows the rate: 0.5 ms is 24 frames at 48000 Hz
  // and 48 at 96000 Hz.
  float delay_ms_ = 0.0f;
  std::uint32_t rate_;
};

}  // namespace audio_engine::graph
