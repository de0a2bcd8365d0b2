/*
 * Feeds short synthetic buffers through the equalizer, gain, balance, limiter and crossfeed nodes
 * and compares the samples with values worked out from the node settings. The equalizer's
 * coefficients are first checked without audio, by evaluating their transfer function at chosen
 * frequencies. Nodes change a buffer in place and keep state between calls (ramp position, filter
 * memory, delay line), so the order of the process, set and reset calls within a test is part of
 * what is tested. The last tests run whole chains and check which nodes and which state survive
 * when the chain is replaced.
 */
#include "audio_engine/graph/graph.hpp"
#include "audio_engine/graph/nodes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

namespace {

using namespace audio_engine::graph;
using audio_engine::format::EngineFormat;
using audio_engine::format::SampleBuffer;
using audio_engine::format::SampleFormat;
using dsp_design::Biquad;
using dsp_design::design_biquad;

const EngineFormat kStereo{44100, SampleFormat::F32, true};
const EngineFormat kMono{44100, SampleFormat::F32, false};

// The filter's gain in dB at frequency f.
double response_db(const Biquad& c, double f, double fs) {
  // This is z^-1 on the unit circle at angle 2*pi*f/fs, so the filter is evaluated directly from
  // its coefficients and no signal has to settle first.
  const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * f / fs);
  // The leading 1.0 in the denominator stands for a0: the five stored coefficients are expected to
  // be already divided by it.
  const auto h = (c.b0 + c.b1 * z1 + c.b2 * z1 * z1) / (1.0 + c.a1 * z1 + c.a2 * z1 * z1);
  return 20.0 * std::log10(std::abs(h));
}

TEST(Eq, BiquadsHaveTheResponsesOfTheCookbookFilters) {
  struct Row {
    EqBandKind kind;
    float f0, gain, q;
    // The filter is designed at f0 but measured at probe, both in Hz. A tol above 100 does not act
    // as a tolerance; it selects the one-sided check in the loop below.
    double probe, expect_db, tol;
  };
  const Row rows[] = {
      {EqBandKind::Peak, 1000, 6, 1, 1000, 6.0, 1e-9},
      {EqBandKind::Peak, 1000, -12, 2, 1000, -12.0, 1e-9},
      {EqBandKind::Peak, 1000, 6, 1, 20, 0.0, 0.01},
      {EqBandKind::LowShelf, 200, 6, 0.7071f, 5, 6.0, 0.01},
      {EqBandKind::LowShelf, 200, 6, 0.7071f, 200, 3.0, 0.01},  // half the gain at f0
      {EqBandKind::LowShelf, 200, 6, 0.7071f, 20000, 0.0, 0.01},
      {EqBandKind::HighShelf, 4000, -6, 0.7071f, 23999, -6.0, 0.05},
      {EqBandKind::HighShelf, 4000, -6, 0.7071f, 4000, -3.0, 0.01},
      {EqBandKind::HighShelf, 4000, -6, 0.7071f, 20, 0.0, 0.01},
      {EqBandKind::LowPass, 1000, 0, 0.70710678f, 1000, -3.0103, 1e-3},
      {EqBandKind::LowPass, 1000, 0, 2, 1000, 20 * std::log10(2.0), 1e-5},  // |H(f0)| = q
      {EqBandKind::LowPass, 1000, 0, 0.7071f, 10, 0.0, 1e-3},
      {EqBandKind::HighPass, 1000, 0, 0.70710678f, 1000, -3.0103, 1e-3},
      {EqBandKind::HighPass, 1000, 0, 0.7071f, 20000, 0.0, 0.01},
      {EqBandKind::Notch, 1000, 0, 1, 1000, -300.0, 250.0},  // a zero on the circle
      {EqBandKind::Notch, 1000, 0, 1, 10000, 0.0, 0.05},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(r.kind) << " " << r.f0 << " @" << r.probe);
    const auto c = design_biquad(EqBand{r.kind, r.f0, r.gain, r.q, true}, 48000);
    // At the centre of a notch the magnitude is rounding noise or zero, whose logarithm is hugely
    // negative or minus infinity. EXPECT_NEAR could not match that, so only an upper bound of -100
    // dB is required.
    if (r.tol > 100) {
      EXPECT_LT(response_db(c, r.probe, 48000), -100.0);
    } else {
      EXPECT_NEAR(response_db(c, r.probe, 48000), r.expect_db, r.tol);
    }
  }
}

