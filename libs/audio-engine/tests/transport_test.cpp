/*
 * Drives the transport by hand, with one render() call for a period: prepared blocks go in, and an
 * output that keeps its bytes lets a test compare them sample by sample. A test pushes sources,
 * sets a chain or ramps where it needs them, renders, then reads the outcome, the recorded data
 * and the transport's own positions and flags. A PCM frame is one sample per channel; a native DSD
 * frame is one byte per channel, so eight bits of the stream, hence the factors of 8 below. The
 * last field of EngineFormat is true for stereo and false for mono.
 */
#include "audio_engine/transport.hpp"

#include "audio_engine/decode/open_source.hpp"

#include "support.hpp"

#include "shared_types/log.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <functional>
#include <cmath>
#include <cstdlib>
#include <new>

#include "alloc_counter.hpp"

namespace {

using audio_engine::EngineError;
using audio_engine::format::Block;
using audio_engine::format::DsdData;
using audio_engine::format::EngineFormat;
using audio_engine::format::SampleBuffer;
using audio_engine::format::SampleFormat;
using audio_engine::output::NullOutput;
using audio_engine::transport::DopState;
using audio_engine::transport::RenderOutcome;
using audio_engine::transport::Transport;
using engine_test::RecordingOutput;
using engine_test::ScriptedSource;
using engine_test::ramp_i16;
using Kind = RenderOutcome::Kind;

// At this rate a period of 20 ms holds 44100 * 20 / 1000 = 882 frames, the number that several
// tests below expect from one render() call.
const EngineFormat kCd{44100, SampleFormat::I16, true};

// Returns the concrete type rather than a base pointer, so that a test can set fail_next, or keep
// a raw pointer for reading seeks, before push_source takes ownership. Without a length the source
// reports its length as unknown.
std::unique_ptr<ScriptedSource> scripted(EngineFormat f, std::deque<Block> blocks,
                                         std::optional<std::uint64_t> length = std::nullopt) {
  return std::make_unique<ScriptedSource>(f, std::move(blocks), length);
}

// Renders until the transport drains; the outcomes of every call.
std::vector<RenderOutcome> render_all(Transport& t, audio_engine::output::OutputBackend& out, int limit = 100000) {
  std::vector<RenderOutcome> seen;
  // The limit ends the loop when the transport keeps answering Wrote without getting on, as it
  // does with 0 frames when the output has no room.
  for (int i = 0; i < limit; ++i) {
    auto r = t.render(out);
    EXPECT_TRUE(r) << (r ? "" : r.error().text());
    if (!r) break;
    seen.push_back(*r);
    // The outcome that ends the loop has already been stored, so back() tells why rendering
    // stopped: Drained, Paused or FormatChange.
    if (r->kind != Kind::Wrote) break;
  }
  return seen;
}

// The reference comes from the ffmpeg program and not from the engine's own decoder, so a decoding
// error cannot cancel itself out. The chain is set but has no nodes, and that must count as no
// change to the signal: neither graph_modified() nor a hold reason.
TEST(Transport, FlacThroughAnEmptyChainReachesTheOutputSampleForSample) {
  fixture_gen::TempDir dir("engine-transport");
  const auto wav = engine_test::make_sweep(dir, "t.wav", 44100, 16, 2.0);
  const auto flac = dir / "t.flac";
  engine_test::run("flac", {"--silent", "-f", "-o", flac.string(), wav.string()});

  auto source = audio_engine::decode::open_source(engine_test::file_stream(flac), std::string("flac"), std::nullopt,
                                                  std::nullopt);
  ASSERT_TRUE(source) << source.error().text();
  Transport t;
  t.set_dsp_chain(std::vector<audio_engine::graph::NodeSettings>{}, kCd);
  t.push_source(std::move(*source));
  RecordingOutput out(kCd);
  const auto outcomes = render_all(t, out);
  ASSERT_FALSE(outcomes.empty());
  EXPECT_EQ(outcomes.back().kind, Kind::Drained);
  // The last outcome is Drained and not a period, so the loop stops one short of it.
  for (std::size_t i = 0; i + 1 < outcomes.size(); ++i) EXPECT_LE(outcomes[i].frames, 882u);

  const auto reference = engine_test::ffmpeg_decode(flac, "s16le");
  ASSERT_EQ(out.bytes.size(), reference.size());
  EXPECT_TRUE(out.bytes == reference);
  EXPECT_FALSE(t.graph_modified());
  EXPECT_FALSE(t.graph_hold_reason());
  // Two seconds at 44.1 kHz: 2 * 44100 = 88200 frames, counted once whatever the sizes of the
  // periods were.
  EXPECT_EQ(t.output_position(), 88200u);
}

TEST(Transport, PeriodsAreBoundedByRoomAndTime) {
  struct Row {
    EngineFormat target;
    std::uint64_t room;
    std::uint32_t max_ms;
    std::uint64_t expect;
  };
  // A period is the smaller of the output's room and max_ms of time. 48000 Hz for 20 ms is 960
  // frames; DSD at 2822400 bits is 352800 bytes a second, so 7056 byte frames; room for 300 wins
  // over 882. With max_ms at 0 there is no time bound and the room of 4096 decides. At 10 Hz, 20
  // ms is 0.2 of a frame, which is raised to 1.
  const Row rows[] = {
      {{48000, SampleFormat::I16, true}, 4096, 20, 960}, {{2822400, SampleFormat::Dsd, true}, 100000, 20, 7056},
      {{44100, SampleFormat::I16, true}, 300, 20, 300},  {{44100, SampleFormat::I16, true}, 4096, 0, 4096},
      {{10, SampleFormat::I16, true}, 4096, 20, 1},  // never below one frame
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.target.display());
    Transport t;
    t.max_period_ms = r.max_ms;
    // One block longer than any expected period, so that the bound under test cuts the period and
    // not the end of the source.
    Block big = r.target.is_dsd() ? Block::of(DsdData::silence(200000, 2)) : ramp_i16(20000, 2);
    t.push_source(scripted(r.target, {big}));
    RecordingOutput out(r.target, r.room);
    auto w = t.render(out);
    ASSERT_TRUE(w) << w.error().text();
    EXPECT_EQ(w->kind, Kind::Wrote);
    EXPECT_EQ(w->frames, r.expect);
  }
}

