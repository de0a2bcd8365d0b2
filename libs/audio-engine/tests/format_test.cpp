/*
 * Checks the value types that carry audio through the engine, together with the simplest places it
 * can go. Blocks are cut, joined and converted to float first; then come the display texts of
 * formats and errors, which are compared word for word. The null output shows how a write reports
 * the frames it took and how DSD progress is counted and reset. The last tests follow bytes
 * through a small ring, including the state that holds a reader back until enough has been queued.
 * Expected values are exact throughout, so a change of rounding, wording or list order fails here.
 */
#include "audio_engine/error.hpp"
#include "audio_engine/format.hpp"
#include "audio_engine/output/backend.hpp"
#include "audio_engine/output/byte_ring.hpp"

#include "shared_types/log.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using audio_engine::EngineError;
using namespace audio_engine::format;
using namespace audio_engine::output;

TEST(Blocks, TakeJoinAndCount) {
  auto b = SampleBuffer::of_i16({1, 2, 3, 4, 5, 6, 7});
  // Seven samples in two channels make three whole frames; the odd sample is not counted.
  EXPECT_EQ(Block::of(b).frames(2), 3u);
  auto front = b.take_frames(2, 2);
  EXPECT_EQ(front.i16, (std::vector<std::int16_t>{1, 2, 3, 4}));
  EXPECT_EQ(b.i16, (std::vector<std::int16_t>{5, 6, 7}));
  // A request for more than there is takes what is left, here all 3 samples, including the one
  // that fills no whole frame.
  auto rest = b.take_frames(100, 2);
  EXPECT_EQ(rest.i16.size(), 3u);
  EXPECT_TRUE(b.empty());

  DsdData d;
  // For DSD one byte of each plane counts as a frame, and the shorter plane sets the length:
  // planes of 100 and 99 bytes give 99.
  d.planes = {std::vector<std::uint8_t>(100, 1), std::vector<std::uint8_t>(99, 2)};
  EXPECT_EQ(Block::of(d).frames(2), 99u);
  auto head = d.take_bytes(10);
  EXPECT_EQ(head.planes[1].size(), 10u);
  EXPECT_EQ(d.planes[0].size(), 90u);
  // Zero channels still give one plane, so code that reads the first plane finds one. The silent
  // byte 0x69 has four of its eight bits set, which is a density of one half.
  EXPECT_EQ(DsdData::silence(4, 0).planes.size(), 1u);
  EXPECT_EQ(DsdData::silence(4, 2).planes[1], std::vector<std::uint8_t>(4, 0x69));
}

TEST(Blocks, AMismatchedJoinIsDroppedAndLoggedOnce) {
  // The recorder has to exist before the joins, since the entry looked up below is written during
  // the second one.
  shared_types::log::Recorder rec;
  Block acc;
  // An empty block takes the format of the first block joined to it. From then on a block of
  // another format is left out whole, and a later one of the right format is still appended, as
  // the last join shows.
  Block::join(acc, Block::of(SampleBuffer::of_i32(SampleFormat::I24, {256, 512})));
  Block::join(acc, Block::of(SampleBuffer::of_i16({1, 2})));
  EXPECT_EQ(acc.pcm.format, SampleFormat::I24);
  EXPECT_EQ(acc.pcm.i32, (std::vector<std::int32_t>{256, 512}));
  EXPECT_EQ(rec.find("audio_engine::transport", "транспорт склеивает только блоки одного формата").size(), 1u);
  Block::join(acc, Block::of(SampleBuffer::of_i32(SampleFormat::I24, {768})));
  EXPECT_EQ(acc.pcm.i32.size(), 3u);
}

TEST(Blocks, FloatConversion) {
  struct Row {
    SampleBuffer in;
    float out;
  };
  // Both ends of the 16-bit range give exactly one in size, although -32768 lies one step further
  // out than 32767. A 24-bit sample sits in the high bits of its word, so 0x40000000 is half of
  // full scale. NaN and infinity become silence and not a full-scale sample.
  const Row rows[] = {
      {SampleBuffer::of_i16({-32768}), -1.0f},
      {SampleBuffer::of_i16({32767}), 1.0f},
      {SampleBuffer::of_i32(SampleFormat::I32, {INT32_MIN}), -1.0f},
      {SampleBuffer::of_i32(SampleFormat::I24, {0x40000000}), 0.5f},
      {SampleBuffer::of_f32({NAN}), 0.0f},
      {SampleBuffer::of_f32({-INFINITY}), 0.0f},
  };
  for (const auto& r : rows) {
    const auto f = to_f32(r.in);
    EXPECT_EQ(f.format, SampleFormat::F32);
    EXPECT_EQ(f.f32[0], r.out);
    // The version that converts in place must agree with the copying one, sample for sample.
    auto inplace = r.in;
    convert_to_f32(inplace);
    EXPECT_EQ(inplace.f32, f.f32);
  }
  // DSD samples live in byte planes and have no PCM form, so asking for PCM silence of that kind
  // throws.
  EXPECT_THROW(SampleBuffer::silence(SampleFormat::Dsd, 1, 2), std::logic_error);
}

