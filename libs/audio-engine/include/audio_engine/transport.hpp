#pragma once

// The playback core: a queue of sources, the DSP graph, the meters and the
// spectrum; each render moves one period from the sources through the graph
// into the output. Single-threaded; nothing here waits or locks.

#include "audio_engine/dsp/dsd_rates.hpp"
#include "audio_engine/graph/graph.hpp"
#include "audio_engine/metering/levels.hpp"
#include "audio_engine/output/backend.hpp"
#include "audio_engine/source.hpp"

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace audio_engine::transport {

enum class DopState : std::uint8_t { Unchecked, Dop, NotDop };

struct RenderOutcome {
  enum class Kind { Drained, Wrote, Paused, FormatChange };
  Kind kind = Kind::Drained;
  std::uint64_t frames = 0;       // Wrote
  format::EngineFormat format{};  // FormatChange: the head source's format

  static RenderOutcome drained() { return {}; }
  static RenderOutcome wrote(std::uint64_t n) { return {Kind::Wrote, n, {}}; }
  static RenderOutcome paused() { return {Kind::Paused, 0, {}}; }
  static RenderOutcome format_change(format::EngineFormat f) { return {Kind::FormatChange, 0, f}; }
};

struct DsdPlayback {
  std::uint32_t rate = 0;
  std::uint8_t channels = 2;
  std::uint64_t delivered_bytes = 0;
  std::uint64_t silent_bytes = 0;
};

class Transport {
 public:
  Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // One period. Source and output errors end it unchanged (the source stays
  // queued); a DSD block on the PCM path is "transport.dsd_in_pcm_path", an
  // output that neither takes floats nor the block's format
  // "transport.output_format_differs|{} vs {}", and an output that takes
  // another count than offered "transport.frames_short|{} of {}".
  tl::expected<RenderOutcome, EngineError> render(output::OutputBackend& out);
  // own_period: where the source joins another, the period ends at its
  // first frame, so that the owner can change the chain exactly there.
  void push_source(std::unique_ptr<AudioSource> source, bool own_period = false);
  void set_dsp_chain(std::optional<std::vector<graph::NodeSettings>> chain, const format::EngineFormat& fmt);
  // Drops whole sources before frame and seeks the one it falls in.
  tl::expected<void, EngineError> seek(std::uint64_t frame);
  // The flush: sources, pending blocks, formats, levels and meters go.
  void clear_queue();

  std::uint64_t output_position() const;
  std::uint64_t dsp_latency_frames() const;
  std::optional<std::string_view> graph_hold_reason() const;

  // Short gain ramps around a pause, resume, seek or stop, so the signal
  // does not jump to or from zero within one sample (a click). Only the
  // ramp's frames change; steady playback stays bit-perfect. DSD and DoP
  // are ramped by re-modulating their bits, and end at the idle pattern.
  // fade_out limits the next periods to the ramp and ends at silence;
  // fading_out() tells whether frames of it are still to go.
  void fade_out(std::uint64_t frames) noexcept;
  void fade_in(std::uint64_t frames) noexcept;
  bool fading_out() const noexcept { return ramp_down_ && ramp_left_ > 0; }
  std::optional<metering::DspSpectrum> spectrum() const;

  const std::optional<metering::DspLevels>& levels() const noexcept { return levels_; }
  const std::optional<format::EngineFormat>& pcm_format() const noexcept { return pcm_format_; }
  const std::optional<DsdPlayback>& dsd_playback() const noexcept { return dsd_playback_; }
  bool dsd_path() const noexcept { return dsd_path_; }
  DopState dop_state() const noexcept { return dop_state_; }
  bool graph_modified() const noexcept { return graph_modified_; }
  bool resampled() const noexcept { return resampled_; }
  bool has_chain() const noexcept { return chain_ && !chain_->empty(); }
  bool drained() const noexcept { return drained_; }
  // A source or a part of a block is still queued.
  bool has_queued() const noexcept { return !sources_.empty() || pending_.has_value(); }
  std::size_t queued_sources() const noexcept { return sources_.size(); }
  // Where each source that followed another began, in played frames (the
  // counter below), oldest first; the owner pops them once they are heard.
  // A seek or a flush forgets them.
  const std::deque<std::uint64_t>& joins() const noexcept { return joins_; }
  void pop_join() noexcept {
    if (!joins_.empty()) joins_.pop_front();
  }
  // Sources dropped by seeks since the last flush: a seek past a source's
  // end moves into the next one.
  std::uint64_t sources_skipped() const noexcept { return sources_skipped_; }
  // Sources that began by joining the one before, ever (no flush forgets it).
  std::uint64_t sources_begun() const noexcept { return sources_begun_; }
  // The normalization stage takes its level at once, without the ramp that
  // smooths a change inside a signal: for an item's first sample.
  void normalization_at_once();
  std::uint64_t played_frames() const noexcept { return played_frames_; }
  const graph::DspGraph& graph() const noexcept { return graph_; }

  bool paused = false;
  std::uint32_t max_period_ms = 20;
  // Underruns: once underrun_after_frames have been written since the start,
  // a seek or the last underrun, a period that finds its source with nothing
  // ready ends in a ramp down over its last underrun_ramp_frames, and the
  // frames written after it ramp up; the device's silence (DSD and DoP: the
  // idle pattern) in between then starts and ends on the signal. On DSD and
  // DoP a second dry period before underrun_after_frames is an underrun too.
  // 0 ramp frames leave it off.
  std::uint64_t underrun_ramp_frames = 0;
  std::uint64_t underrun_after_frames = 0;
  // An underrun began since the last call.
  bool take_underrun() noexcept { return std::exchange(underrun_began_, false); }

 private:
  // What one period gathered into acc_: its frames (bytes a channel on the
  // DSD path), and whether the head source had nothing ready.
  struct Period {
    std::uint64_t frames = 0;
    bool dry = false;
  };
  // The steps of render, in order. The path (DSD or PCM) follows the head
  // of the queue.
  void follow_queue_head();
  // A format change the output must be rebuilt for, or nothing queued.
  std::optional<RenderOutcome> end_before_collecting(const format::EngineFormat& target) const;
  void adopt_output_format(const format::EngineFormat& target);
  // Frames the period may take: the output's room, the longest period, and
  // a fade-out that ends it.
  std::uint64_t period_budget(output::OutputBackend& out, const format::EngineFormat& target) const;
  // Gathers blocks from the pending rest and the sources into acc_.
  tl::expected<Period, EngineError> collect(std::uint64_t budget, const format::EngineFormat& target);
  // The head source ended: drops it, takes up its continuation or records
  // the join to the next; whether this period goes on into what follows.
  bool go_on_after_source_end(std::uint64_t collected, const format::EngineFormat& target);
  tl::expected<RenderOutcome, EngineError> write_dsd_period(output::OutputBackend& out,
                                                            const format::EngineFormat& target, const Period& period);
  tl::expected<RenderOutcome, EngineError> write_pcm_period(output::OutputBackend& out,
                                                            const format::EngineFormat& target, const Period& period);
  void settle_dop_state(const format::EngineFormat& input);
  // The DSP graph over acc_, with the levels and the spectrum around it.
  void run_graph_and_meters(const format::EngineFormat& input);
  // Floats quantised for an output that takes only its own integers.
  tl::expected<void, EngineError> fit_samples_to_output(const output::OutputBackend& out,
                                                        const format::EngineFormat& target);

  void feed_dsd_spectrum(std::uint32_t one_bit_rate);
  void reconcile(bool empty);

  std::deque<std::unique_ptr<AudioSource>> sources_;
  std::deque<bool> own_period_;  // beside sources_
  std::uint64_t sources_begun_ = 0;
  std::optional<format::Block> pending_;
  std::deque<std::uint64_t> joins_;
  std::uint64_t sources_skipped_ = 0;
  graph::DspGraph graph_;
  std::optional<std::vector<graph::NodeSettings>> chain_;
  format::EngineFormat chain_format_{};
  std::optional<format::EngineFormat> pcm_format_;
  std::uint64_t played_frames_ = 0;
  std::optional<DsdPlayback> dsd_playback_;
  std::optional<metering::DspLevels> levels_;
  std::uint64_t clipped_total_ = 0;
  metering::DsdDensityMeters dsd_meters_;
  std::unique_ptr<metering::SpectrumAnalyzer> analyzer_;
  std::uint64_t output_latency_ = 0;
  bool resampled_ = false;
  bool graph_modified_ = false;
  bool graph_clipped_ = false;
  bool dsd_path_ = false;
  bool drained_ = false;
  DopState dop_state_ = DopState::Unchecked;
  std::uint32_t dither_state_ = 0x51d763b1;
  // The ramp in progress: its length, the frames of it still to go, and
  // its direction.
  std::uint64_t ramp_frames_ = 0;
  std::uint64_t ramp_left_ = 0;
  bool ramp_down_ = false;
  // From frame `first` of the buffer on.
  void apply_ramp(format::SampleBuffer& pcm, std::uint64_t channels, std::uint64_t first = 0);
  std::uint64_t since_underrun_ = 0;
  bool dry_early_ = false;  // a dry period came before underrun_after_frames
  bool underran_ = false;
  bool underrun_began_ = false;
  // The gain of frame i of the rest of the ramp.
  double ramp_gain(std::uint64_t i) const noexcept;
  // The next min(frames, ramp left) gains into ramp_gains_, each `repeat`
  // times; the ramp moves on by as many frames.
  std::size_t take_ramp_gains(std::uint64_t frames, unsigned repeat);
  // A period of `frames` (bytes a channel on the DSD path): starts the
  // fade-out of an underrun or the fade-in after one; the frame the ramp
  // starts from.
  std::uint64_t underrun_ramp(bool dry, std::uint64_t frames);
  void apply_dsd_ramp(format::DsdData& dsd, std::uint32_t one_bit_rate, std::uint64_t first);
  void apply_dop_ramp(format::SampleBuffer& pcm, std::uint64_t channels, std::uint32_t one_bit_rate,
                      std::uint64_t first);
  std::array<dsp::DsdNoiseShaper, 2> ramp_shapers_{};
  std::vector<float> ramp_gains_;
  std::vector<std::uint8_t> ramp_scratch_, dop_bytes_;

  // Storage reused period after period, so a running stream does not allocate.
  format::Block acc_;
  format::SampleBuffer quantized_;
};

}  // namespace audio_engine::transport
