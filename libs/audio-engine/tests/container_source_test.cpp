/*
 * Checks the container decoder by opening the same generated sweep through many codecs and
 * comparing the decoded bytes with an outside reference. Fixture files are written once per suite
 * by sox, flac and ffmpeg into one shared temporary directory, and some tests add files of their
 * own there. Each test opens a source from a file stream, then pulls blocks from it, either all at
 * once or one after a seek. Whole decodes are held against ffmpeg's output, while seeks and
 * windows are held against a whole decode by the engine itself. The remaining tests pin error
 * texts, window arithmetic, a read failure mid-stream and peak memory.
 */
#include "audio_engine/decode/container_source.hpp"
#include "audio_engine/decode/open_source.hpp"

#include "support.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cmath>
#include <fstream>
#include <cstring>
#include <map>

namespace {

using audio_engine::ByteStream;
using audio_engine::EngineError;
using audio_engine::decode::open_source;
using audio_engine::format::EngineFormat;
using audio_engine::format::SampleFormat;
using engine_test::decode_all;
using engine_test::ffmpeg_decode;
using engine_test::file_stream;
using engine_test::run;

constexpr int kRate = 44100;
constexpr double kSeconds = 3.0;
// Must stay equal to kRate x kSeconds (44100 x 3 = 132300), since every length check on the full
// sweep counts on it.
constexpr std::uint64_t kFrames = 132300;

struct Case {
  const char* name;
  // I24 is paired with s32le because the engine carries 24-bit samples in 32-bit words, so its
  // bytes can be compared directly with ffmpeg's 32-bit output.
  SampleFormat sample_format;
  const char* raw;  // ffmpeg's raw format for the same samples
  bool lossy;
};

const Case kCases[] = {
    {"sweep16.flac", SampleFormat::I16, "s16le", false},   {"sweep24.flac", SampleFormat::I24, "s32le", false},
    {"sweep16.wav", SampleFormat::I16, "s16le", false},    {"sweep16.aiff", SampleFormat::I16, "s16le", false},
    {"sweep.mp3", SampleFormat::F32, "f32le", true},       {"sweep.m4a", SampleFormat::F32, "f32le", true},
    {"sweep-alac.m4a", SampleFormat::I16, "s16le", false}, {"sweep.ogg", SampleFormat::F32, "f32le", true},
    {"sweep24.wav", SampleFormat::I24, "s32le", false},    {"sweep24-alac.m4a", SampleFormat::I24, "s32le", false},
};

// The directory is shared by all tests of the suite, so a test that writes a file needs a name no
// other test uses.
class ContainerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fixture_gen::TempDir("engine-container");
    const auto w16 = engine_test::make_sweep(*dir_, "sweep16.wav", kRate, 16, kSeconds);
    const auto w24 = engine_test::make_sweep(*dir_, "sweep24.wav", kRate, 24, kSeconds);
    const auto d = [](const char* n) { return (*dir_ / n).string(); };
    run("flac", {"--silent", "-f", "-o", d("sweep16.flac"), w16.string()});
    run("flac", {"--silent", "-f", "-o", d("sweep24.flac"), w24.string()});
    run("sox", {w16.string(), d("sweep16.aiff")});
    const std::vector<std::string> ff = {"-nostdin", "-v", "error", "-y", "-i", w16.string()};
    // Copies the common arguments on each call, so one encode's options do not leak into the next.
    // The extra options go after the input and before the output name, where ffmpeg applies them
    // to the output.
    auto enc = [&](std::vector<std::string> extra, const char* out) {
      auto args = ff;
      args.insert(args.end(), extra.begin(), extra.end());
      args.push_back(d(out));
      run("ffmpeg", args);
    };
    enc({"-c:a", "libmp3lame", "-b:a", "192k"}, "sweep.mp3");
    // Without noise substitution: its noise generator runs on across frames,
    // so after a seek the noise would differ from a whole decode's.
    enc({"-c:a", "aac", "-aac_pns", "0", "-b:a", "192k"}, "sweep.m4a");
    enc({"-c:a", "alac"}, "sweep-alac.m4a");
    enc({"-c:a", "libvorbis", "-q:a", "5"}, "sweep.ogg");
    // Spelled out because enc is tied to the 16-bit source, and this file has to start from the
    // 24-bit one.
    run("ffmpeg", {"-nostdin", "-v", "error", "-y", "-i", w24.string(), "-c:a", "alac", d("sweep24-alac.m4a")});
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::filesystem::path file(const char* name) { return *dir_ / name; }
  // Start and end are in milliseconds. A failed open is recorded here with its error text and
  // gives back null, so a caller has to check the pointer before using it. The check is an EXPECT
  // because gtest's ASSERT macros only work in functions returning void.
  static std::unique_ptr<audio_engine::AudioSource> open(const char* name,
                                                         std::optional<std::int64_t> start = std::nullopt,
                                                         std::optional<std::int64_t> end = std::nullopt) {
    auto s = open_source(file_stream(file(name)), std::nullopt, start, end);
    EXPECT_TRUE(s) << name << ": " << (s ? "" : s.error().text());
    return s ? std::move(*s) : nullptr;
  }
  static inline fixture_gen::TempDir* dir_ = nullptr;
};

