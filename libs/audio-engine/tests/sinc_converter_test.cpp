// The converter's filters measured from the outside: tones at 44.1 kHz go
// through one converter and the output spectrum is analysed in double
// precision against bounds written here.

#include "audio_engine/convert/sinc.hpp"
#include "convert/kernels.hpp"

#include "alloc_counter.hpp"
#include "spectrum_analysis.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace {

using audio_engine::convert::SincConverter;
using audio_engine::convert::UpsampleFilter;
namespace sp = engine_test::spectrum;

constexpr std::size_t kFft = 65536;
constexpr double kIn = 44100.0;

// A mono tone of amplitude 0.5 converted to `out_rate`; returns kFft output
// samples taken after the filter has settled.
std::vector<double> convert_tone(UpsampleFilter f, double out_rate, double hz) {
  auto c = SincConverter::create(out_rate / kIn, audio_engine::convert::preset_params(f), 2048, 1);
  EXPECT_TRUE(c.has_value()) << c.error();
  std::vector<float> in(2048), out(c->max_output_frames());
  std::vector<double> y;
  const std::size_t skip = c->taps() * static_cast<std::size_t>(std::ceil(out_rate / kIn)) + 4096;
  std::size_t n = 0;
  while (y.size() < skip + kFft) {
    for (auto& s : in)
      s = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(n++) / kIn));
    auto got = c->process(in, in.size(), out);
    EXPECT_TRUE(got.has_value());
    for (std::size_t i = 0; i < *got; ++i) y.push_back(out[i]);
  }
  return std::vector<double>(y.begin() + static_cast<std::ptrdiff_t>(skip),
                             y.begin() + static_cast<std::ptrdiff_t>(skip + kFft));
}

// The amplitude of a tone that completes whole cycles in y, read from its
// own bin without a window: nothing else in y leaks into that bin.
double bin_amplitude(const std::vector<double>& y, double k) {
  double re = 0, im = 0;
  for (std::size_t i = 0; i < y.size(); ++i) {
    const double a = 2.0 * std::numbers::pi * k * static_cast<double>(i) / static_cast<double>(y.size());
    re += y[i] * std::cos(a);
    im += y[i] * std::sin(a);
  }
  return 2.0 * std::hypot(re, im) / static_cast<double>(y.size());
}

struct Bounds {
  UpsampleFilter filter;
  double passband_hz;  // ripple measured from 20 Hz to here
  double ripple_db;    // peak to peak in the passband
  double stopband_db;  // images and spurs above 24 kHz, against the tone
  double thd_n_db;     // 997 Hz, 20 Hz - 20 kHz
};

class FilterFigures : public ::testing::TestWithParam<std::tuple<Bounds, double>> {};

TEST_P(FilterFigures, MeetTheirBoundsOnAToneAndASweep) {
  const auto [b, rate] = GetParam();
  const double bin = rate / kFft;

  // 997 Hz: distortion and noise in the audio band, images above it.
  const auto p = sp::power(convert_tone(b.filter, rate, 997.0));
  const auto f = sp::tone_figures(p, rate, 997.0, 20.0, 20000.0, 24000.0, rate / 2 - bin);
  EXPECT_LE(f.thd_n_db, b.thd_n_db) << "THD+N at 997 Hz";
  EXPECT_LE(f.worst_spur_db, -b.stopband_db) << "stopband at 997 Hz";
  EXPECT_NEAR(f.amplitude, 0.5, 0.5 * 0.0012) << "gain at 997 Hz";

  // A stepped sweep, each tone on an FFT bin so that its level reads exactly.
  double lo = 1e9, hi = -1e9, worst = -1e9;
  for (double hz = 20.0; hz <= b.passband_hz; hz = hz < 1000 ? hz * 2.5 : hz + 1700.0) {
    const double on_bin = std::round(hz / bin) * bin;
    const auto y = convert_tone(b.filter, rate, on_bin);
    const auto t = sp::tone_figures(sp::power(y), rate, on_bin, 20.0, 20000.0, 24000.0, rate / 2 - bin);
    const double level = 20.0 * std::log10(bin_amplitude(y, on_bin / bin) / 0.5);
    lo = std::min(lo, level);
    hi = std::max(hi, level);
    worst = std::max(worst, t.worst_spur_db);
  }
  EXPECT_LE(hi - lo, b.ripple_db) << "passband ripple to " << b.passband_hz << " Hz";
  EXPECT_LE(worst, -b.stopband_db) << "stopband over the sweep";
  std::printf("%s @ %.0f: ripple %.5f dB, stopband %.1f dB (sweep %.1f), THD+N %.1f dB\n",
              std::string(audio_engine::convert::filter_name(b.filter)).c_str(), rate, hi - lo, -f.worst_spur_db,
              -worst, f.thd_n_db);
}

