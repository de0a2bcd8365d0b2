// Native FLAC through libFLAC: every depth the format allows up to 32 bits
// decodes to what the reference decoder gives, and streams that cannot be
// played as they began are refused instead of playing silent or off-pitch.

#include "audio_engine/decode/open_source.hpp"

#include "support.hpp"

#include "fixture_gen/flac_join.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

using audio_engine::EngineError;
using audio_engine::decode::open_source;
using audio_engine::format::EngineFormat;
using audio_engine::format::SampleFormat;
using engine_test::decode_all;
using engine_test::file_stream;
using engine_test::run;

// Returns an empty vector when the file cannot be opened, since the iterators over a failed stream
// meet at once. Binary mode keeps byte values as they are on platforms that translate line ends.
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces whatever the path held before, so the rows of a test can reuse one file name. The
// unnamed stream is destroyed at the end of the statement, which flushes and closes the file
// before a caller opens it for reading.
void write_bytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& b) {
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// The reference decoder's raw little-endian output, widened to the engine's
// words: 16-bit stays, 24 and 32 go into the high bits of 32.
std::vector<std::uint8_t> reference_decode(const fixture_gen::TempDir& dir, const std::filesystem::path& flac,
                                           int bits) {
  // Named after the FLAC's stem, so decoding two files with the same stem leaves just the later
  // raw file; the bytes are read back at once.
  const auto raw = dir / (flac.stem().string() + ".raw");
  run("flac", {"--silent", "-f", "-d", "--force-raw-format", "--endian=little", "--sign=signed", "-o", raw.string(),
               flac.string()});
  const auto bytes = read_bytes(raw);
  // The raw 16-bit output already has the layout of the engine's I16 samples, so it needs no
  // padding.
  if (bits == 16) return bytes;
  const std::size_t width = bits / 8;
  std::vector<std::uint8_t> out;
  // Little-endian order puts the padding first: the 24-bit sample 01 00 00 becomes 00 01 00 00, so
  // 1 turns into 256. With a width of 4 the padding loop does not run and the sample is copied as
  // it is. An incomplete sample at the end is left out.
  for (std::size_t i = 0; i + width <= bytes.size(); i += width) {
    for (std::size_t pad = width; pad < 4; ++pad) out.push_back(0);
    out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i),
               bytes.begin() + static_cast<std::ptrdiff_t>(i + width));
  }
  return out;
}

// Noise at full depth, so that the low bits of a 32-bit sample matter.
std::filesystem::path make_flac(const fixture_gen::TempDir& dir, const std::string& name, int rate, int bits,
                                int channels, double seconds, const std::vector<std::string>& flac_args = {}) {
  const auto wav = dir / (name + ".wav");
  // -D turns off sox's own dither and -R makes its random generator repeatable, so a run gives the
  // same noise each time. The volume of 0.8 leaves room below full scale.
  run("sox", {"-D", "-R", "-n", "-r", std::to_string(rate), "-c", std::to_string(channels), "-b", std::to_string(bits),
              "-e", "signed-integer", wav.string(), "synth", std::to_string(seconds), "whitenoise", "vol", "0.8"});
  const auto flac = dir / (name + ".flac");
  std::vector<std::string> args = {"--silent", "-f"};
  // The caller's options go before the output and input names, next to the fixed ones.
  args.insert(args.end(), flac_args.begin(), flac_args.end());
  args.insert(args.end(), {"-o", flac.string(), wav.string()});
  run("flac", args);
  return flac;
}

// Each test gets its own fixture object and so its own temporary directory, which lets tests use
// short file names without meeting each other's files.
class FlacSourceTest : public ::testing::Test {
 protected:
  fixture_gen::TempDir dir_{"engine-flac"};
};

