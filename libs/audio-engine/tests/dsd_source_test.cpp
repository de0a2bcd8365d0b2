/*
 * Writes small DSF, DFF and DoP WAV files with the fixture generators, opens them through
 * open_source and compares what comes back with bytes computed independently. DSD sources are
 * pulled block by block, also after seeks and after a failed read, and broken files must fail with
 * a given error text. DoP is followed from a WAV file through the transport to a recording output,
 * while sniff_dop is tested directly on samples built in memory. The last test pins the codec
 * list.
 */
#include "audio_engine/decode/open_source.hpp"
#include "audio_engine/transport.hpp"

#include "support.hpp"

#include "fixture_gen/dff.hpp"
#include "fixture_gen/dop_wav.hpp"
#include "fixture_gen/dsf.hpp"

#include <gtest/gtest.h>

namespace {

using audio_engine::EngineError;
using audio_engine::decode::open_source;
using audio_engine::format::EngineFormat;
using audio_engine::format::SampleFormat;
using engine_test::file_stream;

// Returns null after recording a non-fatal failure, so callers must assert the pointer before
// using it. Passing 1000 and 2000 lets the full-length checks below show that the offsets have no
// effect.
std::unique_ptr<audio_engine::AudioSource> open_file(const std::filesystem::path& p) {
  auto s = open_source(file_stream(p), std::nullopt, 1000, 2000);  // offsets do not apply to DSD
  EXPECT_TRUE(s) << (s ? "" : s.error().text());
  return s ? std::move(*s) : nullptr;
}

// Every plane of a source, block after block; also the largest block seen.
std::vector<std::vector<std::uint8_t>> read_planes(audio_engine::AudioSource& s, std::uint64_t* largest = nullptr) {
  std::vector<std::vector<std::uint8_t>> planes;
  for (;;) {
    auto b = s.next_block();
    EXPECT_TRUE(b) << (b ? "" : b.error().text());
    // An error and the normal end both leave the loop: a failed result holds no block, and a
    // successful one at the end holds an empty optional. The EXPECT above tells them apart in the
    // test report.
    if (!b || !*b) break;
    const auto& d = (*b)->dsd;
    planes.resize(d.planes.size());
    if (largest) *largest = std::max<std::uint64_t>(*largest, d.shortest());
    for (std::size_t c = 0; c < d.planes.size(); ++c)
      planes[c].insert(planes[c].end(), d.planes[c].begin(), d.planes[c].end());
  }
  return planes;
}

// The index counts bytes within one channel, not within the file, so the same expectation serves
// block-interleaved DSF and byte-interleaved DFF.
std::vector<std::uint8_t> expected_plane(std::uint32_t ch, std::uint64_t n) {
  std::vector<std::uint8_t> p(n);
  for (std::uint64_t i = 0; i < n; ++i) p[i] = fixture_gen::pattern_byte(ch, i);
  return p;
}

TEST(DsdFileSource, BlocksCarryTheFilesBitsUnchanged) {
  fixture_gen::TempDir dir("engine-dsd");
  struct Row {
    const char* name;
    bool dff;
    std::uint32_t channels;
    bool msb_first;
    std::uint32_t rate;
    std::uint8_t bit_order;
  };
  // 70001 bytes per channel: blocks of 32768 that start and end inside the
  // file's 4096-byte blocks, and a last block padded to full size.
  const Row rows[] = {
      {"stereo-lsb.dsf", false, 2, false, 2822400, 0},
      {"mono-msb.dsf", false, 1, true, 5644800, 1},
      {"stereo.dff", true, 2, true, 2822400, 1},
      {"mono.dff", true, 1, true, 3072000, 1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const auto path = dir / r.name;
    if (r.dff) {
      fixture_gen::dff::Params p;
      p.channels = static_cast<std::uint16_t>(r.channels);
      p.sample_rate = r.rate;
      p.plane_bytes = 70001;
      ASSERT_TRUE(fixture_gen::dff::write(p, path));
    } else {
      fixture_gen::dsf::Params p;
      p.channels = r.channels;
      p.sample_rate = r.rate;
      p.msb_first = r.msb_first;
      p.plane_bytes = 70001;
      ASSERT_TRUE(fixture_gen::dsf::write(p, path));
    }
    auto s = open_file(path);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->format(), (EngineFormat{r.rate, SampleFormat::Dsd, r.channels == 2}));
    // One frame is one byte per channel, that is eight DSD samples, so the length equals
    // plane_bytes whatever the channel count. Seek positions below use the same unit.
    EXPECT_EQ(s->length_frames(), 70001u);
    auto first = s->next_block();
    ASSERT_TRUE(first && *first);
    EXPECT_EQ((*first)->dsd.bit_order, r.bit_order);
    // The block read above has already moved the source on; without this rewind the collected
    // planes would lack their beginning.
    ASSERT_TRUE(s->seek(0));
    std::uint64_t largest = 0;
    const auto planes = read_planes(*s, &largest);
    // 70001 is 2 * 32768 + 4465, so full blocks must occur, and a larger maximum would mean
    // padding or a wrong block size leaked out.
    EXPECT_EQ(largest, 32768u);
    ASSERT_EQ(planes.size(), r.channels);
    for (std::uint32_t c = 0; c < r.channels; ++c) EXPECT_TRUE(planes[c] == expected_plane(c, 70001)) << c;

    // Past the end: the end at once; back to an inner frame: its bytes.
    ASSERT_TRUE(s->seek(1u << 30));
    // Frame 1073741824 lies far past 70001, yet the seek succeeds and the next read gives an empty
    // optional rather than an error.
    auto end = s->next_block();
    ASSERT_TRUE(end);
    EXPECT_FALSE(*end);
    ASSERT_TRUE(s->seek(5000));
    auto again = s->next_block();
    ASSERT_TRUE(again && *again);
    EXPECT_EQ((*again)->dsd.planes[0][0], fixture_gen::pattern_byte(0, 5000));
  }
}

TEST(DsdFileSource, OpenFailures) {
  fixture_gen::TempDir dir("engine-dsd-bad");
  struct Row {
    const char* name;
    std::function<void(fixture_gen::dsf::Params&)> tweak;
    const char* text_prefix;
  };
  // Each row spoils one field of otherwise default parameters. Seven one-bit samples do not fill a
  // single byte, hence the empty payload.
  const Row rows[] = {
      {"five channels", [](auto& p) { p.channels = 5; }, "decoder.dsd_channels|5"},
      {"seven samples", [](auto& p) { p.sample_count = 7; }, "decoder.dsf_empty_payload"},
      {"version 2", [](auto& p) { p.format_version = 2; }, "decoder.dsf_parse|"},
      {"cut short", [](auto& p) { p.file_size = 4000; }, "decoder.dsf_header|"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    fixture_gen::dsf::Params p;
    r.tweak(p);
    const auto path = dir / "bad.dsf";
    ASSERT_TRUE(fixture_gen::dsf::write(p, path));
    auto s = open_source(file_stream(path), std::nullopt, std::nullopt, std::nullopt);
    ASSERT_FALSE(s);
    // rfind with position 0 can match only at the start, so this is a prefix test; details after
    // the prefix may vary.
    EXPECT_EQ(s.error().text().rfind(r.text_prefix, 0), 0u) << s.error().text();
  }
  fixture_gen::dff::Params dst;
  dst.compression = "DST ";
  ASSERT_TRUE(fixture_gen::dff::write(dst, dir / "dst.dff"));
  auto s = open_source(file_stream(dir / "dst.dff"), std::nullopt, std::nullopt, std::nullopt);
  ASSERT_FALSE(s);
  // An unsupported DFF compression is reported under the same dsf_parse code as a bad DSF version.
  EXPECT_EQ(s.error().text().rfind("decoder.dsf_parse|", 0), 0u) << s.error().text();
}

TEST(DsdFileSource, AFailedReadIsRetriedAtTheSameFrames) {
  fixture_gen::TempDir dir("engine-dsd-io");
  fixture_gen::dff::Params p;
  // The first block takes 32768 of the 40000 bytes per channel. For two channels that is 65536
  // bytes of payload, below the 70000 given to FailingStream, while the rest reaches beyond 80000.
  p.plane_bytes = 40000;
  ASSERT_TRUE(fixture_gen::dff::write(p, dir / "s.dff"));
  auto stream = std::make_unique<engine_test::FailingStream>(file_stream(dir / "s.dff"), 70000);
  // Ownership moves into the source on the next line, so this pointer is taken first and stays
  // usable only while the source keeps the stream.
  auto* tail = stream.get();
  auto s = open_source(std::move(stream), std::nullopt, std::nullopt, std::nullopt);
  ASSERT_TRUE(s) << s.error().text();
  auto first = (*s)->next_block();
  ASSERT_TRUE(first && *first);
  // Failing twice shows that a repeated error does not advance the position either.
  for (int i = 0; i < 2; ++i) {
    auto failed = (*s)->next_block();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "decoder.dsf_payload|заголовок не прочитан: Input/output error");
  }
  tail->broken = false;
  auto second = (*s)->next_block();
  ASSERT_TRUE(second && *second);
  // Byte 32768 is the first one after the good block; had a failed read consumed frames, this
  // value would not be reached.
  EXPECT_EQ((*second)->dsd.planes[1][0], fixture_gen::pattern_byte(1, 32768));
}

TEST(DsdFileSource, DopFromAFilePassesTheTransportUnchanged) {
  fixture_gen::TempDir dir("engine-dop");
  fixture_gen::dop_wav::Params p;
  p.frames = 20000;
  const auto wav = dir / "dop.wav";
  ASSERT_TRUE(fixture_gen::dop_wav::write(p, wav));
  auto s = open_source(file_stream(wav), std::string("wav"), std::nullopt, std::nullopt);
  ASSERT_TRUE(s) << s.error().text();
  const EngineFormat f{176400, SampleFormat::I24, true};
  ASSERT_EQ((*s)->format(), f);
  audio_engine::transport::Transport t;
  // Gain and balance are set to non-neutral values on purpose: any processing would change the
  // samples and destroy the DoP markers, so the byte comparison below proves the chain was
  // bypassed.
  t.set_dsp_chain(std::vector<audio_engine::graph::NodeSettings>{audio_engine::graph::GainSpec{-3.0f, false},
                                                                 audio_engine::graph::BalanceSpec{2.0f, true, false}},
                  f);
  t.push_source(std::move(*s));
  engine_test::RecordingOutput out(f);
  // The bound keeps a transport that never stops writing from hanging the test.
  for (int i = 0; i < 1000; ++i) {
    auto r = t.render(out);
    ASSERT_TRUE(r) << r.error().text();
    if (r->kind != audio_engine::transport::RenderOutcome::Kind::Wrote) break;
  }
  EXPECT_EQ(t.dop_state(), audio_engine::transport::DopState::Dop);
  EXPECT_TRUE(out.bytes == engine_test::ffmpeg_decode(wav, "s32le"));
  EXPECT_FALSE(t.graph_modified());
}

}  // namespace

