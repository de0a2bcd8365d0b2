/*
 * Turns PCM into one-bit DSD for an inner output that runs at a DSD clock. Written samples are
 * scaled and staged until a whole chunk is there; each chunk is upsampled to the clock family's
 * base rate, run through the noise shaper and packed into bytes per channel. Those bytes pass from
 * produced_ to pending_ and on to the inner output, which may take only part of them. Callers
 * count PCM frames while the inner side counts bytes per channel, so 8a / b converts between the
 * two. Filter history, shaper state and unfinished bytes carry over from chunk to chunk until a
 * clear or a new set-up.
 */
#include "audio_engine/convert/pcm_to_dsd.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace audio_engine::pcm_to_dsd {

using convert::mul_div;
using convert::sat_add;
using convert::sat_sub;

namespace {

// Full scale PCM lands well inside the shaper's stable range.
constexpr float kInputScale = 2.0f * 0.668f;

EngineError refuse(std::string text) { return EngineError::format_not_supported(std::move(text)); }

}  // namespace

struct PcmToDsdStage::SetUp {
  // Source rate a, output bit rate b per channel, and the base rate g the converter upsamples to;
  // hold is b / g, the shaper steps taken for each upsampled sample.
  std::uint32_t a = 0, b = 0, g = 0;
  std::uint64_t hold = 1;
  unsigned channels = 2;
  convert::SincConverter converter;
  std::vector<float> input;  // interleaved F32, scaled
  std::vector<float> chunk, out;
  // Shaper state and the bits of an unfinished byte, one packer per channel. They outlive a chunk
  // because its bit count need not be a multiple of 8.
  std::array<convert::BitPacker, 2> packers;

  explicit SetUp(convert::SincConverter c) : converter(std::move(c)) {}
};

namespace {

// Both build and reconfigure create their state here. For a = 44100, g = 2822400 and b = 11289600
// the ratio is 64 and hold is 4, so one source frame becomes 256 bits per channel.
tl::expected<std::unique_ptr<PcmToDsdStage::SetUp>, EngineError> make_set_up(std::uint32_t a, std::uint32_t b,
                                                                             bool stereo,
                                                                             convert::UpsampleFilter preset) {
  if (dsp::is_dsd_rate(a)) return tl::unexpected(refuse(fmt::format("stage.pcm_is_dsd_rate|{}", a)));
  const auto g = shared_types::dsd::family_base(b);
  if (!g) return tl::unexpected(refuse(fmt::format("stage.output_not_dsd_clock|{}", b)));
  if (a >= *g) return tl::unexpected(refuse(fmt::format("stage.rate_not_higher|DSD64({}) <= {}", b, a)));
  if (preset == convert::UpsampleFilter::Soft) return tl::unexpected(refuse("stage.soft_filter_unusable"));
  const unsigned ch = stereo ? 2 : 1;
  auto c = convert::SincConverter::create(static_cast<double>(*g) / a, convert::preset_params(preset),
                                          PcmToDsdStage::kChunk, ch);
  if (!c)
    return tl::unexpected(refuse(fmt::format("stage.resampler_rejected|upsample {}->{} Hz ({}): {}", a, *g,
                                             convert::filter_name(preset), c.error())));
  auto s = std::make_unique<PcmToDsdStage::SetUp>(std::move(*c));
  s->a = a, s->b = b, s->g = *g, s->hold = b / *g, s->channels = ch;
  s->input.reserve(PcmToDsdStage::kChunk * ch * 8);
  // The converter refuses an input that is not exactly one chunk and an output below its maximum,
  // so both buffers get their full size now.
  s->chunk.assign(PcmToDsdStage::kChunk * ch, 0.0f);
  s->out.assign(s->converter.max_output_frames() * ch, 0.0f);
  return s;
}

}  // namespace

PcmToDsdStage::PcmToDsdStage(format::EngineFormat source, convert::BackendPtr inner, convert::UpsampleFilter preset,
                             std::unique_ptr<SetUp> set_up)
    : Stage(source, std::move(inner), preset), s_(std::move(set_up)) {
  // The packing code indexes planes by channel and adds none itself, so the counts must be right
  // before the first write.
  pending_.planes.resize(s_->channels);
  produced_.planes.resize(s_->channels);
}