TEST_F(ContainerTest, EveryFormatDecodesToTheSamplesOfAnIndependentDecode) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto source = open(c.name);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->format(), (EngineFormat{kRate, c.sample_format, true}));
    const auto ours = decode_all(*source);
    auto theirs = ffmpeg_decode(file(c.name), c.raw);
    // The ffmpeg program keeps the AAC encoder's padding at the end, which the
    // container's track length leaves out.
    if (c.lossy && theirs.size() > kFrames * 8) theirs.resize(kFrames * 8);
    // Fatal, so that content is compared only between buffers of equal length. Only an overlong
    // lossy reference was cut above, so a decode that is too long or too short still fails here.
    ASSERT_EQ(ours.size(), theirs.size());
    // A plain bool keeps gtest from printing two buffers of around a megabyte when they differ.
    EXPECT_TRUE(ours == theirs);
  }
}

TEST_F(ContainerTest, LossyFormatsAreTrimmedToTheEncodedLength) {
  // Encoder delay and padding are gone: the decode is exactly as long as the
  // source and lines up with it at both ends (a shift of the encoder's delay
  // would put the sweep far off).
  const auto original = ffmpeg_decode(file("sweep16.wav"), "f32le");
  // Samples are interleaved stereo floats, so the left sample of frame f is at index 2 * f and a
  // frame takes 8 bytes.
  const auto* src = reinterpret_cast<const float*>(original.data());
  for (const char* name : {"sweep.mp3", "sweep.m4a", "sweep.ogg"}) {
    SCOPED_TRACE(name);
    auto source = open(name);
    ASSERT_TRUE(source);
    const auto bytes = decode_all(*source);
    ASSERT_EQ(bytes.size() / 8, kFrames);
    const auto* got = reinterpret_cast<const float*>(bytes.data());
    // The left channel's low sweep, compared over 8192 frames at each end
    // against the source shifted by up to 1200 frames: no shift fits better.
    auto best_shift = [&](std::int64_t from) {
      std::int64_t best = 0;
      double best_err = 1e300;
      // A decode with 1000 frames of delay left at its front would have got[f] equal to src[f -
      // 1000] and report a lag of -1000. A decode that lost its first 1000 frames would report
      // +1000.
      for (std::int64_t lag = -1200; lag <= 1200; ++lag) {
        double err = 0;
        for (std::int64_t f = from; f < from + 8192; ++f) {
          const std::int64_t g = f + lag;
          // Shifts that reach outside the source compare with silence. At the start g goes down to
          // -1200 and at the end up to 133499, both beyond the buffer.
          const float ref = g >= 0 && g < static_cast<std::int64_t>(kFrames) ? src[2 * g] : 0.0f;
          err += std::fabs(got[2 * f] - ref);
        }
        // The strict comparison keeps the lowest lag on a tie, so 0 comes out only if it fits
        // better than every negative shift.
        if (err < best_err) {
          best_err = err;
          best = lag;
        }
      }
      return best;
    };
    // The first window shows delay left at the front. The last one starts at frame 124108 and
    // shows frames dropped or repeated on the way.
    EXPECT_EQ(best_shift(0), 0);
    EXPECT_EQ(best_shift(static_cast<std::int64_t>(kFrames) - 8192), 0);
  }
}