TEST(Transport, QueueEdges) {
  {
    Transport t;
    NullOutput out(kCd);
    // A transport without a source is drained at once; that is an outcome, not an error.
    EXPECT_EQ(t.render(out)->kind, Kind::Drained);
  }
  {
    // Paused consumes nothing; the flush unpauses.
    Transport t;
    t.push_source(scripted(kCd, {ramp_i16(100, 2)}));
    t.paused = true;
    NullOutput out(kCd);
    EXPECT_EQ(t.render(out)->kind, Kind::Paused);
    EXPECT_EQ(out.written_frames(), 0u);
    // Clearing the queue also resets paused, so whatever is pushed next plays without a separate
    // resume.
    t.clear_queue();
    EXPECT_FALSE(t.paused);
  }
  {
    // No room: Wrote 0.
    Transport t;
    // A full output is no end and no failure: the kind stays Wrote, and a caller has to look at
    // frames to see that nothing moved.
    t.push_source(scripted(kCd, {ramp_i16(100, 2)}));
    RecordingOutput out(kCd, 0);
    auto r = t.render(out);
    EXPECT_EQ(r->kind, Kind::Wrote);
    EXPECT_EQ(r->frames, 0u);
  }
}

TEST(Transport, ALongBlockWaitsAndIsTakenFirst) {
  const EngineFormat f{48000, SampleFormat::I16, true};
  Transport t;
  // The second ramp starts at 6000 because the first holds 3000 frames of two samples; together
  // they count without a gap, so a lost, repeated or swapped sample shows as a wrong number.
  t.push_source(scripted(f, {ramp_i16(3000, 2, 0), ramp_i16(10, 2, 6000)}));
  RecordingOutput out(f);
  out.keep_blocks = true;
  std::vector<std::uint64_t> sizes;
  for (const auto& o : render_all(t, out))
    if (o.kind == Kind::Wrote) sizes.push_back(o.frames);
  // 3000 frames give three periods of 960 and leave 120; the fourth period takes those 120 first
  // and fills up with the 10 of the next block, hence 130.
  EXPECT_EQ(sizes, (std::vector<std::uint64_t>{960, 960, 960, 130}));
  // The samples come out in order, the pending rest first.
  const auto* s = reinterpret_cast<const std::int16_t*>(out.bytes.data());
  for (int i = 0; i < 6020; ++i) ASSERT_EQ(s[i], static_cast<std::int16_t>(i)) << i;
}