namespace {

TEST(SniffDop, Verdicts) {
  using audio_engine::format::Block;
  using audio_engine::format::SampleBuffer;
  // Puts the marker in the top byte and alternates it per frame, the same for both channels: with
  // 0x05 and 0xFA, samples 0 and 1 are 0x05696900, samples 2 and 3 are 0xFA696900.
  auto dop = [](std::uint32_t even, std::uint32_t odd, std::uint64_t frames, SampleFormat f) {
    std::vector<std::int32_t> s(frames * 2);
    for (std::uint64_t i = 0; i < s.size(); ++i)
      s[i] = static_cast<std::int32_t>(((i / 2) % 2 ? odd : even) << 24 | 0x696900u);
    return Block::of(SampleBuffer::of_i32(f, std::move(s)));
  };
  struct Row {
    const char* name;
    Block block;
    std::uint32_t rate;
    std::uint64_t channels;
    // Expected result: 0 for the 0x05/0xFA pair in either order, 1 for 0x06/0xF9, 2 when the block
    // is not taken as DoP.
    std::uint8_t verdict;
  };
  const Row rows[] = {
      {"0x05/0xFA", dop(0x05, 0xFA, 64, SampleFormat::I24), 176400, 2, 0},
      {"0xFA first", dop(0xFA, 0x05, 64, SampleFormat::I24), 176400, 2, 0},
      {"0x06/0xF9 in I32", dop(0x06, 0xF9, 64, SampleFormat::I32), 352800, 2, 1},
      {"48 kHz family", dop(0x05, 0xFA, 64, SampleFormat::I24), 192000, 2, 0},
      {"no markers", dop(0x05, 0x05, 64, SampleFormat::I24), 176400, 2, 2},
      {"44.1 kHz", dop(0x05, 0xFA, 64, SampleFormat::I24), 44100, 2, 2},
      {"one frame", dop(0x05, 0xFA, 1, SampleFormat::I24), 176400, 2, 2},
      {"three channels", dop(0x05, 0xFA, 64, SampleFormat::I24), 176400, 3, 2},
      {"I16", Block::of(SampleBuffer::of_i16(std::vector<std::int16_t>(64, 0x05))), 176400, 2, 2},
      {"huge rate", dop(0x05, 0xFA, 64, SampleFormat::I24), 1u << 28, 2, 2},
  };
  for (const auto& r : rows)
    EXPECT_EQ(audio_engine::decode::sniff_dop(r.block, r.rate, r.channels), r.verdict) << r.name;
}

TEST(Codecs, AllNineInOrder) {
  // Vector equality covers order as well as content, so adding or moving a codec requires a change
  // here.
  EXPECT_EQ(audio_engine::decode::codec_names(audio_engine::decode::supported_codecs()),
            (std::vector<std::string>{"flac", "pcm", "vorbis", "mp3", "aiff", "aac", "alac", "wavpack", "ape"}));
}

}  // namespace
