/*
 * Checks the writer that turns DSD files into DoP WAV segments, and the detector that recognises
 * DoP marker bytes in PCM samples. Writer tests generate a source in a temporary directory, call
 * write_dop_segment and then inspect the output bytes, reading header fields with le and sample
 * bytes with expect_samples. Refusal tests compare the error kind and its exact text. Detector
 * tests work on generated samples, on a generated WAV and on the writer's own output, which ties
 * the two halves together. Tables of cases reuse the same file names, so each case overwrites the
 * files of the one before.
 */
#include "dsd/dop.hpp"

#include "fixture_gen/dff.hpp"
#include "fixture_gen/dop_wav.hpp"
#include "fixture_gen/dsf.hpp"
#include "fixture_gen/temp_dir.hpp"
#include "fixture_gen/system_text.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

namespace fg = fixture_gen;
using dsd::DopPair;
using K = dsd::DopError::Kind;

namespace {

// A file that cannot be opened yields an empty vector, so callers assert the size before they
// index into the result.
std::vector<std::uint8_t> slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Starts at the highest byte and shifts down to the lowest, so bytes 10 B1 02 00 give 0x0002B110 =
// 176400. There is no bounds check: at + width must lie inside b, and width may be at most 8.
std::uint64_t le(const std::vector<std::uint8_t>& b, std::size_t at, int width) {
  std::uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | b[at + i];
  return v;
}

TEST(DopWriter, WritesTheCanonicalHeader) {
  fg::TempDir dir("dop");
  fg::dsf::Params p;
  // An odd plane forces a half-filled last frame: 5 bytes per channel take 3 frames, which is 18
  // data bytes in stereo. The RIFF size is then 36 + 18 = 54.
  p.plane_bytes = 5;
  p.block_size = 4096;
  ASSERT_TRUE(fg::dsf::write(p, dir / "in.dsf"));
  auto rate = dsd::dop::write_dop_segment(dir / "in.dsf", dir / "out.wav", DopPair::V1_0);
  ASSERT_TRUE(rate) << rate.error().message();
  // Each 24-bit sample carries 16 DSD bits, so the PCM rate is the DSD rate divided by 16: 2822400
  // / 16 = 176400.
  EXPECT_EQ(*rate, 176400u);
  const auto wav = slurp(dir / "out.wav");
  // 5 plane bytes: 3 frames of 2 channels of 3 bytes.
  const std::vector<std::uint8_t> expected_head = {'R',  'I',  'F',  'F',  54,  0,   0,   0,   'W', 'A', 'V', 'E',
                                                   'f',  'm',  't',  ' ',  16,  0,   0,   0,   1,   0,   2,   0,
                                                   0x10, 0xB1, 0x02, 0x00,  // 176400
                                                   0x60, 0x26, 0x10, 0x00,  // 1058400 = 6 x 176400
                                                   6,    0,    24,   0,    'd', 'a', 't', 'a', 18,  0,   0,   0};
  ASSERT_EQ(wav.size(), 44u + 18u);
  EXPECT_EQ(std::vector<std::uint8_t>(wav.begin(), wav.begin() + 44), expected_head);
}

TEST(DopWriter, DerivesFormatFromEachSource) {
  struct Case {
    const char* name;
    std::function<fg::Written(const std::filesystem::path&)> make;
    std::uint32_t pcm_rate;
    std::uint16_t channels;
    // PCM frames in the segment: half the bytes of one channel's plane, rounded up.
    std::uint32_t frames;
  };
  const Case cases[] = {
      {"DSD64 stereo DSF", [](auto& f) { return fg::dsf::write({}, f); }, 176400, 2, 4096},
      {"DSD128 DSF",
       [](auto& f) {
         fg::dsf::Params p;
         p.sample_rate = 5644800;
         return fg::dsf::write(p, f);
       },
       352800, 2, 4096},
      {"48k family DSF",
       [](auto& f) {
         fg::dsf::Params p;
         // A rate from the 48 kHz family: 6144000 / 16 = 384000.
         p.sample_rate = 6144000;
         return fg::dsf::write(p, f);
       },
       384000, 2, 4096},
      {"mono DSF",
       [](auto& f) {
         fg::dsf::Params p;
         p.channels = 1;
         // Seven bytes need four frames, the last one holding a single real byte. The data chunk
         // is 4 x 1 x 3 = 12 bytes.
         p.plane_bytes = 7;
         return fg::dsf::write(p, f);
       },
       176400, 1, 4},
      {"DSDIFF stereo", [](auto& f) { return fg::dff::write({}, f); }, 176400, 2, 2048},
      {"DSDIFF DSD256 mono",
       [](auto& f) {
         fg::dff::Params p;
         p.channels = 1;
         p.sample_rate = 11289600;
         return fg::dff::write(p, f);
       },
       705600, 1, 2048},
  };
  fg::TempDir dir("dop");
  for (const auto& c : cases) {
    // The source has no extension, so the writer has to tell DSF from DSDIFF by content.
    ASSERT_TRUE(c.make(dir / "in"));
    auto rate = dsd::dop::write_dop_segment(dir / "in", dir / "out.wav", DopPair::V1_0);
    ASSERT_TRUE(rate) << c.name << ": " << rate.error().message();
    EXPECT_EQ(*rate, c.pcm_rate) << c.name;
    const auto wav = slurp(dir / "out.wav");
    // Guards the le calls below, which read header offsets without a bounds check.
    ASSERT_GE(wav.size(), 44u);
    EXPECT_EQ(le(wav, 22, 2), c.channels) << c.name;
    EXPECT_EQ(le(wav, 24, 4), c.pcm_rate) << c.name;
    // Byte rate is frames per second times the 3-byte samples of each channel, for example 705600
    // x 1 x 3 = 2116800 for the mono DSD256 case.
    EXPECT_EQ(le(wav, 28, 4), std::uint64_t{c.pcm_rate} * c.channels * 3) << c.name;
    EXPECT_EQ(le(wav, 32, 2), c.channels * 3u) << c.name;
    EXPECT_EQ(le(wav, 40, 4), std::uint64_t{c.frames} * c.channels * 3) << c.name;
    // Also catches an output that was not truncated: the 12-byte mono segment is written over a
    // much longer stereo one, and a leftover tail would make the file too big.
    EXPECT_EQ(wav.size(), 44 + le(wav, 40, 4)) << c.name;
    // The RIFF size leaves out its own 8-byte id and size field, so it is the 44-byte header minus
    // 8, plus the data.
    EXPECT_EQ(le(wav, 4, 4), le(wav, 40, 4) + 36) << c.name;
  }
}

// Each source is readable by the generator's rules but has no DoP form, or is not readable DSD.
// The error text is compared whole, so rewording a message in the library breaks this table.
TEST(DopWriter, RefusesWhatDoPCannotCarry) {
  struct Case {
    const char* name;
    std::function<fg::Written(const std::filesystem::path&)> make;
    K kind;
    const char* message;
  };
  const Case cases[] = {
      {"three times DSD64",
       [](auto& f) {
         fg::dsf::Params p;
         // 8467200 divides evenly by 16, giving 529200, so divisibility alone must not be enough
         // to accept a rate.
         p.sample_rate = 2822400 * 3;
         return fg::dsf::write(p, f);
       },
       K::NotDsdRate, "частота 8467200 Гц — не часы DSD: темп DoP-контейнера вывести нечем"},
      {"44.1 kHz",
       [](auto& f) {
         fg::dff::Params p;
         p.sample_rate = 44100;
         return fg::dff::write(p, f);
       },
       K::NotDsdRate, "частота 44100 Гц — не часы DSD: темп DoP-контейнера вывести нечем"},
      {"three channels",
       [](auto& f) {
         fg::dsf::Params p;
         p.channels = 3;
         return fg::dsf::write(p, f);
       },
       K::ChannelCount, "DoP определён для одного или двух каналов, а их 3"},
      {"six channel DSDIFF",
       [](auto& f) {
         fg::dff::Params p;
         // DSDIFF goes through the same channel limit as DSF, although the two formats are parsed
         // differently.
         p.channels = 6;
         return fg::dff::write(p, f);
       },
       K::ChannelCount, "DoP определён для одного или двух каналов, а их 6"},
      {"not DSD",
       [](auto& f) {
         fg::SparseFile s;
         // Matches neither container id, so the failure comes from the DSD reading layer and is
         // reported as K::Dsd.
         s.put(0, "RIFF not a DSD file");
         return s.write(f);
       },
       K::Dsd, "ни DSF, ни DSDIFF: DSD-слоем этот поток не читается"},
      {"DST DSDIFF",
       [](auto& f) {
         fg::dff::Params p;
         p.compression = "DST ";
         return fg::dff::write(p, f);
       },
       K::Dsd, "упаковка «DST » этим слоем не читается: для «DST » нужен декодер DST"},
      // 2863311507 mono plane bytes: 1431655754 frames, 4294967262 data bytes + 36 > 2^32 - 1.
      {"too large for RIFF",
       [](auto& f) {
         fg::dsf::Params p;
         p.channels = 1;
         p.plane_bytes = 2863311507;
         p.zero_audio = true;
         return fg::dsf::write(p, f);
       },
       K::TooLarge, "контейнер требует 4294967298 байт, а canonical WAV описывает не больше 4294967295"},
  };
  fg::TempDir dir("dop");
  for (const auto& c : cases) {
    ASSERT_TRUE(c.make(dir / "in")) << c.name;
    // Clears the destination so that the existence check at the end speaks for this case alone.
    // Removing a file that is not there is no error.
    std::filesystem::remove(dir / "out.wav");
    auto got = dsd::dop::write_dop_segment(dir / "in", dir / "out.wav", DopPair::V1_0);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().kind, c.kind) << c.name;
    EXPECT_EQ(got.error().message(), c.message) << c.name;
    // A refusal must come before the output is opened; otherwise an empty or partial WAV would be
    // left behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "out.wav")) << c.name << ": refused before the destination";
  }
}

