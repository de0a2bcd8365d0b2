/*
 * Turns a stream of samples into 48 logarithmically spaced band levels in dB. feed_block and
 * push_samples append mono samples to a FIFO and call analyse, which consumes it in windowed FFT
 * blocks of kSize and keeps the levels of the latest block. snapshot copies those out, or gives
 * nothing until a full block has been analysed since the last reset or change of rate.
 */
#include "audio_engine/metering/levels.hpp"

#include <kiss_fft.h>

#include <algorithm>
#include <cmath>

namespace audio_engine::metering {

namespace {
constexpr double kTwoPi = 6.283185307179586;
}

SpectrumAnalyzer::SpectrumAnalyzer(std::uint32_t rate) : window_(kSize), in_(2 * kSize), out_(2 * kSize) {
  plan_ = kiss_fft_alloc(static_cast<int>(kSize), 0, nullptr, nullptr);
  double sum = 0.0;
  for (std::size_t n = 0; n < kSize; ++n) {
    // A Hann window, which fades the block ends to limit leakage between bins.
    window_[n] = static_cast<float>(0.5 - 0.5 * std::cos(kTwoPi * static_cast<double>(n) / kSize));
    sum += window_[n];
  }
  // A sine puts half its amplitude in the positive frequencies and is weighted by the window sum,
  // so 2 / sum brings a full-scale sine back to about 1, or 0 dB.
  scale_ = 2.0f / std::max(static_cast<float>(sum), 1.17549435e-38f);
  fifo_.reserve(4 * kSize);
  db_.fill(-120.0f);
  set_rate(rate);
}

SpectrumAnalyzer::~SpectrumAnalyzer() { kiss_fft_free(plan_); }

void SpectrumAnalyzer::set_rate(std::uint32_t rate) {
  // Bands run from 30 Hz to 20 kHz or half the rate, whichever is lower. At 48000 Hz step_ is
  // ln(20000 / 30) / 48, about 0.1355, and the first centre about 32.1 Hz.
  f_max_ = std::min(static_cast<float>(rate) * 0.5f, 20000.0f);
  f_min_ = std::min(f_max_, 30.0f);
  step_ = std::log(f_max_ / f_min_) / 48.0f;
  for (int k = 0; k < 48; ++k) centres_[k] = f_min_ * std::exp((static_cast<float>(k) + 0.5f) * step_);
  rate_ = rate;
  // Queued samples and old levels belong to the previous rate and must not mix with the new one.
  fifo_.clear();
  has_spectrum_ = false;
  db_.fill(-120.0f);
}

void SpectrumAnalyzer::feed_block(const format::SampleBuffer& block, std::uint64_t channels) {
  const std::uint64_t n = block.size();
  if (channels > 1) {
    for (std::uint64_t i = 0; i + 1 < n; i += 2)
      fifo_.push_back((format::sample_as_f32(block, i) + format::sample_as_f32(block, i + 1)) * 0.5f);
  } else {
    for (std::uint64_t i = 0; i < n; ++i) fifo_.push_back(format::sample_as_f32(block, i));
  }
  analyse();
}

void SpectrumAnalyzer::push_samples(std::span<const float> samples) {
  fifo_.insert(fifo_.end(), samples.begin(), samples.end());
  analyse();
}

void SpectrumAnalyzer::analyse() {
  std::size_t used = 0;
  // The float buffers hold 2 * kSize values, read here as real and imaginary pairs; this needs
  // kiss_fft built with float scalars.
  auto* in = reinterpret_cast<kiss_fft_cpx*>(in_.data());
  auto* out = reinterpret_cast<kiss_fft_cpx*>(out_.data());
  while (fifo_.size() - used >= kSize) {
    for (std::size_t n = 0; n < kSize; ++n) {
      in[n].r = fifo_[used + n] * window_[n];
      in[n].i = 0.0f;
    }
    used += kSize;
    kiss_fft(plan_, in, out);
    values_.fill(0.0f);
    // Width of one FFT bin, 11.72 Hz at 48000 Hz; the constant has to equal kSize.
    const float b = static_cast<float>(rate_) / 4096.0f;
    // Real input gives a mirrored upper half, so the bins up to kSize / 2 suffice.
    for (std::size_t i = 0; i <= kSize / 2; ++i) {
      const float lo = static_cast<float>(i) * b - b / 2;
      const float hi = static_cast<float>(i) * b + b / 2;
      if (hi < f_min_ || lo > f_max_) continue;
      auto band = [&](float f) {
        const float v = std::floor(std::log(f / f_min_) / step_);
        return static_cast<int>(std::clamp(v, 0.0f, 47.0f));
      };
      // A bin fills every band its width touches, since low bands are narrower than a bin. At
      // 48000 Hz bin 3 spans 29.3 to 41.0 Hz and fills bands 0 to 2, which would otherwise show
      // gaps.
      const int first = band(std::max(lo, f_min_));
      const int last = band(std::min(hi, f_max_));
      const float m = std::hypot(out[i].r, out[i].i) * scale_;
      for (int k = first; k <= last; ++k)
        if (m > values_[k]) values_[k] = m;
    }
    for (int k = 0; k < 48; ++k) db_[k] = peak_db(values_[k]);
    has_spectrum_ = true;
  }
  // Removes the used blocks in one go after the loop; the remainder waits for more samples.
  if (used > 0) fifo_.erase(fifo_.begin(), fifo_.begin() + static_cast<std::ptrdiff_t>(used));
}

void SpectrumAnalyzer::reset() {
  fifo_.clear();
  has_spectrum_ = false;
  db_.fill(-120.0f);
  values_.fill(0.0f);
}

std::optional<DspSpectrum> SpectrumAnalyzer::snapshot() const {
  if (!has_spectrum_) return std::nullopt;
  DspSpectrum s;
  s.sample_rate = rate_;
  s.bin_hz = centres_;
  s.db = db_;
  return s;
}

}  // namespace audio_engine::metering
