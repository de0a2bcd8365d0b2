/*
 * Compares the measuring and DSD helper code with values that can be worked out by hand. Known
 * tones and bit patterns go through the level meters and the spectrum analyzer, and the decibels
 * are checked against the formulas. The rate tables decide which conversions exist. The last tests
 * drive the noise shaper and the quantizer, which keep state from call to call: the shaper inside
 * its object, the quantizer in a random state that the caller passes in and gets back changed when
 * dither is used.
 */
#include "audio_engine/dsp/dsd_rates.hpp"
#include "audio_engine/metering/levels.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace audio_engine::metering;
using audio_engine::dsp::DsdNoiseShaper;
using audio_engine::dsp::RateConversion;
using audio_engine::format::EngineFormat;
using audio_engine::format::SampleBuffer;
using audio_engine::format::SampleFormat;

// A 997 Hz sine of amplitude `amp` (of full scale), stereo I16.
SampleBuffer tone_997(double amp, std::size_t frames, int rate = 44100) {
  std::vector<std::int16_t> s(2 * frames);
  for (std::size_t i = 0; i < frames; ++i)
    s[2 * i] = s[2 * i + 1] = static_cast<std::int16_t>(std::lrint(amp * 32767 * std::sin(2 * M_PI * 997 * i / rate)));
  return SampleBuffer::of_i16(std::move(s));
}

TEST(Meter, ToneLevels) {
  // One second holds 997 whole periods, so the mean square is not skewed by a cut period. An
  // amplitude of 0.5 peaks at 20 * log10(0.5) = -6.02 dB, and the RMS of a sine lies 3.01 dB below
  // its peak.
  const auto levels = measure_block(tone_997(0.5, 44100), 2);
  for (const auto& c : levels.channels) {
    EXPECT_NEAR(c.peak_db, -6.02, 0.01);
    EXPECT_NEAR(c.rms_db, -9.03, 0.01);
  }
  EXPECT_EQ(levels.clipped_frames, 0u);
}