TEST(DopWriter, LargestStreamThatFitsIsAccepted) {
  // One frame fewer than the refused case: 4294967259 data bytes + 36 = 2^32 - 1.
  fg::TempDir dir("dop");
  fg::dsf::Params p;
  p.channels = 1;
  // An even plane gives exactly 2863311506 / 2 = 1431655753 frames, and three bytes for each make
  // the 4294967259 data bytes.
  p.plane_bytes = 2863311506;
  p.zero_audio = true;
  ASSERT_TRUE(fg::dsf::write(p, dir / "in.dsf"));
  // Only the size check matters here: writing to a directory fails right after it.
  auto got = dsd::dop::write_dop_segment(dir / "in.dsf", dir.path(), DopPair::V1_0);
  ASSERT_FALSE(got);
  // The kind carries the proof: Io means the size check was passed, while TooLarge would mean the
  // limit is off by one.
  EXPECT_EQ(got.error().kind, K::Io);
  EXPECT_EQ(got.error().message(), "запись DoP-сегмента не удался (" + dir.path().string() +
                                       "): " + fg::open_failure_text(dir.path(), fg::OpenFor::writing));
}

// The parent directory does not exist, and the writer is expected to report that instead of
// creating it.
TEST(DopWriter, ReportsADestinationThatCannotBeCreated) {
  fg::TempDir dir("dop");
  ASSERT_TRUE(fg::dsf::write({}, dir / "in.dsf"));
  auto got = dsd::dop::write_dop_segment(dir / "in.dsf", dir / "missing" / "out.wav", DopPair::V1_0);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, K::Io);
  // The operation is stored apart from the path and the system's reason; message() joins the three
  // into the text checked next.
  EXPECT_EQ(got.error().operation, "запись DoP-сегмента");
  EXPECT_EQ(got.error().message(), "запись DoP-сегмента не удался (" + (dir / "missing" / "out.wav").string() + "): " +
                                       fg::open_failure_text(dir / "missing" / "out.wav", fg::OpenFor::writing));
}