// Settings that have no usable filter must give b0 = 1 and zeros elsewhere, so that output equals
// input, instead of NaN or unstable coefficients that would spoil all later samples.
TEST(Eq, OddBandsAreThePassThroughSection) {
  const EqBand odd[] = {
      {EqBandKind::Peak, 24000, 6, 1, true},   // at half the rate
      {EqBandKind::Peak, 1000, 6, 0, true},    // q 0
      {EqBandKind::Peak, -5, 6, 1, true},      // negative
      {EqBandKind::LowPass, NAN, 0, 1, true},  // NaN
  };
  for (const auto& b : odd) {
    const auto c = design_biquad(b, 48000);
    EXPECT_EQ(c.b0, 1.0);
    EXPECT_EQ(c.b1, 0.0);
    EXPECT_EQ(c.b2, 0.0);
    EXPECT_EQ(c.a1, 0.0);
    EXPECT_EQ(c.a2, 0.0);
  }
  // A sample rate of 0 also falls back to the pass-through section, although the band itself is
  // valid.
  EXPECT_EQ(design_biquad(EqBand{EqBandKind::Peak, 1000, 6, 1, true}, 0).b0, 1.0);
}

TEST(Eq, OnlyEffectiveBandsGetSections) {
  // A peak of 0 dB changes nothing and gets no section. The low-pass has 0 in its gain field too
  // but still filters, so the count is 1, not 0.
  EqNode eq({{EqBandKind::Peak, 500, 0, 1, true}, {EqBandKind::LowPass, 1000, 0, 0.7f, true}}, kStereo);
  EXPECT_EQ(eq.section_count(), 1u);
  EXPECT_TRUE(eq.is_active());
  eq.set_bands({{EqBandKind::Peak, 500, 0, 1, true}, {EqBandKind::LowPass, 1000, 0, 0.7f, false}});
  EXPECT_EQ(eq.section_count(), 0u);
  EXPECT_FALSE(eq.is_active());

  // Active at half the rate, yet an identity that still turns the buffer into floats.
  EqNode edge({{EqBandKind::Peak, 22050, 3, 1, true}}, kStereo);
  // 22050 Hz is half of 44100, so the designed section is the pass-through one. Activity is
  // decided from the band's settings, not from its coefficients.
  EXPECT_TRUE(edge.is_active());
  auto b = SampleBuffer::of_i16({16384, -16384});
  edge.process(b, kStereo);
  EXPECT_EQ(b.format, SampleFormat::F32);
  EXPECT_FLOAT_EQ(b.f32[0], 16384 / 32767.0f);
}

TEST(Eq, APeakLiftsASineByItsGain) {
  EqNode eq({{EqBandKind::Peak, 1000, 6, 1, true}}, kMono);
  std::vector<float> s(44100);
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = 0.25f * std::sin(2 * M_PI * 1000 * i / 44100.0);
  auto b = SampleBuffer::of_f32(s);
  // The lifted sine peaks near 0.499, well below full scale, so process reports no clipping.
  EXPECT_FALSE(eq.process(b, kMono));
  float peak = 0;
  // Only the second half second is measured, because the filter's start-up transient would
  // otherwise count towards the peak. The factor 1.99526 below is 10^(6/20).
  for (std::size_t i = 22050; i < s.size(); ++i) peak = std::max(peak, std::fabs(b.f32[i]));
  EXPECT_NEAR(peak, 0.25f * 1.99526f, 0.002f);
}

TEST(Gain, RampsOverTenMillisecondsFrameByFrame) {
  GainNode g(0.0f);
  // This moves only the target. The current gain stays at 1.0 until process steps it towards 0.5.
  g.set_gain_db(20 * std::log10(0.5f));
  auto b = SampleBuffer::of_f32(std::vector<float>(2 * 4410, 1.0f));
  EXPECT_FALSE(g.process(b, kStereo));
  // 10 ms at 44100 Hz is 441 frames, so going from 1.0 to 0.5 takes -0.5/441 per frame.
  const float step = -0.5f / 441.0f;
  for (int f : {0, 1, 100, 439}) {
    // The gain steps before it is applied, so frame f has had f + 1 steps: frame 0 is already at
    // about 0.99887, not at 1.0.
    EXPECT_NEAR(b.f32[2 * f], 1.0f + step * (f + 1), 1e-5) << f;
    // The ramp advances once per frame, not per sample; otherwise left and right would differ and
    // the ramp would end in half the time.
    EXPECT_EQ(b.f32[2 * f], b.f32[2 * f + 1]);
  }
  // Snapped to exactly the target once within a step of it.
  EXPECT_NEAR(g.target(), 0.5f, 1e-6);
  // Exact equality is intended here: a ramp that only came near its target would keep the node
  // busy and leave a rounding error in the level.
  EXPECT_EQ(b.f32[2 * 441], g.target());
  EXPECT_EQ(b.f32[2 * 4409 + 1], g.target());
  EXPECT_EQ(g.current(), g.target());

  // A short buffer takes as many steps as it has frames; the next call starts from there.
  GainNode h(0.0f);
  h.set_gain_db(20 * std::log10(0.5f));
  auto c = SampleBuffer::of_f32(std::vector<float>(200, 1.0f));
  h.process(c, kStereo);
  // 200 stereo samples are 100 frames, so the gain has only reached about 1 - 100 * 0.5 / 441 =
  // 0.887.
  EXPECT_NEAR(h.current(), 1.0f + 100 * step, 1e-5);
}

