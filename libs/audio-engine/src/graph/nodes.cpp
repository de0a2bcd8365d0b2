/*
 * Implements the signal processing of the chain's nodes: gain ramp, EQ, balance, limiter and
 * crossfeed. A process call works in place on interleaved samples, turns them into F32 once it has
 * something to do, and returns whether it saw clipping. What must carry over from block to block,
 * such as the current gain, biquad memories, limiter envelope and delay lines, lives in the node.
 * The setters therefore change parameters and leave that state alone where they can, while reset
 * clears it.
 */
#include "audio_engine/graph/nodes.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace audio_engine::graph {

namespace {

constexpr float kEps = 1.1920929e-7f;  // 2^-23

// Amplitude decibels: -20 dB gives 0.1, 6 dB about 1.995.
float db_to_linear(float db) noexcept { return std::pow(10.0f, db / 20.0f); }

// Every node but the gain works on F32; the conversion reuses the buffer.
void ensure_f32(format::SampleBuffer& b) {
  if (b.format != format::SampleFormat::F32) format::convert_to_f32(b);
}

}  // namespace

// ---- gain and normalization ----

GainNode::GainNode(float gain_db) : gain_db_(gain_db), target_(db_to_linear(gain_db)), current_(target_) {}

// Leaves current_ where it is; process then ramps from it to the new target, which avoids a jump
// in level.
void GainNode::set_gain_db(float db) {
  gain_db_ = db;
  target_ = db_to_linear(db);
}

// Looks at current_ too, so a ramp back to 0 dB runs to its end instead of being cut off once the
// target is unity.
bool GainNode::is_active() const {
  return !bypassed() && (std::fabs(target_ - 1.0f) > kEps || std::fabs(current_ - 1.0f) > kEps);
}

bool GainNode::process(format::SampleBuffer& samples, const format::EngineFormat& fmt) {
  if (!is_active()) return false;
  ensure_f32(samples);
  auto& s = samples.f32;
  if (s.empty()) return false;
  // A rate of 0 has no ramp length: the target is taken at once rather than
  // dividing by zero.
  const float step = fmt.rate == 0 ? 0.0f : (target_ - current_) / (static_cast<float>(fmt.rate) * 0.01f);
  if (fmt.rate == 0) current_ = target_;
  // Samples beyond full scale are pinned to 1 or -1 and reported; a product of exactly 1.0 does
  // not count as clipped.
  bool clipped = false;
  auto scale = [&](float& x) {
    const float p = x * current_;
    if (p > 1.0f) {
      x = 1.0f;
      clipped = true;
    } else if (p < -1.0f) {
      x = -1.0f;
      clipped = true;
    } else {
      x = p;
    }
  };
  // The step spreads the remaining distance over 10 ms: at 48000 Hz, going from 1.0 to 0.5 takes
  // 480 frames of about -0.00104. A ramp that outlasts its block goes on in the next one from
  // current_, with a step worked out from the distance then left.
  if (step == 0.0f) {
    for (float& x : s) scale(x);
  } else {
    const std::size_t ch = fmt.stereo ? 2 : 1;
    for (std::size_t f = 0; f < s.size(); f += ch) {
      // Landing on the target once it is within one step prevents overshoot and lets later blocks
      // take the constant-gain path.
      if (std::fabs(target_ - current_) <= std::fabs(step))
        current_ = target_;
      else
        current_ += step;
      // The channels of a frame share one gain, so the ramp does not shift the stereo image; the
      // second bound covers an incomplete last frame.
      for (std::size_t c = 0; c < ch && f + c < s.size(); ++c) scale(s[f + c]);
    }
  }
  return clipped;
}

// ---- EQ ----

