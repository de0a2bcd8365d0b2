// The three conversion stages in front of a recording output: their refusals,
// their frame accounting and pending buffers, and the DSD they make, decoded
// here by the spectrum of its bits in the audio band.

#include "audio_engine/convert/dsd_upsample.hpp"
#include "audio_engine/convert/pcm_to_dsd.hpp"
#include "audio_engine/convert/sinc.hpp"
#include "audio_engine/convert/upsample.hpp"

#include "convert/kernels.hpp"
#include "spectrum_analysis.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

using audio_engine::convert::UpsampleFilter;
using audio_engine::dsd_upsample::DsdUpsampleStage;
using audio_engine::format::Block;
using audio_engine::format::DsdData;
using audio_engine::format::EngineFormat;
using audio_engine::format::SampleBuffer;
using audio_engine::format::SampleFormat;
using audio_engine::pcm_to_dsd::PcmToDsdStage;
using audio_engine::upsample::PcmUpsampleStage;
using engine_test::RecordingOutput;
namespace sp = engine_test::spectrum;

constexpr SampleFormat Dsd = SampleFormat::Dsd;

std::unique_ptr<RecordingOutput> recorder(EngineFormat f, std::uint64_t room = 1u << 30) {
  auto r = std::make_unique<RecordingOutput>(f, room);
  r->keep_blocks = f.is_dsd();
  return r;
}

template <class Stage>
std::string build_error(EngineFormat source, EngineFormat inner, UpsampleFilter preset) {
  auto s = Stage::build(source, recorder(inner), preset);
  return s ? std::string("built") : s.error().text();
}

Block tone_f32(std::uint64_t frames, std::uint64_t first, double rate, double hz, double amp, bool stereo = true) {
  std::vector<float> v;
  for (std::uint64_t i = 0; i < frames; ++i) {
    const float x = static_cast<float>(amp *
                                       std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(first + i) / rate));
    v.push_back(x);
    if (stereo) v.push_back(x);
  }
  return Block::of(SampleBuffer::of_f32(std::move(v)));
}

// One plane of every DSD block the recorder kept, joined.
std::vector<std::uint8_t> plane(const RecordingOutput& r, std::size_t c) {
  std::vector<std::uint8_t> out;
  for (const auto& b : r.blocks) out.insert(out.end(), b.dsd.planes[c].begin(), b.dsd.planes[c].end());
  return out;
}

std::uint64_t dsd_bytes(const RecordingOutput& r) { return plane(r, 0).size(); }

struct BuildCase {
  EngineFormat source, inner;
  UpsampleFilter preset;
  std::string text;
};

TEST(ConversionStages, RefuseFormatsTheyCannotConvert) {
  const auto T = UpsampleFilter::Transparent;
  const std::vector<BuildCase> pcm = {
      {{44100, SampleFormat::I16, true}, {44100, SampleFormat::I32, true}, T, "stage.rate_not_higher|44100 <= 44100"},
      {{44100, SampleFormat::I16, false}, {96000, SampleFormat::I32, true}, T, "stage.channel_count_differs|2 / 1"},
      {{44100, SampleFormat::I16, true}, {2822400, SampleFormat::I32, true}, T, "stage.rate_is_dsd|44100 -> 2822400"},
      {{44100, SampleFormat::I16, true}, {96000, SampleFormat::I24, true}, UpsampleFilter::Soft, "built"},
  };
  for (const auto& c : pcm) EXPECT_EQ(build_error<PcmUpsampleStage>(c.source, c.inner, c.preset), c.text);

  const std::vector<BuildCase> dsd = {
      {{5644800, Dsd, true}, {2822400, Dsd, true}, T, "stage.rate_not_higher|2822400 <= 5644800"},
      {{2822400, Dsd, true}, {6144000, Dsd, true}, T, "stage.clock_families|2822400 -> 6144000"},
      {{2822400, Dsd, true}, {192000, SampleFormat::I32, true}, T, "stage.output_not_dsd_clock|192000"},
      {{44100, Dsd, true}, {5644800, Dsd, true}, T, "stage.input_not_dsd_clock|44100"},
      {{2822400, Dsd, true}, {5644800, Dsd, true}, UpsampleFilter::Soft, "stage.soft_filter_unusable"},
      {{2822400, Dsd, false}, {5644800, Dsd, true}, T, "stage.channel_count_differs|2 / 1"},
      {{2822400, Dsd, true}, {11289600, Dsd, true}, UpsampleFilter::Extreme, "built"},
  };
  for (const auto& c : dsd) EXPECT_EQ(build_error<DsdUpsampleStage>(c.source, c.inner, c.preset), c.text);

  const std::vector<BuildCase> to_dsd = {
      {{44100, SampleFormat::I16, true},
       {96000, SampleFormat::F32, true},
       T,
       "stage.needs_native|F32 is not a native carrier"},
      {{2822400, SampleFormat::I32, true}, {5644800, Dsd, true}, T, "stage.pcm_is_dsd_rate|2822400"},
      {{3000000, SampleFormat::I32, true}, {2822400, Dsd, true}, T, "stage.rate_not_higher|DSD64(2822400) <= 3000000"},
      {{44100, SampleFormat::I16, true}, {192000, Dsd, true}, T, "stage.output_not_dsd_clock|192000"},
      {{44100, SampleFormat::I16, true}, {2822400, Dsd, true}, UpsampleFilter::Soft, "stage.soft_filter_unusable"},
      {{44100, SampleFormat::I16, true}, {2822400, Dsd, false}, T, "stage.channel_count_differs|1 / 2"},
      {{48000, SampleFormat::I16, true}, {2822400, Dsd, true}, T, "built"},
  };
  for (const auto& c : to_dsd) EXPECT_EQ(build_error<PcmToDsdStage>(c.source, c.inner, c.preset), c.text);
}

