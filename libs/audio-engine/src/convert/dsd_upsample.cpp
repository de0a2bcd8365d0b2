/*
 * Raises one-bit audio from a lower DSD clock to a higher one of the same family and hands it to
 * the inner backend. write() expands bits to float levels in the input ring; whole chunks pass the
 * first converter into the middle ring, and the second converter brings them up eightfold before
 * they are shaped back into bits in produced_. From there they go through pending_ to the inner
 * backend. Audio shorter than a chunk waits in the rings, so the room and progress figures count
 * it, finish() drains it and clear() drops it.
 */
#include "audio_engine/convert/dsd_upsample.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace audio_engine::dsd_upsample {

using convert::mul_div;
using convert::sat_add;
using convert::sat_sub;

namespace {

// A one bit as +-1, scaled so that the shaper's input stays inside its
// stable range.
constexpr float kBitLevel = 2.0f * 0.841f;

// The texts passed in start with a fixed key; where there are details, such as rates or a filter
// name, they follow a bar.
EngineError refuse(std::string text) { return EngineError::format_not_supported(std::move(text)); }

// The eight levels of every byte, in either bit order ([1] MSB first): one
// copy a byte where each bit took a shift, a mask and a choice (the
// expansion had cost as much as a fifth of DSD64 to DSD256).
struct ByteLevels {
  // Indexed by bit order, byte value and place in time, so the last index 0 is the level that
  // comes first. The table takes 2 * 256 * 8 floats, 16 KB.
  float v[2][256][8];
};

const ByteLevels& byte_levels() {
  // Built on the first call; the language runs this initialisation once even when several threads
  // arrive together.
  static const ByteLevels t = [] {
    ByteLevels l{};
    for (unsigned msb = 0; msb < 2; ++msb)
      for (unsigned b = 0; b < 256; ++b)
        for (unsigned k = 0; k < 8; ++k) {
          // Byte 0x01 has its one positive level, +1.682, at k = 7 with the MSB first and at k = 0
          // otherwise; the other seven are -1.682.
          const unsigned bit = msb ? (b >> (7 - k)) & 1u : (b >> k) & 1u;
          l.v[msb][b][k] = bit ? kBitLevel : -kBitLevel;
        }
    return l;
  }();
  return t;
}

}  // namespace

// What depends on the rates, the channel count and the filter, kept in one object so that
// reconfigure() can build a new one completely before it replaces the old.
struct DsdUpsampleStage::SetUp {
  // Source rate, output rate, the base rate of their clock family, and the middle rate l / 8
  // between the two converters.
  std::uint32_t a = 0, b = 0, l = 0, u = 0;
  // d is source bits per middle frame, r output bits per source bit, hold output bits per frame at
  // l. With a = l and b = 4 * l, d is 8, r is 4 and hold is 4.
  std::uint64_t d = 0, r = 0, hold = 0, chunk2 = 0;
  unsigned channels = 2;
  convert::SincConverter first, second;
  // Between successful calls each holds less than one chunk, which is why the remainder fits
  // chunk1_buf or chunk2_buf at the end.
  std::vector<float> input, middle;  // interleaved, at a and at u
  std::vector<float> chunk1_buf, chunk2_buf, out1, out2;
  std::array<convert::BitPacker, 2> packers;

  SetUp(convert::SincConverter f, convert::SincConverter s) : first(std::move(f)), second(std::move(s)) {}
};

