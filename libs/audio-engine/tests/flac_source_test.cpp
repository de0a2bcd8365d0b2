// Native FLAC through libFLAC: every depth the format allows up to 32 bits
// decodes to what the reference decoder gives, and streams that cannot be
// played as they began are refused instead of playing silent or off-pitch.

#include "audio_engine/decode/open_source.hpp"

#include "support.hpp"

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

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// The reference decoder's raw little-endian output, widened to the engine's
// words: 16-bit stays, 24 and 32 go into the high bits of 32.
std::vector<std::uint8_t> reference_decode(const fixture_gen::TempDir& dir, const std::filesystem::path& flac,
                                           int bits) {
  const auto raw = dir / (flac.stem().string() + ".raw");
  run("flac", {"--silent", "-f", "-d", "--force-raw-format", "--endian=little", "--sign=signed", "-o", raw.string(),
               flac.string()});
  const auto bytes = read_bytes(raw);
  if (bits == 16) return bytes;
  const std::size_t width = bits / 8;
  std::vector<std::uint8_t> out;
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
  run("sox", {"-D", "-R", "-n", "-r", std::to_string(rate), "-c", std::to_string(channels), "-b", std::to_string(bits),
              "-e", "signed-integer", wav.string(), "synth", std::to_string(seconds), "whitenoise", "vol", "0.8"});
  const auto flac = dir / (name + ".flac");
  std::vector<std::string> args = {"--silent", "-f"};
  args.insert(args.end(), flac_args.begin(), flac_args.end());
  args.insert(args.end(), {"-o", flac.string(), wav.string()});
  run("flac", args);
  return flac;
}

// Where the first audio frame begins: after the last metadata block.
std::size_t frames_offset(const std::vector<std::uint8_t>& f) {
  std::size_t at = 4;
  for (;;) {
    const bool last = (f[at] & 0x80) != 0;
    const std::size_t len = std::size_t{f[at + 1]} << 16 | std::size_t{f[at + 2]} << 8 | f[at + 3];
    at += 4 + len;
    if (last) return at;
  }
}

// Rewrites the stream's total sample count (the low 36 bits of STREAMINFO's
// bytes 10 to 17) and forgets its frame sizes.
void set_total(std::vector<std::uint8_t>& f, std::uint64_t total) {
  std::uint64_t word = 0;
  for (int i = 0; i < 8; ++i) word = word << 8 | f[18 + i];
  word = (word & ~((std::uint64_t{1} << 36) - 1)) | total;
  for (int i = 7; i >= 0; --i, word >>= 8) f[18 + i] = static_cast<std::uint8_t>(word);
  std::fill(f.begin() + 12, f.begin() + 18, 0);
}

class FlacSourceTest : public ::testing::Test {
 protected:
  fixture_gen::TempDir dir_{"engine-flac"};
};