// The samples at frame `at` onwards after a seek, compared with the whole decode.
void expect_seek_matches(audio_engine::AudioSource& source, const std::vector<std::uint8_t>& whole,
                         std::uint64_t bytes_per_frame, std::uint64_t at) {
  SCOPED_TRACE(at);
  ASSERT_TRUE(source.seek(at));
  // Only the first block after the seek is compared, whatever its size, as that is where a wrong
  // landing shows.
  auto b = source.next_block();
  ASSERT_TRUE(b) << b.error().text();
  ASSERT_TRUE(*b);
  const auto got = (*b)->to_flat();
  ASSERT_GT(got.size(), 0u);
  const std::uint64_t off = at * bytes_per_frame;
  // Keeps the memcmp inside the whole decode. It also fails a block that runs past the end of the
  // track.
  ASSERT_LE(off + got.size(), whole.size());
  EXPECT_EQ(0, std::memcmp(got.data(), whole.data() + off, got.size()));
}

TEST_F(ContainerTest, SeekLandsOnTheExactSampleOfAWholeDecode) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto whole_source = open(c.name);
    ASSERT_TRUE(whole_source);
    const auto whole = decode_all(*whole_source);
    // Stereo frames: two 2-byte samples for I16, two 4-byte samples for I24 and F32.
    const std::uint64_t bpf = c.sample_format == SampleFormat::I16 ? 4 : 8;
    auto source = open(c.name);
    ASSERT_TRUE(source);
    // One source takes all the seeks in turn, so each starts from the state the last one left:
    // forward to 70001, back to 12345, 1 and 0, then forward to 132200, 100 frames before the end.
    for (std::uint64_t at :
         {std::uint64_t{70001}, std::uint64_t{12345}, std::uint64_t{1}, std::uint64_t{0}, kFrames - 100})
      expect_seek_matches(*source, whole, bpf, at);
  }
}

TEST_F(ContainerTest, WindowCutsTheTrackAtBothOffsets) {
  auto whole_source = open("sweep16.flac");
  const auto whole = decode_all(*whole_source);
  auto source = open("sweep16.flac", 1000, 2000);
  ASSERT_TRUE(source);
  // 1000 to 2000 ms at 44100 Hz is frames 44100 to 88200. The length reported is that of the
  // window, not of the track.
  EXPECT_EQ(source->length_frames(), 44100u);
  const auto part = decode_all(*source);
  ASSERT_EQ(part.size(), 44100u * 4);
  EXPECT_EQ(0, std::memcmp(part.data(), whole.data() + 44100 * 4, part.size()));
  // After the end, the end again, until a seek brings it back.
  auto again = source->next_block();
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  // Seek positions count from the window's start, so frame 500 here is frame 44600 of the track.
  // The reference therefore drops its first 176400 bytes.
  expect_seek_matches(*source, std::vector<std::uint8_t>(whole.begin() + 44100 * 4, whole.end()), 4, 500);
}

TEST_F(ContainerTest, WindowRuleTexts) {
  using audio_engine::decode::window_for;
  struct Row {
    std::optional<std::int64_t> start, end;
    std::optional<std::uint64_t> total;
    // Empty means no window at all, which differs from a window over the whole track. The second
    // number is the end frame, not a length.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> window;
    const char* error;
  };
  const std::uint64_t max = UINT64_MAX;
  // With neither bound there is no window, even if the total is known. A negative start becomes 0,
  // and an open end becomes the total, or the largest value when the total is unknown. A start of
  // 600000 ms is frame 26460000, past the 1323000 there are, so the range is empty. An end before
  // the start is refused without needing a total.
  const Row rows[] = {
      {std::nullopt, std::nullopt, 1000, std::nullopt, nullptr},
      {0, std::nullopt, 1323000, std::pair{0ull, 1323000ull}, nullptr},
      {0, std::nullopt, std::nullopt, std::pair{0ull, max}, nullptr},
      {-50, 1000, 1323000, std::pair{0ull, 44100ull}, nullptr},
      {600000, std::nullopt, 1323000, std::nullopt, "decoder.range_empty|Some(600000)..None ms / 1323000 frames"},
      {2000, 1000, std::nullopt, std::nullopt, "decoder.range_empty|Some(2000)..Some(1000) ms"},
  };
  for (const auto& r : rows) {
    auto w = window_for(r.start, r.end, 44100, r.total);
    if (r.error) {
      ASSERT_FALSE(w);
      EXPECT_EQ(w.error().text(), r.error);
      EXPECT_EQ(w.error().kind(), EngineError::Kind::FormatNotSupported);
      continue;
    }
    ASSERT_TRUE(w);
    ASSERT_EQ(w->has_value(), r.window.has_value());
    if (r.window) {
      EXPECT_EQ((*w)->start, r.window->first);
      EXPECT_EQ((*w)->end, r.window->second);
    }
  }
}