// Defined here because SetUp is complete only in this file and unique_ptr needs the full type to
// delete it.
PcmToDsdStage::~PcmToDsdStage() = default;

tl::expected<std::unique_ptr<PcmToDsdStage>, EngineError> PcmToDsdStage::build(format::EngineFormat source,
                                                                               convert::BackendPtr inner,
                                                                               convert::UpsampleFilter preset) {
  const auto out = inner->format();
  if (auto same = convert::same_channels(source, out); !same) return tl::unexpected(same.error());
  if (!out.is_dsd())
    return tl::unexpected(
        refuse(fmt::format("stage.needs_native|{} is not a native carrier", format::name(out.sample_format))));
  auto s = make_set_up(source.rate, out.rate, source.stereo, preset);
  if (!s) return tl::unexpected(s.error());
  return std::unique_ptr<PcmToDsdStage>(new PcmToDsdStage(source, std::move(inner), preset, std::move(*s)));
}

std::uint64_t PcmToDsdStage::latency_frames() const {
  const auto& s = *s_;
  // Half the filter in samples at rate g, then in bytes, then in source frames. With sinc_length
  // 256, ratio 64, hold 1, a = 44100 and b = 2822400 that is 8192 samples, 1024 bytes and 128
  // frames.
  const auto half = static_cast<std::uint64_t>(s.converter.sinc_length() * s.converter.ratio() * 0.5);
  return mul_div(half * s.hold / 8, 8ull * s.a, s.b);
}

std::uint64_t PcmToDsdStage::writable_frames() {
  const auto& s = *s_;
  // Bytes waiting in pending_ already claim part of the room, and staged frames claim part of the
  // rest. At 8 bytes per frame, 4096 writable bytes less 1024 pending give 384 frames; 100 staged
  // leave 284. Saturation gives 0 when more is held than fits.
  const std::uint64_t room = sat_sub(inner_->writable_frames(), pending_.shortest());
  return sat_sub(mul_div(room, 8ull * s.a, s.b), s.input.size() / s.channels);
}

std::uint64_t PcmToDsdStage::queued_frames() {
  const auto& s = *s_;
  // The byte count from dsd_progress is preferred; without it queued_frames stands in and is
  // scaled as bytes too. Staged samples are still at the source rate, so they are added after the
  // scaling.
  const auto p = inner_->dsd_progress();
  const std::uint64_t q = p ? p->queued_bytes : inner_->queued_frames();
  return sat_add(mul_div(sat_add(q, pending_.shortest()), 8ull * s.a, s.b), s.input.size() / s.channels);
}

// Appends to produced_. The input must span kChunk frames even when valid is smaller, and a
// smaller valid makes the converter ring out and reset, so write passes full chunks only.
tl::expected<void, EngineError> PcmToDsdStage::convert_chunk(const float* in, std::size_t valid) {
  auto& s = *s_;
  const std::size_t ch = s.channels;
  auto got = convert::convert_and_shape(s.converter, std::span<const float>(in, kChunk * ch), valid, s.out,
                                        std::span(s.packers.data(), ch), static_cast<unsigned>(s.hold), true,
                                        produced_.planes);
  if (!got)
    return tl::unexpected(
        refuse(fmt::format("stage.resampler_rejected|{}: {}", convert::filter_name(preset_), got.error())));
  return {};
}