namespace dsp_design {

// Computes second-order filter coefficients for one band at sample rate fs, and returns a default
// Biquad for values that admit no filter.
Biquad design_biquad(const EqBand& band, std::uint32_t fs) noexcept {
  const double f = band.freq_hz;
  const double q = band.q;
  // The negated comparisons also catch NaN. A frequency at or above half the rate is refused, so
  // 24000 Hz is already too high at 48000 Hz.
  if (fs == 0 || !(q > 0.0) || !(f >= 0.0) || f >= fs / 2.0) return {};
  const double w0 = 6.283185307179586 * f / fs;
  const double cs = std::cos(w0), sn = std::sin(w0);
  const double alpha = sn / (2.0 * q);
  // Dividing by 40 makes A the square root of the linear gain. The peak filter uses A in both
  // numerator and denominator, so its centre gain is A squared: 6 dB gives A = 1.4125 and a gain
  // of 1.995.
  const double A = std::pow(10.0, static_cast<double>(band.gain_db) / 40.0);
  const double sa = std::sqrt(A);
  double b0, b1, b2, a0, a1, a2;
  switch (band.kind) {
    case EqBandKind::Peak:
      b0 = 1 + alpha * A;
      b1 = -2 * cs;
      b2 = 1 - alpha * A;
      a0 = 1 + alpha / A;
      a1 = -2 * cs;
      a2 = 1 - alpha / A;
      break;
    case EqBandKind::LowShelf:
      b0 = A * ((A + 1) - (A - 1) * cs + 2 * sa * alpha);
      b1 = 2 * A * ((A - 1) - (A + 1) * cs);
      b2 = A * ((A + 1) - (A - 1) * cs - 2 * sa * alpha);
      a0 = (A + 1) + (A - 1) * cs + 2 * sa * alpha;
      a1 = -2 * ((A - 1) + (A + 1) * cs);
      a2 = (A + 1) + (A - 1) * cs - 2 * sa * alpha;
      break;
    case EqBandKind::HighShelf:
      b0 = A * ((A + 1) + (A - 1) * cs + 2 * sa * alpha);
      b1 = -2 * A * ((A - 1) + (A + 1) * cs);
      b2 = A * ((A + 1) + (A - 1) * cs - 2 * sa * alpha);
      a0 = (A + 1) - (A - 1) * cs + 2 * sa * alpha;
      a1 = 2 * ((A - 1) - (A + 1) * cs);
      a2 = (A + 1) - (A - 1) * cs - 2 * sa * alpha;
      break;
    case EqBandKind::LowPass:
      b0 = (1 - cs) / 2;
      b1 = 1 - cs;
      b2 = (1 - cs) / 2;
      a0 = 1 + alpha;
      a1 = -2 * cs;
      a2 = 1 - alpha;
      break;
    case EqBandKind::HighPass:
      b0 = (1 + cs) / 2;
      b1 = -(1 + cs);
      b2 = (1 + cs) / 2;
      a0 = 1 + alpha;
      a1 = -2 * cs;
      a2 = 1 - alpha;
      break;
    // Shares its branch with default, so the coefficients are set for an unknown kind too.
    case EqBandKind::Notch:
    default:
      b0 = 1;
      b1 = -2 * cs;
      b2 = 1;
      a0 = 1 + alpha;
      a1 = -2 * cs;
      a2 = 1 - alpha;
      break;
  }
  // Dividing by a0 makes the leading feedback coefficient 1, which EqNode::process takes for
  // granted by leaving it out.
  return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

}  // namespace dsp_design

namespace {
// A peak band at 0 dB would change nothing and is dropped; the other kinds count at whatever gain
// they carry.
bool effective(const EqBand& b) noexcept {
  return b.enabled && (b.kind != EqBandKind::Peak || b.gain_db != 0.0f || std::isnan(b.gain_db));
}
}  // namespace

EqNode::EqNode(std::vector<EqBand> bands, const format::EngineFormat& fmt)
    : bands_(std::move(bands)), channels_(fmt.channels()), rate_(fmt.rate) {
  refresh();
}

bool EqNode::is_active() const { return !bypassed() && std::any_of(bands_.begin(), bands_.end(), effective); }

void EqNode::set_bands(std::vector<EqBand> bands) {
  bands_ = std::move(bands);
  refresh();
}

// Matches sections to the effective bands by position. A section that stays keeps its memories and
// just gets new coefficients, so moving a slider does not restart the filter; surplus sections go
// from the end and added ones start with fresh memories. Needs bands_, channels_ and rate_ to be
// set beforehand.
void EqNode::refresh() {
  std::vector<const EqBand*> eff;
  for (const auto& b : bands_)
    if (effective(b)) eff.push_back(&b);
  if (sections_.size() > eff.size()) sections_.resize(eff.size());
  while (sections_.size() < eff.size()) sections_.push_back(Section{{}, std::vector<Memory>(channels_)});
  for (std::size_t i = 0; i < eff.size(); ++i) sections_[i].c = dsp_design::design_biquad(*eff[i], rate_);
}

void EqNode::reset() {
  for (auto& s : sections_) std::fill(s.mem.begin(), s.mem.end(), Memory{});
}

void EqNode::set_sample_rate(std::uint32_t rate) {
  // The early return matters because set_chain calls this on a reused node even when the rate has
  // not changed, and a reset would then interrupt the filter. After a real change the stored
  // samples belong to another rate and are cleared.
  if (rate == rate_) return;
  rate_ = rate;
  reset();
  refresh();
}

void EqNode::set_channels(std::uint64_t c) {
  c = std::max<std::uint64_t>(c, 1);
  if (c == channels_) return;
  channels_ = c;
  // Channels that remain keep their memories; added ones start from fresh ones.
  for (auto& s : sections_) s.mem.resize(c);
}

bool EqNode::process(format::SampleBuffer& samples, const format::EngineFormat& fmt) {
  if (!is_active()) return false;
  ensure_f32(samples);
  auto& s = samples.f32;
  const std::size_t ch = fmt.stereo ? 2 : 1;
  // Section memories exist for channels_ channels, so the smaller count keeps sec.mem[c] within
  // bounds.
  const std::size_t n = std::min<std::size_t>(channels_, ch);
  // Runs the sections one after another over the whole buffer, so each filters the output of the
  // section before it.
  for (auto& sec : sections_) {
    const auto& k = sec.c;
    for (std::size_t c = 0; c < n; ++c) {
      Memory m = sec.mem[c];
      for (std::size_t i = c; i < s.size(); i += ch) {
        const double x = s[i];
        // Direct form I, computed in double. The memories keep the double result y, while the
        // buffer gets it rounded to float.
        const double y = ((k.b0 * x + k.b1 * m.x1) + k.b2 * m.x2) - k.a1 * m.y1 - k.a2 * m.y2;
        // The older value must be moved on before the newer one overwrites it.
        m.x2 = m.x1;
        m.x1 = x;
        m.y2 = m.y1;
        m.y1 = y;
        s[i] = static_cast<float>(y);
      }
      sec.mem[c] = m;
    }
  }
  // The EQ reports overshoot but does not clamp, so later nodes still see the full peaks.
  for (float x : s)
    if (!std::isfinite(x) || std::fabs(x) > 1.0f) return true;
  return false;
}

// ---- balance ----

bool BalanceNode::process(format::SampleBuffer& samples, const format::EngineFormat& fmt) {
  if (!is_active()) return false;
  ensure_f32(samples);
  auto& s = samples.f32;
  // Panning lowers the opposite side and never raises the other. A pan of 6 dB gives d = 1.995, so
  // left is scaled by 0.501 and right stays at 1.
  const float d = std::pow(10.0f, std::fabs(pan_db_) / 20.0f);
  const float gl = pan_db_ >= 0.0f ? 1.0f / d : 1.0f;
  const float gr = pan_db_ >= 0.0f ? 1.0f : 1.0f / d;
  if (fmt.stereo) {
    for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
      const float l = s[i] * gl, r = s[i + 1] * gr;
      if (mono_) {
        // Mono is mixed after the side gains, so the pan still weights the two sides; halving
        // keeps two full-scale channels within range.
        s[i] = s[i + 1] = (l + r) * 0.5f;
      } else {
        s[i] = l;
        s[i + 1] = r;
      }
    }
  } else {
    for (float& x : s) x *= gl;
  }
  return false;
}