INSTANTIATE_TEST_SUITE_P(
    Presets, FilterFigures,
    ::testing::Combine(::testing::Values(Bounds{UpsampleFilter::Soft, 10000.0, 0.01, 100.0, -120.0},
                                         Bounds{UpsampleFilter::Transparent, 19000.0, 0.01, 120.0, -130.0},
                                         Bounds{UpsampleFilter::Long, 19000.0, 0.01, 120.0, -130.0},
                                         Bounds{UpsampleFilter::Heavy, 19000.0, 0.01, 120.0, -130.0},
                                         Bounds{UpsampleFilter::Extreme, 19000.0, 0.01, 140.0, -130.0}),
                       ::testing::Values(96000.0, 192000.0, 384000.0)));

TEST(SincConverter, RefusesWhatItCannotTake) {
  const auto p = audio_engine::convert::preset_params(UpsampleFilter::Transparent);
  struct Case {
    double ratio;
    std::size_t chunk;
    unsigned channels;
  };
  for (const Case c : {Case{0.0, 2048, 2}, Case{-2.0, 2048, 2}, Case{NAN, 2048, 2}, Case{2.0, 0, 2}, Case{2.0, 2048, 3},
                       Case{1e-9, 2048, 2}, Case{1e7, 2048, 1}}) {
    auto made = SincConverter::create(c.ratio, p, c.chunk, c.channels);
    EXPECT_FALSE(made.has_value()) << c.ratio << " " << c.chunk << " " << c.channels;
    if (!made) {
      EXPECT_FALSE(made.error().empty());
    }
  }
}

TEST(SincConverter, ChunksOfWrongSizeAreRefusedAndWarmCallsDoNotAllocate) {
  auto c = SincConverter::create(96000.0 / 44100.0, audio_engine::convert::preset_params(UpsampleFilter::Long), 2048,
                                 2);
  ASSERT_TRUE(c);
  std::vector<float> in(4096, 0.25f), out(c->max_output_frames() * 2), small(10);
  EXPECT_FALSE(c->process(std::span<const float>(in.data(), 4000), 2048, out));
  EXPECT_FALSE(c->process(in, 2048, small));
  EXPECT_FALSE(c->process(in, 2049, out));
  std::size_t total = 0;
  {
    engine_test::AllocationCount count;
    for (int i = 0; i < 20; ++i) total += c->process(in, 2048, out).value();
    EXPECT_EQ(count.so_far(), 0u);
  }
  // Twenty chunks of 2048 frames at 96000 / 44100: the output keeps pace with the ratio.
  EXPECT_NEAR(static_cast<double>(total), 20 * 2048 * 96000.0 / 44100.0, 2.0);
}