TEST(Meter, EdgeBlocks) {
  struct Row {
    const char* name;
    SampleBuffer block;
    std::uint64_t channels;
    float peak0, rms0, peak1;
    std::uint64_t clipped;
  };
  // Reaching full scale already counts as clipped, so the square wave has 2 such frames. Silence
  // and an empty block both read the floor of -120. A mono block fills both channels. In the last
  // row the mean square is (2.25 + 0.01) / 2 = 1.13, which is 0.5308 dB, and its one loud frame
  // counts once although both channels exceed full scale.
  const Row rows[] = {
      {"square", SampleBuffer::of_i16({32767, -32767, 32767, -32767}), 2, 0.0f, 0.0f, 0.0f, 2},
      {"silence", SampleBuffer::silence(SampleFormat::I24, 100, 2), 2, -120.0f, -120.0f, -120.0f, 0},
      {"empty", SampleBuffer::of_f32({}), 2, -120.0f, -120.0f, -120.0f, 0},
      {"mono repeats", SampleBuffer::of_f32({0.5f, -0.5f}), 1, -6.0206f, -6.0206f, -6.0206f, 0},
      {"tiny rms is silence", SampleBuffer::of_f32({1e-30f, 0.0f}), 2, -120.0f, -120.0f, -120.0f, 0},
      {"clipping counts frames", SampleBuffer::of_f32({1.5f, 1.5f, 0.1f, 0.1f}), 2, 3.5218f, 0.5308f, 3.5218f, 1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const auto l = measure_block(r.block, r.channels);
    EXPECT_NEAR(l.channels[0].peak_db, r.peak0, 1e-3);
    EXPECT_NEAR(l.channels[0].rms_db, r.rms0, 1e-3);
    EXPECT_NEAR(l.channels[1].peak_db, r.peak1, 1e-3);
    EXPECT_EQ(l.clipped_frames, r.clipped);
  }
}

TEST(Meter, DsdBitDensity) {
  struct Row {
    std::uint8_t byte;
    float db;
  };
  // The level is the distance of the bit density from one half, without its sign, so all ones and
  // all zeros both read 0 dB. 0x7F has seven bits set of eight: in 32 bits that is 28 ones against
  // 4 zeros, a difference of 24, or about -2.5 dB.
  for (const auto& r : {Row{0x69, -120.0f}, Row{0xFF, 0.0f}, Row{0x00, 0.0f}, Row{0x7F, 20 * std::log10(24.0f / 32)}}) {
    DsdDensityMeters m;
    m.feed_planes({std::vector<std::uint8_t>(64, r.byte), std::vector<std::uint8_t>(64, 0x69)});
    auto l = m.read_levels();
    ASSERT_TRUE(l);
    EXPECT_NEAR((*l)[0].peak_db, r.db, 1e-4) << int(r.byte);
    EXPECT_NEAR((*l)[0].rms_db, r.db, 1e-4);
    // The second plane carries the silent pattern in every row, so a loud first plane leaking into
    // it would show.
    EXPECT_EQ((*l)[1].peak_db, -120.0f);
    EXPECT_FALSE(m.read_levels());  // read once
  }
  // Seven bytes make no sample yet.
  DsdDensityMeters m;
  m.feed_planes({std::vector<std::uint8_t>(7, 0xFF)});
  EXPECT_FALSE(m.read_levels());
}

TEST(Spectrum, A997HzToneLandsInItsBand) {
  SpectrumAnalyzer a(44100);
  const auto& c = a.centres();
  // The 48 bands are spaced evenly in the logarithm from 30 Hz to 20 kHz, and a centre lies half a
  // step into its band. The first is at about 32.1 Hz.
  EXPECT_NEAR(c[0], 30 * std::exp(0.5 * std::log(20000.0 / 30) / 48), 1e-3);
  EXPECT_NEAR(c[47], 30 * std::exp(47.5 * std::log(20000.0 / 30) / 48), 0.05);

  // The analyzer needs 4096 frames for a snapshot; one fewer gives none, and the single frame
  // after that completes the window.
  a.feed_block(tone_997(0.5, 4095), 2);
  EXPECT_FALSE(a.snapshot());
  a.feed_block(tone_997(0.5, 1), 2);
  auto s = a.snapshot();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->sample_rate, 44100u);
  const double step = std::log(20000.0 / 30) / 48;
  // ln(997 / 30) is about 3.50 and a step is about 0.1355, so the tone belongs to band 25.
  const int band = static_cast<int>(std::floor(std::log(997.0 / 30) / step));
  int loudest = 0;
  for (int k = 0; k < 48; ++k)
    if (s->db[k] > s->db[loudest]) loudest = k;
  EXPECT_EQ(loudest, band);
  EXPECT_NEAR(s->db[band], -6.0, 1.5);  // window scalloping of a tone between bins
  EXPECT_LT(s->db[5], -60.0f);
  EXPECT_LT(s->db[45], -60.0f);

  // At 8000 Hz the top of the scale moves from 20 kHz down to half the rate, 4000 Hz. There is no
  // snapshot right after the change, so the samples of the old rate are not shown on the new
  // scale.
  a.set_rate(8000);
  EXPECT_NEAR(a.centres()[47], 30 * std::exp(47.5 * std::log(4000.0 / 30) / 48), 0.05);
  EXPECT_FALSE(a.snapshot());
}

TEST(Spectrum, AFullScaleSineOnABinReadsZeroDb) {
  SpectrumAnalyzer a(44100);
  // Exactly 100 periods fit into the 4096 samples, so the tone falls on a bin and the loss between
  // bins that the previous test allows for does not arise. That permits the tight tolerance of
  // 0.01 dB.
  const double f = 100 * 44100.0 / 4096;  // bin 100
  std::vector<float> s(4096);
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<float>(std::sin(2 * M_PI * f * i / 44100));
  a.push_samples(s);
  auto snap = a.snapshot();
  ASSERT_TRUE(snap);
  float top = -200;
  for (float d : snap->db) top = std::max(top, d);
  EXPECT_NEAR(top, 0.0f, 0.01f);
}

