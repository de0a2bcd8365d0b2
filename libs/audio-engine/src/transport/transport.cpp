/*
 * Plays a queue of sources into an output, one period per render() call. render() first settles
 * whether the head is DSD or PCM and whether the output suits it, then sizes the period, gathers
 * blocks into acc_ and writes them along the DSD or the PCM branch. The PCM branch runs the DSP
 * graph, except that DoP, which is DSD packed in PCM words, gets an emptied one. Blocks that do
 * not fit stay in pending_ for the next period. Fades share one ramp state across periods, and an
 * underrun starts them by itself. A DSD frame is one byte per channel throughout.
 */
#include "audio_engine/transport.hpp"

#include "audio_engine/decode/open_source.hpp"
#include "audio_engine/dsp/dsd_rates.hpp"
#include "dsd_ramp.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace audio_engine::transport {

using format::Block;
using format::EngineFormat;
using format::SampleFormat;

namespace {

// Rank 0 marks float and DSD, which carries() never widens: they pass only when both formats are
// equal.
int depth_rank(SampleFormat f) noexcept {
  switch (f) {
    case SampleFormat::I16: return 1;
    case SampleFormat::I24: return 2;
    case SampleFormat::I32: return 3;
    default: return 0;
  }
}

// The output's format takes the source's samples bit for bit: the same rate
// and channels, integers no wider than the output's.
bool carries(const EngineFormat& source, const EngineFormat& out) noexcept {
  if (source == out) return true;
  const int s = depth_rank(source.sample_format), o = depth_rank(out.sample_format);
  return source.rate == out.rate && source.stereo == out.stereo && s > 0 && o > 0 && s < o;
}

// Moves narrower integer samples into the high bits of the output's words,
// which keeps every value.
void widen(format::SampleBuffer& pcm, SampleFormat to) {
  if (pcm.format == to) return;
  if (pcm.format == SampleFormat::I16) {
    pcm.i32.resize(pcm.i16.size());
    for (std::size_t k = 0; k < pcm.i16.size(); ++k)
      pcm.i32[k] = static_cast<std::int32_t>(static_cast<std::uint32_t>(pcm.i16[k]) << 16);
    pcm.i16.clear();
  }
  // A 24-bit word already sits in the high bits of 32.
  pcm.format = to;
}

}  // namespace

Transport::Transport() { graph_.nodes().push_back(std::make_unique<graph::PlaceholderNode>()); }

// The first PCM source sets the stream's format and starts the count of played frames; later ones
// join without touching either. With own_period set, the source never shares a period with the one
// before it.
void Transport::push_source(std::unique_ptr<AudioSource> source, bool own_period) {
  const EngineFormat f = source->format();
  if (f.is_dsd()) {
    if (!dsd_playback_) dsd_playback_ = DsdPlayback{f.rate, static_cast<std::uint8_t>(f.channels()), 0, 0};
  } else if (!pcm_format_) {
    pcm_format_ = f;
    played_frames_ = 0;
  }
  sources_.push_back(std::move(source));
  own_period_.push_back(own_period);
  drained_ = false;
}

// Resets the normalization nodes alone, so the others keep their running state, unlike seek() and
// clear_queue(), which reset every node.
void Transport::normalization_at_once() {
  for (auto& n : graph_.nodes())
    if (n->kind() == graph::NodeKind::Normalization) n->reset();
}

void Transport::set_dsp_chain(std::optional<std::vector<graph::NodeSettings>> chain, const EngineFormat& fmt) {
  chain_ = std::move(chain);
  chain_format_ = fmt;
  // On DSD and DoP the chain is only remembered, because touching such data would destroy it.
  // settle_dop_state() installs it once a source turns out to be plain PCM.
  if (dop_state_ != DopState::Dop && !dsd_path_ && chain_) graph_.set_chain(*chain_, fmt);
}