// The depth shown for I24 is 24, though its samples are kept in 32-bit words. DSD has its own
// form, with no depth at all.
TEST(Blocks, FormatDisplay) {
  EXPECT_EQ((EngineFormat{44100, SampleFormat::I16, true}).display(), "44100 Hz / 16 bit / 2 ch");
  EXPECT_EQ((EngineFormat{96000, SampleFormat::I24, false}).display(), "96000 Hz / 24 bit / 1 ch");
  EXPECT_EQ((EngineFormat{2822400, SampleFormat::Dsd, true}).display(), "DSD 2822400 Hz / 2 ch");
  EXPECT_EQ(name(SampleFormat::F32), "F32");
}

TEST(Errors, TextForms) {
  struct Row {
    EngineError e;
    const char* text;
  };
  // A message that already reads as a code is shown bare, and other messages get the name of their
  // error kind in front. Only the part before the bar decides: "broken|decoder.x" has a plain word
  // there and gets the prefix, and a capital letter also rules a code out. An empty detail leaves
  // no trailing bar. The `other` kind adds nothing.
  const Row rows[] = {
      {EngineError::format_not_supported("transport.dsd_in_pcm_path"), "transport.dsd_in_pcm_path"},
      {EngineError::decoder("decoder.no_audio_track"), "decoder.no_audio_track"},
      {EngineError::device_unavailable("Device gone"), "device unavailable: Device gone"},
      {EngineError::decoder("broken|decoder.x"), "decoder: broken|decoder.x"},
      {EngineError::decoder("Decoder.bad"), "decoder: Decoder.bad"},
      {EngineError::format_not_supported("odd"), "format not supported: odd"},
      {EngineError::io("No such file or directory"), "io: No such file or directory"},
      {EngineError::coded("decoder.sacd_image", ""), "decoder.sacd_image"},
      {EngineError::coded("decoder.sacd_image", "bad toc"), "decoder.sacd_image|bad toc"},
      {EngineError::other("As Is"), "As Is"},
  };
  for (const auto& r : rows) EXPECT_EQ(r.e.text(), r.text);
  EXPECT_TRUE(audio_engine::looks_like_code("output.block_not_multiple|10001 / 2"));
  // A dot is not required, but a single lowercase word such as "plain" is not enough either.
  EXPECT_TRUE(audio_engine::looks_like_code("a_b-9"));
  EXPECT_FALSE(audio_engine::looks_like_code("plain"));
  EXPECT_FALSE(audio_engine::looks_like_code("has space.x"));
}

TEST(NullOutput, TakesUpToItsLimit) {
  auto out = open_backend(OutputBackendKind::Null, EngineFormat{44100, SampleFormat::I16, true}, std::string("any"));
  ASSERT_TRUE(out);
  EXPECT_EQ((*out)->writable_frames(), 4096u);
  EXPECT_EQ((*out)->path(), OutputPath::Shared);
  EXPECT_FALSE((*out)->dsd_progress());
  // A write larger than the limit is not an error: of 5000 frames 4096 are taken, and the caller
  // learns from the count what remains.
  EXPECT_EQ(*(*out)->write(Block::of(SampleBuffer::silence(SampleFormat::I16, 5000, 2))), 4096u);
  EXPECT_EQ(*(*out)->write(Block::of(SampleBuffer::of_i16({}))), 0u);
  // 10001 samples cannot be split into stereo frames, so the write is refused and the text names
  // both numbers.
  std::vector<std::int16_t> odd(10001);
  EXPECT_EQ((*out)->write(Block::of(SampleBuffer::of_i16(odd))).error().text(), "output.block_not_multiple|10001 / 2");

  NullOutput dsd(EngineFormat{2822400, SampleFormat::Dsd, true});
  EXPECT_EQ(dsd.path(), OutputPath::NativeDsd);
  DsdData d;
  // Uneven planes count by the shorter one, so 2000 bytes are delivered, in the return value and
  // in the progress alike.
  d.planes = {std::vector<std::uint8_t>(3000), std::vector<std::uint8_t>(2000)};
  EXPECT_EQ(*dsd.write(Block::of(d)), 2000u);
  EXPECT_EQ(dsd.dsd_progress(), (DsdProgress{2000, 0, 0}));
  dsd.flush();
  EXPECT_EQ(dsd.dsd_progress()->delivered_bytes, 0u);
  dsd.flush_to(1234);  // a seek: the count goes on from the target
  EXPECT_EQ(dsd.dsd_progress()->delivered_bytes, 1234u);

  // Asking for one of these kinds gives an error that names the feature, not some other backend in
  // its place.
  for (auto kind : {OutputBackendKind::Alsa, OutputBackendKind::AlsaNative}) {
    auto refused = open_backend(kind, EngineFormat{}, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "output.built_without_feature|alsa-native needs Linux with libasound2-dev");
  }
  const auto caps = default_modes();
  EXPECT_EQ(caps.open_modes,
            (std::vector<OutputModeCode>{OutputModeCode::Shared, OutputModeCode::Exclusive, OutputModeCode::Native}));
  EXPECT_EQ(caps.dsd_strategies, (std::vector<DsdStrategy>{DsdStrategy::Pcm, DsdStrategy::Dop, DsdStrategy::Native}));
  EXPECT_TRUE(caps.has_mode(OutputModeCode::Native));
  EXPECT_TRUE(caps.has_dsd_strategy(DsdStrategy::Dop));
}