TEST(ConversionStages, RefuseBlocksOfTheOtherKind) {
  auto up = PcmUpsampleStage::build({44100, SampleFormat::I16, true}, recorder({96000, SampleFormat::I16, true}),
                                    UpsampleFilter::Transparent);
  auto dsd = DsdUpsampleStage::build({2822400, Dsd, true}, recorder({5644800, Dsd, true}), UpsampleFilter::Long);
  auto to = PcmToDsdStage::build({44100, SampleFormat::I16, true}, recorder({2822400, Dsd, true}),
                                 UpsampleFilter::Long);
  ASSERT_TRUE(up && dsd && to);
  const Block d = Block::of(DsdData::silence(16, 2));
  const Block p = engine_test::ramp_i16(16, 2);
  EXPECT_EQ((*up)->write(d).error().text(), "stage.pcm_only");
  EXPECT_EQ((*dsd)->write(p).error().text(), "stage.dsd_planes_only");
  EXPECT_EQ((*to)->write(d).error().text(), "stage.convert_needs_pcm");
  EXPECT_EQ((*dsd)->write(Block::of(DsdData::silence(16, 3))).error().text(), "stage.block_channels|3 / 2");
}

TEST(PcmUpsampleStage, StagesUntilAChunkIsFullAndKeepsWhatTheOutputCannotTake) {
  const EngineFormat src{44100, SampleFormat::I16, true};
  auto stage = PcmUpsampleStage::build(src, recorder({96000, SampleFormat::I16, true}), UpsampleFilter::Transparent);
  ASSERT_TRUE(stage);
  auto& s = **stage;
  auto& rec = static_cast<RecordingOutput&>(s.inner());
  EXPECT_EQ(s.write(engine_test::ramp_i16(1000, 2)).value(), 1000u);
  EXPECT_TRUE(rec.bytes.empty());
  EXPECT_EQ(s.writable_frames(), 1u << 30 == 0 ? 0 : (std::uint64_t{1} << 30) * 44100 / 96000 - 1000);
  EXPECT_EQ(s.write(engine_test::ramp_i16(1048, 2)).value(), 1048u);
  // One chunk of 2048 frames: 2048 x 96000 / 44100 frames of I16 out.
  EXPECT_NEAR(static_cast<double>(rec.bytes.size() / 4), 2048 * 96000.0 / 44100.0, 2.0);
  EXPECT_EQ(s.staged_frames(), 0u);
  EXPECT_EQ(s.latency_frames(), static_cast<std::uint64_t>(256 * (96000.0 / 44100.0) * 0.5) * 44100 / 96000);

  // An output without room: everything converted stays pending.
  auto full = PcmUpsampleStage::build(src, recorder({96000, SampleFormat::I16, true}, 0), UpsampleFilter::Transparent);
  ASSERT_TRUE(full);
  auto& f = **full;
  EXPECT_EQ(f.writable_frames(), 2048u);
  ASSERT_TRUE(f.write(engine_test::ramp_i16(300, 2)));
  EXPECT_EQ(f.writable_frames(), 2048u - 300u);
  ASSERT_TRUE(f.write(engine_test::ramp_i16(2048, 2)));
  EXPECT_GT(f.pending_frames(), 4000u);
  EXPECT_EQ(f.writable_frames(), 0u);
  EXPECT_EQ(f.queued_frames(), f.pending_frames() * 44100 / 96000 + 300);
  f.flush_to(123456);
  EXPECT_EQ(f.pending_frames(), 0u);
  EXPECT_EQ(f.staged_frames(), 0u);
  EXPECT_EQ(f.writable_frames(), 2048u);
}