TEST(Transport, SourcesOfOneFormatJoinInOnePeriodAndAnotherFormatStops) {
  {
    Transport t;
    // Two sources of 100 frames each fit into one period of 882, so a track change within one
    // format leaves no short period and no gap between them.
    t.push_source(scripted(kCd, {ramp_i16(100, 2, 0)}));
    t.push_source(scripted(kCd, {ramp_i16(100, 2, 200)}));
    RecordingOutput out(kCd);
    auto r = t.render(out);
    EXPECT_EQ(r->frames, 200u);
  }
  {
    const EngineFormat hi{96000, SampleFormat::I16, true};
    Transport t;
    t.push_source(scripted(kCd, {ramp_i16(100, 2, 0)}));
    t.push_source(scripted(hi, {ramp_i16(100, 2, 200)}));
    RecordingOutput out(kCd);
    // The period ends at the last frame of the old format although the output has room for more.
    // The next call writes nothing and names the new format, so that the caller can reopen the
    // output before the 96 kHz frames are taken.
    EXPECT_EQ(t.render(out)->frames, 100u);
    auto change = t.render(out);
    EXPECT_EQ(change->kind, Kind::FormatChange);
    EXPECT_EQ(change->format, hi);
  }
}

TEST(Transport, SeekWalksOverWholeSources) {
  Transport t;
  // A seek can step over a source only when it knows its length, so both get one of 1000 frames.
  auto first = scripted(kCd, {ramp_i16(1000, 2)}, 1000);
  auto second = scripted(kCd, {ramp_i16(1000, 2)}, 1000);
  // Taken before the move: the transport owns the source afterwards, and this pointer stays valid
  // while it is queued.
  auto* second_ptr = second.get();
  t.push_source(std::move(first));
  t.push_source(std::move(second));
  // 1500 lies 500 frames into the second source: the first source's 1000 frames are passed over
  // whole and the second is asked for the remainder. Both positions still count from the start of
  // the queue, so they read 1500 and not 500.
  ASSERT_TRUE(t.seek(1500));
  EXPECT_EQ(second_ptr->seeks, (std::vector<std::uint64_t>{500}));
  EXPECT_EQ(t.played_frames(), 1500u);
  EXPECT_EQ(t.output_position(), 1500u);
}

TEST(Transport, FailuresOfThePeriod) {
  struct Row {
    const char* name;
    EngineFormat source;
    Block block;
    std::uint64_t take_at_most;
    const char* error;
  };
  // The short device accepts 900 of the 960 frames that 20 ms at 48 kHz make, and a partial write
  // is an error rather than something to retry. In the other row the block's words are I24 while
  // the output is I16, and integers are not converted silently.
  Row rows[] = {
      {"short device", {48000, SampleFormat::I16, true}, ramp_i16(3000, 2), 900, "transport.frames_short|900 of 960"},
      {"integer mismatch", kCd, Block::of(SampleBuffer::of_i32(SampleFormat::I24, std::vector<std::int32_t>(200, 256))),
       UINT64_MAX, "transport.output_format_differs|I16 vs I24"},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.name);
    Transport t;
    EngineFormat target = r.source;
    target.sample_format = SampleFormat::I16;
    // The source claims the output's format so that no format change stops it.
    t.push_source(scripted(target, {r.block}));
    RecordingOutput out(target);
    out.take_at_most = r.take_at_most;
    auto res = t.render(out);
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().text(), r.error);
  }
  {
    // A source error ends the period unchanged and the source stays queued.
    Transport t;
    auto s = scripted(kCd, {ramp_i16(10, 2)});
    // The failure comes from the next next_block() call, before the block is handed out. The
    // second render() then delivers the block's 10 frames, which shows that an error neither drops
    // the source nor loses what it holds.
    s->fail_next = EngineError::decoder("decoder.decode_failed|bad packet");
    t.push_source(std::move(s));
    RecordingOutput out(kCd);
    auto res = t.render(out);
    ASSERT_FALSE(res);
    EXPECT_EQ(res.error().text(), "decoder.decode_failed|bad packet");
    EXPECT_EQ(t.render(out)->frames, 10u);
  }
}

