/*
 * Turns a list of node settings into a chain of DSP nodes and runs sample buffers through it.
 * set_chain fits the chain to new settings: it takes over an old node of the same kind where
 * update_node accepts it, and calls build_node otherwise, so filter memories and gain ramps
 * outlive a settings change. process then hands one buffer to the nodes in chain order, in place,
 * so a node works on the output of the one before it.
 */
#include "audio_engine/graph/graph.hpp"

#include "audio_engine/graph/nodes.hpp"

#include <algorithm>
#include <array>

namespace audio_engine::graph {

// Entry 0 is the general text and doubles as the fallback for a kind beyond the table; the order
// of the rest must follow the NodeKind values.
std::string_view reason_text(NodeKind kind) noexcept {
  static constexpr std::array<std::string_view, 7> kTexts = {"graph.modifying", "gain",      "peq",          "balance",
                                                             "limiter",         "crossfeed", "normalization"};
  const auto i = static_cast<std::size_t>(kind);
  return i < kTexts.size() ? kTexts[i] : kTexts[0];
}

// The alternatives of the NodeSettings variant must stand in NodeKind order, with the first one at
// value 1, since 0 belongs to the general text.
NodeKind kind_of(const NodeSettings& settings) noexcept { return static_cast<NodeKind>(settings.index() + 1); }

namespace {

// Gathers the call operators of several lambdas into one overload set, so std::visit picks the
// lambda by spec type and a spec without a lambda fails to compile.
template <class... F>
struct Visitor : F... {
  using F::operator()...;
};
template <class... F>
Visitor(F...) -> Visitor<F...>;

bool bypass_of(const NodeSettings& settings) {
  return std::visit([](const auto& s) { return s.bypass; }, settings);
}

}  // namespace

std::unique_ptr<DspNodeImpl> build_node(const NodeSettings& settings, const format::EngineFormat& fmt) {
  std::unique_ptr<DspNodeImpl> node = std::visit(
      Visitor{
          [](const GainSpec& s) -> std::unique_ptr<DspNodeImpl> { return std::make_unique<GainNode>(s.gain_db); },
          [&](const EqSpec& s) -> std::unique_ptr<DspNodeImpl> { return std::make_unique<EqNode>(s.bands, fmt); },
          [](const BalanceSpec& s) -> std::unique_ptr<DspNodeImpl> {
            return std::make_unique<BalanceNode>(s.pan_db, s.mono);
          },
          [&](const LimiterSpec& s) -> std::unique_ptr<DspNodeImpl> {
            return std::make_unique<LimiterNode>(s.threshold_db, s.attack_ms, s.release_ms, fmt.rate);
          },
          [&](const CrossfeedSpec& s) -> std::unique_ptr<DspNodeImpl> {
            return std::make_unique<CrossfeedNode>(s.level_db, s.delay_ms, fmt.rate);
          },
          [](const NormalizationSpec& s) -> std::unique_ptr<DspNodeImpl> {
            return std::make_unique<NormalizationNode>(s.gain_db);
          },
      },
      settings);
  // The bypass flag is no constructor argument, so it has to be set on the finished node.
  node->set_bypassed(bypass_of(settings));
  return node;
}

bool update_node(const NodeSettings& settings, DspNodeImpl& node) {
  // Applies set to node when it is exactly of type N.
  auto as = [&node]<class N>(N*, auto&& set) {
    // The exact type match is what makes the static_cast below valid; a class derived from N is
    // refused as well.
    if (node.as_any() != typeid(N)) return false;
    set(static_cast<N&>(node));
    return true;
  };
  const bool ok = std::visit(
      Visitor{
          [&](const GainSpec& s) { return as((GainNode*)nullptr, [&](GainNode& n) { n.set_gain_db(s.gain_db); }); },
          [&](const EqSpec& s) { return as((EqNode*)nullptr, [&](EqNode& n) { n.set_bands(s.bands); }); },
          [&](const BalanceSpec& s) {
            return as((BalanceNode*)nullptr, [&](BalanceNode& n) { n.set(s.pan_db, s.mono); });
          },
          [&](const LimiterSpec& s) {
            return as((LimiterNode*)nullptr, [&](LimiterNode& n) { n.set(s.threshold_db, s.attack_ms, s.release_ms); });
          },
          [&](const CrossfeedSpec& s) {
            return as((CrossfeedNode*)nullptr, [&](CrossfeedNode& n) { n.set(s.level_db, s.delay_ms); });
          },
          [&](const NormalizationSpec& s) {
            return as((NormalizationNode*)nullptr, [&](NormalizationNode& n) { n.set_gain_db(s.gain_db); });
          },
      },
      settings);
  // On a mismatch the node is left untouched, flag included, and the caller must build a new one.
  if (ok) node.set_bypassed(bypass_of(settings));
  return ok;
}

ProcessResult DspGraph::process(format::SampleBuffer& samples, const format::EngineFormat& fmt) {
  ProcessResult r;
  for (auto& node : nodes_) {
    if (node->bypassed()) continue;
    // Asked before process runs, because a gain ramp may reach unity inside process and the node
    // would then no longer count as active.
    r.modified |= node->is_active();
    r.clipped |= node->process(samples, fmt);
  }
  return r;
}

void DspGraph::set_chain(std::vector<NodeSettings> chain, const format::EngineFormat& fmt) {
  std::vector<std::unique_ptr<DspNodeImpl>> old = std::move(nodes_);
  nodes_.clear();
  nodes_.reserve(chain.size());
  for (const NodeSettings& settings : chain) {
    const NodeKind kind = kind_of(settings);
    // The first old node of the kind wins and leaves the old list, so no node is used twice. With
    // gain, EQ, gain before and gain, gain now, the new gains take the first and second old gain
    // in turn and the EQ is destroyed on return.
    auto it = std::find_if(old.begin(), old.end(), [&](const auto& n) { return n && n->kind() == kind; });
    std::unique_ptr<DspNodeImpl> node;
    if (it != old.end()) {
      node = std::move(*it);
      old.erase(it);
      if (update_node(settings, *node)) {
        // update_node passes no format, so a reused node has to be told the current rate and
        // channel count here.
        node->set_sample_rate(fmt.rate);
        node->set_channels(fmt.channels());
      } else {
        node = build_node(settings, fmt);
      }
    } else {
      node = build_node(settings, fmt);
    }
    nodes_.push_back(std::move(node));
  }
}

}  // namespace audio_engine::graph