void Transport::reconcile(bool empty) {
  if (empty) {
    graph_.set_chain({}, pcm_format_.value_or(EngineFormat{}));
  } else if (chain_) {
    graph_.set_chain(*chain_, pcm_format_.value_or(chain_format_));
  }
}

// Takes a position counted from the start of the queue's head and walks over sources that end
// before it. With lengths of 1000 and 500, a seek to 1200 drops the first and seeks the second to
// 200. A source of unknown length takes whatever is left. Each dropped source is counted in
// sources_skipped_, and the nodes and the analyzer forget the audio before the jump.
tl::expected<void, EngineError> Transport::seek(std::uint64_t frame) {
  for (auto& n : graph_.nodes()) n->reset();
  if (analyzer_) analyzer_->reset();
  std::uint64_t t = frame;
  while (!sources_.empty()) {
    const auto len = sources_.front()->length_frames();
    if (!len || t < *len) {
      if (auto r = sources_.front()->seek(t); !r) return r;
      break;
    }
    t -= *len;
    sources_.pop_front();
    own_period_.pop_front();
    ++sources_skipped_;
  }
  joins_.clear();
  since_underrun_ = 0;
  dry_early_ = false;
  if (pcm_format_) played_frames_ = frame;
  if (dsd_playback_) dsd_playback_->delivered_bytes = frame;
  // The leftover block belongs to the old position and would otherwise be played first.
  pending_.reset();
  drained_ = false;
  return {};
}

// Returns to the state before the first source, but keeps the DSP chain for the next one.
// played_frames_ needs no reset here: without a PCM format output_position() gives 0, and setting
// the next format clears the count.
void Transport::clear_queue() {
  ramp_left_ = 0;
  since_underrun_ = 0;
  dry_early_ = false;
  underran_ = underrun_began_ = false;
  sources_.clear();
  own_period_.clear();
  pending_.reset();
  joins_.clear();
  sources_skipped_ = 0;
  pcm_format_.reset();
  dsd_playback_.reset();
  dsd_path_ = false;
  paused = false;
  drained_ = false;
  for (auto& n : graph_.nodes()) n->reset();
  dop_state_ = DopState::Unchecked;
  levels_.reset();
  dsd_meters_.clear();
  if (analyzer_) analyzer_->reset();
  clipped_total_ = 0;
  graph_modified_ = false;
  graph_clipped_ = false;
  resampled_ = false;
}

std::uint64_t Transport::dsp_latency_frames() const {
  std::uint64_t sum = output_latency_;
  for (const auto& n : graph_.nodes())
    if (!n->bypassed()) sum += n->latency_frames();
  return sum;
}

// What has reached the listener, not what was written. PCM takes the latency of the nodes and the
// output off the played frames: 1000 played with a latency of 300 gives 700, and 0 while less than
// the latency was played. DSD counts one-bit samples, 8 to a delivered byte, and stops at the
// largest value on overflow.
std::uint64_t Transport::output_position() const {
  if (dsd_path_) {
    if (!dsd_playback_) return 0;
    std::uint64_t p = 0;
    if (__builtin_mul_overflow(dsd_playback_->delivered_bytes, std::uint64_t{8}, &p))
      return std::numeric_limits<std::uint64_t>::max();
    return p;
  }
  if (!pcm_format_) return 0;
  const std::uint64_t latency = dsp_latency_frames();
  return played_frames_ > latency ? played_frames_ - latency : 0;
}

// Says what keeps the output from being bit for bit. Resampling by the output goes before the
// graph, and a graph that changed samples with no active node gets the placeholder's text.
std::optional<std::string_view> Transport::graph_hold_reason() const {
  if (resampled_) return std::string_view("resampled");
  if (!graph_modified_) return std::nullopt;
  for (const auto& n : graph_.nodes())
    if (n->is_active()) return graph::reason_text(n->kind());
  return graph::reason_text(graph::NodeKind::Placeholder);
}