TEST(DsdRates, FamiliesAndConversions) {
  // Accepted rates are 2822400 or 3072000 times a power of two, such as 24576000 = 8 * 3072000.
  // Three times a base rate is refused.
  for (std::uint32_t r : {2822400u, 5644800u, 3072000u, 24576000u}) EXPECT_TRUE(audio_engine::dsp::is_dsd_rate(r)) << r;
  for (std::uint32_t r : {0u, 44100u, 3 * 2822400u, 3 * 3072000u}) EXPECT_FALSE(audio_engine::dsp::is_dsd_rate(r)) << r;

  const EngineFormat pcm{44100, SampleFormat::I16, true};
  const EngineFormat dsd{2822400, SampleFormat::Dsd, true};
  struct Row {
    EngineFormat source;
    std::uint32_t target;
    RateConversion kind;
  };
  // DSD converts only upwards and inside its own family: 5644800 is twice 2822400, while 6144000
  // belongs to the 3072000 family. A PCM source has no conversion of this kind to a DSD rate, nor
  // has a DSD source to a PCM rate.
  const Row rows[] = {
      {pcm, 96000, RateConversion::Pcm},
      {pcm, 5644800, RateConversion::NoConversion},
      {dsd, 5644800, RateConversion::Dsd},
      {dsd, 6144000, RateConversion::NoConversion},
      {{5644800, SampleFormat::Dsd, true}, 2822400, RateConversion::NoConversion},
      {dsd, 2822400, RateConversion::NoConversion},
      {dsd, 192000, RateConversion::NoConversion},
  };
  for (const auto& r : rows) EXPECT_EQ(audio_engine::dsp::rate_conversion_kind(r.source, r.target), r.kind) << r.target;

  struct Target {
    EngineFormat source;
    std::uint32_t order;
    std::optional<std::uint32_t> rate;
  };
  // The target is the order times 44100, also for a 48000 Hz source: 64 * 44100 = 2822400. An
  // order of 96 is no power of two. PCM sources at 2822400 Hz or more get no target here, and
  // neither does a source that is DSD already.
  const Target targets[] = {
      {pcm, 128, 5644800u},
      {{48000, SampleFormat::I24, true}, 64, 2822400u},
      {pcm, 96, std::nullopt},
      {{2822400, SampleFormat::I24, true}, 64, std::nullopt},
      {{3000000, SampleFormat::I24, true}, 64, std::nullopt},
      {dsd, 64, std::nullopt},
      {pcm, 1u << 20, std::nullopt},  // beyond 32 bits
  };
  for (const auto& t : targets)
    EXPECT_EQ(audio_engine::dsp::pcm_to_dsd_target_rate(t.source, t.order), t.rate) << t.order;
}

TEST(DsdShaper, StepsAndGuards) {
  DsdNoiseShaper s;
  EXPECT_EQ(s.step(0.0f), 1);
  // A bit of 1 stands for +1, so an input of 0 leaves an error of -1 for the next steps to make
  // up.
  EXPECT_EQ(s.state(0), -1.0f);
  EXPECT_EQ(s.older(), 1u);
  for (float bad : {40.0f, NAN}) {
    DsdNoiseShaper t;
    // An ordinary step first puts something into the state; otherwise the zeros checked below
    // would prove nothing.
    t.step(0.3f);
    EXPECT_EQ(t.step(bad), 0);
    EXPECT_EQ(t.state(0), 0.0f);
    EXPECT_EQ(t.state(1), 0.0f);
    EXPECT_EQ(t.older(), 0u);
  }
  // A constant input's bit density follows its level; after a reset the
  // sequence starts over.
  DsdNoiseShaper u;
  int ones = 0;
  std::vector<int> first;
  for (int i = 0; i < 64000; ++i) {
    const int b = u.step(0.5f);
    ones += b;
    if (i < 32) first.push_back(b);
  }
  // A level of 0.5 gives a density of 0.625, that is 0.125 above the middle and half of what a
  // direct mapping to 0.75 would give.
  EXPECT_NEAR(ones / 64000.0, 0.5 + 0.5 * 0.5 / 2, 0.01);
  u.reset();
  for (int i = 0; i < 32; ++i) EXPECT_EQ(u.step(0.5f), first[i]) << i;
}