TEST_F(FlacSourceTest, EveryDepthDecodesToTheReferenceDecoderSamples) {
  struct Row {
    int rate, bits, channels;
    SampleFormat kind;
  };
  const Row rows[] = {
      {44100, 16, 2, SampleFormat::I16},
      {48000, 24, 2, SampleFormat::I24},
      {44100, 32, 2, SampleFormat::I32},
      {96000, 24, 1, SampleFormat::I24},
      {44100, 32, 1, SampleFormat::I32},
  };
  for (const Row& r : rows) {
    const std::string name = "n" + std::to_string(r.rate) + "_" + std::to_string(r.bits) + "_" + std::to_string(r.channels);
    SCOPED_TRACE(name);
    const auto flac = make_flac(dir_, name, r.rate, r.bits, r.channels, 1.3);
    auto s = open_source(file_stream(flac), std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(s) << s.error().text();
    EXPECT_EQ((*s)->format(), (EngineFormat{static_cast<std::uint32_t>(r.rate), r.kind, r.channels == 2}));
    const auto frames = static_cast<std::uint64_t>(r.rate * 13 / 10);
    EXPECT_EQ((*s)->length_frames(), frames);
    const auto ours = decode_all(**s);
    const auto theirs = reference_decode(dir_, flac, r.bits);
    ASSERT_EQ(ours.size(), theirs.size());
    EXPECT_TRUE(ours == theirs) << "the samples differ from the reference decode";
  }
}

TEST_F(FlacSourceTest, SeeksAndWindowsLandOnTheExactSample) {
  const auto flac = make_flac(dir_, "seek32", 44100, 32, 2, 2.0);
  const auto whole = reference_decode(dir_, flac, 32);
  auto s = open_source(file_stream(flac), std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(s) << s.error().text();
  for (std::uint64_t at : {std::uint64_t{70001}, std::uint64_t{4095}, std::uint64_t{1}, std::uint64_t{0},
                           std::uint64_t{88200 - 100}}) {
    SCOPED_TRACE(at);
    ASSERT_TRUE((*s)->seek(at));
    auto b = (*s)->next_block();
    ASSERT_TRUE(b) << b.error().text();
    ASSERT_TRUE(*b);
    const auto got = (*b)->to_flat();
    ASSERT_GT(got.size(), 0u);
    ASSERT_LE(at * 8 + got.size(), whole.size());
    EXPECT_EQ(0, std::memcmp(got.data(), whole.data() + at * 8, got.size()));
  }
  auto part = open_source(file_stream(flac), std::nullopt, 500, 1500);
  ASSERT_TRUE(part) << part.error().text();
  EXPECT_EQ((*part)->length_frames(), 44100u);
  const auto cut = decode_all(**part);
  ASSERT_EQ(cut.size(), 44100u * 8);
  EXPECT_EQ(0, std::memcmp(cut.data(), whole.data() + 22050 * 8, cut.size()));
}

TEST_F(FlacSourceTest, AStreamThatCannotBeDecodedFailsTheOpen) {
  const auto good = read_bytes(make_flac(dir_, "good", 44100, 16, 2, 0.5));
  auto with_length = [&](std::size_t block_at, int delta) {
    auto b = good;
    std::size_t len = std::size_t{b[block_at + 1]} << 16 | std::size_t{b[block_at + 2]} << 8 | b[block_at + 3];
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
  const Row rows[] = {
      {"streaminfo too long", with_length(4, 6)},
      {"streaminfo too short", with_length(4, -14)},
      {"second block too long", with_length(4 + 4 + 34, 1000)},
      {"cut after the metadata", std::vector<std::uint8_t>(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(frames_offset(good)) + 9)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const auto path = dir_ / "broken.flac";
    write_bytes(path, r.bytes);
    auto s = open_source(file_stream(path), std::string("flac"), std::nullopt, std::nullopt);
    ASSERT_FALSE(s) << "opened as " << (*s)->length_frames().value_or(0) << " frames";
    EXPECT_EQ(s.error().text().rfind("decoder.flac|", 0), 0u) << s.error().text();
  }
}

TEST_F(FlacSourceTest, AFormatChangeInsideTheStreamEndsItAtTheChange) {
  // A 32 kHz part followed by the frames of a part of another rate or layout,
  // with the total of both in STREAMINFO: the first part plays whole, then
  // the change is an error every time it is asked for again, never samples
  // under the wrong rate.
  struct Row {
    int rate, channels, bits;
    const char* to;
  };
  const Row rows[] = {
      {24000, 2, 16, "24000 Hz 2 ch 16 bit"},
      {32000, 1, 16, "32000 Hz 1 ch 16 bit"},
      {32000, 2, 24, "32000 Hz 2 ch 24 bit"},
  };
  const auto first_path = make_flac(dir_, "first", 32000, 16, 2, 0.5, {"--no-seektable", "--no-padding"});
  const auto first = read_bytes(first_path);
  const auto first_decoded = reference_decode(dir_, first_path, 16);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.to);
    const auto second = read_bytes(make_flac(dir_, "second", r.rate, r.bits, r.channels, 0.5, {"--no-seektable"}));
    auto joined = first;
    joined.insert(joined.end(), second.begin() + static_cast<std::ptrdiff_t>(frames_offset(second)), second.end());
    set_total(joined, 16000 + static_cast<std::uint64_t>(r.rate / 2));
    const auto path = dir_ / "joined.flac";
    write_bytes(path, joined);
    auto s = open_source(file_stream(path), std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(s) << s.error().text();
    EXPECT_EQ((*s)->format(), (EngineFormat{32000, SampleFormat::I16, true}));
    std::vector<std::uint8_t> played;
    std::optional<EngineError> failure;
    for (int i = 0; i < 1000 && !failure; ++i) {
      auto b = (*s)->next_block();
      if (!b) failure = b.error();
      else if (!*b) break;
      else {
        const auto flat = (*b)->to_flat();
        played.insert(played.end(), flat.begin(), flat.end());
      }
    }
    ASSERT_TRUE(failure) << "ended quietly after " << played.size() << " bytes";
    EXPECT_EQ(failure->text(), std::string("decoder.format_changed|32000 Hz 2 ch 16 bit -> ") + r.to);
    EXPECT_TRUE(played == first_decoded) << "the first part did not play whole and alone";
    auto again = (*s)->next_block();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), failure->text());
  }
}

}  // namespace