namespace {

// Checks the pair of rates and the filter, then creates both converters and sizes the buffers.
// Nothing of the stage is touched, so a refusal leaves the caller's state as it was.
tl::expected<std::unique_ptr<DsdUpsampleStage::SetUp>, EngineError> make_set_up(std::uint32_t a, std::uint32_t b,
                                                                                bool stereo,
                                                                                convert::UpsampleFilter preset) {
  const auto fa = shared_types::dsd::family_base(a);
  if (!fa) return tl::unexpected(refuse(fmt::format("stage.input_not_dsd_clock|{}", a)));
  const auto fb = shared_types::dsd::family_base(b);
  if (!fb) return tl::unexpected(refuse(fmt::format("stage.output_not_dsd_clock|{}", b)));
  if (*fa != *fb) return tl::unexpected(refuse(fmt::format("stage.clock_families|{} -> {}", a, b)));
  if (b <= a) return tl::unexpected(refuse(fmt::format("stage.rate_not_higher|{} <= {}", b, a)));
  if (preset == convert::UpsampleFilter::Soft) return tl::unexpected(refuse("stage.soft_filter_unusable"));
  const std::uint32_t l = *fa, u = l / 8;
  const unsigned ch = stereo ? 2 : 1;
  const auto params = convert::preset_params(preset);
  const std::uint64_t d = a / u;
  // The middle frames that one full chunk of source bits stands for: kChunk / 8 when d is 8.
  const std::uint64_t chunk2 = DsdUpsampleStage::kChunk / d;
  auto first = convert::SincConverter::create(static_cast<double>(u) / a, params, DsdUpsampleStage::kChunk, ch);
  if (!first)
    return tl::unexpected(refuse(fmt::format("stage.resampler_rejected|lowpass {}->{} ({}): {}", a, u,
                                             convert::filter_name(preset), first.error())));
  auto second = convert::SincConverter::create(8.0, params, chunk2, ch);
  if (!second)
    return tl::unexpected(refuse(fmt::format("stage.resampler_rejected|upsample {}->{} ({}): {}", u, l,
                                             convert::filter_name(preset), second.error())));
  auto s = std::make_unique<DsdUpsampleStage::SetUp>(std::move(*first), std::move(*second));
  s->a = a, s->b = b, s->l = l, s->u = u;
  s->d = d, s->r = b / a, s->hold = b / l, s->chunk2 = chunk2, s->channels = ch;
  // Capacity for several chunks, so that ordinary writes do not reallocate; a larger block still
  // grows the vector.
  s->input.reserve(DsdUpsampleStage::kChunk * ch * 4);
  s->middle.reserve(s->first.max_output_frames() * ch * 2 + chunk2 * ch);
  s->chunk1_buf.assign(DsdUpsampleStage::kChunk * ch, 0.0f);
  s->chunk2_buf.assign(chunk2 * ch, 0.0f);
  s->out1.assign(s->first.max_output_frames() * ch, 0.0f);
  s->out2.assign(s->second.max_output_frames() * ch, 0.0f);
  return s;
}

}  // namespace

DsdUpsampleStage::DsdUpsampleStage(format::EngineFormat source, convert::BackendPtr inner,
                                   convert::UpsampleFilter preset, std::unique_ptr<SetUp> set_up)
    : Stage(source, std::move(inner), preset), s_(std::move(set_up)) {
  // Reads s_ and not the parameter, which is null once it has been moved from.
  pending_.planes.resize(s_->channels);
  produced_.planes.resize(s_->channels);
}

// Defined here, where SetUp is a complete type, as the unique_ptr to it requires.
DsdUpsampleStage::~DsdUpsampleStage() = default;

tl::expected<std::unique_ptr<DsdUpsampleStage>, EngineError> DsdUpsampleStage::build(format::EngineFormat source,
                                                                                     convert::BackendPtr inner,
                                                                                     convert::UpsampleFilter preset) {
  // Read before inner is moved into the new stage.
  const auto out = inner->format();
  if (auto same = convert::same_channels(source, out); !same) return tl::unexpected(same.error());
  auto s = make_set_up(source.rate, out.rate, source.stereo, preset);
  if (!s) return tl::unexpected(s.error());
  return std::unique_ptr<DsdUpsampleStage>(new DsdUpsampleStage(source, std::move(inner), preset, std::move(*s)));
}

// Audio waiting in the two rings, in source bytes per channel. An input frame is one source bit
// and a middle frame is d of them: 16 input and 3 middle frames at d = 8 give (16 + 24) / 8 = 5
// bytes.
std::uint64_t DsdUpsampleStage::staged_bytes() const noexcept {
  const std::uint64_t ch = s_->channels;
  return (s_->input.size() / ch + s_->middle.size() / ch * s_->d) / 8;
}

// Converts the inner room to source bytes after taking off what is already promised to it. Inner
// room 1000, pending 200, r = 4 and 50 staged bytes leave 800 / 4 - 50 = 150; the saturating
// subtraction stops at zero.
std::uint64_t DsdUpsampleStage::writable_frames() {
  const std::uint64_t room = sat_sub(inner_->writable_frames(), pending_.shortest());
  return sat_sub(room / std::max<std::uint64_t>(s_->r, 1), staged_bytes());
}