// Integer ratios sum both channels in one blocked pass over the table; each
// output must be the same chain of operations as a lone channel's, to the bit.
TEST(SincConverter, StereoAtIntegerRatiosEqualsEachChannelAlone) {
  struct Case {
    double ratio;
    UpsampleFilter filter;
    std::size_t chunk;
  };
  for (const Case k : {Case{64.0, UpsampleFilter::Transparent, 256}, Case{128.0, UpsampleFilter::Long, 256},
                       Case{8.0, UpsampleFilter::Long, 300}, Case{16.0, UpsampleFilter::Soft, 257}}) {
    const auto p = audio_engine::convert::preset_params(k.filter);
    auto st = SincConverter::create(k.ratio, p, k.chunk, 2);
    auto left = SincConverter::create(k.ratio, p, k.chunk, 1);
    auto right = SincConverter::create(k.ratio, p, k.chunk, 1);
    ASSERT_TRUE(st && left && right);
    std::vector<float> in(2 * k.chunk), l(k.chunk), r(k.chunk);
    std::vector<float> out(st->max_output_frames() * 2), out_l(left->max_output_frames()),
        out_r(right->max_output_frames());
    std::uint32_t x = 0x2545F491;
    for (int round = 0; round < 5; ++round) {
      for (std::size_t i = 0; i < k.chunk; ++i) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        l[i] = in[2 * i] = static_cast<float>(static_cast<std::int32_t>(x)) / 2147483648.0f;
        r[i] = in[2 * i + 1] = std::sin(0.01f * static_cast<float>(round * k.chunk + i));
      }
      // The last round is a short one, with its decay.
      const std::size_t valid = round == 4 ? k.chunk / 3 : k.chunk;
      const std::size_t n = st->process(in, valid, out).value();
      ASSERT_EQ(left->process(l, valid, out_l).value(), n);
      ASSERT_EQ(right->process(r, valid, out_r).value(), n);
      for (std::size_t i = 0; i < n; ++i) {
        ASSERT_EQ(out[2 * i], out_l[i]) << k.ratio << " round " << round << " frame " << i;
        ASSERT_EQ(out[2 * i + 1], out_r[i]) << k.ratio << " round " << round << " frame " << i;
      }
    }
  }
}

// FNV-1a over the output count and bits of six chunks of a tone with noise,
// the fifth a short last one: its decay, then a fresh start.
std::uint64_t output_digest(double ratio, UpsampleFilter f, std::size_t chunk, unsigned channels) {
  auto c = SincConverter::create(ratio, audio_engine::convert::preset_params(f), chunk, channels);
  EXPECT_TRUE(c) << c.error();
  if (!c) return 0;
  std::vector<float> in(chunk * channels), out(c->max_output_frames() * channels);
  std::uint64_t h = 0xcbf29ce484222325u;
  auto mix = [&](std::uint64_t v) {
    for (int b = 0; b < 8; ++b) h = (h ^ ((v >> (8 * b)) & 0xff)) * 0x100000001b3u;
  };
  std::uint32_t x = 0x2545F491;
  std::size_t t = 0;
  for (int round = 0; round < 6; ++round) {
    for (std::size_t i = 0; i < in.size(); ++i, ++t) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      in[i] = 0.5f * std::sin(0.003f * static_cast<float>(t)) +
              0.25f * static_cast<float>(static_cast<std::int32_t>(x)) / 2147483648.0f;
    }
    const std::size_t n = c->process(in, round == 4 ? chunk / 3 : chunk, out).value();
    mix(n);
    for (std::size_t i = 0; i < n * channels; ++i) {
      std::uint32_t bits;
      std::memcpy(&bits, &out[i], sizeof bits);
      mix(bits);
    }
  }
  return h;
}