TEST_F(ContainerTest, OpenFailuresCarryTheirCodes) {
  const auto d = [](const char* n) { return (*dir_ / n).string(); };
  const auto six = engine_test::make_sweep(*dir_, "six.wav", 44100, 16, 0.2, 6);
  run("flac", {"--silent", "-f", "--channel-map=none", "-o", d("six.flac"), six.string()});
  run("ffmpeg", {"-nostdin", "-v", "error", "-y", "-i", file("sweep16.wav").string(), "-t", "0.2", "-c:a", "pcm_f64le",
                 d("f64.wav")});
  run("ffmpeg", {"-nostdin", "-v", "error", "-y", "-i", file("sweep16.wav").string(), "-t", "0.2", "-c:a", "pcm_f32le",
                 d("f32.wav")});
  run("sox", {file("sweep16.wav").string(), "-b", "8", d("u8.wav"), "trim", "0", "0.2"});
  {
    std::FILE* f = std::fopen(d("noise.bin").c_str(), "wb");
    // An odd multiplier makes the low byte run through all 256 values before repeating, so the
    // junk is the same on every run.
    for (int i = 0; i < 5000; ++i) std::fputc((i * 7919) & 0xFF, f);
    std::fclose(f);
  }
  struct Row {
    const char* name;
    // Set exactly in the rows whose error is null, as it is dereferenced only on that path.
    std::optional<SampleFormat> opens_as;
    const char* error;
  };
  // 8-bit samples are widened to I16 and 32-bit floats pass as they are, but 64-bit floats are
  // refused rather than narrowed.
  const Row rows[] = {
      {"six.flac", std::nullopt, "decoder.channels_too_many|6"},
      {"f64.wav", std::nullopt, "decoder.bit_depth_unsupported|64"},
      {"f32.wav", SampleFormat::F32, nullptr},
      {"u8.wav", SampleFormat::I16, nullptr},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto s = open_source(file_stream(file(r.name)), std::nullopt, std::nullopt, std::nullopt);
    if (r.error) {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().text(), r.error);
    } else {
      ASSERT_TRUE(s) << s.error().text();
      EXPECT_EQ((*s)->format().sample_format, *r.opens_as);
    }
  }
  auto junk = open_source(file_stream(file("noise.bin")), std::string("MP3"), std::nullopt, std::nullopt);
  ASSERT_FALSE(junk);
  // rfind with position 0 tests for a prefix, so the code is pinned while the detail after the bar
  // may vary.
  EXPECT_EQ(junk.error().text().rfind("decoder.format_rejected|", 0), 0u) << junk.error().text();
}

TEST_F(ContainerTest, ALengthGuessedFromTheBitRateDoesNotCutTheTrack) {
  // Without its header an MP3's length is only estimated; the decode goes on
  // to the last frame all the same.
  const auto path = file("noxing.mp3");
  run("ffmpeg", {"-nostdin", "-v", "error", "-y", "-i", file("sweep16.wav").string(), "-c:a", "libmp3lame", "-b:a",
                 "128k", "-write_xing", "0", path.string()});
  auto source = open("noxing.mp3");
  ASSERT_TRUE(source);
  // The expected length comes from ffmpeg and not from kFrames, because the encoder's delay and
  // padding are recorded in the header that was left out.
  EXPECT_EQ(decode_all(*source).size(), ffmpeg_decode(path, "f32le").size());
}

