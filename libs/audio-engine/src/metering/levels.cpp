/*
 * Measures peak and RMS levels, with -120 dB as the floor. PCM blocks are measured in one pass by
 * measure_block. One-bit streams go through a meter per channel, which turns every 64 bits into a
 * density value; that value updates the running figures taken by read_levels and also enters a
 * FIFO drained by decimate_for_spectrum. The two readers use separate state, so they can be called
 * at different intervals.
 */
#include "audio_engine/metering/levels.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

namespace audio_engine::metering {

namespace {

constexpr double kSilentRms = 7.006492321624085e-46;  // 2^-150
// Density samples kept for the spectrum when nobody decimates them; the
// oldest go first, so a stream the spectrum does not follow cannot grow it.
constexpr std::size_t kFifoCap = 1u << 16;

constexpr std::array<std::uint8_t, 256> kOnes = [] {
  std::array<std::uint8_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) t[i] = static_cast<std::uint8_t>(std::popcount(i));
  return t;
}();

}  // namespace

// The negated test sends zero, negative values and NaN to the floor; 0.5 gives about -6.02 dB.
float peak_db(float p) noexcept {
  if (!(p > 0.0f)) return -120.0f;
  return std::max(20.0f * std::log10(p), -120.0f);
}

float rms_db(double r) noexcept {
  // At or below this limit the cast to float would round to zero, which has no finite logarithm.
  if (!(r > kSilentRms)) return -120.0f;
  return std::max(20.0f * std::log10(static_cast<float>(r)), -120.0f);
}

namespace {

// One pass over the samples, each read as F32 by `at`.
template <class At>
BlockLevels measure(std::uint64_t n, std::uint64_t ch, At at) {
  // Levels cover the first two channels, while the clipping test covers every channel of a frame
  // and counts the frame once.
  std::array<float, 2> peak{0.0f, 0.0f};
  std::array<double, 2> sum{0.0, 0.0};
  std::array<std::uint64_t, 2> count{0, 0};
  BlockLevels out;
  for (std::uint64_t f = 0; f < n; f += ch) {
    bool clipped = false;
    for (std::uint64_t c = 0; c < ch && f + c < n; ++c) {
      const float x = at(f + c);
      const float a = std::fabs(x);
      if (a >= 1.0f) clipped = true;
      if (c < 2) {
        if (a > peak[c]) peak[c] = a;
        sum[c] += static_cast<double>(x) * x;
        // Counted per channel because an incomplete last frame leaves the second channel one
        // sample short.
        ++count[c];
      }
    }
    if (clipped) ++out.clipped_frames;
  }
  auto level = [&](int c) {
    if (count[c] == 0) return ChannelLevel{};
    return ChannelLevel{peak_db(peak[c]), rms_db(std::sqrt(sum[c] / static_cast<double>(count[c])))};
  };
  out.channels[0] = level(0);
  // A mono stream shows the same level on both sides.
  out.channels[1] = ch < 2 ? out.channels[0] : level(1);
  return out;
}

}  // namespace

BlockLevels measure_block(const format::SampleBuffer& block, std::uint64_t channels) {
  // A step of 0 would keep the loop in measure from advancing.
  const std::uint64_t ch = std::max<std::uint64_t>(channels, 1);
  const std::uint64_t n = block.size();
  switch (block.format) {
    case format::SampleFormat::I16:
      // 32767 maps to exactly 1.0; -32768 would land just below -1, hence the clamp.
      return measure(n, ch, [&](std::uint64_t i) { return std::clamp(block.i16[i] / 32767.0f, -1.0f, 1.0f); });
    case format::SampleFormat::I24:
    // Both formats are scaled by 2^-31, so 24-bit samples have to sit in the upper bits of their
    // 32-bit word.
    case format::SampleFormat::I32:
      return measure(n, ch, [&](std::uint64_t i) {
        return std::clamp(static_cast<float>(static_cast<double>(block.i32[i]) * 4.656612873077393e-10), -1.0f, 1.0f);
      });
    default:
      return measure(n, ch, [&](std::uint64_t i) {
        const float x = block.f32[i];
        // A single NaN or infinity would spoil the RMS sum for the whole block, so it counts as
        // silence.
        return std::isfinite(x) ? x : 0.0f;
      });
  }
}

void DsdDensityMeters::Meter::feed(std::uint8_t byte) noexcept {
  ones = static_cast<std::uint16_t>(ones + kOnes[byte]);
  if (++group < 8) return;
  // Maps the ones among 64 bits to -1..1: 32 ones give 0, 48 give 0.5 and 64 give 1.
  const float d = (static_cast<float>(ones) - 32.0f) * 0.03125f;
  peak = std::max(peak, std::fabs(d));
  sum_sq += static_cast<double>(d) * d;
  ++count;
  // Compacting first keeps push_back within the reserved capacity, so it does not reallocate in
  // this noexcept function. At most kFifoCap samples are live, so a full buffer of twice that size
  // has at least half its entries to drop.
  if (fifo.size() == fifo.capacity()) compact();
  if (fifo.size() - head >= kFifoCap) ++head;
  fifo.push_back(d);
  ones = 0;
  group = 0;
}