void Transport::fade_out(std::uint64_t frames) noexcept {
  ramp_frames_ = ramp_left_ = frames;
  ramp_down_ = true;
  // Each fade starts its shapers afresh; within a fade they carry on from one period to the next,
  // so period borders leave no step.
  for (auto& s : ramp_shapers_) s.reset();
}

void Transport::fade_in(std::uint64_t frames) noexcept {
  ramp_frames_ = ramp_left_ = frames;
  ramp_down_ = false;
  // A fade-in of whatever origin ends the underrun, so underrun_ramp() does not start a second
  // one.
  underran_ = false;
  for (auto& s : ramp_shapers_) s.reset();
}

// The gain for frame i of what is left of the ramp. It never reaches 0 or 1 inside the ramp: over
// 3 frames a fade-in runs 0.25, 0.5, 0.75 and a fade-out the reverse, so the steps to the audio on
// either side are even.
double Transport::ramp_gain(std::uint64_t i) const noexcept {
  const std::uint64_t done = ramp_frames_ - ramp_left_;
  const double at = static_cast<double>(done + i + 1) / static_cast<double>(ramp_frames_ + 1);
  return ramp_down_ ? 1.0 - at : at;
}

// Uses up to frames steps of the ramp and lists each gain repeat times, once per DSD byte or twice
// for the two payload bytes of a DoP frame. The result counts frames, not gains.
std::size_t Transport::take_ramp_gains(std::uint64_t frames, unsigned repeat) {
  const std::uint64_t n = std::min(frames, ramp_left_);
  ramp_gains_.clear();
  for (std::uint64_t i = 0; i < n; ++i) ramp_gains_.insert(ramp_gains_.end(), repeat, static_cast<float>(ramp_gain(i)));
  // Taken off after the loop, as ramp_gain() works out its place from ramp_left_.
  ramp_left_ -= n;
  return static_cast<std::size_t>(n);
}

void Transport::apply_dsd_ramp(format::DsdData& dsd, std::uint32_t one_bit_rate, std::uint64_t first) {
  const bool msb = dsd.bit_order == 1;
  // Bytes before first keep their full level, for a fade that starts in the middle of a period.
  // The shortest plane bounds the ramp, so the channels stay in step.
  const std::size_t from = static_cast<std::size_t>(std::min<std::uint64_t>(first, dsd.shortest()));
  const std::size_t n = take_ramp_gains(dsd.shortest() - from, 1);
  for (std::size_t c = 0; c < dsd.planes.size(); ++c) {
    auto& plane = dsd.planes[c];
    remodulate(std::span(plane).subspan(from), msb, dsd_mean_window(one_bit_rate), ramp_gains_,
               ramp_shapers_[std::min<std::size_t>(c, 1)], ramp_scratch_);
    // After a fade-out the rest of the period is the idle pattern.
    if (ramp_down_ && ramp_left_ == 0)
      std::fill(plane.begin() + static_cast<std::ptrdiff_t>(from + n), plane.end(), dsd_idle(msb));
  }
}