// Restates the inner counters in source bytes. Pending bytes are at the output rate and are
// divided by r with the inner queue, while staged bytes are at the source rate already and are
// added after the division.
std::optional<output::DsdProgress> DsdUpsampleStage::dsd_progress() const {
  const auto p = inner_->dsd_progress();
  if (!p) return std::nullopt;
  const std::uint64_t r = std::max<std::uint64_t>(s_->r, 1);
  return output::DsdProgress{p->delivered_bytes / r,
                             sat_add(sat_add(p->queued_bytes, pending_.shortest()) / r, staged_bytes()),
                             p->silent_bytes / r};
}

// Runs the second converter over the middle ring in chunks and shapes its
// output into produced_; `last` pads and drains the rest.
tl::expected<void, EngineError> DsdUpsampleStage::second_stage(bool last, std::uint8_t bit_order) {
  auto& s = *s_;
  const std::size_t ch = s.channels;
  const std::size_t step = s.chunk2 * ch;
  const bool msb = bit_order == 1;
  std::size_t head = 0;
  auto run = [&](const float* in, std::size_t valid) -> tl::expected<void, EngineError> {
    auto got = convert::convert_and_shape(s.second, std::span<const float>(in, step), valid, s.out2,
                                          std::span(s.packers.data(), ch), static_cast<unsigned>(s.hold), msb,
                                          produced_.planes);
    if (!got)
      return tl::unexpected(
          refuse(fmt::format("stage.resampler_rejected|{}: {}", convert::filter_name(preset_), got.error())));
    for (std::size_t c = 0; c < ch; ++c) s.packers[c].pad(msb, produced_.planes[c]);
    return {};
  };
  while (s.middle.size() - head >= step) {
    if (auto ok = run(s.middle.data() + head, s.chunk2); !ok) return ok;
    head += step;
  }
  // The converter takes a full chunk, so the remainder is padded with zeros and valid tells how
  // many frames are real. With nothing left over, no further run is made.
  if (last && s.middle.size() > head) {
    std::fill(s.chunk2_buf.begin(), s.chunk2_buf.end(), 0.0f);
    std::copy(s.middle.begin() + static_cast<std::ptrdiff_t>(head), s.middle.end(), s.chunk2_buf.begin());
    const std::size_t valid = (s.middle.size() - head) / ch;
    head = s.middle.size();
    if (auto ok = run(s.chunk2_buf.data(), valid); !ok) return ok;
  }
  s.middle.erase(s.middle.begin(), s.middle.begin() + static_cast<std::ptrdiff_t>(head));
  return {};
}

// in must point at kChunk full frames even when valid is smaller. The converter may return any
// number of frames up to its maximum, so they collect in middle until the second stage has a
// chunk.
tl::expected<void, EngineError> DsdUpsampleStage::first_stage(const float* in, std::size_t valid, bool last,
                                                              std::uint8_t bit_order) {
  auto& s = *s_;
  const std::size_t ch = s.channels;
  auto got = s.first.process(std::span<const float>(in, kChunk * ch), valid, s.out1);
  if (!got)
    return tl::unexpected(
        refuse(fmt::format("stage.resampler_rejected|{}: {}", convert::filter_name(preset_), got.error())));
  s.middle.insert(s.middle.end(), s.out1.begin(), s.out1.begin() + static_cast<std::ptrdiff_t>(*got * ch));
  return second_stage(last, bit_order);
}

// Takes the whole block and returns its length in bytes per channel, the shortest plane deciding;
// longer planes lose their excess.
tl::expected<std::uint64_t, EngineError> DsdUpsampleStage::write(const format::Block& block) {
  if (!block.is_dsd()) return tl::unexpected(refuse("stage.dsd_planes_only"));
  auto& s = *s_;
  const auto& dsd = block.dsd;
  const std::uint64_t n = dsd.shortest();
  // An empty block leaves the remembered order alone, since finish() and clear() use it for audio
  // written earlier.
  if (n > 0) last_bit_order_ = dsd.bit_order;
  if (dsd.planes.size() != s.channels)
    return tl::unexpected(refuse(fmt::format("stage.block_channels|{} / {}", dsd.planes.size(), s.channels)));
  const std::size_t ch = s.channels;
  const bool msb = dsd.bit_order == 1;
  const std::size_t base = s.input.size();
  // Eight levels per byte and channel, appended behind what the last call left over.
  s.input.resize(base + n * 8 * ch);
  const auto& levels = byte_levels().v[msb ? 1 : 0];
  float* o = s.input.data() + base;
  if (ch == 2) {
    const std::uint8_t *l = dsd.planes[0].data(), *r = dsd.planes[1].data();
    for (std::uint64_t i = 0; i < n; ++i, o += 16) {
      const float *a = levels[l[i]], *b = levels[r[i]];
      for (unsigned k = 0; k < 8; ++k) {
        o[2 * k] = a[k];
        o[2 * k + 1] = b[k];
      }
    }
  } else {
    const std::uint8_t* p = dsd.planes[0].data();
    for (std::uint64_t i = 0; i < n; ++i, o += 8) std::copy(levels[p[i]], levels[p[i]] + 8, o);
  }
  const std::size_t step = kChunk * ch;
  std::size_t head = 0;
  while (s.input.size() - head >= step) {
    if (auto ok = first_stage(s.input.data() + head, kChunk, false, dsd.bit_order); !ok)
      return tl::unexpected(ok.error());
    head += step;
  }
  // One erase after the loop moves the remainder once, however many chunks were used.
  s.input.erase(s.input.begin(), s.input.begin() + static_cast<std::ptrdiff_t>(head));
  produced_.bit_order = dsd.bit_order;
  if (auto added = convert::add_dsd_output(pending_, produced_); !added) return tl::unexpected(added.error());
  if (auto flushed = convert::flush_dsd_pending(pending_, scratch_, *inner_, last_bit_order_); !flushed)
    return tl::unexpected(flushed.error());
  return n;
}