tl::expected<std::uint64_t, EngineError> PcmToDsdStage::write(const format::Block& block) {
  if (block.is_dsd()) return tl::unexpected(refuse("stage.convert_needs_pcm"));
  auto& s = *s_;
  const std::size_t ch = s.channels;
  const auto& pcm = block.pcm;
  const std::uint64_t n = pcm.size();
  if (pcm.format == format::SampleFormat::F32) {
    // A NaN or infinity in the filter history would spoil every output whose window covers it, so
    // such samples become silence.
    for (float x : pcm.f32) s.input.push_back(std::isfinite(x) ? x * kInputScale : 0.0f);
  } else {
    for (std::uint64_t i = 0; i < n; ++i) s.input.push_back(format::sample_as_f32(pcm, i) * kInputScale);
  }
  const std::size_t step = kChunk * ch;
  std::size_t head = 0;
  while (s.input.size() - head >= step) {
    if (auto ok = convert_chunk(s.input.data() + head, kChunk); !ok) {
      // The failed chunk goes together with those before it, so the next write does not meet it
      // again.
      s.input.erase(s.input.begin(), s.input.begin() + static_cast<std::ptrdiff_t>(head + step));
      for (auto& p : produced_.planes) p.clear();
      return tl::unexpected(ok.error());
    }
    head += step;
  }
  s.input.erase(s.input.begin(), s.input.begin() + static_cast<std::ptrdiff_t>(head));
  // Agrees with the msb_first argument in convert_chunk and with the order an empty pending_ is
  // given; add_dsd_output refuses to join bytes of different orders.
  produced_.bit_order = 1;
  if (auto added = convert::add_dsd_output(pending_, produced_); !added) return tl::unexpected(added.error());
  if (auto flushed = convert::flush_dsd_pending(pending_, scratch_, *inner_, 1); !flushed)
    return tl::unexpected(flushed.error());
  return n / ch;
}

tl::expected<void, EngineError> PcmToDsdStage::finish() {
  auto& s = *s_;
  const std::size_t ch = s.channels;
  const std::uint64_t staged = s.input.size() / ch;
  for (auto& p : produced_.planes) p.clear();
  if (staged > 0) {
    // Zeros first, so that silence follows the staged frames and not the remains of an earlier
    // call.
    std::fill(s.chunk.begin(), s.chunk.end(), 0.0f);
    std::copy(s.input.begin(), s.input.end(), s.chunk.begin());
    s.input.clear();
    if (auto ok = convert_chunk(s.chunk.data(), staged); !ok) {
      for (auto& p : produced_.planes) p.clear();
      return ok;
    }
  }
  const std::uint64_t keep = mul_div(staged, s.b, 8ull * s.a);
  for (auto& p : produced_.planes)
    if (p.size() > keep) p.resize(keep);
  produced_.bit_order = 1;
  if (produced_.shortest() > 0) {
    if (auto added = convert::add_dsd_output(pending_, produced_); !added) return added;
    if (auto flushed = convert::flush_dsd_pending(pending_, scratch_, *inner_, 1); !flushed) return flushed;
  }
  for (auto& p : produced_.planes) p.clear();
  return inner_->finish();
}

void PcmToDsdStage::clear() {
  auto& s = *s_;
  // Everything tied to the old position goes at once; a filter history or part byte left behind
  // would mix old sound into the new.
  s.input.clear();
  s.converter.reset();
  for (auto& p : s.packers) p.reset();
  pending_.bit_order = 1;
  pending_.planes.resize(s.channels);
  for (auto& p : pending_.planes) p.clear();
}

void PcmToDsdStage::flush() {
  inner_->flush();
  clear();
}

void PcmToDsdStage::flush_to(std::uint64_t position) {
  // Source frames become bytes per channel: with a = 44100 and b = 2822400, position 441 becomes
  // 3528.
  inner_->flush_to(mul_div(position, s_->b, 8ull * s_->a));
  clear();
}

// Only the source side changes: the inner output keeps its DSD rate.
tl::expected<bool, EngineError> PcmToDsdStage::reconfigure(const format::EngineFormat& fmt) {
  if (fmt.is_dsd() || dsp::is_dsd_rate(fmt.rate)) return false;
  const auto out = inner_->format();
  const auto g = shared_types::dsd::family_base(out.rate);
  if (!g) return false;
  if (fmt.rate >= *g) return false;
  // An unchanged rate and channel layout keeps filter history and pending bytes, so the stream
  // runs on unbroken. Otherwise the new set-up is built in full before it replaces s_, and a
  // refusal leaves the old one in place.
  if (fmt.rate != source_.rate || fmt.stereo != source_.stereo) {
    auto s = make_set_up(fmt.rate, out.rate, fmt.stereo, preset_);
    if (!s) return tl::unexpected(s.error());
    s_ = std::move(*s);
    produced_.planes.assign(s_->channels, {});
    pending_.bit_order = 1;
    pending_.planes.assign(s_->channels, {});
  }
  source_ = fmt;
  return true;
}

}  // namespace audio_engine::pcm_to_dsd