void Transport::apply_dop_ramp(format::SampleBuffer& pcm, std::uint64_t channels, std::uint32_t one_bit_rate,
                               std::uint64_t first) {
  if (pcm.format == SampleFormat::I16 || pcm.format == SampleFormat::F32 || channels == 0) {
    // These formats have no room for a marker and two payload bytes in the layout used here, so
    // the fade is dropped and does not hang on into later periods.
    ramp_left_ = 0;
    return;
  }
  const std::uint64_t all = pcm.size() / channels;
  const std::uint64_t from = std::min(first, all);
  const std::uint64_t frames = all - from;
  // Two payload bytes a frame, first the older bits, under the frame's marker.
  const std::size_t ramped = take_ramp_gains(frames, 2);
  for (std::uint64_t c = 0; c < channels; ++c) {
    dop_bytes_.clear();
    for (std::uint64_t f = from; f < all; ++f) {
      // The word 0x05ABCD00 gives the payload bytes 0xAB and 0xCD.
      const auto w = static_cast<std::uint32_t>(pcm.i32[f * channels + c]);
      dop_bytes_.push_back(static_cast<std::uint8_t>(w >> 16));
      dop_bytes_.push_back(static_cast<std::uint8_t>(w >> 8));
    }
    remodulate(dop_bytes_, true, dsd_mean_window(one_bit_rate), ramp_gains_,
               ramp_shapers_[std::min<std::uint64_t>(c, 1)], ramp_scratch_);
    // True when the fade-out ended inside this period. The frames behind it then get the idle
    // pattern; in other cases they stay as they are.
    const bool idle_after = ramp_down_ && ramp_left_ == 0;
    for (std::uint64_t f = 0; f < frames; ++f) {
      if (f >= ramped && !idle_after) break;
      const std::uint8_t hi = f < ramped ? dop_bytes_[2 * f] : dsd_idle(true);
      const std::uint8_t lo = f < ramped ? dop_bytes_[2 * f + 1] : dsd_idle(true);
      auto& w = pcm.i32[(from + f) * channels + c];
      // The marker byte and the low byte go back unchanged, since the receiver knows DoP by its
      // markers.
      const auto marker = static_cast<std::uint32_t>(w) & 0xFF000000u;
      w = static_cast<std::int32_t>(marker | std::uint32_t{hi} << 16 | std::uint32_t{lo} << 8 |
                                    (static_cast<std::uint32_t>(w) & 0xFFu));
    }
  }
}

// Decides on a fade for a period that came up short or follows an underrun, and returns the frame
// where it starts. A dry period fades out over its last frames: 1000 frames with a ramp of 300
// give 700, while a period of 100 frames fades from 0 in 100 steps. The next period after the
// fade-out fades in from its first frame. A ramp length of 0 turns this off, and a fade already
// running is left alone.
std::uint64_t Transport::underrun_ramp(bool dry, std::uint64_t frames) {
  if (underrun_ramp_frames == 0) return 0;
  if (underran_ && ramp_left_ == 0) {
    // The first frames after an underrun.
    fade_in(underrun_ramp_frames);
    return 0;
  }
  if (!dry || underran_ || ramp_left_ != 0) return 0;
  if (since_underrun_ < underrun_after_frames) {
    // One dry spell so soon is the decoder getting going; on DSD and DoP,
    // whose device plays the idle pattern with no fade of its own, a second
    // one is a stream that comes too slowly.
    const bool one_bit = dsd_path_ || dop_state_ == DopState::Dop;
    // The exchange remembers this dry spell and tells whether there was one before: on one-bit
    // audio the first returns here and the second goes on to fade. Early dry spells on PCM always
    // return.
    if (!one_bit || !std::exchange(dry_early_, true)) return 0;
  }
  dry_early_ = false;
  const std::uint64_t n = std::min(frames, underrun_ramp_frames);
  fade_out(n);
  underran_ = underrun_began_ = true;
  since_underrun_ = 0;
  return frames - n;
}