TEST(ByteRingTest, WrapsAndZeroFills) {
  auto ring = ByteRing::create(8);
  EXPECT_FALSE(ring->is_primed());
  // Moving 5 bytes through the ring first puts its positions near the end, so the 6 bytes pushed
  // next fill places 5, 6 and 7 and go on at 0, 1 and 2.
  const std::uint8_t skip[5] = {};
  std::uint8_t sink[5];
  ring->push(skip);
  ring->pop_into(sink);  // read position 5
  const std::uint8_t six[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(ring->push(six), 6u);
  const std::uint8_t four[4] = {7, 8, 9, 10};
  // Two of the 8 places are free, so two of the four bytes go in and the count says so.
  EXPECT_EQ(ring->push(four), 2u);
  EXPECT_EQ(ring->filled_frames(2), 4u);
  EXPECT_EQ(ring->free_frames(1), 0u);
  std::uint8_t out[10];
  ring->pop_into(out);
  // The 8 queued bytes come out in the order they went in, across the wrap, and the 2 the ring
  // could not supply are zero.
  EXPECT_EQ(std::vector<std::uint8_t>(out, out + 10), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 0, 0}));
  EXPECT_EQ(ring->filled_frames(1), 0u);
  // The nines show that an empty ring overwrites the reader's buffer instead of leaving old data
  // in it.
  std::uint8_t zeros[3] = {9, 9, 9};
  ring->pop_into(zeros);
  EXPECT_EQ(zeros[0] + zeros[1] + zeros[2], 0);
  ring->clear();
  EXPECT_FALSE(ring->is_primed());
  // A push of nothing does not prime the ring.
  ring->push(std::span<const std::uint8_t>());
  EXPECT_FALSE(ring->is_primed());
  EXPECT_EQ(ByteRing::create(0)->push(four), 0u);
}

// A ring primed from half its length gives a device nothing before, so that
// the device does not start on a writer's first few milliseconds; the
// source's end primes it at once, a short queue does so by itself after a
// while, and an emptied ring waits again.
TEST(ByteRingTest, GivesNothingUntilPrimed) {
  auto ring = ByteRing::create(8);
  // The threshold is in bytes: three stay below it and the fourth reaches it. It survives clear(),
  // which is why three bytes are again too few further down.
  ring->set_prime_at(4);
  const std::uint8_t three[3] = {1, 2, 3};
  ring->push(three);
  EXPECT_FALSE(ring->is_primed());
  std::uint8_t out[2] = {9, 9};
  EXPECT_EQ(ring->pop_into(out), 0u);
  EXPECT_EQ(out[0] + out[1], 0) << "the device's own silence";
  EXPECT_EQ(ring->filled_frames(1), 3u) << "nothing was taken";
  const std::uint8_t one[1] = {4};
  ring->push(one);
  EXPECT_TRUE(ring->is_primed());
  EXPECT_EQ(ring->pop_into(out), 2u);
  // Packs both bytes into one number: 1 * 10 + 2 = 12 means the first two came out in order, with
  // none lost by the earlier read that gave nothing.
  EXPECT_EQ(out[0] * 10 + out[1], 12);
  ring->clear();
  ring->push(three);
  EXPECT_FALSE(ring->is_primed()) << "a flush arms the ring again";
  ring->prime();
  EXPECT_EQ(ring->pop_into(out), 2u);
  ring->clear();
  ring->push(one);
  // One byte is below the threshold and nobody calls prime(), so only elapsed time can release it;
  // the check therefore polls.
  EXPECT_TRUE(engine_test::eventually([&] { return ring->is_primed(); })) << "a short queue waited for ever";
}

}  // namespace
