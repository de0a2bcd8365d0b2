/*
 * Raises the sample rate of PCM on its way to an inner backend. Samples wait in staging_ as
 * interleaved floats at the source rate until a whole chunk can be converted; the result passes
 * through produced_, is clipped and quantised into pending_, and moves on to inner_ as it finds
 * room. Staged counts are therefore in source frames and pending counts in output frames. finish()
 * converts the last partial chunk, while flush() drops what is held.
 */
#include "audio_engine/convert/upsample.hpp"

#include "audio_engine/dsp/dsd_rates.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace audio_engine::upsample {

using convert::mul_div;
using convert::sat_add;
using convert::sat_sub;
using format::SampleFormat;

namespace {

tl::expected<convert::SincConverter, EngineError> make_converter(std::uint32_t a, std::uint32_t b, bool stereo,
                                                                 convert::UpsampleFilter preset) {
  // Equal rates are refused too, so the ratio below is above 1: 44100 to 96000 gives about 2.177.
  if (b <= a)
    return tl::unexpected(EngineError::format_not_supported(fmt::format("stage.rate_not_higher|{} <= {}", b, a)));
  if (dsp::is_dsd_rate(a) || dsp::is_dsd_rate(b))
    return tl::unexpected(EngineError::format_not_supported(fmt::format("stage.rate_is_dsd|{} -> {}", a, b)));
  const double ratio = static_cast<double>(b) / static_cast<double>(a);
  auto c = convert::SincConverter::create(ratio, convert::preset_params(preset), PcmUpsampleStage::kChunk,
                                          stereo ? 2 : 1);
  if (!c)
    return tl::unexpected(EngineError::format_not_supported(
        fmt::format("upsample: {} ({:.3f}×) — {}", convert::filter_name(preset), ratio, c.error())));
  return std::move(*c);
}

}  // namespace

PcmUpsampleStage::PcmUpsampleStage(format::EngineFormat source, convert::BackendPtr inner,
                                   convert::UpsampleFilter preset, convert::SincConverter converter)
    : Stage(source, std::move(inner), preset), converter_(std::move(converter)) {
  set_up(source_);
}

tl::expected<std::unique_ptr<PcmUpsampleStage>, EngineError> PcmUpsampleStage::build(format::EngineFormat source,
                                                                                     convert::BackendPtr inner,
                                                                                     convert::UpsampleFilter preset) {
  const auto out = inner->format();
  // pending_ is counted with the source's channel count, which is right only while both sides have
  // the same channels.
  if (auto same = convert::same_channels(source, out); !same) return tl::unexpected(same.error());
  auto c = make_converter(source.rate, out.rate, source.stereo, preset);
  if (!c) return tl::unexpected(c.error());
  return std::unique_ptr<PcmUpsampleStage>(new PcmUpsampleStage(source, std::move(inner), preset, std::move(*c)));
}

// Buffers sized once per set-up, so writes do not allocate once warm.
void PcmUpsampleStage::set_up(format::EngineFormat source) {
  source_ = source;
  const std::size_t ch = source.channels();
  staging_.clear();
  staging_.reserve(kChunk * ch * 4);
  chunk_.assign(kChunk * ch, 0.0f);
  out_.assign(converter_.max_output_frames() * ch, 0.0f);
  produced_.clear();
  produced_.reserve(out_.size() * 4);
  empty_pending();
}

void PcmUpsampleStage::empty_pending() { pending_.reset(inner_->format().sample_format); }

std::uint64_t PcmUpsampleStage::staged_frames() const noexcept { return staging_.size() / source_.channels(); }
std::uint64_t PcmUpsampleStage::pending_frames() const noexcept { return pending_.size() / source_.channels(); }

std::uint64_t PcmUpsampleStage::latency_frames() const {
  const auto half = static_cast<std::uint64_t>(converter_.sinc_length() * converter_.ratio() * 0.5);
  return mul_div(half, source_.rate, inner_->format().rate);
}

std::uint64_t PcmUpsampleStage::writable_frames() {
  // The inner room is in output frames, and part of it is already owed to pending_. Going from
  // 48000 to 96000 with room for 1000, 200 pending and 100 staged: 800 free output frames are 400
  // source frames, less 100 leaves 300.
  const std::uint64_t room = sat_sub(inner_->writable_frames(), pending_frames());
  const std::uint64_t w = sat_sub(mul_div(room, source_.rate, inner_->format().rate), staged_frames());
  // With nothing pending the transport may always complete the next chunk.
  return pending_.empty() ? std::max(w, sat_sub(kChunk, staged_frames())) : w;
}

std::uint64_t PcmUpsampleStage::queued_frames() {
  const std::uint64_t q = sat_add(inner_->queued_frames(), pending_frames());
  return sat_add(mul_div(q, source_.rate, inner_->format().rate), staged_frames());
}

tl::expected<void, EngineError> PcmUpsampleStage::add_output(const char* differs) {
  if (produced_.empty()) return {};
  const std::size_t ch = source_.channels();
  for (std::size_t f = 0; f + ch <= produced_.size(); f += ch) {
    // Counts frames, not samples: a stereo frame of 1.2 and -1.3 adds one to clipped_.
    bool clipped = false;
    for (std::size_t c = 0; c < ch; ++c) {
      float& x = produced_[f + c];
      if (x > 1.0f || x < -1.0f) {
        x = std::clamp(x, -1.0f, 1.0f);
        clipped = true;
      }
    }
    clipped_ += clipped ? 1 : 0;
  }
  dsp::quantize_into(produced_, inner_->format().sample_format, dither_, quantized_);
  produced_.clear();
  // An empty pending_ may take on the new format; one that still holds samples must match it,
  // since a buffer has a single sample format.
  if (pending_.empty()) pending_.reset(quantized_.format);
  if (pending_.format != quantized_.format) return tl::unexpected(EngineError::format_not_supported(differs));
  pending_.append(quantized_);
  return {};
}