TEST(PcmUpsampleStage, FinishEmitsTheLastChunkWithItsDecayAndQuantisesToTheOutput) {
  for (const auto fmt : {SampleFormat::I16, SampleFormat::I24, SampleFormat::I32, SampleFormat::F32}) {
    auto stage = PcmUpsampleStage::build({44100, SampleFormat::I16, true}, recorder({96000, fmt, true}),
                                         UpsampleFilter::Long);
    ASSERT_TRUE(stage);
    auto& rec = static_cast<RecordingOutput&>((*stage)->inner());
    rec.keep_blocks = true;
    ASSERT_TRUE((*stage)->write(tone_f32(100, 0, 44100, 997, 0.5)));
    EXPECT_TRUE(rec.blocks.empty());
    ASSERT_TRUE((*stage)->finish());
    std::uint64_t frames = 0;
    for (const auto& b : rec.blocks) {
      EXPECT_EQ(b.pcm.format, fmt);
      frames += b.frames(2);
      if (fmt == SampleFormat::I24) {
        for (auto v : b.pcm.i32) ASSERT_EQ(v & 0xFF, 0);
      }
    }
    EXPECT_NEAR(static_cast<double>(frames), 2048 * 96000.0 / 44100.0, 2.0) << name(fmt);
  }
}

// The spectrum of a DSD plane's bits (as +-1) after `skip` bytes: the tone's
// amplitude and the in-band signal-to-noise ratio.
sp::ToneFigures dsd_tone(const std::vector<std::uint8_t>& bytes, std::size_t skip, double rate, double hz) {
  constexpr std::size_t kBits = 1u << 21;
  EXPECT_GE(bytes.size(), skip + kBits / 8);
  std::vector<double> x(kBits);
  for (std::size_t i = 0; i < kBits; ++i) x[i] = (bytes[skip + i / 8] >> (7 - i % 8)) & 1 ? 1.0 : -1.0;
  return sp::tone_figures(sp::power(x), rate, hz, 20.0, 20000.0, 20.0, 20000.0);
}

struct DsdCase {
  std::uint32_t order;
  double min_snr_db;
};

class PcmToDsdTone : public ::testing::TestWithParam<DsdCase> {};

// A 997 Hz tone of amplitude 0.5 comes out of the modulator at 0.5 x 1.336 x
// 0.5 (its input scale and its loop's gain of one half), and the shaped noise
// left in the audio band stays under the bound of the order.
TEST_P(PcmToDsdTone, AudioBandHoldsTheInputTone) {
  const auto [order, min_snr] = GetParam();
  const std::uint32_t rate = 2822400 * (order / 64);
  auto stage = PcmToDsdStage::build({44100, SampleFormat::F32, true}, recorder({rate, Dsd, true}),
                                    UpsampleFilter::Transparent);
  ASSERT_TRUE(stage);
  const std::uint64_t frames = (1u << 21) / (order) + 8192;
  for (std::uint64_t at = 0; at < frames; at += 1000) ASSERT_TRUE((*stage)->write(tone_f32(1000, at, 44100, 997, 0.5)));
  auto& rec = static_cast<RecordingOutput&>((*stage)->inner());
  const std::size_t skip = 4096 * (order / 8);  // past the converter's start
  for (std::size_t c = 0; c < 2; ++c) {
    const auto f = dsd_tone(plane(rec, c), skip, rate, 997);
    EXPECT_NEAR(20 * std::log10(f.amplitude / (0.5 * 1.336 * 0.5)), 0.0, 0.05) << "DSD" << order;
    EXPECT_LE(f.thd_n_db, -min_snr) << "DSD" << order;
    std::printf("PCM -> DSD%u: level %.4f dB, in-band SNR %.1f dB\n", order,
                20 * std::log10(f.amplitude / (0.5 * 1.336 * 0.5)), -f.thd_n_db);
  }
}

INSTANTIATE_TEST_SUITE_P(Orders, PcmToDsdTone,
                         ::testing::Values(DsdCase{64, 65.0}, DsdCase{128, 80.0}, DsdCase{256, 95.0},
                                           DsdCase{512, 110.0}));

TEST(PcmToDsdStage, CarriesBitsBetweenWritesAndCutsTheDrainToTheStagedInput) {
  // 44100 into DSD128: 256 frames give 256 x 64 x 2 bits = 4096 bytes a channel.
  auto stage = PcmToDsdStage::build({44100, SampleFormat::I16, true}, recorder({5644800, Dsd, true}),
                                    UpsampleFilter::Transparent);
  ASSERT_TRUE(stage);
  auto& rec = static_cast<RecordingOutput&>((*stage)->inner());
  ASSERT_EQ((*stage)->write(engine_test::ramp_i16(256, 2)).value(), 256u);
  EXPECT_EQ(dsd_bytes(rec), 4096u);
  ASSERT_TRUE((*stage)->write(engine_test::ramp_i16(100, 2)));
  EXPECT_EQ(dsd_bytes(rec), 4096u);
  ASSERT_TRUE((*stage)->finish());
  EXPECT_EQ(dsd_bytes(rec), 4096u + 100 * 5644800 / (8 * 44100));

  // 48000 into DSD64: 58.8 one-bit samples a frame, so writes end mid-byte.
  auto odd = PcmToDsdStage::build({48000, SampleFormat::I16, false}, recorder({2822400, Dsd, false}),
                                  UpsampleFilter::Long);
  ASSERT_TRUE(odd);
  auto& r2 = static_cast<RecordingOutput&>((*odd)->inner());
  std::uint64_t in = 0;
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE((*odd)->write(engine_test::ramp_i16(77, 1)));
    in += 77;
  }
  const std::uint64_t chunks = in / 256;
  // Every bit the converter produced is in a byte or in the carry: no gaps.
  EXPECT_NEAR(static_cast<double>(dsd_bytes(r2)), chunks * 256 * 2822400.0 / 48000 / 8, 1.0);
  EXPECT_EQ((*odd)->latency_frames(), (static_cast<std::uint64_t>(512 * 58.8 * 0.5) * 1 / 8) * 8 * 48000 / 2822400);
}