// Dithered rounding must be centred: over many draws the output averages to
// the input on the target grid, whatever the input's place between two steps.
// Truncating the 24-bit value (clearing its low byte) would average half a
// step low.
TEST(Quantizer, DitheredErrorAveragesToZero) {
  struct Row {
    SampleFormat format;
    double lsb;    // full-scale value of one step, in samples of full scale
    double steps;  // the input, in steps
  };
  // A 24-bit step is 256 units of the 32-bit word, because the sample sits in the high bits.
  const double lsb24 = 256.0 / 2147483647.0, lsb16 = 1.0 / 32767.0;
  const Row rows[] = {
      {SampleFormat::I24, lsb24, 1000.0},  {SampleFormat::I24, lsb24, 1000.25}, {SampleFormat::I24, lsb24, 1000.5},
      {SampleFormat::I24, lsb24, -1000.0}, {SampleFormat::I24, lsb24, -0.75},   {SampleFormat::I16, lsb16, 100.0},
      {SampleFormat::I16, lsb16, -100.5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << audio_engine::format::name(row.format) << " at " << row.steps << " steps");
    const float x = static_cast<float>(row.steps * row.lsb);
    // The same nonzero seed for each row makes the result repeatable. A xorshift generator started
    // at zero would stay at zero.
    std::uint32_t state = 0x51d763b1;
    const auto q = audio_engine::dsp::quantize_block(std::vector<float>(40000, x), row.format, state);
    double sum = 0;
    for (std::size_t i = 0; i < 40000; ++i)
      sum += row.format == SampleFormat::I16 ? q.i16[i] : static_cast<double>(q.i32[i]) / 256.0;
    // Measured against x after its rounding to float, not against row.steps, so the float's own
    // error is not blamed on the quantizer. The tolerance of 0.03 is far below the half step that
    // a bias from truncation would cause.
    EXPECT_NEAR(sum / 40000 - static_cast<double>(x) / row.lsb, 0.0, 0.03);
  }
  // Full scale stays symmetric on the 24-bit grid and never wraps.
  std::uint32_t state = 0x51d763b1;
  std::vector<float> ends(200);
  for (std::size_t i = 0; i < ends.size(); ++i) ends[i] = i % 2 ? -1.0f : 1.0f;
  const auto q = audio_engine::dsp::quantize_block(ends, SampleFormat::I24, state);
  // 0x7FFFFF00 is the largest 32-bit value with an empty low byte. Widening to 64 bits first keeps
  // abs defined even for a sample that has wrapped to INT32_MIN.
  for (std::size_t i = 0; i < ends.size(); ++i) EXPECT_LE(std::abs(std::int64_t{q.i32[i]}), 0x7FFFFF00) << i;
}

TEST(Quantizer, ScalesDithersAndSaturates) {
  std::uint32_t state = 0x51d763b1;
  auto q32 = audio_engine::dsp::quantize_block(std::vector<float>{1.0f, -1.0f, 2.0f, NAN, 0.5f}, SampleFormat::I32,
                                               state);
  // The scale is symmetric, so -1.0 gives -2147483647 and not INT32_MIN. Values beyond full scale
  // stop at the end, NaN becomes 0, and 0.5 falls on 1073741823.5 and rounds up.
  EXPECT_EQ(q32.i32, (std::vector<std::int32_t>{2147483647, -2147483647, 2147483647, 0, 1073741824}));
  EXPECT_EQ(state, 0x51d763b1u);  // no dither, state untouched

  std::vector<float> ramp(1000);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 1000.0f - 0.5f;
  auto q24 = audio_engine::dsp::quantize_block(ramp, SampleFormat::I24, state);
  ASSERT_EQ(q24.format, SampleFormat::I24);
  // The low byte stays empty after dithering too; the 24-bit words depend on that.
  for (auto v : q24.i32) EXPECT_EQ(v & 0xFF, 0);
  EXPECT_NE(state, 0x51d763b1u);

  auto q16 = audio_engine::dsp::quantize_block(ramp, SampleFormat::I16, state);
  for (std::size_t i = 0; i < ramp.size(); ++i) EXPECT_LE(std::abs(q16.i16[i] - ramp[i] * 32767.0f), 2.5f) << i;
  auto full = audio_engine::dsp::quantize_block(std::vector<float>{-1.0f, 1.0f, -3.0f}, SampleFormat::I16, state);
  // Dither may move a full-scale sample inwards, so the first two checks are bounds. The input of
  // -3.0 is so far outside that dither cannot bring it back, and its result is exact.
  EXPECT_GE(full.i16[0], -32767);
  EXPECT_LE(full.i16[1], 32767);
  EXPECT_EQ(full.i16[2], -32767);

  // Two draws per sample: the state after n samples equals that after 2n draws.
  std::uint32_t a = 0x51d763b1, b = 0x51d763b1;
  // Three samples of silence still draw twice each, so six xorshift steps by hand must reach the
  // same state. Changing the number of draws changes the output of everything that shares the
  // state.
  audio_engine::dsp::quantize_block(std::vector<float>(3, 0.0f), SampleFormat::I16, a);
  for (int i = 0; i < 6; ++i) {
    b ^= b << 13;
    b ^= b >> 17;
    b ^= b << 5;
  }
  EXPECT_EQ(a, b);
}

}  // namespace