// The gain is not applied at once but approached by a ramp, so the sample checked is one late in
// the period. The reason names the kind of node that changes the signal.
TEST(Transport, ADspChainShapesTheSignalAndNamesTheReason) {
  Transport t;
  t.set_dsp_chain(std::vector<audio_engine::graph::NodeSettings>{audio_engine::graph::GainSpec{-6.0f, false}}, kCd);
  std::vector<std::int16_t> s(2000, 16000);
  t.push_source(scripted(kCd, {Block::of(SampleBuffer::of_i16(s))}));
  RecordingOutput out(kCd);
  ASSERT_EQ(t.render(out)->frames, 882u);
  // The ramp has reached -6 dB after 10 ms.
  const auto* got = reinterpret_cast<const std::int16_t*>(out.bytes.data());
  // Sample 1762 is the left channel of frame 881, the last of the period's 882 and well past the
  // 441 frames of the 10 ms ramp. -6 dB is a factor of 10^(-6/20) = 0.501187, so 16000 becomes
  // about 8019.
  EXPECT_NEAR(got[1762], 16000 * 0.501187, 3);
  EXPECT_TRUE(t.graph_modified());
  EXPECT_EQ(t.graph_hold_reason(), "gain");
  ASSERT_TRUE(t.levels());
  // The level before the chain is 20 * log10(16000 / 32767), about -6.2 dB; after the chain it
  // must lie 6 dB lower, so the two meters are known to sit on either side of the gain.
  EXPECT_NEAR(t.levels()->pre[0].peak_db, 20 * std::log10(16000 / 32767.0), 0.01);
  EXPECT_NEAR(t.levels()->post[0].peak_db, t.levels()->pre[0].peak_db - 6.0, 0.05);
}

// DoP of a 176.4 kHz stereo stream: markers 0x05/0xFA alternating by frame.
Block dop_block(std::uint64_t frames) {
  // Each sample is a 24-bit word held in the upper bits of 32: the marker on top, two DSD bytes
  // below it, the low byte zero. Frame 0 gives 0x05699600 and frame 1 gives 0xFA699600, the same
  // in both channels.
  std::vector<std::int32_t> s(frames * 2);
  for (std::uint64_t f = 0; f < frames; ++f)
    for (int c = 0; c < 2; ++c) {
      const std::uint32_t marker = f % 2 ? 0xFA : 0x05;
      s[f * 2 + c] = static_cast<std::int32_t>((marker << 24) | (0x69u << 16) | (0x96u << 8));
    }
  return Block::of(SampleBuffer::of_i32(SampleFormat::I24, std::move(s)));
}

TEST(Transport, DopPassesBitForBitWhateverTheChain) {
  const EngineFormat f{176400, SampleFormat::I24, true};
  Transport t;
  // The gain is set on purpose: any arithmetic on a DoP word would damage its markers and bits.
  // The transport has to recognise the stream and run with an empty graph, which is why nodes() is
  // empty in spite of the setting.
  t.set_dsp_chain(std::vector<audio_engine::graph::NodeSettings>{audio_engine::graph::GainSpec{-6.0f, false}}, f);
  const Block in = dop_block(2000);
  t.push_source(scripted(f, {in}));
  RecordingOutput out(f);
  render_all(t, out);
  EXPECT_EQ(t.dop_state(), DopState::Dop);
  EXPECT_TRUE(t.graph().nodes().empty());
  EXPECT_TRUE(out.bytes == in.to_flat());
  ASSERT_TRUE(t.levels());
  // Nothing stands between the two meters for DoP, so they must agree exactly.
  EXPECT_EQ(t.levels()->pre, t.levels()->post);
  EXPECT_EQ(t.levels()->pre[0].peak_db, -120.0f);  // 0x69 0x96: idle density
}