tl::expected<void, EngineError> DsdUpsampleStage::finish() {
  auto& s = *s_;
  const std::size_t ch = s.channels;
  // Taken before draining, which empties both rings and would make this zero.
  const std::uint64_t staged = staged_bytes();
  for (auto& p : produced_.planes) p.clear();
  if (!s.input.empty()) {
    std::fill(s.chunk1_buf.begin(), s.chunk1_buf.end(), 0.0f);
    std::copy(s.input.begin(), s.input.end(), s.chunk1_buf.begin());
    const std::size_t valid = s.input.size() / ch;
    s.input.clear();
    if (auto ok = first_stage(s.chunk1_buf.data(), valid, true, last_bit_order_); !ok) return ok;
  } else if (auto ok = second_stage(true, last_bit_order_); !ok) {
    return ok;
  }
  // The padding also comes out as bits; the cut limits the tail to what the staged audio amounts
  // to at the output rate. Five staged bytes at r = 4 keep at most 20.
  const std::uint64_t keep = staged * s.r;
  for (auto& p : produced_.planes)
    if (p.size() > keep) p.resize(keep);
  produced_.bit_order = last_bit_order_;
  if (produced_.shortest() > 0) {
    if (auto added = convert::add_dsd_output(pending_, produced_); !added) return added;
    if (auto flushed = convert::flush_dsd_pending(pending_, scratch_, *inner_, last_bit_order_); !flushed)
      return flushed;
  }
  for (auto& p : produced_.planes) p.clear();
  return inner_->finish();
}

// Drops the audio held here and the converters' and packers' history, so that nothing from before
// a flush sounds in what follows. The inner backend is left to the caller.
void DsdUpsampleStage::clear() {
  auto& s = *s_;
  s.input.clear();
  s.middle.clear();
  s.first.reset();
  s.second.reset();
  for (auto& p : s.packers) p.reset();
  pending_.bit_order = last_bit_order_;
  pending_.planes.resize(s.channels);
  for (auto& p : pending_.planes) p.clear();
}

void DsdUpsampleStage::flush() {
  inner_->flush();
  clear();
}

// The position counts at the source rate, so it is multiplied by r for the inner backend.
void DsdUpsampleStage::flush_to(std::uint64_t position) {
  inner_->flush_to(mul_div(position, s_->r, 1));
  clear();
}

// Switches to a new source format while the output rate stays. False means the change cannot be
// made in place, either because the new rate is not below the output rate or because the inner
// backend declined.
tl::expected<bool, EngineError> DsdUpsampleStage::reconfigure(const format::EngineFormat& fmt) {
  const auto out = inner_->format();
  if (fmt.rate >= out.rate) return false;
  auto done = inner_->reconfigure(format::EngineFormat{out.rate, fmt.sample_format, fmt.stereo});
  if (!done) return tl::unexpected(done.error());
  if (!*done) return false;
  auto s = make_set_up(fmt.rate, inner_->format().rate, fmt.stereo, preset_);
  if (!s) return tl::unexpected(s.error());
  s_ = std::move(*s);
  source_ = fmt;
  produced_.planes.assign(s_->channels, {});
  // Must come after s_ is replaced, because it sizes pending_ by the new channel count.
  clear();
  return true;
}

}  // namespace audio_engine::dsd_upsample