TEST(PcmToDsdStage, AnOutputWithoutRoomKeepsTheBytesPending) {
  auto stage = PcmToDsdStage::build({44100, SampleFormat::I16, true}, recorder({2822400, Dsd, true}, 0),
                                    UpsampleFilter::Transparent);
  ASSERT_TRUE(stage);
  ASSERT_TRUE((*stage)->write(engine_test::ramp_i16(300, 2)));
  EXPECT_EQ((*stage)->writable_frames(), 0u);
  // 2048 bytes pending (8 PCM frames a byte each... 64 bits a frame) and 44 frames staged.
  EXPECT_EQ((*stage)->queued_frames(), 2048u * 8 * 44100 / 2822400 + 44);
  (*stage)->flush();
  EXPECT_EQ((*stage)->queued_frames(), 0u);
}

TEST(DsdUpsampleStage, CountsBytesAndKeepsTheBitOrder) {
  // DSD64 into DSD256: 256 bytes a channel fill one chunk of each converter
  // and give 256 x 8 x 4 bits = 1024 bytes a channel.
  auto stage = DsdUpsampleStage::build({2822400, Dsd, true}, recorder({11289600, Dsd, true}),
                                       UpsampleFilter::Transparent);
  ASSERT_TRUE(stage);
  auto& rec = static_cast<RecordingOutput&>((*stage)->inner());
  DsdData lsb = DsdData::silence(256, 2);
  lsb.bit_order = 0;
  ASSERT_EQ((*stage)->write(Block::of(lsb)).value(), 256u);
  EXPECT_EQ(dsd_bytes(rec), 1024u);
  for (const auto& b : rec.blocks) EXPECT_EQ(b.dsd.bit_order, 0);

  // Planes of 100 and 120 bytes: 100 of each are taken.
  DsdData uneven = DsdData::silence(100, 2);
  uneven.planes[1].resize(120, 0x69);
  EXPECT_EQ((*stage)->write(Block::of(uneven)).value(), 100u);

  // An MSB-first block while LSB-first bytes wait fails.
  auto held = DsdUpsampleStage::build({2822400, Dsd, true}, recorder({5644800, Dsd, true}, 0), UpsampleFilter::Long);
  ASSERT_TRUE(held);
  ASSERT_TRUE((*held)->write(Block::of(lsb)));
  ASSERT_TRUE((*held)->write(Block::of(lsb)));
  ASSERT_TRUE((*held)->write(Block::of(lsb)));
  ASSERT_TRUE((*held)->write(Block::of(lsb)));
  const auto fail = (*held)->write(Block::of(DsdData::silence(2048, 2)));
  ASSERT_FALSE(fail);
  EXPECT_EQ(fail.error().text(), "stage.bit_order_differs");
}

TEST(DsdUpsampleStage, FinishEmitsExactlyWhatTheStagedInputStandsFor) {
  auto stage = DsdUpsampleStage::build({2822400, Dsd, true}, recorder({5644800, Dsd, true}),
                                       UpsampleFilter::Transparent);
  ASSERT_TRUE(stage);
  auto& rec = static_cast<RecordingOutput&>((*stage)->inner());
  ASSERT_TRUE((*stage)->write(Block::of(DsdData::silence(44, 2))));  // 352 one-bit frames
  EXPECT_EQ(dsd_bytes(rec), 0u);
  ASSERT_TRUE((*stage)->finish());
  EXPECT_EQ(dsd_bytes(rec), 88u);
  EXPECT_EQ(plane(rec, 1).size(), 88u);
}

std::uint64_t fnv1a(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t h = 0xcbf29ce484222325u;
  for (const std::uint8_t b : bytes) h = (h ^ b) * 0x100000001b3u;
  return h;
}

