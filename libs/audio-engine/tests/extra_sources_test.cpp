// WavPack files made with Debian's wavpack, APE files written here, and SACD
// images from the fixture generator with audio placed in their sectors, each
// decoded through the engine's own sources.

#include "audio_engine/decode/open_source.hpp"
#include "audio_engine/sources/ape.hpp"
#include "audio_engine/sources/sacd_image.hpp"
#include "audio_engine/sources/wavpack.hpp"

#include "fixture_gen/sacd.hpp"
#include "fixture_gen/sparse_file.hpp"
#include "fixture_gen/temp_dir.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using audio_engine::format::SampleFormat;
using engine_test::decode_all;
using engine_test::file_stream;
using engine_test::run;

// The stream is a temporary and closes at the end of its statement, so the file is complete when
// the path is returned. Writing to a name that exists replaces the old content, which the loops
// below use.
std::filesystem::path write_bytes(const fixture_gen::TempDir& dir, const std::string& name,
                                  const std::vector<std::uint8_t>& bytes) {
  const auto path = dir / name;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// Reads from the current position to the end of the stream; a file that cannot be opened gives an
// empty vector.
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Success becomes the word "opened", so a table can list accepted and refused files in the same
// text column. The start and end are in milliseconds, and an empty value leaves that side open.
std::string open_error(const std::filesystem::path& p, std::optional<std::int64_t> start = std::nullopt,
                       std::optional<std::int64_t> end = std::nullopt) {
  auto s = audio_engine::decode::open_source(file_stream(p), std::nullopt, start, end);
  return s ? std::string("opened") : s.error().text();
}

// ---- WavPack ----

struct WavpackCase {
  std::string name;
  std::vector<std::string> sox;  // sample options of the WAV
  int channels;
  // The sample format the engine must report, which the test compares along with the rate and the
  // channel flag.
  SampleFormat format;
  std::string raw;  // ffmpeg's raw format of the same samples
};

class WavpackDecode : public ::testing::TestWithParam<WavpackCase> {};

// The reference comes from ffmpeg decoding the WAV, not the WavPack file, so an error in WavPack
// decoding cannot hide in both sides of the comparison.
TEST_P(WavpackDecode, GivesTheSamplesOfItsSource) {
  const auto& c = GetParam();
  fixture_gen::TempDir dir;
  const auto wav = dir / (c.name + ".wav");
  // -D turns off sox's dithering, which would otherwise add random noise to the samples, and -n
  // means that there is no input file.
  std::vector<std::string> args = {"-D", "-n", "-r", "44100", "-c", std::to_string(c.channels)};
  args.insert(args.end(), c.sox.begin(), c.sox.end());
  // Two sweeps running in opposite directions keep the channels different, so swapped channels
  // would be noticed. 2.5 s at 44100 Hz gives the 110250 frames expected below.
  args.insert(args.end(), {wav.string(), "synth", "2.5", "sine", "50-15000", "sine", "12000-100", "vol", "0.7"});
  ASSERT_TRUE(run("sox", args));
  const auto wv = dir / (c.name + ".wv");
  ASSERT_TRUE(run("wavpack", {"-q", "-y", wav.string(), "-o", wv.string()}));
  const auto expected = engine_test::ffmpeg_decode(wav, c.raw);

  auto src = audio_engine::decode::open_source(file_stream(wv), std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(src) << src.error().text();
  EXPECT_EQ((*src)->format(), (audio_engine::format::EngineFormat{44100, c.format, c.channels == 2}));
  EXPECT_EQ((*src)->length_frames(), std::optional<std::uint64_t>(110250));
  std::size_t blocks = 0;
  EXPECT_EQ(decode_all(**src, &blocks), expected);
  // Blocks hold up to 4096 samples counted over all channels, and the last one may be shorter.
  // Stereo has 220500 samples and needs 54 blocks; mono has 110250 and needs 27.
  EXPECT_EQ(blocks, (110250 * c.channels + 4095) / 4096);

  // A window of 1.0 s to 1.5 s, then seeks inside it and past its end.
  const std::size_t frame_bytes = expected.size() / 110250;
  auto win = audio_engine::decode::open_source(file_stream(wv), std::nullopt, 1000, 1500);
  ASSERT_TRUE(win) << win.error().text();
  EXPECT_EQ((*win)->length_frames(), std::optional<std::uint64_t>(22050));
  const auto slice = decode_all(**win);
  // 1000 ms is frame 44100 and 1500 ms is frame 66150. The end is exclusive, which leaves 22050
  // frames.
  EXPECT_EQ(slice, std::vector<std::uint8_t>(expected.begin() + static_cast<std::ptrdiff_t>(44100 * frame_bytes),
                                             expected.begin() + static_cast<std::ptrdiff_t>(66150 * frame_bytes)));
  // Seek positions count from the start of the window, not of the file, so 22049 is the window's
  // last frame and exactly one frame must follow.
  ASSERT_TRUE((*win)->seek(22049));
  auto last = (*win)->next_block();
  ASSERT_TRUE(last && *last);
  EXPECT_EQ((*last)->frames(c.channels), 1u);
  // Seeking past the end succeeds and the next read reports the end without an error. It must stop
  // at the window's end, although the file itself has another second of audio.
  ASSERT_TRUE((*win)->seek(1u << 30));
  EXPECT_FALSE((*win)->next_block().value().has_value());
  // Having reached the end is not final: a seek to 0 must give the whole window again, byte for
  // byte.
  ASSERT_TRUE((*win)->seek(0));
  EXPECT_EQ(decode_all(**win), slice);
}

// 24-bit audio is compared as s32le because the engine keeps each I24 sample in a four-byte word,
// with the value in the upper bits.
INSTANTIATE_TEST_SUITE_P(
    Layouts, WavpackDecode,
    ::testing::Values(WavpackCase{"s16", {"-b", "16"}, 2, SampleFormat::I16, "s16le"},
                      WavpackCase{"s16mono", {"-b", "16"}, 1, SampleFormat::I16, "s16le"},
                      WavpackCase{"s24", {"-b", "24"}, 2, SampleFormat::I24, "s32le"},
                      WavpackCase{"s32", {"-b", "32", "-e", "signed-integer"}, 2, SampleFormat::I32, "s32le"},
                      WavpackCase{"f32", {"-b", "32", "-e", "floating-point"}, 2, SampleFormat::F32, "f32le"}),
    [](const auto& info) { return info.param.name; });

TEST(WavpackSource, RefusesWhatItCannotPlay) {
  fixture_gen::TempDir dir;
  // Makes half a second of sine, 22050 frames, with the given sox and wavpack options. Failures
  // here are EXPECT and not ASSERT, because a lambda that returns a value cannot contain the bare
  // return of a fatal assertion.
  auto encode = [&](const std::string& name, std::vector<std::string> sox, std::vector<std::string> wavpack) {
    const auto wav = dir / (name + ".wav");
    std::vector<std::string> args = {"-D", "-n", "-r", "44100"};
    args.insert(args.end(), sox.begin(), sox.end());
    args.insert(args.end(), {wav.string(), "synth", "0.5", "sine", "440"});
    EXPECT_TRUE(run("sox", args));
    const auto wv = dir / (name + ".wv");
    std::vector<std::string> w = {"-q", "-y"};
    w.insert(w.end(), wavpack.begin(), wavpack.end());
    w.insert(w.end(), {wav.string(), "-o", wv.string()});
    EXPECT_TRUE(run("wavpack", w));
    return wv;
  };
  const auto good = encode("good", {"-c", "2", "-b", "16"}, {});
  const auto bytes = read_bytes(good);
  // Bytes 4 to 7 of a WavPack block hold its size in little-endian order, not counting the first 8
  // bytes, so 8 is added to get the whole block.
  const auto block = static_cast<std::size_t>(bytes[4] | bytes[5] << 8 | bytes[6] << 16 | bytes[7] << 24) + 8;

  std::vector<std::uint8_t> tiny_size(bytes.begin(), bytes.begin() + 32);
  // A stored size of 10 cannot be right: the header alone has 24 bytes after the size field's end.
  tiny_size[4] = 10, tiny_size[5] = tiny_size[6] = tiny_size[7] = 0;
  std::vector<std::uint8_t> tagged = bytes;
  // 3 + 125 bytes form a 128-byte ID3v1-style tag. Data after the last audio block must not stop
  // the file from opening.
  for (char ch : std::string("TAG") + std::string(125, 'x')) tagged.push_back(static_cast<std::uint8_t>(ch));

  struct Case {
    std::filesystem::path file;
    std::optional<std::int64_t> start, end;
    std::string text;
  };
  // The files are cut at different depths: 20 bytes is less than the 32-byte header, while the
  // second cut keeps the header and loses the last 10 bytes of the first block. Ranges that hold
  // no frame are refused, but a start below 0 or an end beyond the file is accepted.
  const std::vector<Case> cases = {
      {write_bytes(dir, "short", std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 20)),
       {},
       {},
       "decoder.wavpack_truncated"},
      {write_bytes(dir, "cut",
                   std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(block - 10))),
       {},
       {},
       "decoder.wavpack_truncated"},
      {write_bytes(dir, "size", tiny_size), {}, {}, "decoder.wavpack_block"},
      {write_bytes(dir, "tagged", tagged), {}, {}, "opened"},
      {good, 1000, 1000, "decoder.range_empty|Some(1000)..Some(1000) ms / 22050 frames"},
      {good, 300000, {}, "decoder.range_empty|Some(300000)..None ms / 22050 frames"},
      {good, -500, 99999999, "opened"},
      {encode("six", {"-c", "6", "-b", "16"}, {}), {}, {}, "decoder.wavpack_channels|6"},
      {encode("eight", {"-c", "2", "-b", "8"}, {}),
       {},
       {},
       "decoder.wavpack|not yet implemented: 8-bit integer decode"},
      {encode("lossy", {"-c", "2", "-b", "16"}, {"-b3"}),
       {},
       {},
       "decoder.wavpack|stream is valid WavPack but outside this decoder's scope: hybrid/lossy mode"},
  };
  // The file name is printed on a failure, since all rows share this one line.
  for (const auto& c : cases) EXPECT_EQ(open_error(c.file, c.start, c.end), c.text) << c.file.filename();

  // Called directly: an empty stream, one without the magic, one cut inside it.
  const std::vector<std::pair<std::vector<std::uint8_t>, std::string>> direct = {
      {{}, "decoder.wavpack_empty"},
      {std::vector<std::uint8_t>(64, 'x'), "decoder.wavpack_empty"},
      {{'w', 'v'}, "decoder.wavpack_truncated"},
      {{'x', 'y'}, "decoder.wavpack_empty"},
  };
  for (const auto& [content, text] : direct) {
    // Calling the WavPack opener itself reaches content that would not be recognised as WavPack by
    // its first bytes. "wv" is the beginning of the magic "wvpk" and so counts as cut off, while
    // "xy" can never become it and counts as a stream without blocks.
    auto s = audio_engine::wavpack::open_wavpack(file_stream(write_bytes(dir, "direct", content)), std::nullopt,
                                                 std::nullopt);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), text);
  }
}