// Moves bit i to bit 7 - i, so 0x01 becomes 0x80. Applying it twice restores the byte, which lets
// the round trip test use it to undo the writer's reversal.
std::uint8_t reversed(std::uint8_t b) {
  std::uint8_t r = 0;
  for (int i = 0; i < 8; ++i)
    if (b & (1 << i)) r |= static_cast<std::uint8_t>(0x80 >> i);
  return r;
}

// Checks every sample of a written segment against the plane content it came from.
void expect_samples(const std::vector<std::uint8_t>& wav, std::uint32_t channels, std::uint64_t plane, DopPair pair,
                    const std::function<std::uint8_t(std::uint32_t, std::uint64_t)>& placed) {
  const auto m = dsd::markers_of(pair);
  // Rounds up, so a plane of 5 bytes gives 2 + 1 = 3 frames.
  const std::uint64_t frames = plane / 2 + plane % 2;
  // Must hold before the loop indexes into wav. A failed ASSERT leaves only this helper, and the
  // calling test goes on with its next case.
  ASSERT_EQ(wav.size(), 44 + frames * channels * 3);
  for (std::uint64_t n = 0; n < frames; ++n)
    for (std::uint32_t ch = 0; ch < channels; ++ch) {
      // Samples are interleaved by channel after the 44-byte header. Frame 1, channel 1 of a
      // stereo file starts at 44 + (1 x 2 + 1) x 3 = 53.
      const std::size_t at = 44 + (n * channels + ch) * 3;
      // Samples are little-endian, so the marker, being the top byte, comes last. Its value
      // depends on the frame number counted from the start of the file and is the same for every
      // channel of the frame.
      ASSERT_EQ(wav[at + 2], n % 2 == 0 ? m.even : m.odd) << "marker of frame " << n << " channel " << ch;
      ASSERT_EQ(wav[at + 1], placed(ch, 2 * n)) << "older byte of frame " << n << " channel " << ch;
      // With an odd plane the last frame has no second byte and takes 0x69. That filler is
      // expected as it stands, without going through placed, so it does not change with the
      // source's bit order.
      const std::uint8_t newer = 2 * n + 1 < plane ? placed(ch, 2 * n + 1) : 0x69;
      ASSERT_EQ(wav[at], newer) << "newer byte of frame " << n << " channel " << ch;
    }
}