// Each stage's whole output, from blocks of uneven sizes through finish,
// against the bits it gave before its inner loops were reordered and widened
// for speed: any change in what reaches the output (sums, shaping, packing,
// bit order, carries, the cut of the drain) changes the digest.
TEST(ConversionStages, GiveTheBitsTheyGaveBefore) {
  if (audio_engine::convert::kernel_set() == "portable") GTEST_SKIP() << "digests of the vector loops' sums";
  enum class Kind { Upsample, ToDsd, DsdUp };
  struct Case {
    Kind kind;
    EngineFormat source, inner;
    std::uint8_t bit_order;  // of DSD input
    std::uint64_t digest;
  };
  const Case cases[] = {
      {Kind::Upsample, {44100, SampleFormat::F32, true}, {384000, SampleFormat::F32, true}, 1, 0xbc2f8a7b8743aa09},
      {Kind::Upsample, {44100, SampleFormat::F32, true}, {384000, SampleFormat::I24, true}, 1, 0x6d35079cbcd6983a},
      {Kind::Upsample, {48000, SampleFormat::F32, false}, {384000, SampleFormat::F32, false}, 1, 0x144a62da95e019f2},
      {Kind::ToDsd, {44100, SampleFormat::F32, true}, {5644800, Dsd, true}, 1, 0xe1885d1966452286},
      {Kind::ToDsd, {48000, SampleFormat::F32, false}, {2822400, Dsd, false}, 1, 0x4bb13cee3450bd03},
      {Kind::DsdUp, {2822400, Dsd, true}, {11289600, Dsd, true}, 1, 0x2251cce28dc2dcfc},
      {Kind::DsdUp, {2822400, Dsd, true}, {5644800, Dsd, true}, 0, 0x1b1505dda1ec5477},
      {Kind::DsdUp, {2822400, Dsd, false}, {11289600, Dsd, false}, 0, 0x7b92bbd1f9e61df3},
  };
  for (const Case& k : cases) {
    auto rec = recorder(k.inner);
    RecordingOutput& out = *rec;
    std::unique_ptr<audio_engine::output::OutputBackend> stage;
    if (k.kind == Kind::Upsample) {
      auto s = PcmUpsampleStage::build(k.source, std::move(rec), UpsampleFilter::Transparent);
      ASSERT_TRUE(s) << s.error().text();
      stage = std::move(*s);
    } else if (k.kind == Kind::ToDsd) {
      auto s = PcmToDsdStage::build(k.source, std::move(rec), UpsampleFilter::Transparent);
      ASSERT_TRUE(s) << s.error().text();
      stage = std::move(*s);
    } else {
      auto s = DsdUpsampleStage::build(k.source, std::move(rec), UpsampleFilter::Transparent);
      ASSERT_TRUE(s) << s.error().text();
      stage = std::move(*s);
    }
    const std::size_t ch = k.source.channels();
    std::uint32_t x = 0x1F2E3D4C;
    std::uint64_t t = 0;
    for (const std::size_t frames : {1000u, 4096u, 517u, 3000u, 8192u, 77u}) {
      Block b;
      if (k.kind == Kind::DsdUp) {
        DsdData d;
        d.bit_order = k.bit_order;
        d.planes.assign(ch, std::vector<std::uint8_t>(frames));
        for (std::size_t i = 0; i < frames; ++i)
          for (std::size_t c = 0; c < ch; ++c) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            d.planes[c][i] = static_cast<std::uint8_t>(x >> 24);
          }
        b = Block::of(std::move(d));
      } else {
        std::vector<float> v;
        for (std::size_t i = 0; i < frames * ch; ++i, ++t) {
          x ^= x << 13, x ^= x >> 17, x ^= x << 5;
          v.push_back(0.4f * std::sin(0.0123f * static_cast<float>(t / ch)) +
                      0.1f * static_cast<float>(static_cast<std::int32_t>(x)) / 2147483648.0f);
        }
        b = Block::of(SampleBuffer::of_f32(std::move(v)));
      }
      ASSERT_TRUE(stage->write(b));
    }
    ASSERT_TRUE(stage->finish());
    const std::uint64_t h = fnv1a(out.bytes);
    EXPECT_EQ(h, k.digest) << static_cast<int>(k.kind) << " " << k.source.rate << " -> " << k.inner.rate << " ("
                           << out.bytes.size() << " bytes): 0x" << std::hex << h;
  }
}

// The test's own second-order modulator: a DSD64 tone made apart from the
// engine's shaper.
std::vector<std::uint8_t> dsd64_tone(std::size_t bytes, double hz, double amp) {
  std::vector<std::uint8_t> out(bytes);
  double i1 = 0, i2 = 0, y = 1;
  for (std::size_t n = 0; n < bytes * 8; ++n) {
    const double x = amp * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(n) / 2822400.0);
    i1 += x - y;
    i2 += i1 - y;
    y = i2 >= 0 ? 1.0 : -1.0;
    if (y > 0) out[n / 8] |= static_cast<std::uint8_t>(0x80 >> (n % 8));
  }
  return out;
}