// A reset (the flush before a new item, a seek) leaves nothing to ramp
// from: a volume changed while nothing played applies from the first frame.
TEST(Gain, AfterAResetTheNewLevelAppliesFromTheFirstFrame) {
  GainNode g(0.0f);
  g.set_gain_db(20 * std::log10(0.5f));
  g.reset();
  EXPECT_EQ(g.current(), g.target());
  auto b = SampleBuffer::of_f32(std::vector<float>(8, 1.0f));
  EXPECT_FALSE(g.process(b, kStereo));
  for (float x : b.f32) EXPECT_EQ(x, g.target());
}

TEST(Gain, ClipsAndSurvivesARateOfZero) {
  GainNode g(6.0f);
  auto b = SampleBuffer::of_f32({0.6f, -0.6f, 0.1f});
  // 6 dB is a factor of about 1.995, which takes 0.6 to 1.197. The sample is held at full scale
  // and the return value reports that clipping happened.
  EXPECT_TRUE(g.process(b, kMono));
  EXPECT_EQ(b.f32[0], 1.0f);
  EXPECT_EQ(b.f32[1], -1.0f);

  GainNode z(0.0f);
  z.set_gain_db(-6.0f);
  auto c = SampleBuffer::of_f32({0.5f, 0.5f, 0.5f, 0.5f});
  // With a rate of 0 a 10 ms ramp has no length in frames. The target must then apply from the
  // first sample, without a division that leaves infinity or NaN in the stored gain.
  z.process(c, EngineFormat{0, SampleFormat::F32, true});
  for (float x : c.f32) {
    EXPECT_TRUE(std::isfinite(x));
    EXPECT_NEAR(x, 0.5f * 0.501187f, 1e-5);
  }
  EXPECT_TRUE(std::isfinite(z.current()));
}

// A node at 0 dB with no ramp pending must not even convert the buffer: the integer samples stay
// as they came.
TEST(Gain, SettledUnityTouchesNothing) {
  GainNode g(0.0f);
  EXPECT_FALSE(g.is_active());
  auto b = SampleBuffer::of_i16({1, 2});
  EXPECT_FALSE(g.process(b, kStereo));
  EXPECT_EQ(b.format, SampleFormat::I16);
}

TEST(Balance, LowersOneSideOrFoldsToMono) {
  struct Row {
    float pan;
    bool mono;
    EngineFormat fmt;
    std::vector<float> in, out;
  };
  // 10^(-6/20), the factor for 6 dB down. A negative pan lowers the right channel and a positive
  // one the left; a mono stream is treated as the left channel.
  const float k = 0.5011872f;
  const Row rows[] = {
      {-6, false, kStereo, {0.8f, 0.8f}, {0.8f, 0.8f * k}},
      {6, false, kStereo, {0.8f, 0.8f}, {0.8f * k, 0.8f}},
      {-6, true, kStereo, {0.8f, 0.4f}, {(0.8f + 0.4f * k) / 2, (0.8f + 0.4f * k) / 2}},
      {-6, true, kMono, {0.8f, 0.4f}, {0.8f, 0.4f}},  // mono stream, negative pan: unchanged
      {6, false, kMono, {0.8f}, {0.8f * k}},
      {-6, false, kStereo, {0.8f, 0.8f, 0.3f}, {0.8f, 0.8f * k, 0.3f}},  // a lone last sample stays
  };
  // The mono fold comes after the balance and averages the two channels: 0.8 and 0.4 * k give
  // about 0.5002 on both sides.
  for (const auto& r : rows) {
    BalanceNode n(r.pan, r.mono);
    auto b = SampleBuffer::of_f32(r.in);
    EXPECT_FALSE(n.process(b, r.fmt));
    ASSERT_EQ(b.f32.size(), r.out.size());
    for (std::size_t i = 0; i < r.out.size(); ++i) EXPECT_NEAR(b.f32[i], r.out[i], 1e-6) << r.pan << " " << i;
  }
}