// Hands pending_ to the inner stage until it is empty or the inner stage takes less than offered.
// A full inner stage is no error: the remainder waits for the next call.
tl::expected<void, EngineError> PcmUpsampleStage::flush_pending() {
  const std::uint64_t ch = source_.channels();
  while (!pending_.empty()) {
    if (inner_->writable_frames() == 0) return {};
    const std::uint64_t frames = pending_.size() / ch;
    scratch_.kind = format::Block::Kind::Pcm;
    std::swap(scratch_.pcm, pending_);
    pending_.reset(inner_->format().sample_format);
    auto took = inner_->write(scratch_);
    if (!took) return tl::unexpected(took.error());
    if (*took < frames) {
      // Only the untaken tail goes back to pending_, in order: if 300 of 500 stereo frames were
      // taken, 600 samples are erased and 400 remain.
      scratch_.pcm.erase_front(*took * ch);
      std::swap(scratch_.pcm, pending_);
      return {};
    }
  }
  return {};
}

// On success the whole block counts as accepted, even when the inner stage takes little: the
// surplus stays in staging_ and pending_.
tl::expected<std::uint64_t, EngineError> PcmUpsampleStage::write(const format::Block& block) {
  if (block.is_dsd()) return tl::unexpected(EngineError::format_not_supported("stage.pcm_only"));
  const std::uint64_t ch = source_.channels();
  const auto& pcm = block.pcm;
  if (pcm.format == SampleFormat::F32) {
    // A NaN or infinity would spread through the filter to neighbouring output samples, so it
    // becomes silence.
    for (float x : pcm.f32) staging_.push_back(std::isfinite(x) ? x : 0.0f);
  } else {
    const std::uint64_t n = pcm.size();
    for (std::uint64_t i = 0; i < n; ++i) staging_.push_back(format::sample_as_f32(pcm, i));
  }
  const std::size_t step = kChunk * ch;
  std::size_t head = 0;
  // head moves past converted chunks so that the vector is shifted only once, after the loop. Two
  // and a half chunks staged means two conversions and half a chunk left; a remainder below one
  // chunk is what lets finish() copy it into chunk_.
  while (staging_.size() - head >= step) {
    auto got = converter_.process(std::span<const float>(staging_.data() + head, step), kChunk, out_);
    if (!got)
      return tl::unexpected(EngineError::format_not_supported(
          fmt::format("upsample: {} — {}", convert::filter_name(preset_), got.error())));
    produced_.insert(produced_.end(), out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(*got * ch));
    head += step;
  }
  if (head > 0) staging_.erase(staging_.begin(), staging_.begin() + static_cast<std::ptrdiff_t>(head));
  if (auto added = add_output("stage.quantized_differs"); !added) return tl::unexpected(added.error());
  if (auto flushed = flush_pending(); !flushed) return tl::unexpected(flushed.error());
  return pcm.size() / ch;
}

tl::expected<void, EngineError> PcmUpsampleStage::finish() {
  const std::uint64_t ch = source_.channels();
  if (!staging_.empty()) {
    // chunk_ keeps its contents between calls, so it is zeroed to put silence behind the tail;
    // valid tells the converter how many frames are real.
    std::fill(chunk_.begin(), chunk_.end(), 0.0f);
    std::copy(staging_.begin(), staging_.end(), chunk_.begin());
    const std::size_t valid = staging_.size() / ch;
    staging_.clear();
    auto got = converter_.process(chunk_, valid, out_);
    if (!got)
      return tl::unexpected(EngineError::format_not_supported(
          fmt::format("upsample: {} — {}", convert::filter_name(preset_), got.error())));
    produced_.insert(produced_.end(), out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(*got * ch));
  }
  if (auto added = add_output("stage.tail_differs"); !added) return tl::unexpected(added.error());
  if (auto flushed = flush_pending(); !flushed) return tl::unexpected(flushed.error());
  return inner_->finish();
}

void PcmUpsampleStage::flush() {
  inner_->flush();
  clipped_ = 0;
  staging_.clear();
  produced_.clear();
  // The filter's history would otherwise carry samples from before the flush into the next audio.
  converter_.reset();
  empty_pending();
}

// Returns false when the format cannot be taken in place. The output rate is kept; only sample
// format and channels may change on the inner side.
tl::expected<bool, EngineError> PcmUpsampleStage::reconfigure(const format::EngineFormat& fmt) {
  const auto out = inner_->format();
  if (fmt.rate >= out.rate) return false;
  auto done = inner_->reconfigure(format::EngineFormat{out.rate, fmt.sample_format, fmt.stereo});
  if (!done) return tl::unexpected(done.error());
  // An inner output opened for wider words than the source's (the
  // converter's own) keeps them: the quantiser targets whatever it takes.
  if (!*done && out.sample_format != fmt.sample_format && out.stereo == fmt.stereo) {
    done = inner_->reconfigure(out);
    if (!done) return tl::unexpected(done.error());
  }
  if (!*done) return false;
  auto c = make_converter(fmt.rate, inner_->format().rate, fmt.stereo, preset_);
  if (!c) return tl::unexpected(c.error());
  // set_up() sizes out_ from converter_, so the new converter has to go in first.
  converter_ = std::move(*c);
  set_up(fmt);
  return true;
}

}  // namespace audio_engine::upsample