TEST(DsdUpsampleStage, Dsd64ToDsd256KeepsTheTone) {
  auto stage = DsdUpsampleStage::build({2822400, Dsd, true}, recorder({11289600, Dsd, true}),
                                       UpsampleFilter::Transparent);
  ASSERT_TRUE(stage);
  const std::size_t bytes = (1u << 21) / 8 + 16384;
  const auto tone = dsd64_tone(bytes, 997, 0.5);
  // The source's own figures, read the same way.
  const auto source = dsd_tone(tone, 8192, 2822400, 997);
  for (std::size_t at = 0; at < bytes; at += 4000) {
    DsdData d;
    const std::size_t n = std::min<std::size_t>(4000, bytes - at);
    d.planes.assign(2, std::vector<std::uint8_t>(tone.begin() + static_cast<std::ptrdiff_t>(at),
                                                 tone.begin() + static_cast<std::ptrdiff_t>(at + n)));
    ASSERT_EQ((*stage)->write(Block::of(d)).value(), n);
  }
  auto& rec = static_cast<RecordingOutput&>((*stage)->inner());
  const auto f = dsd_tone(plane(rec, 0), 8192 * 4, 11289600, 997);
  // The bits enter at +-1.682 and the modulator halves: 0.841 of the source's level.
  EXPECT_NEAR(20 * std::log10(f.amplitude / (source.amplitude * 0.841)), 0.0, 0.05);
  EXPECT_LE(f.thd_n_db, source.thd_n_db + 3.0);
  EXPECT_LE(f.thd_n_db, -70.0);
  std::printf("DSD64 -> DSD256: source SNR %.1f dB, output SNR %.1f dB\n", -source.thd_n_db, -f.thd_n_db);
}

// Bits of one plane (the first in bit 7) as +-1, decimated to 44.1 kHz by
// three running sums of `m` bits each: a filter of the test's own, apart
// from the stage's converters.
std::vector<double> decimated(const std::vector<std::uint8_t>& bytes, std::size_t m) {
  std::vector<double> out;
  double s1 = 0, s2 = 0, s3 = 0, c1 = 0, c2 = 0, c3 = 0;
  for (std::size_t n = 0; n < bytes.size() * 8; ++n) {
    s1 += (bytes[n / 8] >> (7 - n % 8)) & 1 ? 1.0 : -1.0;
    s2 += s1;
    s3 += s2;
    if ((n + 1) % m) continue;
    const double d1 = s3 - c3, d2 = d1 - c2, d3 = d2 - c1;
    c3 = s3, c2 = d1, c1 = d2;
    out.push_back(d3 / (static_cast<double>(m) * m * m));
  }
  return out;
}

// A tone of known frequency fitted by least squares over one window: its
// amplitude, its phase, and what the fit leaves against the tone.
struct Window {
  double amplitude = 0, phase = 0, residual_db = 0;
};
Window fit_tone(const std::vector<double>& x, std::size_t from, std::size_t count, double hz) {
  double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
  for (std::size_t i = from; i < from + count; ++i) {
    const double w = 2.0 * std::numbers::pi * hz * static_cast<double>(i) / 44100.0;
    const double s = std::sin(w), c = std::cos(w);
    ss += s * s, cc += c * c, sc += s * c, xs += x[i] * s, xc += x[i] * c;
  }
  const double det = ss * cc - sc * sc;
  const double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
  double left = 0;
  for (std::size_t i = from; i < from + count; ++i) {
    const double w = 2.0 * std::numbers::pi * hz * static_cast<double>(i) / 44100.0;
    const double e = x[i] - a * std::sin(w) - b * std::cos(w);
    left += e * e;
  }
  Window r;
  r.amplitude = std::hypot(a, b);
  r.phase = std::atan2(b, a);
  r.residual_db = 10 * std::log10(left / (r.amplitude * r.amplitude / 2 * static_cast<double>(count)));
  return r;
}