void Transport::apply_ramp(format::SampleBuffer& pcm, std::uint64_t channels, std::uint64_t first) {
  const std::uint64_t all = pcm.size() / channels;
  const std::uint64_t frames = all > first ? all - first : 0;
  // The ramp may be longer than the period; the rest of it stays in ramp_left_ for the next one.
  const std::uint64_t n = std::min(frames, ramp_left_);
  for (std::uint64_t i = 0; i < n; ++i) {
    const double g = ramp_gain(i);
    for (std::uint64_t c = 0; c < channels; ++c) {
      const std::uint64_t k = (first + i) * channels + c;
      switch (pcm.format) {
        case SampleFormat::I16: pcm.i16[k] = static_cast<std::int16_t>(std::lround(pcm.i16[k] * g)); break;
        case SampleFormat::I24:
          // The low byte of a 24-bit word stays zero.
          pcm.i32[k] = static_cast<std::int32_t>(static_cast<std::uint32_t>(std::lround((pcm.i32[k] >> 8) * g)) << 8);
          break;
        case SampleFormat::I32: pcm.i32[k] = static_cast<std::int32_t>(std::llround(pcm.i32[k] * g)); break;
        case SampleFormat::F32: pcm.f32[k] = static_cast<float>(pcm.f32[k] * g); break;
        case SampleFormat::Dsd: break;
      }
    }
  }
  ramp_left_ -= n;
  // After a fade-out the rest of the period, if any, is silence.
  if (ramp_down_ && ramp_left_ == 0 && n < frames) {
    for (std::uint64_t k = (first + n) * channels; k < pcm.size(); ++k) {
      if (pcm.format == SampleFormat::I16)
        pcm.i16[k] = 0;
      else if (pcm.format == SampleFormat::F32)
        pcm.f32[k] = 0;
      else
        pcm.i32[k] = 0;
    }
  }
}

std::optional<metering::DspSpectrum> Transport::spectrum() const {
  if (!analyzer_) return std::nullopt;
  return analyzer_->snapshot();
}

void Transport::feed_dsd_spectrum(std::uint32_t rate) {
  const auto base = shared_types::dsd::family_base(rate);
  if (!base) return;
  const std::uint32_t k = rate / *base;
  // k is the multiple of the family's base rate, so dividing by 64 and k leaves base / 64 whatever
  // the multiple. For a base of 2822400, a rate of 5644800 gives k = 2 and 44100.
  const std::uint32_t pcm_rate = rate / 64 / k;
  const auto& samples = dsd_meters_.decimate_for_spectrum(k);
  if (!analyzer_)
    analyzer_ = std::make_unique<metering::SpectrumAnalyzer>(pcm_rate);
  else if (analyzer_->rate() != pcm_rate)
    analyzer_->set_rate(pcm_rate);
  analyzer_->push_samples(samples);
}

tl::expected<RenderOutcome, EngineError> Transport::render(output::OutputBackend& out) {
  if (paused) return RenderOutcome::paused();
  // Must run first, since the steps below choose their branch by dsd_path_.
  follow_queue_head();
  const EngineFormat target = out.format();
  // A head that needs another output format returns before any block is taken, so the caller can
  // rebuild the output and no audio is lost.
  if (auto ends = end_before_collecting(target)) return *ends;
  adopt_output_format(target);
  const std::uint64_t budget = period_budget(out, target);
  // No room in the output is not the end of the queue, so it is reported as zero frames written.
  if (budget == 0) return RenderOutcome::wrote(0);
  auto period = collect(budget, target);
  if (!period) return tl::unexpected(period.error());
  if (period->frames == 0) return RenderOutcome::drained();
  if (dsd_path_) return write_dsd_period(out, target, *period);
  return write_pcm_period(out, target, *period);
}

void Transport::follow_queue_head() {
  bool dsd = dsd_path_;
  if (!sources_.empty())
    dsd = sources_.front()->format().is_dsd();
  else if (pending_)
    dsd = pending_->is_dsd();
  if (dsd != dsd_path_) {
    // Meter and spectrum history of the one kind means nothing for the other.
    dsd_meters_.clear();
    if (analyzer_) analyzer_->reset();
  }
  dsd_path_ = dsd;
}

std::optional<RenderOutcome> Transport::end_before_collecting(const EngineFormat& target) const {
  // A head the output cannot carry bit for bit asks for an output of its own.
  if (!sources_.empty() && sources_.front()->format() != target &&
      !(!dsd_path_ && carries(sources_.front()->format(), target)))
    return RenderOutcome::format_change(sources_.front()->format());
  if (sources_.empty() && !pending_) return RenderOutcome::drained();
  return std::nullopt;
}