TEST(Limiter, InstantAttackHoldsTheThreshold) {
  // With attack and release both 0 the gain follows each sample by itself, so 0.3 passes unchanged
  // between two limited peaks.
  LimiterNode l(-6.0f, 0.0f, 0.0f, 44100);
  auto b = SampleBuffer::of_f32({0.9f, -0.9f, 0.3f, 0.7f, -0.2f});
  EXPECT_FALSE(l.process(b, kMono));
  const float t = 0.5011872f;
  const std::vector<float> want = {t, -t, 0.3f, t, -0.2f};
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(b.f32[i], want[i], 1e-6) << i;
  EXPECT_NEAR(l.gain_reduction_db(), 0.0f, 1e-6);  // the last sample needed no reduction

  auto c = SampleBuffer::of_f32({0.2f, 1.0f});
  l.process(c, kMono);
  // The reading describes the last sample processed: 1.0 had to come down to t, which is -6 dB.
  // Bypassing the node makes it 0 at once, without another process call.
  EXPECT_NEAR(l.gain_reduction_db(), 20 * std::log10(t), 1e-4);
  l.set_bypassed(true);
  EXPECT_EQ(l.gain_reduction_db(), 0.0f);

  // A rate of 0 turns the limiter into a pass-through, even for a sample above the threshold.
  LimiterNode zero(-6.0f, 0.0f, 0.0f, 0);
  auto d = SampleBuffer::of_f32({0.9f});
  zero.process(d, kMono);
  EXPECT_EQ(d.f32[0], 0.9f);
}

TEST(Limiter, ReleaseLetsTheGainRecoverSlowly) {
  LimiterNode l(-6.0f, 0.0f, 10.0f, 44100);
  std::vector<float> s(2000, 0.1f);
  s[0] = 1.0f;
  auto b = SampleBuffer::of_f32(s);
  l.process(b, kMono);
  EXPECT_NEAR(b.f32[0], 0.5011872f, 1e-5);
  EXPECT_LT(b.f32[1], 0.1f);             // still reduced just after the peak
  EXPECT_NEAR(b.f32[1999], 0.1f, 1e-3);  // recovered 45 ms later
}

TEST(Crossfeed, MixesTheOtherChannelDelayed) {
  CrossfeedNode x(0.0f, 0.3f, 44100);
  // 0.3 ms at 44100 Hz is 13.23 frames, which becomes 13.
  EXPECT_EQ(x.delay_frames(), 13u);
  EXPECT_EQ(x.latency_frames(), 13u);
  std::vector<float> s(2 * 40);
  for (int f = 0; f < 40; ++f) {
    // The channels get different slopes and signs, so a swapped channel or a delay wrong by one
    // frame changes the result.
    s[2 * f] = 0.01f * f;
    s[2 * f + 1] = -0.02f * f;
  }
  auto b = SampleBuffer::of_f32(s);
  EXPECT_FALSE(x.process(b, kStereo));
  for (int f = 0; f < 40; ++f) {
    // The delay line starts silent, so the first 13 frames contain only half of their own channel.
    const float rd = f >= 13 ? s[2 * (f - 13) + 1] : 0.0f;
    const float ld = f >= 13 ? s[2 * (f - 13)] : 0.0f;
    EXPECT_NEAR(b.f32[2 * f], (s[2 * f] + rd) / 2, 1e-6) << f;
    EXPECT_NEAR(b.f32[2 * f + 1], (s[2 * f + 1] + ld) / 2, 1e-6) << f;
  }
  // A mono stream has no other channel to mix in, so the values stay, but the buffer still becomes
  // float.
  auto m = SampleBuffer::of_i16({1000, 2000});
  x.process(m, kMono);
  EXPECT_EQ(m.format, SampleFormat::F32);
  EXPECT_FLOAT_EQ(m.f32[1], 2000 / 32767.0f);

  struct Row {
    float db, ms;
    bool active;
    std::uint64_t frames;
  };
  // A level of -60 dB or NaN turns the node off while its delay is still computed. The delay is
  // kept between 1 frame and 882 frames, which is 20 ms at this rate, so 50 ms is cut down.
  const Row rows[] = {{-60, 0.3f, false, 13}, {NAN, 0.3f, false, 13}, {-6, 0, true, 1}, {-6, 50, true, 882}};
  for (const auto& r : rows) {
    CrossfeedNode c(r.db, r.ms, 44100);
    EXPECT_EQ(c.is_active(), r.active) << r.db;
    EXPECT_EQ(c.delay_frames(), r.frames) << r.ms;
  }
}