// ---- limiter ----

LimiterNode::LimiterNode(float threshold_db, float attack_ms, float release_ms, std::uint32_t rate)
    : threshold_db_(threshold_db), attack_ms_(attack_ms), release_ms_(release_ms), rate_(rate) {}

// envelope_ and gain_ are kept, so new settings take effect from the present gain without a jump.
void LimiterNode::set(float threshold_db, float attack_ms, float release_ms) {
  threshold_db_ = threshold_db;
  attack_ms_ = attack_ms;
  release_ms_ = release_ms;
}

void LimiterNode::reset() {
  envelope_ = 0.0f;
  gain_ = 1.0f;
  gain_reduction_db_ = 0.0f;
}

void LimiterNode::set_sample_rate(std::uint32_t rate) {
  if (rate == rate_) return;
  rate_ = rate;
  reset();
}

bool LimiterNode::process(format::SampleBuffer& samples, const format::EngineFormat&) {
  if (bypassed()) return false;
  ensure_f32(samples);
  // Without a rate there are no time constants; the samples pass with no reduction, though already
  // converted to F32.
  if (rate_ == 0) {
    gain_reduction_db_ = 0.0f;
    return false;
  }
  const float t = db_to_linear(threshold_db_);
  // Smoothing factor of a one-pole filter: 10 ms at 48000 Hz gives exp(-1/480), about 0.9979. A
  // time of zero or less gives 0, so the envelope follows at once.
  auto coef = [this](float ms) {
    return ms <= 0.0f ? 0.0f : std::exp(-1.0f / (static_cast<float>(rate_) * ms * 0.001f));
  };
  const float ca = coef(attack_ms_), cr = coef(release_ms_);
  auto& s = samples.f32;
  if (s.empty()) return false;
  bool clipped = false;
  for (float& x : s) {
    const float a = std::fabs(x);
    // Rises with the attack factor and falls with the release factor. Interleaved samples pass
    // through one envelope, so the channels share one gain.
    envelope_ = a > envelope_ ? (1.0f - ca) * a + ca * envelope_ : (1.0f - cr) * a + cr * envelope_;
    // The gain that brings the envelope down to the threshold: with t = 0.5 and an envelope of 0.8
    // it is 0.625.
    const float gt = envelope_ > t ? t / envelope_ : 1.0f;
    // Gain drops at once and recovers at the release speed; the attack time acts through the
    // envelope alone.
    if (gt < gain_)
      gain_ = gt;
    else
      gain_ = gain_ + (gt - gain_) * (1.0f - cr);
    const float y = x * gain_;
    clipped |= std::fabs(y) > 1.0f;
    // Catches peaks that get through while the envelope is still rising; clipped is taken from the
    // value before the clamp.
    x = std::clamp(y, -1.0f, 1.0f);
  }
  // Reports the gain at the end of the block, as zero or a negative number; the floor keeps the
  // logarithm away from zero.
  gain_reduction_db_ = 20.0f * std::log10(std::max(gain_, 1.17549435e-38f));
  return clipped;
}