// Every path of the converter (rows per phase in pairs and alone, odd and
// even phase counts, decimation, rows interpolated per output, integer
// ratios by phase blocks, mono and stereo), with every set of inner loops
// this processor has, against the bits it gave before its loops were
// reordered and widened for speed: a digest of five chunks, the last a short
// one with its decay, and one chunk after the fresh start. A wrong row,
// window, pairing or count changes the digest; so does any change of the
// sums' order.
TEST(SincConverter, EveryPathKeepsItsBits) {
  namespace kernels = audio_engine::convert::kernels;
  struct Case {
    double from, to;
    UpsampleFilter filter;
    std::size_t chunk;
    unsigned channels;
    std::uint64_t simd, portable;  // the AVX2 and 512-bit loops' digest, the portable loops'
  };
  const Case cases[] = {
      {44100, 384000, UpsampleFilter::Transparent, 2048, 2, 0x33b42d4e32eea779, 0x0c0da83a6c4a9fc8},
      {44100, 384000, UpsampleFilter::Transparent, 2048, 1, 0x32acdbe1b1a0aee0, 0x45bc3222e9e537c9},
      {44100, 384000, UpsampleFilter::Extreme, 2048, 2, 0x75661b8122155411, 0x84981675a713dd6e},
      {48000, 384000, UpsampleFilter::Transparent, 2048, 2, 0xb59c432dc1798434, 0x7e189abd528f6509},
      {48000, 384000, UpsampleFilter::Transparent, 2048, 1, 0x8b524c949d352e12, 0xc9024580f560c365},
      {48000, 192000, UpsampleFilter::Long, 2048, 2, 0x690a4e0ef302b616, 0xa81caace55145d03},
      {44100, 96000, UpsampleFilter::Long, 2048, 2, 0xbe9e1112eda947ab, 0xe5b70f277777832f},
      {44100, 192000, UpsampleFilter::Heavy, 2048, 2, 0x1257dfd86bafbfc4, 0x76b34bf4a1e61cf5},
      {32000, 44100, UpsampleFilter::Transparent, 2048, 2, 0x2b1a09e0ec5dfeaa, 0xcad007caa8963a41},
      {96000, 44100, UpsampleFilter::Transparent, 2048, 2, 0x82d87815cf4ffcae, 0xa38e96dfab9b6352},
      {44100, 47999, UpsampleFilter::Transparent, 2048, 2, 0x8b45fec8e550e6b4, 0xf71fc7f840b08807},
      {44100, 2822400, UpsampleFilter::Transparent, 256, 2, 0x3219c94ecba19f0b, 0x5a12c5961be02031},
      {44100, 2822400, UpsampleFilter::Transparent, 256, 1, 0x2d6675f6b5974505, 0x3a599dc7fcd3f332},
      {88200, 2822400, UpsampleFilter::Transparent, 256, 2, 0x602e026fcc57273f, 0x9f0218fef955c16a},
      {88200, 2822400, UpsampleFilter::Transparent, 256, 1, 0xe92b4c8479db3cf4, 0x38807031d4c98399},
      {176400, 2822400, UpsampleFilter::Transparent, 256, 2, 0x23cbe33ba806cf4a, 0x019821f8a931c20e},
      {48000, 2822400, UpsampleFilter::Transparent, 256, 2, 0x9ea6bdb17fdb5be2, 0x0d99dffbeb6ea401},
      {2822400, 352800, UpsampleFilter::Transparent, 2048, 2, 0x71751903e4207c06, 0x3f56748030ee7c7c},
      {352800, 2822400, UpsampleFilter::Transparent, 256, 2, 0xc391465c6b95d17d, 0x4aa60aed31885380},
      {352800, 2822400, UpsampleFilter::Transparent, 256, 1, 0xe87d59ff63880645, 0xadd67d7d2b4524c3},
  };
  for (const auto set : {kernels::Set::Portable, kernels::Set::Avx2, kernels::Set::Avx512}) {
    if (set > kernels::widest()) break;
    kernels::use(set);
    for (const Case& k : cases) {
      const std::uint64_t h = output_digest(k.to / k.from, k.filter, k.chunk, k.channels);
      EXPECT_EQ(h, set == kernels::Set::Portable ? k.portable : k.simd)
          << audio_engine::convert::kernel_set() << " " << k.from << " -> " << k.to << " "
          << audio_engine::convert::filter_name(k.filter) << " chunk " << k.chunk << " channels " << k.channels
          << ": 0x" << std::hex << h;
    }
  }
  kernels::use(kernels::widest());
}

TEST(SincConverter, TheLastChunkRingsOutAndTheConverterStartsAfresh) {
  auto c = SincConverter::create(2.0, audio_engine::convert::preset_params(UpsampleFilter::Transparent), 2048, 1);
  ASSERT_TRUE(c);
  std::vector<float> in(2048, 0.0f), out(c->max_output_frames());
  in[0] = 1.0f;
  const std::size_t last = c->process(in, 100, out).value();
  // The 100 frames and the filter's whole decay, at ratio 2.
  EXPECT_GE(last, 2 * (100 + c->taps()));
  double energy = 0;
  for (std::size_t i = 0; i < last; ++i) energy += out[i];
  EXPECT_NEAR(energy, 2.0, 1e-3);  // an impulse keeps its area: unit gain at DC
  std::vector<float> silence(2048, 0.0f);
  const std::size_t next = c->process(silence, 2048, out).value();
  for (std::size_t i = 0; i < next; ++i) ASSERT_EQ(out[i], 0.0f);
}

}  // namespace