TEST(Graph, ReconcileKeepsNodesOfTheSameKindWithTheirState) {
  DspGraph g;
  g.set_chain(
      {GainSpec{-6, false}, EqSpec{{{EqBandKind::Peak, 1000, 6, 1, true}}, false}, LimiterSpec{-1, 1, 50, false}},
      kStereo);
  // These raw pointers serve to recognise the nodes after later set_chain calls. The graph owns
  // the nodes, so a pointer may be dereferenced only while its node is still in the chain.
  auto* old_gain = g.nodes()[0].get();
  auto* old_eq = g.nodes()[1].get();
  // Run some signal so that the EQ holds filter memory and the gain sits mid-ramp.
  static_cast<GainNode*>(old_gain)->set_gain_db(0);
  // 64 stereo samples are 32 frames, far fewer than the 441 of a full ramp, so the gain stops
  // midway.
  auto warm = SampleBuffer::of_f32(std::vector<float>(64, 0.5f));
  g.process(warm, kStereo);
  const float ramp_at = static_cast<GainNode*>(old_gain)->current();

  // Nodes are matched by kind and not by position: the order is swapped, the first EQ spec takes
  // the old EQ, and the second finds none left and gets a new node.
  g.set_chain({EqSpec{{{EqBandKind::Peak, 2000, 3, 1, true}}, false}, GainSpec{-3, false},
               EqSpec{{{EqBandKind::LowPass, 8000, 0, 0.7f, true}}, false}},
              kStereo);
  ASSERT_EQ(g.nodes().size(), 3u);
  EXPECT_EQ(g.nodes()[0].get(), old_eq);
  EXPECT_EQ(g.nodes()[1].get(), old_gain);
  EXPECT_NE(g.nodes()[2].get(), old_eq);
  EXPECT_EQ(g.nodes()[2]->kind(), NodeKind::Peq);
  EXPECT_EQ(static_cast<GainNode*>(old_gain)->current(), ramp_at);  // the ramp goes on from where it was

  // The kept EQ still has its memory: the same input gives another output than a fresh EQ's.
  EqNode fresh({{EqBandKind::Peak, 2000, 3, 1, true}}, kStereo);
  auto a = SampleBuffer::of_f32({0.1f, 0.1f});
  auto b = SampleBuffer::of_f32({0.1f, 0.1f});
  g.nodes()[0]->process(a, kStereo);
  fresh.process(b, kStereo);
  EXPECT_NE(a.f32[0], b.f32[0]);

  // A rate change reuses every node; the EQ forgets its memory.
  g.set_chain({EqSpec{{{EqBandKind::Peak, 2000, 3, 1, true}}, false}}, EngineFormat{48000, SampleFormat::F32, true});
  EXPECT_EQ(g.nodes()[0].get(), old_eq);
  EqNode fresh48({{EqBandKind::Peak, 2000, 3, 1, true}}, EngineFormat{48000, SampleFormat::F32, true});
  auto c = SampleBuffer::of_f32({0.1f, 0.1f});
  auto d = SampleBuffer::of_f32({0.1f, 0.1f});
  // Both equalizers get the same format and input, so an exact match means that no earlier filter
  // memory is left in the reused node.
  g.nodes()[0]->process(c, kStereo);
  fresh48.process(d, kStereo);
  EXPECT_EQ(c.f32[0], d.f32[0]);

  g.set_chain({}, kStereo);
  EXPECT_TRUE(g.nodes().empty());
}

TEST(Graph, ProcessReportsModifiedOnlyForActiveNodes) {
  DspGraph g;
  auto i16 = SampleBuffer::of_i16({100, 200});
  auto r = g.process(i16, kStereo);
  EXPECT_FALSE(r.modified);
  EXPECT_EQ(i16.format, SampleFormat::I16);

  // The last field of each spec is the bypass flag. Bypassed nodes stay in the chain but must
  // neither report a change nor convert the samples.
  g.set_chain({GainSpec{-6, true}, BalanceSpec{3, false, true}}, kStereo);
  r = g.process(i16, kStereo);
  EXPECT_FALSE(r.modified);
  EXPECT_EQ(i16.format, SampleFormat::I16);

  g.set_chain({GainSpec{0, false}, BalanceSpec{3, false, false}}, kStereo);
  r = g.process(i16, kStereo);
  EXPECT_TRUE(r.modified);
  EXPECT_EQ(reason_text(g.nodes()[1]->kind()), "balance");
  EXPECT_EQ(reason_text(NodeKind::Peq), "peq");
}

}  // namespace