// ---- crossfeed ----

namespace {
// Gives 0, which means off, for -60 dB and below and for non-finite input. Positive levels are
// capped at 1, so the crossfed signal is never louder than the direct one.
float crossfeed_level(float db) noexcept {
  if (!std::isfinite(db) || db <= -60.0f) return 0.0f;
  return std::clamp(std::min(db_to_linear(db), 1.0f), 0.0f, 1.0f);
}
}  // namespace

CrossfeedNode::CrossfeedNode(float level_db, float delay_ms, std::uint32_t rate)
    : level_(crossfeed_level(level_db)), delay_ms_(std::clamp(delay_ms, 0.0f, 20.0f)), rate_(rate) {
  setup_delay();
}

void CrossfeedNode::set(float level_db, float delay_ms) {
  level_ = crossfeed_level(level_db);
  delay_ms_ = std::clamp(delay_ms, 0.0f, 20.0f);
  setup_delay();
}

void CrossfeedNode::setup_delay() {
  std::uint64_t frames = 1;
  if (rate_ != 0) {
    // 0.3 ms at 48000 Hz is 14.4 and becomes 14 frames.
    const float f = std::round(static_cast<float>(rate_) * delay_ms_ / 1000.0f);
    frames = !(f > 0.0f)                    ? 0
             : f >= 18446744073709551615.0f ? std::numeric_limits<std::uint64_t>::max()
                                            : static_cast<std::uint64_t>(f);
  }
  // At least one frame is needed: process indexes the delay lines and takes the index modulo
  // delay_frames_.
  frames = std::max<std::uint64_t>(frames, 1);
  // With an unchanged length the delayed audio stays, so a mere change of level leaves no gap.
  if (frames == delay_frames_) return;
  delay_frames_ = frames;
  delay_l_.assign(frames, 0.0f);
  delay_r_.assign(frames, 0.0f);
  write_index_ = 0;
}

std::uint64_t CrossfeedNode::latency_frames() const { return !bypassed() && level_ != 0.0f ? delay_frames_ : 0; }

void CrossfeedNode::reset() {
  std::fill(delay_l_.begin(), delay_l_.end(), 0.0f);
  std::fill(delay_r_.begin(), delay_r_.end(), 0.0f);
  write_index_ = 0;
}

void CrossfeedNode::set_sample_rate(std::uint32_t rate) {
  if (rate == rate_) return;
  rate_ = rate;
  setup_delay();
}

bool CrossfeedNode::process(format::SampleBuffer& samples, const format::EngineFormat& fmt) {
  if (!is_active()) return false;
  ensure_f32(samples);
  // A mono stream has no opposite channel to feed from.
  if (!fmt.stereo) return false;
  auto& s = samples.f32;
  // Direct and crossfed parts together weigh (1 + level_) / (1 + level_) = 1, so input within full
  // scale stays there.
  const float norm = 1.0f / (1.0f + level_);
  std::uint64_t i = write_index_;
  for (std::size_t k = 0; k + 1 < s.size(); k += 2) {
    const float l = s[k], r = s[k + 1];
    // The slot is read before it is overwritten, which makes the delay exactly delay_frames_
    // frames, even when that is 1.
    const float dl = delay_l_[i], dr = delay_r_[i];
    delay_l_[i] = l;
    delay_r_[i] = r;
    s[k] = (l + level_ * dr) * norm;
    s[k + 1] = (r + level_ * dl) * norm;
    i = (i + 1) % delay_frames_;
  }
  write_index_ = i;
  return false;
}

}  // namespace audio_engine::graph