TEST_F(FlacSourceTest, EveryDepthDecodesToTheReferenceDecoderSamples) {
  struct Row {
    int rate, bits, channels;
    SampleFormat kind;
  };
  // The last number is the channel count, which also decides the stereo flag of the expected
  // format. Mono rows are there at 24 and 32 bits, where a frame is one 4-byte word instead of
  // two.
  const Row rows[] = {
      {44100, 16, 2, SampleFormat::I16}, {48000, 24, 2, SampleFormat::I24}, {44100, 32, 2, SampleFormat::I32},
      {96000, 24, 1, SampleFormat::I24}, {44100, 32, 1, SampleFormat::I32},
  };
  for (const Row& r : rows) {
    const std::string name = "n" + std::to_string(r.rate) + "_" + std::to_string(r.bits) + "_" +
                             std::to_string(r.channels);
    SCOPED_TRACE(name);
    const auto flac = make_flac(dir_, name, r.rate, r.bits, r.channels, 1.3);
    auto s = open_source(file_stream(flac), std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(s) << s.error().text();
    EXPECT_EQ((*s)->format(), (EngineFormat{static_cast<std::uint32_t>(r.rate), r.kind, r.channels == 2}));
    // Integer arithmetic gives the exact count for 1.3 seconds: 44100 * 13 / 10 = 57330 frames,
    // with no rounding from a floating-point product.
    const auto frames = static_cast<std::uint64_t>(r.rate * 13 / 10);
    EXPECT_EQ((*s)->length_frames(), frames);
    const auto ours = decode_all(**s);
    const auto theirs = reference_decode(dir_, flac, r.bits);
    ASSERT_EQ(ours.size(), theirs.size());
    EXPECT_TRUE(ours == theirs) << "the samples differ from the reference decode";
  }
}

TEST_F(FlacSourceTest, SeeksAndWindowsLandOnTheExactSample) {
  // Two seconds at 44100 Hz make 88200 frames. A stereo frame of 32-bit samples takes 8 bytes, so
  // frame `at` starts at byte at * 8 of the reference decode.
  const auto flac = make_flac(dir_, "seek32", 44100, 32, 2, 2.0);
  const auto whole = reference_decode(dir_, flac, 32);
  auto s = open_source(file_stream(flac), std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(s) << s.error().text();
  // The order jumps forward, then back several times, then near the end, all on one open source,
  // so a position left over from an earlier seek would show up as wrong samples.
  for (std::uint64_t at :
       {std::uint64_t{70001}, std::uint64_t{4095}, std::uint64_t{1}, std::uint64_t{0}, std::uint64_t{88200 - 100}}) {
    SCOPED_TRACE(at);
    ASSERT_TRUE((*s)->seek(at));
    auto b = (*s)->next_block();
    ASSERT_TRUE(b) << b.error().text();
    ASSERT_TRUE(*b);
    const auto got = (*b)->to_flat();
    ASSERT_GT(got.size(), 0u);
    // Keeps the comparison inside the reference buffer. After the seek to 88100 there are 100
    // frames left, so a block may hold 800 bytes at the most.
    ASSERT_LE(at * 8 + got.size(), whole.size());
    EXPECT_EQ(0, std::memcmp(got.data(), whole.data() + at * 8, got.size()));
  }
  // The window is given in milliseconds: 500 ms is frame 22050, and the 1000 ms up to 1500 hold
  // 44100 frames. Both numbers return in the checks below.
  auto part = open_source(file_stream(flac), std::nullopt, 500, 1500);
  ASSERT_TRUE(part) << part.error().text();
  EXPECT_EQ((*part)->length_frames(), 44100u);
  const auto cut = decode_all(**part);
  ASSERT_EQ(cut.size(), 44100u * 8);
  EXPECT_EQ(0, std::memcmp(cut.data(), whole.data() + 22050 * 8, cut.size()));
}

TEST_F(FlacSourceTest, AStreamThatCannotBeDecodedFailsTheOpen) {
  const auto good = read_bytes(make_flac(dir_, "good", 44100, 16, 2, 0.5));
  // Changes the length field of one metadata block in a copy of the good file. `block_at` points
  // at the block header: one byte of flags and type, then the length as 24 bits, high byte first.
  // The block's content stays as it was, so a changed length makes a reader look for the next
  // block in the wrong place.
  auto with_length = [&](std::size_t block_at, int delta) {
    auto b = good;
    std::size_t len = std::size_t{b[block_at + 1]} << 16 | std::size_t{b[block_at + 2]} << 8 | b[block_at + 3];
    // The sum is taken in a signed type because delta may be negative: 34 - 14 = 20.
    len = static_cast<std::size_t>(static_cast<long>(len) + delta);
    b[block_at + 1] = static_cast<std::uint8_t>(len >> 16);
    b[block_at + 2] = static_cast<std::uint8_t>(len >> 8);
    b[block_at + 3] = static_cast<std::uint8_t>(len);
    return b;
  };
  struct Row {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  // The first block header follows the 4-byte stream marker. STREAMINFO has 34 bytes after its own
  // 4-byte header, so the second block starts at 4 + 4 + 34 = 42. The last row keeps the metadata
  // whole and cuts the file 9 bytes into the frames.
  const Row rows[] = {
      {"streaminfo too long", with_length(4, 6)},
      {"streaminfo too short", with_length(4, -14)},
      {"second block too long", with_length(4 + 4 + 34, 1000)},
      {"cut after the metadata",
       std::vector<std::uint8_t>(
           good.begin(), good.begin() + static_cast<std::ptrdiff_t>(fixture_gen::flac_join::frames_offset(good)) + 9)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const auto path = dir_ / "broken.flac";
    write_bytes(path, r.bytes);
    auto s = open_source(file_stream(path), std::string("flac"), std::nullopt, std::nullopt);
    ASSERT_FALSE(s) << "opened as " << (*s)->length_frames().value_or(0) << " frames";
    // rfind with position 0 can match at the start of the text only, so this is a prefix check;
    // the part after the bar may vary.
    EXPECT_EQ(s.error().text().rfind("decoder.flac|", 0), 0u) << s.error().text();
  }
}

TEST_F(FlacSourceTest, AFormatChangeInsideTheStreamContinuesInTheNewFormat) {
  // A 32 kHz part followed by the frames of a part of another rate, layout
  // or depth, with the total of both in STREAMINFO: the first part plays
  // whole and ends, and its continuation plays the second in its own
  // format; never a sample under the wrong one. A layout the engine cannot
  // play is an error at the change, every time it is asked for again.
  struct Row {
    // Exactly one of the two expectations is set in a row: a format for the continuation, or an
    // error text.
    int rate, channels, bits;
    std::optional<EngineFormat> continues_as;
    const char* error;
  };
  const Row rows[] = {
      {24000, 2, 16, EngineFormat{24000, SampleFormat::I16, true}, nullptr},
      {32000, 1, 16, EngineFormat{32000, SampleFormat::I16, false}, nullptr},
      {32000, 2, 24, EngineFormat{32000, SampleFormat::I24, true}, nullptr},
      {32000, 6, 16, std::nullopt, "decoder.format_changed|32000 Hz 2 ch 16 bit -> 32000 Hz 6 ch 16 bit"},
  };
  // Half a second at 32000 Hz gives the 16000 frames that are counted into the joined total
  // further down.
  const auto first_path = make_flac(dir_, "first", 32000, 16, 2, 0.5, {"--no-seektable", "--no-padding"});
  const auto first = read_bytes(first_path);
  const auto first_decoded = reference_decode(dir_, first_path, 16);
  // Appends the blocks of a source to `played` until it ends or fails. The result is empty for a
  // quiet end and holds the error otherwise. The bound of 1000 blocks keeps a source that never
  // ends from hanging the test.
  const auto drain = [](audio_engine::AudioSource& s, std::vector<std::uint8_t>& played) -> std::optional<EngineError> {
    for (int i = 0; i < 1000; ++i) {
      auto b = s.next_block();
      if (!b) return b.error();
      if (!*b) return std::nullopt;
      const auto flat = (*b)->to_flat();
      played.insert(played.end(), flat.begin(), flat.end());
    }
    return std::nullopt;
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::to_string(r.rate) + " " + std::to_string(r.channels) + " " + std::to_string(r.bits));
    // Overwrites the second part of the previous row. Without a channel map the encoder takes the
    // channels in the order of the WAV, which matters for the row with six of them.
    const auto second_path = make_flac(dir_, "second", r.rate, r.bits, r.channels, 0.5,
                                       {"--no-seektable", "--channel-map=none"});
    const auto second = read_bytes(second_path);
    // The total covers both parts, each counted in its own frames: for the 24000 Hz row it is
    // 16000 + 12000 = 28000.
    const auto joined = fixture_gen::flac_join::join(first, {second}, 16000 + static_cast<std::uint64_t>(r.rate / 2));
    const auto path = dir_ / "joined.flac";
    write_bytes(path, joined);
    auto s = open_source(file_stream(path), std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(s) << s.error().text();
    EXPECT_EQ((*s)->format(), (EngineFormat{32000, SampleFormat::I16, true}));
    std::vector<std::uint8_t> played;
    const auto failure = drain(**s, played);
    // Equality covers both directions: nothing of the first part is missing, and nothing of the
    // second was appended to it. It must hold for the row that ends in an error as well.
    EXPECT_TRUE(played == first_decoded) << "the first part did not play whole and alone";
    if (r.error) {
      ASSERT_TRUE(failure) << "ended quietly";
      EXPECT_EQ(failure->text(), r.error);
      auto again = (*s)->next_block();
      ASSERT_FALSE(again);
      EXPECT_EQ(again.error().text(), r.error);
      EXPECT_EQ((*s)->take_continuation(), nullptr);
      continue;
    }
    // Reaching the change is an ordinary end of the first source. Just asking for the continuation
    // shows that more follows.
    ASSERT_FALSE(failure) << failure->text();
    auto rest = (*s)->take_continuation();
    ASSERT_NE(rest, nullptr) << "the second part was lost";
    // The continuation is handed over with its ownership, so a second request finds nothing.
    EXPECT_EQ((*s)->take_continuation(), nullptr) << "handed over twice";
    // Reading the optional is valid here because the row without a format has already left the
    // loop.
    EXPECT_EQ(rest->format(), *r.continues_as);
    std::vector<std::uint8_t> second_played;
    EXPECT_FALSE(drain(*rest, second_played));
    EXPECT_TRUE(second_played == reference_decode(dir_, second_path, r.bits)) << "the second part differs";
    EXPECT_EQ(rest->take_continuation(), nullptr);
  }
}

}  // namespace
