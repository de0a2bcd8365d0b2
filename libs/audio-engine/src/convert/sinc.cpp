#include "audio_engine/convert/sinc.hpp"

#include "kernels.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

namespace audio_engine::convert {

namespace {

// The main lobe of the squared window reaches about -150 dB this many
// lower-rate bins (1 / sinc length) from the cutoff, so the automatic cutoff
// puts that point on the lower rate's Nyquist frequency.
constexpr double kAutoCutoffBins = 7.5;
constexpr std::uint64_t kMaxTerm = 1u << 20;
// Rows of all output phases are prepared when they take at most this many
// floats (16 MB); beyond it each output interpolates its own row.
constexpr std::size_t kMaxPhaseFloats = std::size_t{4} << 20;

double blackman_harris(double u) noexcept {
  const double pu = std::numbers::pi * u;
  return 0.35875 + 0.48829 * std::cos(pu) + 0.14128 * std::cos(2 * pu) + 0.01168 * std::cos(3 * pu);
}

// The prototype: a lowpass of cutoff fc (cycles per input sample) under the
// squared window of half-width `half` input samples; unit gain at DC.
double kernel(double t, double fc, double half) noexcept {
  if (std::fabs(t) >= half) return 0.0;
  const double w = blackman_harris(t / half);
  const double x = 2.0 * fc * t;
  const double s = x == 0.0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
  return 2.0 * fc * s * w * w;
}

// Continued-fraction approximation of x by up / down with both terms at most
// kMaxTerm; nothing when no such fraction is within 1e-10 of x (relative).
std::optional<std::pair<std::uint64_t, std::uint64_t>> as_fraction(double x) {
  std::uint64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0;
  double v = x;
  for (int i = 0; i < 64; ++i) {
    const double a = std::floor(v);
    if (a > static_cast<double>(kMaxTerm)) break;
    const auto ai = static_cast<std::uint64_t>(a);
    const std::uint64_t p2 = ai * p1 + p0, q2 = ai * q1 + q0;
    if (p2 > kMaxTerm || q2 > kMaxTerm) break;
    p0 = p1, q0 = q1, p1 = p2, q1 = q2;
    const double approx = static_cast<double>(p1) / static_cast<double>(q1);
    if (std::fabs(approx - x) <= 1e-10 * x) return std::pair{p1, q1};
    const double rest = v - a;
    if (rest <= 0.0) break;
    v = 1.0 / rest;
  }
  return std::nullopt;
}

std::size_t round_up(std::size_t n, std::size_t m) { return (n + m - 1) / m * m; }

}  // namespace

std::string_view filter_name(UpsampleFilter f) noexcept {
  static constexpr std::array<std::string_view, 5> kNames = {"soft", "transparent", "long", "heavy", "extreme"};
  return kNames[static_cast<std::size_t>(f) % kNames.size()];
}

SincParams preset_params(UpsampleFilter f) noexcept {
  switch (f) {
    case UpsampleFilter::Soft: return {32, 256, Interpolation::Linear, 0.85};
    case UpsampleFilter::Transparent: return {256, 512, Interpolation::Cubic, std::nullopt};
    case UpsampleFilter::Long: return {512, 512, Interpolation::Cubic, std::nullopt};
    case UpsampleFilter::Heavy: return {512, 2048, Interpolation::Nearest, std::nullopt};
    case UpsampleFilter::Extreme: return {1024, 2048, Interpolation::Nearest, std::nullopt};
  }
  return {};
}

std::string_view kernel_set() noexcept {
  switch (kernels::in_use()) {
    case kernels::Set::Avx512: return "avx512";
    case kernels::Set::Avx2: return "avx2";
    case kernels::Set::Portable: break;
  }
  return "portable";
}

tl::expected<SincConverter, std::string> SincConverter::create(double ratio, const SincParams& params,
                                                               std::size_t chunk, unsigned channels) {
  if (!std::isfinite(ratio) || ratio <= 0.0)
    return tl::unexpected(fmt::format("ratio {} is not a positive number", ratio));
  if (channels != 1 && channels != 2) return tl::unexpected(fmt::format("{} channels (1 or 2 are taken)", channels));
  if (chunk == 0 || chunk > (1u << 20)) return tl::unexpected(fmt::format("chunk of {} frames", chunk));
  if (params.sinc_length < 4 || params.sinc_length > 4096 || params.sinc_length % 2 != 0)
    return tl::unexpected(fmt::format("sinc length {} (an even number from 4 to 4096)", params.sinc_length));
  if (params.oversampling == 0 || params.oversampling > 8192)
    return tl::unexpected(fmt::format("oversampling factor {}", params.oversampling));
  if (params.cutoff && !(*params.cutoff > 0.0 && *params.cutoff <= 1.0))
    return tl::unexpected(fmt::format("cutoff {} of the Nyquist frequency", *params.cutoff));
  const auto fraction = as_fraction(ratio);
  if (!fraction) return tl::unexpected(fmt::format("ratio {} has no fraction of moderate terms", ratio));

  SincConverter c;
  c.params_ = params;
  c.chunk_ = chunk;
  c.channels_ = channels;
  c.up_ = fraction->first;
  c.down_ = fraction->second;
  // Everything below is in input samples: the lower rate's share s of the
  // input rate stretches the kernel of a decimator.
  const double s = std::min(1.0, ratio);
  const double half = params.sinc_length / (2.0 * s);
  const double fc = params.cutoff ? *params.cutoff * 0.5 * s : s * (0.5 - kAutoCutoffBins / params.sinc_length);
  // Taps beyond the kernel's support are zero, so padding to the kernels'
  // vector width costs nothing but the multiplications.
  c.taps_ = round_up(static_cast<std::size_t>(std::ceil(2.0 * half)) + 2, 16);
  const double points = std::max(1.0, std::round(params.oversampling * s));
  // A ratio whose phases fall on a grid no finer than the table's gets one
  // row per phase: interpolating between rows is then never needed.
  c.exact_ = static_cast<double>(c.up_) <= points;
  c.grid_ = c.exact_ ? static_cast<std::size_t>(c.up_) : static_cast<std::size_t>(points);
  const std::size_t rows = c.exact_ ? c.grid_ : c.grid_ + 3;
  const double centre = static_cast<double>(c.taps_) / 2.0 - 1.0;
  c.table_.assign(rows * c.taps_, 0.0f);
  for (std::size_t r = 0; r < rows; ++r) {
    const double phase = (static_cast<double>(r) - (c.exact_ ? 0.0 : 1.0)) / static_cast<double>(c.grid_);
    float* row = c.table_.data() + r * c.taps_;
    for (std::size_t j = 0; j < c.taps_; ++j)
      row[j] = static_cast<float>(kernel(phase + centre - static_cast<double>(j), fc, half));
  }
  c.scratch_.assign(c.taps_, 0.0f);
  c.per_phase_ = c.exact_;
  if (!c.exact_ && c.up_ * c.taps_ <= kMaxPhaseFloats) {
    // The preset's interpolation, done once per phase instead of per output.
    AlignedFloats rows(c.up_ * c.taps_);
    for (std::uint64_t f = 0; f < c.up_; ++f) {
      const float* r = c.coefficients_for(f);
      std::copy(r, r + c.taps_, rows.begin() + static_cast<std::ptrdiff_t>(f * c.taps_));
    }
    c.table_ = std::move(rows);
    c.per_phase_ = true;
  }
  if (c.per_phase_ && c.down_ == 1 && c.up_ % 8 == 0) {
    c.tap_major_.resize(c.up_ * c.taps_);
    for (std::uint64_t f = 0; f < c.up_; ++f)
      for (std::size_t j = 0; j < c.taps_; ++j) c.tap_major_[j * c.up_ + f] = c.table_[f * c.taps_ + j];
  }
  // The history holds up to taps + one step of input before a chunk arrives;
  // the last chunk is followed by up to taps of zeros, added a chunk at a time.
  const std::size_t step = static_cast<std::size_t>(c.down_ / c.up_) + 1;
  for (unsigned ch = 0; ch < channels; ++ch) c.hist_[ch].assign(c.taps_ + step + chunk, 0.0f);
  const std::size_t decay_chunks = (c.taps_ + chunk - 1) / chunk;
  c.max_out_ = static_cast<std::size_t>(std::ceil(static_cast<double>(chunk) * (1 + decay_chunks) * ratio)) + 2;
  c.reset();
  return c;
}

void SincConverter::reset() noexcept {
  for (unsigned ch = 0; ch < channels_; ++ch) std::fill(hist_[ch].begin(), hist_[ch].end(), 0.0f);
  // A whole filter of silence in front: every chunk of input then yields its
  // share of output at once, and the output lags by half the filter.
  fill_ = taps_ - 1;
  pos_ = 0;
  frac_ = 0;
}

const float* SincConverter::coefficients_for(std::uint64_t frac) noexcept {
  if (per_phase_) return table_.data() + frac * taps_;
  const double x = static_cast<double>(frac) * static_cast<double>(grid_) / static_cast<double>(up_);
  const auto p = static_cast<std::size_t>(x);
  const float mu = static_cast<float>(x - static_cast<double>(p));
  const float* r0 = table_.data() + (p + 1) * taps_;  // phase p / grid_
  switch (params_.interpolation) {
    case Interpolation::Nearest: return mu < 0.5f ? r0 : r0 + taps_;
    case Interpolation::Linear: kernels::lerp_rows(r0, r0 + taps_, mu, scratch_.data(), taps_); return scratch_.data();
    case Interpolation::Cubic:
      kernels::cubic_rows(r0 - taps_, r0, r0 + taps_, r0 + 2 * taps_, mu, scratch_.data(), taps_);
      return scratch_.data();
  }
  return r0;
}

// An integer ratio: all `up_` outputs of one input position at once, the
// table in tap-major order, so the sums run across phases and need no
// horizontal reduction.
void SincConverter::emit_groups(std::size_t& produced, float* out, kernels::PairShaping* shaping) noexcept {
  if (pos_ + taps_ > fill_) return;
  const std::size_t up = static_cast<std::size_t>(up_);
  const std::size_t n = fill_ - taps_ + 1 - pos_;
  float* o = out + produced * channels_;
  if (channels_ == 2 && shaping) {
    kernels::phases2_run_shaped(tap_major_.data(), hist_[0].data() + pos_, hist_[1].data() + pos_, taps_, up, n, o,
                                *shaping);
  } else if (channels_ == 2) {
    kernels::phases2_run(tap_major_.data(), hist_[0].data() + pos_, hist_[1].data() + pos_, taps_, up, n, o);
  } else {
    kernels::phases_run(tap_major_.data(), hist_[0].data() + pos_, taps_, up, n, o);
    if (shaping) kernels::shape(*shaping, o, n * up);
  }
  produced += n * up;
  pos_ += n;
}

// Rows ready for every phase: the outputs of this call by phase. Output k
// (from the call's first) has phase (frac_ + k down) mod up and starts
// (frac_ + k down) / up inputs on, so outputs `period` apart share a row and
// their windows lie `period` down / up inputs apart. Summing all outputs of
// one row (a pair of rows in stereo) before the next keeps those rows in the
// first-level cache; in output order every output read a new row, and a
// table of 1280 phases (1.4 MB at 44.1 to 384 kHz) came from the third level.
// Each output is summed as in output order, so with the bits it had: stereo
// outputs in pairs (0, 1), (2, 3) ... and an odd last one alone (a pair's
// reduction differs from a lone output's). An even period keeps the pairs
// whole, so that each output is summed once.
void SincConverter::emit_rows(std::size_t& produced, float* out) noexcept {
  if (pos_ + taps_ > fill_) return;
  const std::uint64_t up = up_, down = down_;
  // Outputs whose window ends within what is held.
  const std::uint64_t last_start = fill_ - taps_ - pos_;
  const std::size_t n = static_cast<std::size_t>(((last_start + 1) * up - frac_ + down - 1) / down);
  const std::size_t period = static_cast<std::size_t>(channels_ == 2 && up % 2 != 0 ? 2 * up : up);
  const std::size_t stride = static_cast<std::size_t>(period / up * down);
  const float* x0 = hist_[0].data() + pos_;
  const float* x1 = hist_[1].data() + pos_;
  float* o = out + produced * channels_;
  const auto start = [&](std::size_t k) { return (frac_ + k * down) / up; };
  const auto row = [&](std::size_t k) { return table_.data() + (frac_ + k * down) % up * taps_; };
  if (channels_ == 2) {
    const std::size_t paired = n & ~std::size_t{1};
    for (std::size_t b = 0; b < std::min(period, paired); b += 2) {
      const float *ca = row(b), *cb = row(b + 1);
      const std::size_t sa = start(b), sb = start(b + 1);
      std::size_t k = b, off = 0;
      for (; k + period < paired; k += 2 * period, off += 2 * stride)
        kernels::dot2x2_twice(ca, cb, x0 + sa + off, x1 + sa + off, x0 + sb + off, x1 + sb + off, stride, taps_,
                              o + 2 * k, o + 2 * (k + period));
      if (k < paired)
        kernels::dot2x2(ca, cb, x0 + sa + off, x1 + sa + off, x0 + sb + off, x1 + sb + off, taps_, o + 2 * k);
    }
    if (paired < n) {
      const std::size_t s = start(n - 1);
      kernels::dot2(row(n - 1), x0 + s, x1 + s, taps_, o[2 * (n - 1)], o[2 * (n - 1) + 1]);
    }
  } else {
    for (std::size_t b = 0; b < std::min(period, n); ++b) {
      const float* c = row(b);
      const std::size_t s = start(b);
      std::size_t k = b, off = 0;
      for (; k + 3 * period < n; k += 4 * period, off += 4 * stride)
        kernels::dot1_four(c, x0 + s + off, stride, taps_, o + k, period);
      for (; k < n; k += period, off += stride) o[k] = kernels::dot1(c, x0 + s + off, taps_);
    }
  }
  produced += n;
  pos_ += static_cast<std::size_t>(start(n));
  frac_ = (frac_ + n * down) % up;
}

void SincConverter::emit(std::size_t& produced, float* out, kernels::PairShaping* shaping) noexcept {
  if (!tap_major_.empty()) {
    emit_groups(produced, out, shaping);
  } else {
    const std::size_t from = produced;
    if (per_phase_)
      emit_rows(produced, out);
    else
      emit_each(produced, out);
    if (shaping) kernels::shape(*shaping, out + from * channels_, produced - from);
  }
  // Keep only what later outputs still read.
  const std::size_t drop = std::min(pos_, fill_);
  if (drop > 0) {
    for (unsigned ch = 0; ch < channels_; ++ch)
      std::memmove(hist_[ch].data(), hist_[ch].data() + drop, (fill_ - drop) * sizeof(float));
    fill_ -= drop;
    pos_ -= drop;
  }
}

void SincConverter::emit_each(std::size_t& produced, float* out) noexcept {
  const std::size_t steps = static_cast<std::size_t>(down_ / up_);
  const std::uint64_t rem = down_ % up_;
  auto advance = [&](std::size_t& pos, std::uint64_t& frac) {
    pos += steps;
    frac += rem;
    if (frac >= up_) {
      frac -= up_;
      ++pos;
    }
  };
  while (pos_ + taps_ <= fill_) {
    std::size_t pos2 = pos_;
    std::uint64_t frac2 = frac_;
    advance(pos2, frac2);
    float* o = out + produced * channels_;
    // Stereo outputs in pairs where the rows are ready: one reduction for four sums.
    if (channels_ == 2 && per_phase_ && pos2 + taps_ <= fill_) {
      const float* x0 = hist_[0].data();
      const float* x1 = hist_[1].data();
      kernels::dot2x2(table_.data() + frac_ * taps_, table_.data() + frac2 * taps_, x0 + pos_, x1 + pos_, x0 + pos2,
                      x1 + pos2, taps_, o);
      produced += 2;
      pos_ = pos2;
      frac_ = frac2;
      advance(pos_, frac_);
      continue;
    }
    const float* c = coefficients_for(frac_);
    if (channels_ == 2)
      kernels::dot2(c, hist_[0].data() + pos_, hist_[1].data() + pos_, taps_, o[0], o[1]);
    else
      o[0] = kernels::dot1(c, hist_[0].data() + pos_, taps_);
    ++produced;
    pos_ = pos2;
    frac_ = frac2;
  }
}

tl::expected<std::size_t, std::string> SincConverter::process(std::span<const float> in, std::size_t valid,
                                                              std::span<float> out) {
  return run(in, valid, out, nullptr);
}

tl::expected<std::size_t, std::string> SincConverter::process(std::span<const float> in, std::size_t valid,
                                                              std::span<float> out, kernels::PairShaping& shaping) {
  return run(in, valid, out, &shaping);
}

tl::expected<std::size_t, std::string> SincConverter::run(std::span<const float> in, std::size_t valid,
                                                          std::span<float> out, kernels::PairShaping* shaping) {
  if (in.size() != chunk_ * channels_)
    return tl::unexpected(
        fmt::format("input of {} samples, the chunk is {} frames of {} channels", in.size(), chunk_, channels_));
  if (out.size() < max_out_ * channels_)
    return tl::unexpected(fmt::format("output room of {} samples, {} needed", out.size(), max_out_ * channels_));
  if (valid > chunk_) return tl::unexpected(fmt::format("{} valid frames in a chunk of {}", valid, chunk_));

  auto append = [&](const float* src, std::size_t frames) {
    if (channels_ == 2) {
      float* a = hist_[0].data() + fill_;
      float* b = hist_[1].data() + fill_;
      for (std::size_t i = 0; i < frames; ++i) {
        a[i] = src ? src[2 * i] : 0.0f;
        b[i] = src ? src[2 * i + 1] : 0.0f;
      }
    } else {
      float* a = hist_[0].data() + fill_;
      if (src)
        std::memcpy(a, src, frames * sizeof(float));
      else
        std::fill(a, a + frames, 0.0f);
    }
    fill_ += frames;
  };

  std::size_t produced = 0;
  append(in.data(), chunk_);
  emit(produced, out.data(), shaping);
  if (valid < chunk_) {
    // The last chunk: zeros until the filter has rung out over the signal's
    // end, then a fresh start.
    std::size_t zeros = taps_ > (chunk_ - valid) ? taps_ - (chunk_ - valid) : 0;
    while (zeros > 0) {
      const std::size_t n = std::min(zeros, chunk_);
      append(nullptr, n);
      emit(produced, out.data(), shaping);
      zeros -= n;
    }
    reset();
  }
  return produced;
}

}  // namespace audio_engine::convert