TEST(Transport, DsdPositionFollowsASeekOnTheNullOutput) {
  const EngineFormat f{2822400, SampleFormat::Dsd, true};
  Transport t;
  std::deque<Block> blocks;
  // The source only records a seek and goes on with its next block, so the positions expected
  // below come from the transport's and the output's bookkeeping and not from the data.
  for (int i = 0; i < 30; ++i) blocks.push_back(Block::of(DsdData::silence(4096, 2)));
  t.push_source(scripted(f, std::move(blocks), 100000));
  NullOutput out(f);
  auto r = t.render(out);
  ASSERT_EQ(r->frames, 4096u);
  // Rendered frames are bytes of a channel, while output_position() counts DSD samples: 4096 bytes
  // are 32768 of them.
  EXPECT_EQ(t.output_position(), 4096u * 8);
  // The session's seek: the transport, then the output, at the same frame.
  ASSERT_TRUE(t.seek(50000));
  // Both sides need the new position. The transport reads it back through the output's progress
  // for DSD, so without this call the output would still count from its old place.
  out.flush_to(50000);
  ASSERT_EQ(t.render(out)->frames, 4096u);
  EXPECT_EQ(t.output_position(), (50000u + 4096u) * 8);
}

TEST(Transport, RunningPeriodsAllocateNothing) {
  using namespace audio_engine::graph;
  {
    // Checks the counter itself first. If it did not see an allocation of this thread, the zeros
    // expected below would prove nothing.
    engine_test::AllocationCount count;
    auto probe = std::make_unique<int>(1);
    ASSERT_EQ(count.so_far(), 1u);  // the counter sees this thread's allocations
  }
  std::vector<EqBand> bands;
  for (int i = 0; i < 8; ++i) bands.push_back(EqBand{EqBandKind::Peak, 60.0f * (1 << i), 2.0f, 1.0f, true});
  const std::vector<NodeSettings> full = {NormalizationSpec{-3.0f, false}, EqSpec{bands, false},
                                          LimiterSpec{-1.0f, 1.0f, 50.0f, false}, CrossfeedSpec{-6.0f, 0.3f, false},
                                          GainSpec{-2.0f, false}};
  struct Row {
    const char* name;
    EngineFormat format;
    std::function<Block(int)> block;
    bool with_chain;
  };
  // One row for each way through the transport: samples untouched, samples through all five nodes,
  // DoP, and native DSD. The last two get the chain as well, since having to bypass it must not
  // allocate either.
  const Row rows[] = {
      {"pcm, empty chain", kCd, [](int i) { return ramp_i16(4410, 2, i); }, false},
      {"pcm, full chain", kCd, [](int i) { return ramp_i16(4410, 2, i); }, true},
      {"dop", {176400, SampleFormat::I24, true}, [](int) { return dop_block(4410); }, true},
      {"native dsd",
       {2822400, SampleFormat::Dsd, true},
       [](int) { return Block::of(DsdData::silence(16384, 2)); },
       true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Transport t;
    if (r.with_chain) t.set_dsp_chain(full, r.format);
    std::deque<Block> blocks;
    // The blocks are built before the counting starts, and there are plenty: 450 calls take at
    // most 450 * 882 = 396900 of the 2205000 PCM frames, so the source cannot run out in the
    // measured stretch.
    for (int i = 0; i < 500; ++i) blocks.push_back(r.block(i));
    t.push_source(scripted(r.format, std::move(blocks)));
    NullOutput out(r.format);
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(t.render(out));  // warm-up: buffers and the analyzer grow
    // Constructed only after the warm-up, so that the growth of buffers in the first 50 calls is
    // not counted.
    engine_test::AllocationCount count;
    int wrote = 0;
    // The result goes into a plain counter and is judged after the loop, which keeps the measured
    // stretch down to the render() calls.
    for (int i = 0; i < 400; ++i) {
      auto r2 = t.render(out);
      if (!r2 || r2->kind != Kind::Wrote) break;
      ++wrote;
    }
    EXPECT_EQ(count.so_far(), 0u);
    // Without this check a transport that stopped at the first call would also show zero
    // allocations.
    EXPECT_EQ(wrote, 400);
  }
}

}  // namespace