void Transport::adopt_output_format(const EngineFormat& target) {
  // A joined source of another format takes over the stream's format once
  // the output was rebuilt for it; the played count runs on.
  if (!dsd_path_ && !pcm_format_) {
    pcm_format_ = target;
    played_frames_ = 0;
  } else if (!dsd_path_ && !sources_.empty() && *pcm_format_ != target) {
    pcm_format_ = target;
  }
}

std::uint64_t Transport::period_budget(output::OutputBackend& out, const EngineFormat& target) const {
  std::uint64_t budget = out.writable_frames();
  if (max_period_ms != 0) {
    std::uint64_t r = target.rate;
    // A DSD frame holds 8 one-bit samples, so 2822400 gives 352800 frames a second, and a limit of
    // 10 ms gives 3528. The limit itself is never below one frame, so a budget of 0 can only come
    // from an output with no room.
    if (target.is_dsd()) r /= 8;
    budget = std::min(budget, std::max<std::uint64_t>(1, r * max_period_ms / 1000));
  }
  // A fade-out is written alone: the period ends with it.
  if (ramp_down_ && ramp_left_ > 0) budget = std::min(budget, ramp_left_);
  return budget;
}

tl::expected<Transport::Period, EngineError> Transport::collect(std::uint64_t budget, const EngineFormat& target) {
  const std::uint64_t channels = target.channels();
  acc_.clear();
  Period period;
  // Moves as many frames as still fit from the front of a block to the end of acc_, leaving the
  // rest in the block.
  auto take = [&](Block& from) {
    const std::uint64_t n = std::min(budget - period.frames, from.frames(channels));
    if (Block::join_front(acc_, from, n, channels)) period.frames += n;
    return n;
  };
  while (period.frames < budget) {
    if (pending_) {
      const std::uint64_t before = pending_->frames(channels);
      take(*pending_);
      // A leftover without one whole frame is dropped, since it could never fill the period and
      // the loop would not end.
      if (pending_->empty() || before == 0) pending_.reset();
      continue;
    }
    if (sources_.empty()) break;
    auto next = sources_.front()->next_block();
    if (!next) return tl::unexpected(next.error());
    // No block at all means the source is finished, unlike an empty block, which means it is not
    // ready.
    if (!*next) {
      if (!go_on_after_source_end(period.frames, target)) break;
      continue;
    }
    Block& block = **next;
    if (const EngineFormat from = sources_.front()->format();
        from != target && !block.is_dsd() && block.pcm.format == from.sample_format && carries(from, target))
      widen(block.pcm, target.sample_format);
    // An empty block: the source has nothing ready yet; the period ends here.
    if (block.empty()) {
      period.dry = true;
      break;
    }
    take(block);
    if (!block.empty()) pending_ = std::move(block);
  }
  return period;
}

// Returns whether the same period may go on with the next source. If not, the period ends here and
// the next render() looks at the new head, asking for another output where needed.
bool Transport::go_on_after_source_end(std::uint64_t collected, const EngineFormat& target) {
  // Asked for before the pop, which destroys the source.
  auto rest = sources_.front()->take_continuation();
  sources_.pop_front();
  own_period_.pop_front();
  if (rest) {
    // The same item goes on in another format: no join, and the output is
    // rebuilt for it when it differs.
    sources_.push_front(std::move(rest));
    own_period_.push_front(false);
    if (!dsd_path_) dop_state_ = DopState::Unchecked;
    return !dsd_path_ && carries(sources_.front()->format(), target);
  }
  if (sources_.empty()) {
    drained_ = true;
    return false;
  }
  const std::uint64_t base = dsd_path_ ? (dsd_playback_ ? dsd_playback_->delivered_bytes * 8 : 0) : played_frames_;
  // The position where the new source begins. The base leaves out the period being gathered, so
  // its frames are added: 10000 played and 256 collected put the join at 10256. On DSD both parts
  // count bits.
  joins_.push_back(base + (dsd_path_ ? collected * 8 : collected));
  ++sources_begun_;
  // The new source may differ from the last in being DoP or not, so the next period looks again.
  if (!dsd_path_) dop_state_ = DopState::Unchecked;
  if (!dsd_path_ && carries(sources_.front()->format(), target) && !own_period_.front()) return true;
  // Decides for DSD, where the formats must be equal; PCM that the output carries has returned
  // above.
  return sources_.front()->format() == target && !own_period_.front();
}