// ---- APE ----

// A Monkey's Audio file of silent frames (the one frame kind that needs no
// entropy coder): descriptor and header of version 3990, or the older header
// below 3980, a seek table and frames of CRC, frame flags and range-coder bytes.
struct ApeParams {
  // The version also selects the layout that silent_ape writes: 3980 and above get the descriptor
  // form, lower values the old header.
  unsigned version = 3990;
  unsigned channels = 2, bits = 16, rate = 44100;
  // The defaults give three APE frames of 4096, 4096 and 1808 blocks, so the last one is shorter
  // than the others. The total must be at least 1, or the arithmetic for the last frame wraps
  // around.
  std::uint32_t per_frame = 4096, total = 10000;
  unsigned flags = 0;
};

std::vector<std::uint8_t> silent_ape(const ApeParams& p) {
  using fixture_gen::put_le;
  // Rounds up: (10000 + 4095) / 4096 is 3. The last frame then holds 10000 - 2 * 4096 = 1808
  // blocks.
  const std::uint32_t frames = (p.total + p.per_frame - 1) / p.per_frame;
  const std::uint32_t final_blocks = p.total - (frames - 1) * p.per_frame;
  // Each frame is the four 32-bit words written by the last loop. The seek table and the data size
  // depend on this number, so it must change together with that loop.
  constexpr std::uint32_t kFrame = 16;
  std::vector<std::uint8_t> out;
  fixture_gen::put_text(out, "MAC ");
  put_le(out, p.version, 2);
  std::uint32_t first = 0;
  if (p.version >= 3980) {
    // The offset of the first frame is the sum of everything before it; with three frames it is 52
    // + 24 + 12 = 88. A field added or removed below must be matched here, or the seek table
    // points beside the frames.
    first = 52 + 24 + 4 * frames;
    put_le(out, 0, 2);
    put_le(out, 52, 4);          // descriptor
    put_le(out, 24, 4);          // header
    put_le(out, 4 * frames, 4);  // seek table
    put_le(out, 0, 4);           // WAV header
    put_le(out, frames * kFrame, 4);
    put_le(out, 0, 4);
    put_le(out, 0, 4);            // WAV tail
    // The checksum stays zero; resize fills the added bytes with 0 and brings the descriptor to
    // its 52 bytes.
    out.resize(out.size() + 16);  // MD5
    put_le(out, 2000, 2);
    put_le(out, p.flags, 2);
    put_le(out, p.per_frame, 4);
    put_le(out, final_blocks, 4);
    put_le(out, frames, 4);
    put_le(out, p.bits, 2);
    put_le(out, p.channels, 2);
    put_le(out, p.rate, 4);
  } else {
    // The magic and version take 6 bytes and the remaining old header fields 26, followed by the
    // seek table.
    first = 6 + 26 + 4 * frames;
    put_le(out, 2000, 2);
    // The old header has no field for the sample width. It is given by flag bits instead: 1 for 8
    // bits, 8 for 24 bits, and neither for 16.
    put_le(out, p.flags | (p.bits == 8 ? 1 : p.bits == 24 ? 8 : 0), 2);
    put_le(out, p.channels, 2);
    put_le(out, p.rate, 4);
    put_le(out, 0, 4);
    put_le(out, 0, 4);
    put_le(out, frames, 4);
    put_le(out, final_blocks, 4);
  }
  // The seek table holds absolute file offsets, for the default file 88, 104 and 120.
  for (std::uint32_t i = 0; i < frames; ++i) put_le(out, first + i * kFrame, 4);
  for (std::uint32_t i = 0; i < frames; ++i) {
    // The top bit of the checksum word announces that a word of frame flags follows; without it
    // the silence marker would be read as coded audio.
    put_le(out, 0x80000000u, 4);              // CRC with the frame-flags bit
    put_le(out, p.channels == 2 ? 3 : 1, 4);  // silence
    put_le(out, 0, 4);
    put_le(out, 0, 4);
  }
  return out;
}