void DsdDensityMeters::Meter::compact() noexcept {
  fifo.erase(fifo.begin(), fifo.begin() + static_cast<std::ptrdiff_t>(head));
  head = 0;
}

void DsdDensityMeters::Meter::clear() noexcept {
  ones = 0;
  group = 0;
  peak = 0.0f;
  sum_sq = 0.0;
  count = 0;
  fifo.clear();
  head = 0;
}

DsdDensityMeters::DsdDensityMeters() {
  for (auto& m : m_) m.fifo.reserve(2 * kFifoCap);
  decimated_.reserve(kFifoCap);
}

void DsdDensityMeters::feed_planes(const std::vector<std::vector<std::uint8_t>>& planes) {
  channels_ = planes.empty() ? 1 : static_cast<unsigned>(std::min<std::size_t>(planes.size(), 2));
  for (std::size_t c = 0; c < planes.size() && c < 2; ++c)
    for (std::uint8_t b : planes[c]) m_[c].feed(b);
}

void DsdDensityMeters::feed_dop(const format::SampleBuffer& s, std::uint64_t channels) {
  if (s.format != format::SampleFormat::I24 && s.format != format::SampleFormat::I32) return;
  const std::uint64_t ch = std::clamp<std::uint64_t>(channels, 1, 2);
  channels_ = static_cast<unsigned>(ch);
  // An incomplete last frame is left out, which keeps the two meters in step.
  const std::uint64_t whole = s.i32.size() / ch * ch;
  for (std::uint64_t i = 0; i < whole; ++i) {
    const auto x = static_cast<std::uint32_t>(s.i32[i]);
    Meter& m = m_[i % ch];
    // The middle two bytes of the 32-bit word carry the one-bit data, the upper one first; the top
    // byte holds the DoP marker and is not metered.
    m.feed(static_cast<std::uint8_t>((x >> 16) & 0xFF));
    m.feed(static_cast<std::uint8_t>((x >> 8) & 0xFF));
  }
}

// Returns the levels since the last call and starts a new interval. Bits of an unfinished group
// are not touched and count towards the next one. Yields nothing while a channel in use has no
// finished group, which also keeps level from dividing by zero.
std::optional<std::array<ChannelLevel, 2>> DsdDensityMeters::read_levels() {
  auto take = [](Meter& m) {
    struct T {
      std::uint64_t count;
      float peak;
      double sum;
    } t{m.count, m.peak, m.sum_sq};
    m.count = 0;
    m.peak = 0.0f;
    m.sum_sq = 0.0;
    return t;
  };
  auto level = [](auto t) {
    return ChannelLevel{peak_db(t.peak), rms_db(std::sqrt(t.sum / static_cast<double>(t.count)))};
  };
  const auto a = take(m_[0]);
  if (a.count == 0) return std::nullopt;
  std::array<ChannelLevel, 2> out{level(a), level(a)};
  const auto b = take(m_[1]);
  if (b.count == 0) {
    if (channels_ == 2) return std::nullopt;
  } else if (channels_ == 2) {
    out[1] = level(b);
  }
  return out;
}

void DsdDensityMeters::clear() {
  for (auto& m : m_) m.clear();
  decimated_.clear();
}

// Averages runs of k densities into one mono sample each, mixing two channels in equal parts.
// Fewer than k left over stay queued for the next call. The returned buffer is reused, so its
// contents hold until the next call or clear.
const std::vector<float>& DsdDensityMeters::decimate_for_spectrum(std::uint64_t k) {
  k = std::max<std::uint64_t>(k, 1);
  decimated_.clear();
  if (channels_ == 1) {
    Meter& m = m_[0];
    while (m.available() >= k) {
      double s = 0.0;
      for (std::uint64_t i = 0; i < k; ++i) s += m.fifo[m.head++];
      decimated_.push_back(static_cast<float>(s / static_cast<double>(k)));
    }
  } else {
    // Both channels must have k samples, so they are consumed in step and the mix stays aligned.
    while (m_[0].available() >= k && m_[1].available() >= k) {
      double s = 0.0;
      for (std::uint64_t i = 0; i < k; ++i) s += (m_[0].fifo[m_[0].head++] + m_[1].fifo[m_[1].head++]) * 0.5;
      decimated_.push_back(static_cast<float>(s / static_cast<double>(k)));
    }
  }
  // A drained FIFO restarts at index 0, which spares feed a later compaction.
  for (auto& m : m_)
    if (m.head == m.fifo.size()) {
      m.fifo.clear();
      m.head = 0;
    }
  return decimated_;
}

}  // namespace audio_engine::metering