tl::expected<RenderOutcome, EngineError> Transport::write_dsd_period(output::OutputBackend& out,
                                                                     const EngineFormat& target, const Period& period) {
  if (!acc_.is_dsd()) return tl::unexpected(EngineError::format_not_supported("transport.dsd_in_pcm_path"));
  // Metered before the fade, so the levels show the source. With no graph on this path, the levels
  // before and after it are the same.
  dsd_meters_.feed_planes(acc_.dsd.planes);
  if (dsd_meters_.has_new()) {
    if (auto l = dsd_meters_.read_levels()) levels_ = metering::DspLevels{*l, *l, 0.0f, clipped_total_};
  }
  graph_modified_ = false;
  graph_clipped_ = false;
  resampled_ = out.resamples();
  output_latency_ = out.latency_frames();
  feed_dsd_spectrum(target.rate);
  const std::uint64_t ramp_from = underrun_ramp(period.dry, period.frames);
  if (ramp_left_ > 0) apply_dsd_ramp(acc_.dsd, target.rate, ramp_from);
  auto wrote = out.write(acc_);
  if (!wrote) return tl::unexpected(wrote.error());
  since_underrun_ += *wrote;
  if (auto p = out.dsd_progress(); p && dsd_playback_) {
    // The position follows what the output reports as delivered, not what was written. max() keeps
    // it from stepping back when a report is lower.
    dsd_playback_->delivered_bytes = std::max(dsd_playback_->delivered_bytes, p->delivered_bytes);
    dsd_playback_->silent_bytes = std::max(dsd_playback_->silent_bytes, p->silent_bytes);
  }
  return RenderOutcome::wrote(*wrote);
}

tl::expected<RenderOutcome, EngineError> Transport::write_pcm_period(output::OutputBackend& out,
                                                                     const EngineFormat& target, const Period& period) {
  if (acc_.is_dsd()) return tl::unexpected(EngineError::format_not_supported("transport.dsd_in_pcm_path"));
  const EngineFormat input = pcm_format_.value_or(target);
  const std::uint64_t channels = target.channels();
  const std::uint64_t frames = acc_.pcm.size() / channels;
  // The order of these steps matters. The DoP check decides whether the graph holds the chain, the
  // graph must run before samples are fitted to the output, and the fade works on the final words,
  // which DoP needs as integers.
  settle_dop_state(input);
  run_graph_and_meters(input);
  if (auto fitted = fit_samples_to_output(out, target); !fitted) return tl::unexpected(fitted.error());
  const std::uint64_t ramp_from = underrun_ramp(period.dry, frames);
  if (ramp_left_ > 0) {
    if (dop_state_ == DopState::Dop)
      apply_dop_ramp(acc_.pcm, channels, input.rate * 16, ramp_from);
    else
      apply_ramp(acc_.pcm, channels, ramp_from);
  }
  auto wrote = out.write(acc_);
  if (!wrote) return tl::unexpected(wrote.error());
  resampled_ = out.resamples();
  output_latency_ = out.latency_frames();
  // A short write is an error here, unlike on the DSD path, and the played count does not move.
  if (*wrote != frames)
    return tl::unexpected(
        EngineError::device_unavailable(fmt::format("transport.frames_short|{} of {}", *wrote, frames)));
  if (pcm_format_) played_frames_ += *wrote;
  since_underrun_ += *wrote;
  return RenderOutcome::wrote(*wrote);
}