namespace {

// Checks both ramps in the three integer formats. The source is mono, so a sample index is also a
// frame index.
TEST(Transport, RampsTouchOnlyTheirOwnFramesAndEndAtSilence) {
  // A full-scale constant: the ramp's gains show directly in the samples.
  struct Row {
    SampleFormat kind;
    std::int32_t full;  // the sample as the engine holds it
  };
  const Row rows[] = {
      {SampleFormat::I16, 30000},
      {SampleFormat::I24, 0x7fff00 << 8},
      {SampleFormat::I32, 0x7ffffff0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(audio_engine::format::name(row.kind));
    const EngineFormat f{48000, row.kind, false};
    // Builds n frames of the row's full value. I16 lives in its own vector; I24 and I32 share the
    // 32-bit one, with I24 in the upper three bytes.
    const auto constant = [&](std::uint64_t n) {
      if (row.kind == SampleFormat::I16)
        return Block::of(SampleBuffer::of_i16(std::vector<std::int16_t>(n, static_cast<std::int16_t>(row.full))));
      return Block::of(SampleBuffer::of_i32(row.kind, std::vector<std::int32_t>(n, row.full)));
    };
    // Widens to 64 bits, so that the comparisons and std::abs below are the same code for every
    // format.
    const auto value = [&](const SampleBuffer& b, std::uint64_t i) -> std::int64_t {
      return row.kind == SampleFormat::I16 ? b.i16[i] : b.i32[i];
    };
    Transport t;
    RecordingOutput out(f, 4096);
    out.keep_blocks = true;
    // 4000 frames are more than the two periods need, so neither ramp is caused or cut by the end
    // of the source. The first call writes 960 frames, of which 100 are ramped.
    t.push_source(scripted(f, {constant(4000)}));
    t.fade_in(100);
    ASSERT_TRUE(t.render(out));
    t.fade_out(50);
    EXPECT_TRUE(t.fading_out());
    auto faded = t.render(out);
    ASSERT_TRUE(faded);
    // A period would have room for 960 frames here; it stops at the 50 of the ramp, so nothing at
    // full level follows the silence in the same write. fading_out() turns false once that ramp is
    // written.
    EXPECT_EQ(faded->frames, 50u) << "a fade-out is written alone";
    EXPECT_FALSE(t.fading_out());
    ASSERT_EQ(out.blocks.size(), 2u);
    const SampleBuffer& first = out.blocks[0].pcm;
    const SampleBuffer& last = out.blocks[1].pcm;
    // Up from near zero, never a jump, then the samples as they came.
    EXPECT_LT(std::abs(value(first, 0)), std::abs(std::int64_t{row.full}) / 50);
    for (std::uint64_t i = 1; i < 100; ++i) EXPECT_GE(value(first, i), value(first, i - 1));
    // From frame 100 on, equality and not nearness: once the ramp is over, samples must not pass
    // through a multiplication any more.
    for (std::uint64_t i = 100; i < first.size(); ++i) ASSERT_EQ(value(first, i), row.full) << i;
    for (std::uint64_t i = 1; i < last.size(); ++i) EXPECT_LE(value(last, i), value(last, i - 1));
    // The last of 50 steps must be below a twenty-fifth of full scale, for I16 below 1200 of
    // 30000, so that stopping there makes no audible jump.
    EXPECT_LT(std::abs(value(last, last.size() - 1)), std::abs(std::int64_t{row.full}) / 25);
    if (row.kind == SampleFormat::I24) {
      // Scaling a word fills its low bits; for I24 they must be cleared again, as the format has
      // no meaning for them.
      for (std::uint64_t i = 0; i < 100; ++i) EXPECT_EQ(first.i32[i] & 0xff, 0) << "the low byte of a 24-bit word";
    }
  }
}

TEST(Transport, ASourceWithNothingReadyEndsInARampAndWhatFollowsRampsUp) {
  // A full-scale constant, then nothing ready, then more of it. A source that
  // runs dry before underrun_after_frames is no underrun: nothing changes.
  struct Row {
    const char* name;
    std::uint64_t after;
    bool ramps;
  };
  // The source runs dry after 3000 frames. With a threshold of 1000 that is an underrun; with
  // 10000 it is still taken for the start of playback.
  const Row rows[] = {{"dry after enough was played", 1000, true}, {"dry early", 10000, false}};
  const EngineFormat f{44100, SampleFormat::I16, false};
  const auto constant = [](std::uint64_t n) {
    return Block::of(SampleBuffer::of_i16(std::vector<std::int16_t>(n, 30000)));
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Transport t;
    t.underrun_ramp_frames = 50;
    t.underrun_after_frames = row.after;
    RecordingOutput out(f, 4096);
    out.keep_blocks = true;
    // The empty block in the middle means nothing ready yet, which differs from the end of the
    // source: the transport must ask again later and then play the remaining 2000 frames.
    t.push_source(scripted(f, {constant(3000), Block::of(SampleBuffer::of_i16({})), constant(2000)}));
    std::vector<std::int16_t> heard;
    for (int i = 0; i < 20; ++i) {
      auto r = t.render(out);
      ASSERT_TRUE(r);
      if (r->kind != Kind::Wrote) break;
    }
    for (const auto& b : out.blocks) heard.insert(heard.end(), b.pcm.i16.begin(), b.pcm.i16.end());
    ASSERT_EQ(heard.size(), 5000u) << "an underrun loses nothing";
    // take_underrun() reports and clears in one step, so the second call has to answer false in
    // both rows.
    EXPECT_EQ(t.take_underrun(), row.ramps);
    EXPECT_FALSE(t.take_underrun());
    if (!row.ramps) {
      EXPECT_TRUE(std::all_of(heard.begin(), heard.end(), [](std::int16_t v) { return v == 30000; }));
      continue;
    }
    // Down to near zero at frame 3000, where the source ran dry, and up again.
    for (std::size_t i = 2951; i < 3000; ++i) EXPECT_LE(heard[i], heard[i - 1]) << i;
    EXPECT_LT(heard[2999], 30000 / 25);
    EXPECT_LT(heard[3000], 30000 / 25);
    for (std::size_t i = 3001; i < 3050; ++i) EXPECT_GE(heard[i], heard[i - 1]) << i;
    for (std::size_t i = 0; i < 2950; ++i) ASSERT_EQ(heard[i], 30000) << i;
    for (std::size_t i = 3050; i < heard.size(); ++i) ASSERT_EQ(heard[i], 30000) << i;
  }
}

TEST(Transport, ADsdOrDopSourceWithNothingReadyFadesToTheIdlePatternAndBack) {
  // Runs of bits of a steady density of three quarters with nothing ready
  // between them: the bytes of the ramps change, to about half ones (the
  // idle density) where the source ran dry; every other byte, and every DoP
  // marker, passes as it came. Before underrun_after_frames, one dry spell
  // is taken for the start's (no underrun, nothing changes), a second one
  // for a stream that comes too slowly.
  constexpr std::uint8_t kDense = 0x77;
  constexpr std::uint64_t kRamp = 64;
  struct Row {
    const char* name;
    bool dop;  // a frame carries two bytes of a channel under a marker
    std::uint64_t after;
    std::vector<std::uint64_t> runs;   // bytes a channel
    std::vector<std::uint64_t> fades;  // where the source ran dry and faded
  };
  // Runs count bytes, thresholds count frames. In the early rows the first dry spell, at byte
  // 3000, leaves no trace; the second, after 3000 + 1000 bytes, fades at 4000 although the
  // threshold of 100000 is far off.
  const Row rows[] = {
      {"native DSD, dry after enough was played", false, 500, {3000, 2000}, {3000}},
      {"DoP, dry after enough was played", true, 500, {3000, 2000}, {3000}},
      {"native DSD, dry twice early", false, 100000, {3000, 1000, 1000}, {4000}},
      {"DoP, dry twice early", true, 100000, {3000, 1000, 1000}, {4000}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const bool dop = row.dop;
    const EngineFormat format = dop ? EngineFormat{176400, SampleFormat::I24, true}
                                    : EngineFormat{2822400, SampleFormat::Dsd, true};
    const auto dense = [&](std::uint64_t bytes) {
      if (!dop)
        return Block::of(
            DsdData{std::vector<std::vector<std::uint8_t>>(2, std::vector<std::uint8_t>(bytes, kDense)), 1});
      std::vector<std::int32_t> s(bytes);  // bytes / 2 frames of two channels
      for (std::uint64_t k = 0; k < s.size(); ++k) {
        // k / 2 is the frame, as two channels share it. Each run here has an even number of frames
        // (1500, 1000 or 500), so starting again with 0x05 continues the alternation over the gap.
        const std::uint32_t marker = (k / 2) % 2 ? 0xFA : 0x05;
        s[k] = static_cast<std::int32_t>(marker << 24 | std::uint32_t{kDense} << 16 | std::uint32_t{kDense} << 8);
      }
      return Block::of(SampleBuffer::of_i32(SampleFormat::I24, std::move(s)));
    };
    std::deque<Block> script;
    std::uint64_t total = 0;
    for (const std::uint64_t run : row.runs) {
      // An empty block goes between two runs but not before the first, so a script of three runs
      // has two dry spells.
      if (!script.empty())
        script.push_back(dop ? Block::of(SampleBuffer::of_i32(SampleFormat::I24, {})) : Block::of(DsdData{}));
      script.push_back(dense(run));
      total += run;
    }
    Transport t;
    // In frames: DoP's are two bytes of a channel.
    t.underrun_ramp_frames = dop ? kRamp / 2 : kRamp;
    t.underrun_after_frames = row.after;
    // Periods of 2 ms, so that the source runs dry well after the first.
    t.max_period_ms = 2;
    RecordingOutput out(format, 4096);
    out.keep_blocks = true;
    t.push_source(scripted(format, std::move(script)));
    for (int i = 0; i < 40; ++i) {
      auto r = t.render(out);
      ASSERT_TRUE(r);
      if (r->kind != Kind::Wrote) break;
    }
    EXPECT_TRUE(t.take_underrun());
    EXPECT_FALSE(t.take_underrun());
    // Channel 0's bytes in the order played.
    std::vector<std::uint8_t> heard;
    for (const auto& b : out.blocks) {
      if (!dop) {
        heard.insert(heard.end(), b.dsd.planes[0].begin(), b.dsd.planes[0].end());
        continue;
      }
      // Steps by two to take channel 0's words alone. heard.size() / 2 is the frame reached so
      // far, and its parity tells which marker is due, across block borders too.
      for (std::size_t k = 0; k < b.pcm.i32.size(); k += 2) {
        const auto w = static_cast<std::uint32_t>(b.pcm.i32[k]);
        ASSERT_EQ(w >> 24, (heard.size() / 2) % 2 ? 0xFAu : 0x05u) << "a DoP marker changed";
        heard.push_back(static_cast<std::uint8_t>(w >> 16));
        heard.push_back(static_cast<std::uint8_t>(w >> 8));
      }
    }
    ASSERT_EQ(heard.size(), total) << "an underrun loses nothing";
    // Share of ones in 16 bytes, 128 bits. The untouched pattern gives 0.75, outside the 0.1
    // allowed around 0.5, so a missing fade fails.
    const auto density = [&](std::size_t from) {
      int ones = 0;
      for (std::size_t i = from; i < from + 16; ++i) ones += std::popcount(heard[i]);
      return ones / 128.0;
    };
    for (const std::uint64_t at : row.fades) {
      EXPECT_NEAR(density(at - 16), 0.5, 0.1) << "the fade-out ends at the idle density";
      EXPECT_NEAR(density(at), 0.5, 0.1) << "the fade-in starts from the idle density";
    }
    for (std::size_t i = 0; i < heard.size(); ++i) {
      // A byte belongs to a ramp when it lies within 64 of a dry point: for 3000 that is 2936 to
      // 3063. Written as i + kRamp >= at because at - kRamp could wrap with unsigned numbers. In
      // the early rows this also proves that byte 3000 passed unchanged.
      const bool ramped = std::any_of(row.fades.begin(), row.fades.end(),
                                      [&](std::uint64_t at) { return i + kRamp >= at && i < at + kRamp; });
      if (!ramped) ASSERT_EQ(heard[i], kDense) << i;
    }
  }
}

}  // namespace