TEST_F(ContainerTest, FramesWithFewerChannelsThanTheStreamPlayOnEveryChannel) {
  // MPEG audio can change its channel count from frame to frame: a mono
  // frame in a stream opened as stereo has one plane, not two.
  const auto stereo = file("stereo.mp2");
  const auto mono = file("mono.mp2");
  run("ffmpeg", {"-nostdin", "-v", "error", "-y", "-i", file("sweep16.wav").string(), "-t", "0.5", "-ac", "2", "-c:a",
                 "mp2", stereo.string()});
  run("ffmpeg", {"-nostdin", "-v", "error", "-y", "-i", file("sweep16.wav").string(), "-t", "0.5", "-ac", "1", "-c:a",
                 "mp2", mono.string()});
  {
    // MPEG audio frames each carry their own header, so the two files can simply be joined. The
    // stereo part goes first so that the stream opens as stereo, and the scope closes the file
    // before it is read.
    std::ofstream joined(file("joined.mp2"), std::ios::binary);
    for (const auto& part : {stereo, mono}) {
      std::ifstream in(part, std::ios::binary);
      joined << in.rdbuf();
    }
  }
  auto source = open("joined.mp2");
  ASSERT_TRUE(source);
  ASSERT_EQ(source->format(), (EngineFormat{kRate, SampleFormat::F32, true}));
  // The bound below is 317520 bytes, or 0.9 s. The stereo half alone gives about 0.5 s, so a
  // decode that stops at the change of channels cannot reach it.
  const auto bytes = decode_all(*source);
  // Float stereo: both halves decoded, the mono one on both channels.
  ASSERT_GT(bytes.size(), std::size_t{8} * kRate * 9 / 10);
  std::vector<float> pcm(bytes.size() / sizeof(float));
  std::memcpy(pcm.data(), bytes.data(), pcm.size() * sizeof(float));
  const std::size_t frames = pcm.size() / 2;
  // The last quarter lies well inside the mono half, clear of the join.
  for (std::size_t i = frames - frames / 4; i < frames; ++i) ASSERT_EQ(pcm[2 * i], pcm[2 * i + 1]) << "frame " << i;
}

TEST_F(ContainerTest, HintNeverChoosesTheDecoder) {
  // FLAC bytes behind an "ape" hint still decode as FLAC.
  auto s = open_source(file_stream(file("sweep16.flac")), std::string("APE"), std::nullopt, std::nullopt);
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ((*s)->format(), (EngineFormat{kRate, SampleFormat::I16, true}));
}

TEST_F(ContainerTest, AReadFailureMidStreamIsAnErrorNotTheEnd) {
  const auto size = std::filesystem::file_size(file("sweep16.flac"));
  // Half the file is enough for the open to succeed and for blocks to come out before the failure.
  auto s = open_source(std::make_unique<engine_test::FailingStream>(file_stream(file("sweep16.flac")), size / 2),
                       std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(s) << s.error().text();
  std::optional<EngineError> failure;
  std::uint64_t frames = 0;
  // A block adds to the count, an empty result is a normal end and leaves failure unset, and an
  // error stops the loop. The cap keeps a source that never ends from hanging the test.
  for (int i = 0; i < 10000 && !failure; ++i) {
    auto b = (*s)->next_block();
    if (!b)
      failure = b.error();
    else if (!*b)
      break;
    else
      frames += (*b)->frames(2);
  }
  ASSERT_TRUE(failure) << "ended quietly after " << frames << " frames";
  EXPECT_EQ(failure->text().rfind("decoder.read_failed|", 0), 0u) << failure->text();
  EXPECT_LT(frames, kFrames);
}

}  // namespace

// A 60-byte WAV whose INFO list claims a 1.8 GB artist tag: the demuxer must
// not allocate what the file claims before finding out it is not there.
TEST_F(ContainerTest, ATagSizeTheFileCannotHoldCostsNoMemory) {
  const auto path = *dir_ / "claims.wav";
  {
    std::string bytes;
    const auto text = [&](const char* t) { bytes += t; };
    // Appends the low bytes of v, least significant first, as RIFF stores numbers: le(52, 4) gives
    // 34 00 00 00 in hex.
    const auto le = [&](std::uint32_t v, int width) {
      for (int i = 0; i < width; ++i) bytes += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    // The outer size is true: 60 bytes less the 8 of the RIFF header. Only the LIST and IART sizes
    // further on claim more than the file holds, with just four bytes of text behind them.
    text("RIFF"), le(52, 4), text("WAVE");
    text("fmt "), le(16, 4), le(1, 2), le(1, 2), le(8000, 4), le(16000, 4), le(2, 2), le(16, 2);
    text("LIST"), le(0x7f000000, 4), text("INFO"), text("IART"), le(0x70000000, 4), text("abcd");
    ASSERT_EQ(bytes.size(), 60u);
    // The temporary stream is closed at the end of the statement, so the bytes are on file before
    // the open.
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // ru_maxrss is a high-water mark that does not fall again, so even a buffer freed at once shows
  // up in the second reading.
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  auto s = open_source(file_stream(path), std::string("wav"), std::nullopt, std::nullopt);
  // Opening may succeed or fail, as only the memory used is judged. A block is pulled as well, so
  // that reading is covered and not just the open.
  if (s) {
    auto block = (*s)->next_block();
    (void)block;
  }
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  // Peak resident size in KiB; the claim alone would add 1.8 GB.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 * 1024);
}
