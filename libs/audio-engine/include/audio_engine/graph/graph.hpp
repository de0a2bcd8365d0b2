#pragma once

// The DSP chain: the node interface, the engine's description of a node, and
// the graph that reconciles a new chain with the nodes it already has.

#include "audio_engine/format.hpp"

#include <cstdint>
#include <memory>
#include <string_view>
#include <typeinfo>
#include <variant>
#include <vector>

namespace audio_engine::graph {

enum class NodeKind : std::uint8_t { Placeholder = 0, Gain, Peq, Balance, Limiter, Crossfeed, Normalization };
// "graph.modifying", "gain", "peq", "balance", "limiter", "crossfeed", "normalization".
std::string_view reason_text(NodeKind kind) noexcept;

enum class EqBandKind : std::uint8_t { Peak = 0, LowShelf, HighShelf, LowPass, HighPass, Notch };

struct EqBand {
  EqBandKind kind = EqBandKind::Peak;
  float freq_hz = 1000.0f;
  float gain_db = 0.0f;
  float q = 0.707f;
  bool enabled = true;
  friend bool operator==(const EqBand&, const EqBand&) = default;
};

struct GainSpec {
  float gain_db = 0.0f;
  bool bypass = false;
};
struct EqSpec {
  std::vector<EqBand> bands;
  bool bypass = false;
};
struct BalanceSpec {
  float pan_db = 0.0f;
  bool mono = false;
  bool bypass = false;
};
struct LimiterSpec {
  float threshold_db = 0.0f;
  float attack_ms = 0.0f;
  float release_ms = 0.0f;
  bool bypass = false;
};
struct CrossfeedSpec {
  float level_db = 0.0f;
  float delay_ms = 0.0f;
  bool bypass = false;
};
struct NormalizationSpec {
  float gain_db = 0.0f;
  bool bypass = false;
};

using NodeSettings = std::variant<GainSpec, EqSpec, BalanceSpec, LimiterSpec, CrossfeedSpec, NormalizationSpec>;
NodeKind kind_of(const NodeSettings& settings) noexcept;

class DspNodeImpl {
 public:
  DspNodeImpl() = default;
  DspNodeImpl(const DspNodeImpl&) = delete;
  DspNodeImpl& operator=(const DspNodeImpl&) = delete;
  virtual ~DspNodeImpl() = default;

  virtual NodeKind kind() const = 0;
  // Not bypassed and, with its parameters and state, changes the signal.
  virtual bool is_active() const = 0;
  bool bypassed() const noexcept { return bypassed_; }
  void set_bypassed(bool b) noexcept { bypassed_ = b; }
  // In place. A node that would leave the signal unchanged returns false and
  // touches nothing, not even the sample format; otherwise it converts the
  // buffer to F32 first. Returns whether a sample went beyond full scale.
  virtual bool process(format::SampleBuffer& samples, const format::EngineFormat& fmt) = 0;
  virtual std::uint64_t latency_frames() const { return 0; }
  // Clears running signal state; parameters stay.
  virtual void reset() {}
  virtual void set_sample_rate(std::uint32_t) {}
  virtual void set_channels(std::uint64_t) {}
  virtual float gain_reduction_db() const { return 0.0f; }
  const std::type_info& as_any() const noexcept { return typeid(*this); }

 private:
  bool bypassed_ = false;
};

// The inert node a new transport starts with.
class PlaceholderNode final : public DspNodeImpl {
 public:
  NodeKind kind() const override { return NodeKind::Placeholder; }
  bool is_active() const override { return false; }
  bool process(format::SampleBuffer&, const format::EngineFormat&) override { return false; }
};

std::unique_ptr<DspNodeImpl> build_node(const NodeSettings& settings, const format::EngineFormat& fmt);
// Copies the parameters of settings into node when it is of their type
// (running state kept); false and nothing changed otherwise.
bool update_node(const NodeSettings& settings, DspNodeImpl& node);

struct ProcessResult {
  bool modified = false;
  bool clipped = false;
};

class DspGraph {
 public:
  // Runs the nodes that are not bypassed in order; modified is whether any of
  // them was active before it ran.
  ProcessResult process(format::SampleBuffer& samples, const format::EngineFormat& fmt);
  // The k-th node of a kind in the new chain takes over the k-th node of that
  // kind of the old one, with its running state; the rest are built fresh.
  void set_chain(std::vector<NodeSettings> chain, const format::EngineFormat& fmt);

  std::vector<std::unique_ptr<DspNodeImpl>>& nodes() noexcept { return nodes_; }
  const std::vector<std::unique_ptr<DspNodeImpl>>& nodes() const noexcept { return nodes_; }

 private:
  std::vector<std::unique_ptr<DspNodeImpl>> nodes_;
};

}  // namespace audio_engine::graph