// DSD64 tones of 1 kHz (0.5 left, 0.3 right) raised to DSD128 and DSD256 in
// writes of uneven sizes: every
// 10 ms of the output, decoded by the test's own filter, holds the source's
// tone at 0.841 of its level with one fixed delay, the same in both
// channels. A lost, repeated or idle stretch, or a channel running ahead of
// the other, breaks the level or the phase of its window.
TEST(DsdUpsampleStage, RaisedDsdHoldsTheSourceWithoutGapsOrSkew) {
  constexpr std::size_t kBytes = 2822400 / 8 * 3 / 10;  // 0.3 s
  const double hz[2] = {1000.0, 1000.0};
  std::vector<std::vector<std::uint8_t>> source = {dsd64_tone(kBytes, hz[0], 0.5), dsd64_tone(kBytes, hz[1], 0.3)};
  std::vector<double> src[2] = {decimated(source[0], 64), decimated(source[1], 64)};
  for (const std::uint32_t rate : {5644800u, 11289600u}) {
    SCOPED_TRACE(rate);
    const std::size_t hold = rate / 2822400;
    auto rec = recorder({rate, Dsd, true});
    auto stage = DsdUpsampleStage::build({2822400, Dsd, true}, std::move(rec), UpsampleFilter::Transparent);
    ASSERT_TRUE(stage);
    const std::size_t sizes[] = {1000, 37, 4096, 513, 2048, 1};
    for (std::size_t at = 0, k = 0; at < kBytes; ++k) {
      const std::size_t n = std::min(sizes[k % std::size(sizes)], kBytes - at);
      DsdData d;
      for (const auto& p : source)
        d.planes.emplace_back(p.begin() + static_cast<std::ptrdiff_t>(at),
                              p.begin() + static_cast<std::ptrdiff_t>(at + n));
      ASSERT_EQ((*stage)->write(Block::of(d)).value(), n);
      at += n;
    }
    ASSERT_TRUE((*stage)->finish());
    auto& out = static_cast<RecordingOutput&>((*stage)->inner());
    ASSERT_EQ(plane(out, 0).size(), kBytes * hold);
    ASSERT_EQ(plane(out, 1).size(), kBytes * hold);
    double delay[2] = {0, 0};
    for (std::size_t c = 0; c < 2; ++c) {
      SCOPED_TRACE(c);
      const auto got = decimated(plane(out, c), 64 * hold);
      ASSERT_EQ(got.size(), src[c].size());
      double first_lag = 0;
      double worst_level = 0, worst_phase = 0, worst_residual = -300;
      // Past the first 20 ms, where the converters start up, to 10 ms before the end.
      for (std::size_t w = 882; w + 441 * 2 <= got.size(); w += 441) {
        const Window s = fit_tone(src[c], w, 441, hz[c]), o = fit_tone(got, w, 441, hz[c]);
        const double level = 20 * std::log10(o.amplitude / (s.amplitude * 0.841));
        const double lag = std::remainder(s.phase - o.phase, 2 * std::numbers::pi);
        if (w == 882) first_lag = lag;
        const double drift = std::remainder(lag - first_lag, 2 * std::numbers::pi);
        worst_level = std::max(worst_level, std::abs(level));
        worst_phase = std::max(worst_phase, std::abs(drift));
        worst_residual = std::max(worst_residual, o.residual_db);
        EXPECT_NEAR(level, 0.0, 0.1) << "window at " << w;
        EXPECT_NEAR(drift, 0.0, 0.01) << "window at " << w;
        EXPECT_LT(o.residual_db, s.residual_db + 3.0) << "window at " << w;
      }
      delay[c] = first_lag / (2 * std::numbers::pi * hz[c]);
      std::printf(
          "DSD64 -> %u, channel %zu: level off by at most %.4f dB, phase by %.5f rad, residual at most %.1f dB, delay %.2f us\n",
          rate, c, worst_level, worst_phase, worst_residual, delay[c] * 1e6);
    }
    // The same filters in both channels: the same delay, to well within one
    // DSD64 byte (2.8 us) of skew.
    EXPECT_NEAR(delay[0], delay[1], 0.5e-6);
  }
}

}  // namespace