TEST(ApeSource, DecodesSilentFramesAsTheirSamplesAndCutsWindows) {
  fixture_gen::TempDir dir;
  struct Case {
    ApeParams p;
    SampleFormat format;
    std::size_t bytes_per_sample;
  };
  // 8-bit audio is delivered as I16, and 24-bit audio takes four bytes per sample, so the output
  // size does not follow from the file's own sample width.
  for (const auto& c : {Case{{}, SampleFormat::I16, 2}, Case{{.channels = 1, .bits = 8}, SampleFormat::I16, 2},
                        Case{{.bits = 24, .total = 9000}, SampleFormat::I24, 4}}) {
    const auto path = write_bytes(dir, "a.ape", silent_ape(c.p));
    auto src = audio_engine::decode::open_source(file_stream(path), std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(src) << src.error().text();
    EXPECT_EQ((*src)->format(), (audio_engine::format::EngineFormat{44100, c.format, c.p.channels == 2}));
    EXPECT_EQ((*src)->length_frames(), std::optional<std::uint64_t>(c.p.total));
    std::size_t blocks = 0;
    const auto all = decode_all(**src, &blocks);
    // Silence of every width is the sample 0 (an 8-bit 0x80 included).
    EXPECT_EQ(all, std::vector<std::uint8_t>(c.p.total * c.p.channels * c.bytes_per_sample, 0));
    // As with WavPack, blocks are counted in samples over all channels: 10000 stereo frames are
    // 20000 samples in 5 blocks, while mono needs 3.
    EXPECT_EQ(blocks, (c.p.total * c.p.channels + 4095) / 4096);

    // A seek into the last APE frame, past the end, and back to the start.
    ASSERT_TRUE((*src)->seek(c.p.total - 10));
    EXPECT_EQ(decode_all(**src).size(), 10 * c.p.channels * c.bytes_per_sample);
    ASSERT_TRUE((*src)->seek(c.p.total + 5));
    EXPECT_FALSE((*src)->next_block().value().has_value());
    ASSERT_TRUE((*src)->seek(0));
    EXPECT_EQ(decode_all(**src).size(), all.size());

    // A CUE track from 100 ms to 150 ms, across an APE frame boundary.
    auto win = audio_engine::decode::open_source(file_stream(path), std::nullopt, 100, 150);
    ASSERT_TRUE(win) << win.error().text();
    // 100 ms is frame 4410 and 150 ms is frame 6615, which leaves 2205. The start is 314 blocks
    // into the APE frame that begins at 4096, so those blocks must be dropped.
    EXPECT_EQ((*win)->length_frames(), std::optional<std::uint64_t>(2205));
    EXPECT_EQ(decode_all(**win).size(), 2205 * c.p.channels * c.bytes_per_sample);
  }
}

TEST(ApeSource, RefusesLayoutsItCannotPlay) {
  fixture_gen::TempDir dir;
  struct Case {
    ApeParams p;
    std::string text;
  };
  // Each case changes a single field of a file that otherwise opens, so the error can only come
  // from that field. Version 3940 also makes silent_ape write the old header.
  for (const auto& c : {Case{{.channels = 3}, "decoder.ape_channels|3"}, Case{{.bits = 12}, "decoder.ape_bits|12"},
                        Case{{.flags = 0x1000}, "decoder.ape_float"},
                        Case{{.version = 3940}, "decoder.ape_open|unsupported file version 3940"}}) {
    EXPECT_EQ(open_error(write_bytes(dir, "r.ape", silent_ape(c.p))), c.text);
  }
  // 10000 frames last about 227 ms, so a range starting at 1000 ms holds nothing. The message
  // gives the range in milliseconds and the length in frames.
  EXPECT_EQ(open_error(write_bytes(dir, "w.ape", silent_ape({})), 1000, 2000),
            "decoder.range_empty|Some(1000)..Some(2000) ms / 10000 frames");
  std::vector<std::uint8_t> junk = {'M', 'A', 'C', ' ', 1, 2, 3};
  // rfind with position 0 tests whether the text starts with the prefix; the detail after the bar
  // is left open.
  EXPECT_EQ(open_error(write_bytes(dir, "j.ape", junk)).rfind("decoder.ape_open|", 0), 0u);
}

TEST(ApeSource, BytesBecomeSampleWords) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    unsigned bits;
    std::vector<std::int32_t> words;
  };
  // Narrow samples are moved to the top of their word: 8-bit values are unsigned, so 0xFF becomes
  // (255 - 128) * 256 = 32512, and 24-bit values are shifted left by 8. The fifth byte of the
  // 16-bit row is half a sample and is dropped.
  const std::vector<Case> cases = {
      {{0x80, 0x00, 0xFF}, 8, {0, -32768, 32512}},
      {{0xFF, 0x7F, 0x00, 0x80, 0x01}, 16, {32767, -32768}},
      {{0x01, 0x00, 0x80, 0xFF, 0xFF, 0x7F}, 24, {static_cast<std::int32_t>(0x80000100u), 0x7FFFFF00}},
      {{0x01, 0x02, 0x03, 0x84}, 32, {static_cast<std::int32_t>(0x84030201u)}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(audio_engine::ape::bytes_to_samples(c.bytes, c.bits).value(), c.words) << c.bits;
  // The width is checked even when there are no bytes to convert.
  EXPECT_EQ(audio_engine::ape::bytes_to_samples({}, 12).error().text(), "decoder.ape_bits|12");
}

// ---- SACD disc images ----

// Frame f's byte k (channels interleaved) is predictable from f and k.
std::uint8_t frame_byte(std::uint64_t f, std::size_t k) { return fixture_gen::pattern_byte(k % 2, f * 4704 + k / 2); }

// Builds the catalogue first and then places the given number of frames in the audio sectors. The
// count is independent of the track lengths, so an image can hold more audio than its tracks use.
fixture_gen::SparseFile image_with_audio(const fixture_gen::sacd::Params& p, std::uint64_t frames) {
  auto file = fixture_gen::sacd::build(p);
  fixture_gen::sacd::put_audio(file, p, frames);
  return file;
}

fixture_gen::sacd::Params two_tracks(fixture_gen::sacd::Layout layout, std::uint8_t frame_format) {
  auto p = fixture_gen::sacd::typical();
  p.layout = layout;
  p.stereo->frame_format = frame_format;
  p.stereo->tracks.resize(2);
  // The tracks adjoin: the first covers frames 0 to 3 and the second frames 4 to 8. The tests open
  // the second one, so that a reader ignoring the start frame would return the wrong bytes.
  p.stereo->tracks[0].start_frame = 0, p.stereo->tracks[0].length_frames = 4;
  p.stereo->tracks[1].start_frame = 4, p.stereo->tracks[1].length_frames = 5;
  return p;
}

TEST(SacdImageSource, ReadsATracksFramesOutOfTheSectors) {
  using fixture_gen::sacd::Layout;
  // Both sector layouts are combined with both frame formats, and all four must give the same
  // audio bytes.
  for (const auto& [layout, ff] : {std::pair{Layout::Plain, 2}, std::pair{Layout::Raw, 2}, std::pair{Layout::Plain, 3},
                                   std::pair{Layout::Raw, 3}}) {
    fixture_gen::TempDir dir;
    const auto path = dir / "disc.iso";
    ASSERT_TRUE(image_with_audio(two_tracks(layout, static_cast<std::uint8_t>(ff)), 12).write(path));
    // The start and length are in disc frames and match the second track exactly.
    auto src = audio_engine::sacd_image::SacdImageSource::open(file_stream(path), 4, 5);
    ASSERT_TRUE(src) << src.error().text();
    EXPECT_EQ((*src)->format(), (audio_engine::format::EngineFormat{2822400, SampleFormat::Dsd, true}));
    // For DSD the length counts bytes per channel. A frame has 4704 of them, which is 37632 bits
    // or 1/75 s at 2822400 Hz.
    EXPECT_EQ((*src)->length_frames(), std::optional<std::uint64_t>(5 * 4704));
    // Here f is the frame number on the disc, the same number that frame_byte uses; each block
    // returns one whole frame.
    for (std::uint64_t f = 4; f < 9; ++f) {
      auto b = (*src)->next_block();
      ASSERT_TRUE(b && *b) << f;
      const auto& d = (*b)->dsd;
      ASSERT_EQ(d.planes.size(), 2u);
      ASSERT_EQ(d.planes[0].size(), 4704u);
      EXPECT_EQ(d.bit_order, 1);
      for (std::size_t i = 0; i < 4704; ++i) {
        // On the disc the channels alternate byte by byte, and the reader separates them: even
        // bytes go to the first plane, odd bytes to the second.
        ASSERT_EQ(d.planes[0][i], frame_byte(f, 2 * i)) << "frame " << f << " byte " << i;
        ASSERT_EQ(d.planes[1][i], frame_byte(f, 2 * i + 1));
      }
    }
    EXPECT_FALSE((*src)->next_block().value().has_value());
    // 4705 lands on the second frame; far past the end is the end.
    ASSERT_TRUE((*src)->seek(4705));
    auto second = (*src)->next_block();
    ASSERT_TRUE(second && *second);
    EXPECT_EQ((*second)->dsd.planes[0][0], frame_byte(5, 0));
    ASSERT_TRUE((*src)->seek(10 * 4704));
    EXPECT_FALSE((*src)->next_block().value().has_value());
  }
}

TEST(SacdImageSource, RefusesWhatTheCatalogueDoesNotHold) {
  using fixture_gen::sacd::Layout;
  fixture_gen::TempDir dir;
  const auto good = dir / "good.iso";
  ASSERT_TRUE(image_with_audio(two_tracks(Layout::Plain, 2), 9).write(good));
  // Frame format 0 marks the stereo area as one the reader does not handle, so the track is
  // refused although the catalogue lists it.
  auto dst_params = two_tracks(Layout::Plain, 0);
  const auto dst = dir / "dst.iso";
  ASSERT_TRUE(fixture_gen::sacd::write(dst_params, dst));
  struct Case {
    std::filesystem::path file;
    std::uint64_t start, frames;
    std::string text;
  };
  // Frames 1 to 4 exist in the image, but no track starts at 1 with a length of 4, so being within
  // the audio is not enough. An empty text means that only the error's prefix is checked.
  for (const auto& c :
       {Case{good, 1, 4, "decoder.sacd_image|дорожка вне каталога образа: кадр 1, 4 кадров"},
        Case{dst, 0, 4,
             "decoder.sacd_image|слой образа не поддерживается читателем: в образе нет неразжатой стерео-области"},
        Case{write_bytes(dir, "junk.iso", std::vector<std::uint8_t>(4096, 1)), 0, 4, ""}}) {
    auto s = audio_engine::sacd_image::SacdImageSource::open(file_stream(c.file), c.start, c.frames);
    ASSERT_FALSE(s) << c.file;
    if (c.text.empty())
      EXPECT_EQ(s.error().text().rfind("decoder.sacd_image|", 0), 0u) << s.error().text();
    else
      EXPECT_EQ(s.error().text(), c.text);
  }

  // An image cut inside the track's audio: the frame fails, again and again.
  auto cut = image_with_audio(two_tracks(Layout::Plain, 2), 9);
  // The image keeps sectors 0 to 1024 of 2048 bytes each. The catalogue lies before the cut, so
  // opening still succeeds and the error appears only on reading.
  cut.set_size((1000 + 25) * 2048);
  const auto cut_path = dir / "cut.iso";
  ASSERT_TRUE(cut.write(cut_path));
  auto src = audio_engine::sacd_image::SacdImageSource::open(file_stream(cut_path), 4, 5);
  ASSERT_TRUE(src) << src.error().text();
  int fine = 0;
  std::string failure;
  // The limit of 7 is above the track's 5 frames, so the loop ends even if no read fails, and the
  // checks after it then report the wrong counts.
  for (int i = 0; i < 7 && failure.empty(); ++i) {
    auto b = (*src)->next_block();
    if (b)
      ++fine;
    else
      failure = b.error().text();
  }
  EXPECT_EQ(fine, 1);  // frame 4 ends in sector 1023; frame 5 needs sectors to 1027
  EXPECT_EQ(failure, "decoder.sacd_image|unexpected end of file");
  // The failed frame is neither skipped nor turned into a normal end of track: another call gives
  // the same error.
  EXPECT_EQ((*src)->next_block().error().text(), failure);
}

}  // namespace