// A writer that restarted the marker sequence or the byte pairing at a piece boundary would pass
// on small files. The plane is therefore longer than two pieces, and every sample is checked.
TEST(DopWriter, MarkersAlternateUnbrokenAcrossPieceBoundaries) {
  // Two pieces and a bit, with an odd plane length so that the last sample pads with idle.
  const std::uint64_t plane = 2 * dsd::dop::kPieceBytes + 11;
  fg::TempDir dir("dop");
  struct Case {
    const char* name;
    std::function<fg::Written(const std::filesystem::path&)> make;
    DopPair pair;
    bool lsb_first;
  };
  const Case cases[] = {
      {"LSB-first DSF, 1.0",
       [&](auto& f) {
         fg::dsf::Params p;
         p.plane_bytes = plane;
         return fg::dsf::write(p, f);
       },
       DopPair::V1_0, true},
      {"MSB-first DSF, 1.1, unpadded",
       [&](auto& f) {
         fg::dsf::Params p;
         p.plane_bytes = plane;
         p.msb_first = true;
         // Leaves the last block group at its real length, so the writer also has to cope with a
         // final stride shorter than the block size.
         p.pad_last_block = false;
         return fg::dsf::write(p, f);
       },
       DopPair::V1_1, false},
      {"DSDIFF, 1.0",
       [&](auto& f) {
         fg::dff::Params p;
         p.plane_bytes = plane;
         return fg::dff::write(p, f);
       },
       DopPair::V1_0, false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(c.make(dir / "in")) << c.name;
    auto rate = dsd::dop::write_dop_segment(dir / "in", dir / "out.wav", c.pair);
    ASSERT_TRUE(rate) << c.name << ": " << rate.error().message();
    // Failures inside expect_samples point at lines of the helper; the trace adds the case name to
    // them for this pass of the loop.
    SCOPED_TRACE(c.name);
    expect_samples(slurp(dir / "out.wav"), 2, plane, c.pair, [&](std::uint32_t ch, std::uint64_t i) {
      // DoP carries the oldest bit on top, so bytes of an LSB-first source are expected mirrored,
      // and the others unchanged.
      return c.lsb_first ? reversed(fg::pattern_byte(ch, i)) : fg::pattern_byte(ch, i);
    });
  }
}

TEST(DopWriter, ReversesOnlyLsbFirstSources) {
  struct Case {
    const char* name;
    std::function<fg::Written(const std::filesystem::path&)> make;
    std::uint8_t placed;
  };
  // 0x01 differs from its mirror image 0x80, so a missing or needless reversal shows up at once. A
  // symmetric byte such as 0x81 would hide both.
  auto ones = [](std::uint32_t, std::uint64_t) -> std::uint8_t { return 0x01; };
  const Case cases[] = {
      {"LSB-first DSF",
       [&](auto& f) {
         fg::dsf::Params p;
         p.plane_bytes = 4;
         p.content = ones;
         return fg::dsf::write(p, f);
       },
       0x80},
      {"MSB-first DSF",
       [&](auto& f) {
         fg::dsf::Params p;
         p.plane_bytes = 4;
         p.msb_first = true;
         p.content = ones;
         return fg::dsf::write(p, f);
       },
       0x01},
      {"DSDIFF",
       [&](auto& f) {
         fg::dff::Params p;
         p.plane_bytes = 4;
         p.content = ones;
         return fg::dff::write(p, f);
       },
       0x01},
  };
  fg::TempDir dir("dop");
  for (const auto& c : cases) {
    ASSERT_TRUE(c.make(dir / "in")) << c.name;
    ASSERT_TRUE(dsd::dop::write_dop_segment(dir / "in", dir / "out.wav", DopPair::V1_0)) << c.name;
    const auto wav = slurp(dir / "out.wav");
    ASSERT_EQ(wav.size(), 44u + 2 * 2 * 3) << c.name;
    // Four bytes per channel make 2 stereo frames, hence 4 samples. Both DSD bytes of each sample
    // are compared, and the marker at offset 2 is left out. The even plane keeps filler out of the
    // picture.
    for (std::size_t s = 0; s < 4; ++s) {
      EXPECT_EQ(wav[44 + 3 * s], c.placed) << c.name;
      EXPECT_EQ(wav[44 + 3 * s + 1], c.placed) << c.name;
    }
  }
}

TEST(DopRoundTrip, DsfThroughDopWavIsDetectedWithItsPair) {
  fg::TempDir dir("dop");
  fg::dsf::Params p;
  // 3000 bytes per channel give 1500 frames, and two channels make the 3000 samples expected
  // below.
  p.plane_bytes = 3000;
  ASSERT_TRUE(fg::dsf::write(p, dir / "in.dsf"));
  for (DopPair pair : {DopPair::V1_0, DopPair::V1_1}) {
    auto rate = dsd::dop::write_dop_segment(dir / "in.dsf", dir / "out.wav", pair);
    ASSERT_TRUE(rate) << rate.error().message();
    const auto samples = fg::dop_wav::read_samples(dir / "out.wav", 64);
    EXPECT_EQ(dsd::dop::detect_marker_pair(samples, 2), pair) << dsd::to_string(pair);
    // Taking the DSD bytes back out gives the source's plane, in MSB-first order.
    const auto all = fg::dop_wav::read_samples(dir / "out.wav");
    ASSERT_EQ(all.size(), 3000u);
    for (std::size_t n = 0; n < 1500; ++n)
      for (std::uint32_t ch = 0; ch < 2; ++ch) {
        // The narrowing casts below keep one byte each, so the marker and anything above it drop
        // out before the comparison.
        const auto s = static_cast<std::uint32_t>(all[2 * n + ch]);
        // The source is LSB-first, so the writer mirrored each byte and reversed mirrors it back.
        // Bits 8 to 15 hold the older byte 2n, and bits 0 to 7 the newer byte 2n + 1.
        ASSERT_EQ(reversed(static_cast<std::uint8_t>(s >> 8)), fg::pattern_byte(ch, 2 * n));
        ASSERT_EQ(reversed(static_cast<std::uint8_t>(s)), fg::pattern_byte(ch, 2 * n + 1));
      }
  }
}

TEST(DopDetect, AnswersThePairOrNothing) {
  using fg::dop_wav::Markers;
  struct Case {
    const char* name;
    fg::dop_wav::Params p;
    std::uint32_t channels;  // as told to the detector
    std::optional<DopPair> want;
    // The default passes every generated sample; a smaller value cuts the input, even in the
    // middle of a frame.
    std::size_t keep = SIZE_MAX;  // samples passed
  };
  // brk gives the frame and the channel whose marker is spoiled; with nullopt the sequence stays
  // intact.
  auto params = [](std::uint16_t ch, std::uint64_t frames, Markers m, bool odd_first = false,
                   std::optional<std::pair<std::uint64_t, std::uint16_t>> brk = std::nullopt) {
    fg::dop_wav::Params p;
    p.channels = ch;
    p.frames = frames;
    p.markers = m;
    p.odd_first = odd_first;
    p.break_at = brk;
    return p;
  };
  // The two cases around frame 32 fix the window: a break at index 31 is seen, one at index 32 is
  // not. Two frames are the least that can show alternation, so a single frame, or three stereo
  // samples, gives no answer. Stereo read as mono fails because each marker then appears twice in
  // a row.
  const Case cases[] = {
      {"1.0 from an even frame", params(2, 32, Markers::Pair10), 2, DopPair::V1_0},
      {"1.0 starting 0xFA", params(2, 32, Markers::Pair10, true), 2, DopPair::V1_0},
      {"1.1", params(2, 32, Markers::Pair11), 2, DopPair::V1_1},
      {"1.1 starting 0xF9", params(2, 32, Markers::Pair11, true), 2, DopPair::V1_1},
      {"mono", params(1, 2, Markers::Pair10), 1, DopPair::V1_0},
      {"right channel breaks", params(2, 32, Markers::Pair10, true, std::pair{17, 1}), 2, std::nullopt},
      {"break in the first frame", params(2, 32, Markers::Pair11, false, std::pair{0, 0}), 2, std::nullopt},
      {"break after 32 frames is not seen", params(2, 64, Markers::Pair10, false, std::pair{32, 1}), 2, DopPair::V1_0},
      {"break at frame 31 is seen", params(2, 64, Markers::Pair10, false, std::pair{31, 0}), 2, std::nullopt},
      {"plain PCM", params(2, 32, Markers::None), 2, std::nullopt},
      {"one whole frame and a sample", params(2, 2, Markers::Pair10), 2, std::nullopt, 3},
      {"one mono frame", params(1, 1, Markers::Pair10), 1, std::nullopt},
      {"three channels", params(3, 32, Markers::Pair10), 3, std::nullopt},
      {"no channels", params(2, 32, Markers::Pair10), 0, std::nullopt},
      {"stereo read as mono", params(2, 32, Markers::Pair10), 1, std::nullopt},
  };
  for (const auto& c : cases) {
    auto samples = fg::dop_wav::samples(c.p);
    // The comparison matters: resizing to the default SIZE_MAX would ask for an impossible length.
    if (samples.size() > c.keep) samples.resize(c.keep);
    EXPECT_EQ(dsd::dop::detect_marker_pair(samples, c.channels), c.want) << c.name;
  }
}

// The WAV comes from the fixture generator and not from the writer, so a mistake shared by writer
// and detector cannot hide here.
TEST(DopDetect, ReadsMarkersOfAWrittenWavFixture) {
  fg::TempDir dir("dop");
  fg::dop_wav::Params p;
  p.markers = fg::dop_wav::Markers::Pair11;
  ASSERT_TRUE(fg::dop_wav::write(p, dir / "dop.wav"));
  EXPECT_EQ(dsd::dop::detect_marker_pair(fg::dop_wav::read_samples(dir / "dop.wav", 64), 2), DopPair::V1_1);
  EXPECT_EQ(dsd::to_string(DopPair::V1_1), "1.1");
  EXPECT_EQ(dsd::to_string(DopPair::V1_0), "1.0");
}

}  // namespace
