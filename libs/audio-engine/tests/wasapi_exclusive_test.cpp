#include "audio_engine/decode/open_source.hpp"
#include "audio_engine/output/wasapi.hpp"

#include "support.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace {

using namespace audio_engine;
using namespace audio_engine::wasapi_output;
using core_audio::SimEndpoint;
using core_audio::SimSystem;
using format::EngineFormat;
using format::SampleFormat;

std::shared_ptr<SimEndpoint> speakers(std::vector<ExclusiveCandidate> takes) {
  auto e = SimSystem::endpoint("{0.0.0.00000000}.{spk}", "Speakers");
  for (const auto& c : takes) e->exclusive_formats.push_back(wave_format(c));
  return e;
}

SimSystem one_device(std::shared_ptr<SimEndpoint> e) {
  SimSystem sys;
  sys.endpoints = {std::move(e)};
  sys.default_index = 0;
  return sys;
}

using engine_test::eventually;

// Writes all of block into out as room appears.
void write_all(output::OutputBackend& out, format::Block block, std::uint64_t channels) {
  while (!block.empty()) {
    const std::uint64_t room = out.writable_frames();
    if (room == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    auto part = block.pcm.take_frames(std::min<std::uint64_t>(room, 4096), channels);
    auto w = out.write(format::Block::of(std::move(part)));
    ASSERT_TRUE(w) << w.error().text();
  }
}

TEST(WasapiExclusive, FlacRenderedToTheSimulatedDeviceEqualsAnIndependentDecode) {
  fixture_gen::TempDir dir("wasapi-flac");
  const auto wav = engine_test::make_sweep(dir, "t.wav", 44100, 16, 1.0);
  const auto flac = dir / "t.flac";
  engine_test::run("flac", {"--silent", "-f", "-o", flac.string(), wav.string()});
  auto source = decode::open_source(engine_test::file_stream(flac), std::string("flac"), std::nullopt, std::nullopt);
  ASSERT_TRUE(source) << source.error().text();
  const EngineFormat fmt = (*source)->format();
  ASSERT_EQ(fmt, (EngineFormat{44100, SampleFormat::I16, true}));

  auto e = speakers({{44100, 16, 16, 2, false, false}});
  e->capture = dir / "capture.raw";
  SimSystem sys = one_device(e);
  {
    auto out = open_exclusive(sys, fmt, "{0.0.0.00000000}.{spk}", default_ladder());
    ASSERT_TRUE(out) << out.error().text();
    EXPECT_EQ(*(*out)->device_name(), "Speakers") << "opened by id, named by its friendly name";
    EXPECT_EQ((*out)->path(), output::OutputPath::Exclusive);
    // Decoded whole before playing, so that a busy machine cannot starve the device.
    format::Block all;
    for (;;) {
      auto next = (*source)->next_block();
      ASSERT_TRUE(next) << next.error().text();
      if (!next->has_value()) break;
      format::Block::join(all, std::move(**next));
    }
    write_all(**out, std::move(all), 2);
    ASSERT_TRUE(eventually([&] { return (*out)->queued_frames() == 0; }));
    const auto stats = (*out)->stats();
    EXPECT_EQ(stats.delivered, 44100u);
    EXPECT_GT(stats.wake_interval_min_us, 0u);
  }
  const auto reference = engine_test::ffmpeg_decode(flac, "s16le");
  std::ifstream in(dir / "capture.raw", std::ios::binary);
  std::vector<std::uint8_t> captured((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GE(captured.size(), reference.size());
  EXPECT_TRUE(std::equal(reference.begin(), reference.end(), captured.begin()));
  for (std::size_t i = reference.size(); i < captured.size(); ++i) ASSERT_EQ(captured[i], 0) << i;
  EXPECT_EQ(e->initialize_calls.front(), (std::pair<std::int64_t, std::int64_t>{100000, 100000}));
}

TEST(WasapiExclusive, TwentyFourBitPackedCandidateTakesTheUpperThreeBytes) {
  auto e = speakers({{96000, 24, 24, 2, false, false}});
  SimSystem sys = one_device(e);
  {
    auto out = open_exclusive(sys, {96000, SampleFormat::I24, true}, std::nullopt, default_ladder());
    ASSERT_TRUE(out) << out.error().text();
    std::vector<std::int32_t> s(2000, 0x12345600);
    ASSERT_TRUE((*out)->write(format::Block::of(format::SampleBuffer::of_i32(SampleFormat::I24, s))));
    ASSERT_TRUE(eventually([&] { return e->rendered_copy().size() >= 6000; }));
  }
  const auto r = e->rendered_copy();
  for (std::size_t i = 0; i < 6000; i += 3) {
    ASSERT_EQ(r[i], 0x56) << i;
    ASSERT_EQ(r[i + 1], 0x34) << i;
    ASSERT_EQ(r[i + 2], 0x12) << i;
  }
}

TEST(WasapiExclusive, OpenFailures) {
  struct Case {
    const char* what;
    EngineFormat fmt;
    std::optional<std::string> name;
    std::function<void(SimEndpoint&)> setup;
    std::string expect;
  } cases[] = {
      {"DSD", {2822400, SampleFormat::Dsd, true}, std::nullopt, [](SimEndpoint&) {},
       "wasapi.dsd_not_supported|DSD 2822400 Hz / 2 ch"},
      {"device first", {2822400, SampleFormat::Dsd, true}, "Nope", [](SimEndpoint&) {},
       "wasapi.device_not_found|Nope"},
      {"format", {48000, SampleFormat::I16, true}, std::nullopt, [](SimEndpoint&) {},
       "wasapi.exclusive_format_rejected|48000 16 16 / false false, 48000 32 32 / false true"},
      {"ladder", {44100, SampleFormat::I16, true}, std::nullopt,
       [](SimEndpoint& e) {
         for (int m : {10, 5, 3, 2, 1, 20}) e.initialize_outcomes[m * 10000] = core_audio::kBufferSizeNotAligned;
       },
       "wasapi.ladder_rejected|44100 / 16 / 20/20 ms - AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED (88890019)"},
      {"activation", {44100, SampleFormat::I16, true}, "{0.0.0.00000000}.{spk}",
       [](SimEndpoint& e) { e.activate_result = core_audio::kFail; }, "wasapi.client_not_activated"},
  };
  for (const auto& c : cases) {
    auto e = speakers({{44100, 16, 16, 2, false, false}});
    c.setup(*e);
    SimSystem sys = one_device(e);
    auto out = open_exclusive(sys, c.fmt, c.name, default_ladder());
    ASSERT_FALSE(out) << c.what;
    EXPECT_EQ(out.error().text(), c.expect) << c.what;
  }
}

TEST(WasapiExclusive, ShortPrebufferPlaysWhatCameAndPadsWithSilence) {
  auto e = speakers({{44100, 16, 16, 2, false, false}});
  e->start_result = core_audio::kFail;  // keeps the device at the pre-fill
  SimSystem sys = one_device(e);
  auto out = open_exclusive(sys, {44100, SampleFormat::I16, true}, std::nullopt, default_ladder());
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ((*out)->writable_frames(), 11025u);
  std::vector<std::int16_t> s(200, 0x0101);
  ASSERT_EQ(*(*out)->write(format::Block::of(format::SampleBuffer::of_i16(s))), 100u);
  ASSERT_TRUE(eventually([&] { return (*out)->writable_frames() == 0; }));
  const auto stats = (*out)->stats();
  EXPECT_EQ(stats.wakeups, 1u);
  EXPECT_EQ(stats.delivered, 100u);
  EXPECT_EQ(stats.silent, 341u);
  EXPECT_EQ(stats.wake_interval_min_us, 0u);
  const auto r = e->rendered_copy();
  ASSERT_EQ(r.size(), 441u * 4);
  EXPECT_EQ(r[399], 0x01);
  EXPECT_EQ(r[400], 0x00);
  auto w = (*out)->write(format::Block::of(format::DsdData::silence(8, 2)));
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().text(), "wasapi.stream_stopped");
}

TEST(WasapiExclusive, InvalidatedDeviceStopsTheStream) {
  auto e = speakers({{48000, 16, 16, 1, false, false}});
  e->invalidate_at_buffer = 3;
  SimSystem sys = one_device(e);
  auto out = open_exclusive(sys, {48000, SampleFormat::I16, false}, std::nullopt, default_ladder());
  ASSERT_TRUE(out);
  auto dsd = (*out)->write(format::Block::of(format::DsdData::silence(8, 1)));
  ASSERT_FALSE(dsd);
  EXPECT_EQ(dsd.error().text(), "wasapi.pcm_only");
  ASSERT_TRUE((*out)->write(format::Block::of(format::SampleBuffer::of_i16(std::vector<std::int16_t>(4000, 7)))));
  ASSERT_TRUE(eventually([&] { return (*out)->writable_frames() == 0; }));
  EXPECT_EQ((*out)->stats().wakeups, 4u);
  auto w = (*out)->write(format::Block::of(format::SampleBuffer::of_i16({1})));
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().text(), "wasapi.stream_stopped");
}

TEST(WasapiExclusive, FlushLeavesTheThreadRunningAndUnprimesTheRing) {
  auto e = speakers({{48000, 16, 16, 2, false, false}});
  SimSystem sys = one_device(e);
  auto out = open_exclusive(sys, {48000, SampleFormat::I16, true}, std::nullopt, default_ladder());
  ASSERT_TRUE(out);
  ASSERT_TRUE((*out)->write(format::Block::of(format::SampleBuffer::of_i16(std::vector<std::int16_t>(2000, 3)))));
  ASSERT_TRUE(eventually([&] { return (*out)->queued_frames() == 0; }));
  (*out)->flush();
  const auto before = (*out)->stats();
  ASSERT_TRUE(eventually([&] { return (*out)->stats().wakeups > before.wakeups + 3; }));
  const auto after = (*out)->stats();
  EXPECT_EQ(after.silent, before.silent) << "an unprimed ring counts no silence";
  EXPECT_EQ(after.delivered, before.delivered);
}

TEST(WasapiExclusive, DroppingWhilePrebufferingEndsTheThread) {
  auto e = speakers({{44100, 16, 16, 2, false, false}});
  SimSystem sys = one_device(e);
  auto out = open_exclusive(sys, {44100, SampleFormat::I16, true}, std::nullopt, default_ladder());
  ASSERT_TRUE(out);
  out->reset();
  EXPECT_TRUE(e->rendered_copy().empty());
}

}  // namespace