namespace {

// Whole bytes of bits, the first into bit 7 (msb) or bit 0.
std::vector<std::uint8_t> packed(const std::vector<std::uint8_t>& bits, bool msb) {
  std::vector<std::uint8_t> out(bits.size() / 8);
  for (std::size_t i = 0; i < out.size() * 8; ++i)
    out[i / 8] |= static_cast<std::uint8_t>(bits[i] << (msb ? 7 - i % 8 : i % 8));
  return out;
}

// The stages' register-held shaper loops against the one-bit step itself,
// over ordinary samples, overloads and NaN.
TEST(DsdNoiseShaper, RunsGiveTheBitsOfStep) {
  std::vector<float> x;
  std::uint32_t r = 0x9E3779B9;
  for (int i = 0; i < 20000; ++i) {
    r ^= r << 13, r ^= r >> 17, r ^= r << 5;
    x.push_back(static_cast<float>(static_cast<std::int32_t>(r)) / 2147483648.0f * 1.4f);
  }
  x[5000] = 40.0f;
  x[9000] = NAN;
  x[9001] = -0.0f;
  for (const unsigned hold : {1u, 2u, 8u}) {
    audio_engine::dsp::DsdNoiseShaper one, a, b, ref_a, ref_b;
    std::vector<std::uint8_t> got, got_a, got_b, want, want_a, want_b;
    one.run(x.data(), 1, x.size() / 2, hold, [&](std::uint8_t bit) { got.push_back(bit); });
    audio_engine::dsp::DsdNoiseShaper::run_pair(
        a, b, x.data(), x.size() / 2, hold, [&](std::uint8_t bit) { got_a.push_back(bit); },
        [&](std::uint8_t bit) { got_b.push_back(bit); });
    audio_engine::dsp::DsdNoiseShaper ref;
    for (std::size_t k = 0; k < x.size() / 2; ++k)
      for (unsigned h = 0; h < hold; ++h) {
        want.push_back(ref.step(x[k]));
        want_a.push_back(ref_a.step(x[2 * k]));
        want_b.push_back(ref_b.step(x[2 * k + 1]));
      }
    EXPECT_EQ(got, want) << hold;
    EXPECT_EQ(got_a, want_a) << hold;
    EXPECT_EQ(got_b, want_b) << hold;
    // The stages' packers, in two calls so that a byte is carried across,
    // in both bit orders.
    const std::size_t pairs = x.size() / 2, split = 1001;
    for (const bool msb : {true, false}) {
      audio_engine::convert::BitPacker pa, pb, pm;
      std::vector<std::uint8_t> bytes_a, bytes_b, bytes_m;
      audio_engine::convert::BitPacker::shape_pair(pa, pb, x.data(), split, hold, msb, bytes_a, bytes_b);
      audio_engine::convert::BitPacker::shape_pair(pa, pb, x.data() + 2 * split, pairs - split, hold, msb, bytes_a,
                                                   bytes_b);
      pm.shape(x.data(), 1, split, hold, msb, bytes_m);
      pm.shape(x.data() + split, 1, pairs - split, hold, msb, bytes_m);
      EXPECT_EQ(bytes_a, packed(want_a, msb)) << hold;
      EXPECT_EQ(bytes_b, packed(want_b, msb)) << hold;
      EXPECT_EQ(bytes_m, packed(want, msb)) << hold;
    }
    // The state carries on: the next steps agree too.
    for (float v : {0.3f, -0.7f, 0.0f}) {
      EXPECT_EQ(one.step(v), ref.step(v));
      EXPECT_EQ(a.step(v), ref_a.step(v));
    }
  }
}

// Converting and shaping in one pass (the shapers' steps between the
// converter's multiply-adds where the ratio is an integer, after each pass
// of the converter elsewhere) against converting and then stepping the
// shaper bit by bit: every set of inner loops, one and two channels, every
// hold, both bit orders, carries across calls, an overload that trips the
// guard, and a short last chunk with its decay.
TEST(ConvertAndShape, GivesTheBitsOfConvertingThenShaping) {
  namespace convert = audio_engine::convert;
  namespace kernels = convert::kernels;
  struct Case {
    double ratio;
    std::size_t chunk;
    unsigned channels;
  };
  const Case cases[] = {{64, 256, 2}, {64, 256, 1}, {8, 256, 2}, {2822400.0 / 48000, 256, 2}};
  for (const auto set : {kernels::Set::Portable, kernels::Set::Avx2, kernels::Set::Avx512}) {
    if (set > kernels::widest()) break;
    kernels::use(set);
    for (const Case& k : cases)
      for (const unsigned hold : {1u, 2u, 4u, 8u})
        for (const bool msb : {true, false}) {
          const auto params = convert::preset_params(UpsampleFilter::Transparent);
          auto fast = convert::SincConverter::create(k.ratio, params, k.chunk, k.channels).value();
          auto plain = convert::SincConverter::create(k.ratio, params, k.chunk, k.channels).value();
          std::vector<float> out(fast.max_output_frames() * k.channels), ref(out.size());
          std::array<convert::BitPacker, 2> packers;
          std::vector<std::vector<std::uint8_t>> planes(k.channels);
          std::array<audio_engine::dsp::DsdNoiseShaper, 2> shapers;
          std::vector<std::uint8_t> bits[2];
          std::uint32_t x = 0x2545F491;
          for (int call = 0; call < 5; ++call) {
            std::vector<float> in(k.chunk * k.channels);
            for (std::size_t i = 0; i < in.size(); ++i) {
              x ^= x << 13, x ^= x >> 17, x ^= x << 5;
              in[i] = 0.6f * std::sin(0.05f * static_cast<float>(i / k.channels)) +
                      0.3f * static_cast<float>(static_cast<std::int32_t>(x)) / 2147483648.0f;
            }
            if (call == 2) in[100 * k.channels] = 60.0f;
            const std::size_t valid = call == 4 ? 77 : k.chunk;
            const auto got = convert::convert_and_shape(fast, in, valid, out, std::span(packers.data(), k.channels),
                                                        hold, msb, planes);
            const auto want = plain.process(in, valid, ref);
            ASSERT_TRUE(got && want);
            ASSERT_EQ(*got, *want);
            for (std::size_t f = 0; f < *want; ++f)
              for (unsigned c = 0; c < k.channels; ++c)
                for (unsigned r = 0; r < hold; ++r) bits[c].push_back(shapers[c].step(ref[f * k.channels + c]));
          }
          for (unsigned c = 0; c < k.channels; ++c) {
            const auto label = ::testing::Message()
                               << convert::kernel_set() << " ratio " << k.ratio << " channels " << k.channels
                               << " hold " << hold << " msb " << msb << " channel " << c;
            EXPECT_EQ(planes[c], packed(bits[c], msb)) << label;
            // The unfinished byte is carried, in the order of the bits.
            const std::size_t whole = bits[c].size() / 8 * 8;
            ASSERT_EQ(packers[c].carry_bits, bits[c].size() - whole) << label;
            for (std::size_t i = whole; i < bits[c].size(); ++i) {
              const unsigned at = static_cast<unsigned>(msb ? bits[c].size() - 1 - i : i - whole);
              EXPECT_EQ((packers[c].carry >> at) & 1u, bits[c][i]) << label << " carried bit " << i - whole;
            }
          }
        }
  }
  kernels::use(kernels::widest());
}

}  // namespace