void Transport::settle_dop_state(const EngineFormat& input) {
  // The first period of each source tells DoP from PCM; DoP keeps the chain
  // off, so that its marker bytes reach the device untouched.
  if (dop_state_ != DopState::Unchecked) return;
  const std::uint8_t verdict = decode::sniff_dop(acc_, input.rate, input.channels());
  dop_state_ = verdict <= 1 ? DopState::Dop : DopState::NotDop;
  dsd_meters_.clear();
  if (analyzer_) analyzer_->reset();
  if (dop_state_ == DopState::Dop)
    reconcile(true);
  else if (chain_)
    reconcile(false);
}

void Transport::run_graph_and_meters(const EngineFormat& input) {
  metering::BlockLevels pre;
  if (dop_state_ == DopState::Dop)
    dsd_meters_.feed_dop(acc_.pcm, input.channels());
  else
    pre = metering::measure_block(acc_.pcm, input.channels());

  const auto result = graph_.process(acc_.pcm, input);
  graph_modified_ = result.modified;
  graph_clipped_ = result.clipped;

  if (dop_state_ != DopState::NotDop) {
    if (auto l = dsd_meters_.read_levels()) levels_ = metering::DspLevels{*l, *l, 0.0f, clipped_total_};
    // Below 2^28 the product with 16 still fits in 32 bits; a larger rate could wrap round to one
    // that looks like DSD.
    if (input.rate < (1u << 28) && dsp::is_dsd_rate(input.rate * 16)) feed_dsd_spectrum(input.rate * 16);
    return;
  }
  // A graph that modified nothing left the buffer untouched: the levels after
  // it are the levels before.
  const auto post = graph_modified_ ? metering::measure_block(acc_.pcm, input.channels()) : pre;
  if (graph_clipped_) {
    std::uint64_t sum = 0;
    // The count of clipped frames stops at the largest value and does not wrap to a small one.
    clipped_total_ = __builtin_add_overflow(clipped_total_, post.clipped_frames, &sum)
                         ? std::numeric_limits<std::uint64_t>::max()
                         : sum;
  }
  if (!analyzer_)
    analyzer_ = std::make_unique<metering::SpectrumAnalyzer>(input.rate);
  else if (analyzer_->rate() != input.rate)
    analyzer_->set_rate(input.rate);
  analyzer_->feed_block(acc_.pcm, input.channels());
  // Negative zero is the sum's neutral start: adding it to -0.0 gives -0.0, where a positive zero
  // would turn the result into +0.0.
  float reduction = -0.0f;
  for (const auto& n : graph_.nodes()) reduction += n->gain_reduction_db();
  levels_ = metering::DspLevels{pre.channels, post.channels, reduction, clipped_total_};
}

tl::expected<void, EngineError> Transport::fit_samples_to_output(const output::OutputBackend& out,
                                                                 const EngineFormat& target) {
  // An output that accepts float takes the graph's result as it is. Otherwise only float can be
  // brought to the output's integers; an integer format that still differs at this point is an
  // error.
  if (acc_.pcm.format == target.sample_format || out.accepts_float()) return {};
  if (acc_.pcm.format != SampleFormat::F32)
    return tl::unexpected(EngineError::format_not_supported(fmt::format("transport.output_format_differs|{} vs {}",
                                                                        format::name(target.sample_format),
                                                                        format::name(acc_.pcm.format))));
  // dither_state_ lives on between periods, so the dither runs on and does not start over with
  // each one.
  dsp::quantize_into(acc_.pcm.f32, target.sample_format, dither_state_, quantized_);
  // The quantised samples trade places with the accumulator's, so both
  // buffers keep their storage for the next period.
  std::swap(acc_.pcm, quantized_);
  return {};
}

}  // namespace audio_engine::transport
