/*
 * Opens exclusive outputs on a simulated endpoint and compares what that endpoint rendered with
 * what was written. The test thread fills the output's ring while a device thread drains it on its
 * own clock, so results are awaited with eventually() and not read straight after a write. The
 * endpoint is shared: the test keeps its pointer to set failures beforehand and to read
 * rendered_copy() afterwards, often once the output has been closed. A write counts frames and the
 * device's copy counts bytes, so most expected numbers are frames times channels times container
 * bytes.
 */
#include "audio_engine/decode/open_source.hpp"
#include "audio_engine/output/wasapi.hpp"

#include "fixture_gen/recording.hpp"
#include "shared_types/log.hpp"
#include "support.hpp"

#include <gtest/gtest.h>

#ifdef __linux__
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <thread>

namespace {

using namespace audio_engine;
using namespace audio_engine::wasapi_output;
using core_audio::SimEndpoint;
using core_audio::SimSystem;
using format::EngineFormat;
using format::SampleFormat;
namespace recording = fixture_gen::recording;

// The endpoint takes exactly the listed formats in exclusive mode. A candidate gives rate,
// container bits, valid bits and channels, then whether it holds floats; {48000, 32, 24, 2, ...}
// is a 24-bit value in a 32-bit container.
std::shared_ptr<SimEndpoint> speakers(std::vector<ExclusiveCandidate> takes) {
  auto e = SimSystem::endpoint("{0.0.0.00000000}.{spk}", "Speakers");
  for (const auto& c : takes) e->exclusive_formats.push_back(wave_format(c));
  return e;
}

// The endpoint is also the default one, so opening with std::nullopt as the name finds it. The
// caller's own shared_ptr refers to the same object and goes on seeing what the device does.
SimSystem one_device(std::shared_ptr<SimEndpoint> e) {
  SimSystem sys;
  sys.endpoints = {std::move(e)};
  sys.default_index = 0;
  return sys;
}

using engine_test::eventually;

// Writes all of block into out as room appears.
void write_all(output::OutputBackend& out, format::Block block, std::uint64_t channels) {
  // take_frames removes the front of the block, so the loop ends when the block is used up. It
  // waits without a limit while there is no room and therefore needs a device that keeps draining.
  // A failed ASSERT_TRUE leaves this helper only; the calling test goes on.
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
  const auto reference = engine_test::ffmpeg_decode(flac, "s16le");
  struct Row {
    const char* name;
    std::uint64_t stall_after;  // frames written before the writer stalls (a starved one does so at random)
  };
  // The first row never stalls, as no file is UINT64_MAX frames long. The second stops after 22050
  // of 44100 frames, half a second in.
  const Row rows[] = {{"fed steadily", UINT64_MAX}, {"a writer that stalls past the ring's length", 22050}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto source = decode::open_source(engine_test::file_stream(flac), std::string("flac"), std::nullopt, std::nullopt);
    ASSERT_TRUE(source) << source.error().text();
    const EngineFormat fmt = (*source)->format();
    ASSERT_EQ(fmt, (EngineFormat{44100, SampleFormat::I16, true}));

    auto e = speakers({{44100, 16, 16, 2, false, false}});
    e->capture = dir / "capture.raw";
    SimSystem sys = one_device(e);
    // Copied out before the output closes, because the comparison with the capture runs after the
    // block.
    output::OutputStats stats;
    {
      auto out = open_exclusive(sys, fmt, "{0.0.0.00000000}.{spk}", default_ladder());
      ASSERT_TRUE(out) << out.error().text();
      EXPECT_EQ(*(*out)->device_name(), "Speakers") << "opened by id, named by its friendly name";
      EXPECT_EQ((*out)->path(), output::OutputPath::Exclusive);
      // The file is decoded completely before the first write, so decoding time cannot starve the
      // device.
      format::Block all;
      for (;;) {
        auto next = (*source)->next_block();
        ASSERT_TRUE(next) << next.error().text();
        if (!next->has_value()) break;
        format::Block::join(all, std::move(**next));
      }
      if (row.stall_after < all.pcm.size() / 2) {
        // take_frames leaves the other 22050 frames in all, and the write below continues with
        // them. Waiting for silent > 0 makes sure that the device really padded in between.
        write_all(**out, format::Block::of(all.pcm.take_frames(row.stall_after, 2)), 2);
        ASSERT_TRUE(eventually([&] { return (*out)->stats().silent > 0; })) << "the device never ran dry";
      }
      write_all(**out, std::move(all), 2);
      ASSERT_TRUE(eventually([&] { return (*out)->queued_frames() == 0; }));
      stats = (*out)->stats();
      // Padding does not count as delivered: the number is the track's 44100 frames in both rows,
      // even where the device played silence in the middle.
      EXPECT_EQ(stats.delivered, 44100u);
      EXPECT_GT(stats.wake_interval_min_us, 0u);
    }
    std::ifstream in(dir / "capture.raw", std::ios::binary);
    const std::string captured((std::istreambuf_iterator<char>(in)), {});
    // A writer held back leaves the device padding: only the spans the output
    // counted as silent may be taken out, and the rest must be the decode
    // from the first frame on. The writer here is this test's own thread, not
    // a player with a deadline: on a loaded machine it is late now and then,
    // so every noted span is its, not the output's.
    const auto heard = recording::without_padding(captured, recording::read_spans(dir / "capture.raw"), 4, {},
                                                  recording::Forgive::every_span);
    // The frame size is 4 bytes, two channels of 16 bits. The decode has to begin with the first
    // frame heard, and after its end there may be silence but nothing else.
    EXPECT_EQ(
        recording::holds(heard, std::string_view(reinterpret_cast<const char*>(reference.data()), reference.size()), 4,
                         {.from_start = true, .silent_after = true}),
        "");
    EXPECT_GE(heard.padded, stats.silent) << "padding counted but not noted to the device";
    // Buffer duration and period in units of 100 ns: 100000 are 10 ms, the first step tried.
    EXPECT_EQ(e->initialize_calls.front(), (std::pair<std::int64_t, std::int64_t>{100000, 100000}));
  }
}

TEST(WasapiExclusive, TwentyFourBitPackedCandidateTakesTheUpperThreeBytes) {
  auto e = speakers({{96000, 24, 24, 2, false, false}});
  SimSystem sys = one_device(e);
  {
    auto out = open_exclusive(sys, {96000, SampleFormat::I24, true}, std::nullopt, default_ladder());
    ASSERT_TRUE(out) << out.error().text();
    // A 24-bit value sits in the upper three bytes of its word, so 0x12345600 stands for 0x123456.
    // Packed as little-endian it becomes 56 34 12; a shift by one byte would show the zero of the
    // low byte instead.
    std::vector<std::int32_t> s(2000, 0x12345600);
    ASSERT_TRUE((*out)->write(format::Block::of(format::SampleBuffer::of_i32(SampleFormat::I24, s))));
    // 2000 samples of three bytes make 6000. The device may render more than that, as padding, so
    // the check below stops at 6000.
    ASSERT_TRUE(eventually([&] { return e->rendered_copy().size() >= 6000; }));
  }
  const auto r = e->rendered_copy();
  for (std::size_t i = 0; i < 6000; i += 3) {
    ASSERT_EQ(r[i], 0x56) << i;
    ASSERT_EQ(r[i + 1], 0x34) << i;
    ASSERT_EQ(r[i + 2], 0x12) << i;
  }
}

// Decoders of lossy formats give floats, and most exclusive devices take
// integers only: those samples must still reach the device, as integers. A
// 32-bit container takes them whole; a device of fewer valid bits gets them
// requantised with dither, never truncated (a truncated 24-bit word would be
// half a step low on average), and never beyond full scale.
TEST(WasapiExclusive, FloatSamplesReachADeviceThatTakesIntegersOnly) {
  const float values[] = {0.5f, -0.25f, -1.0f, 1.0f, 1.5f, 0x1p-24f, -0x1p-31f, 0.0f};
  // Full scale is 2^31: 0.5 gives 0x40000000, 2^-24 gives 128 and -2^-31 gives -1. -1.0 fits as
  // INT32_MIN, but 1.0 would be one above the largest value and saturates, as does 1.5.
  const std::int32_t whole[] = {0x40000000, -0x20000000, INT32_MIN, INT32_MAX, INT32_MAX, 128, -1, 0};
  const ExclusiveCandidate takes[] = {{48000, 32, 32, 2, false, true}, {48000, 32, 24, 2, false, true}};
  for (const auto& device : takes) {
    SCOPED_TRACE(device.valid_bits);
    auto e = speakers({device});
    SimSystem sys = one_device(e);
    std::vector<float> s;
    for (int i = 0; i < 250; ++i) s.insert(s.end(), std::begin(values), std::end(values));
    {
      auto out = open_exclusive(sys, {48000, SampleFormat::F32, true}, std::nullopt, default_ladder());
      ASSERT_TRUE(out) << out.error().text();
      ASSERT_TRUE((*out)->write(format::Block::of(format::SampleBuffer::of_f32(s))));
      ASSERT_TRUE(eventually([&] { return e->rendered_copy().size() >= s.size() * 4; }));
      // The 1.5 of every fourth frame was clipped, and counted.
      EXPECT_EQ((*out)->clipped_frames(), s.size() / 8);
    }
    const auto r = e->rendered_copy();
    double error_sum = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      std::int32_t v = 0;
      std::memcpy(&v, r.data() + i * 4, 4);
      if (device.valid_bits == 32) {
        ASSERT_EQ(v, whole[i % std::size(whole)]) << "sample " << i;
        continue;
      }
      // The 24 valid bits sit at the top of the container, so the low byte must be empty.
      ASSERT_EQ(v & 0xFF, 0) << "sample " << i << " has bits below the device's 24";
      // Dividing by 256 turns the word into 24-bit steps. 0.5 becomes 4194303.5, between two
      // steps, where only dither and rounding decide; 2.5 steps leave room for both.
      const double step = v / 256.0, want = std::clamp(static_cast<double>(s[i]), -1.0, 1.0) * 8388607.0;
      ASSERT_LE(std::abs(step - want), 2.5) << "sample " << i << " is not within dither of " << s[i];
      // Signed errors are summed, so dither averages out over the 2000 samples, while a constant
      // bias such as that of truncation stays visible.
      error_sum += step - want;
    }
    // Triangular dither centres on the value; truncation would sit half a step low.
    if (device.valid_bits == 24) EXPECT_LT(std::abs(error_sum / static_cast<double>(s.size())), 0.2);
  }
}

// 32-bit words (a lossy decode, a converter's output) on devices of fewer
// bits: each sample is requantised once, with triangular dither, onto the
// device's grid (never truncated, which sits half a step low on average),
// and placed in the high bits of the device's container.
TEST(WasapiExclusive, WordsOfMoreBitsThanTheDeviceTakesAreDitheredOntoItsGrid) {
  // The float device has a grid of 24 bits too, because that is the precision of a 32-bit float's
  // significand.
  struct Row {
    ExclusiveCandidate device;
    int grid_bits;  // of the device's values
  } rows[] = {{{44100, 32, 24, 2, false, true}, 24},
              {{44100, 24, 24, 2, false, false}, 24},
              {{44100, 16, 16, 2, false, false}, 16},
              {{44100, 32, 32, 2, true, true}, 24}};
  // Words between the device's steps, at a quarter of a 16-bit step and a
  // little of a 24-bit one above a grid point.
  std::vector<std::int32_t> words;
  // 0x4050 lies 0.25 of a step above the 16-bit grid and, through its 0x50 = 80 of 256, 0.31 above
  // the 24-bit one. Truncation would thus be off by 0.25 or 0.31 on average, both beyond the 0.15
  // allowed at the end. The values stay far from full scale, so nothing clips.
  for (int i = 0; i < 4000; ++i) words.push_back((i % 50 - 25) * 0x01000000 + 0x4000 + 0x50 + (i % 3) * 0x10000);
  for (const Row& row : rows) {
    SCOPED_TRACE(layout_text(row.device));
    auto e = speakers({row.device});
    SimSystem sys = one_device(e);
    const std::size_t bytes = row.device.container_bits / 8u;
    {
      auto out = open_exclusive(sys, {44100, SampleFormat::I32, true}, std::nullopt, default_ladder());
      ASSERT_TRUE(out) << out.error().text();
      // The output reports what the device gets and not the I32 that was asked for: F32 for a
      // float device, otherwise the format that carries its valid bits.
      EXPECT_EQ((*out)->output_format(),
                (EngineFormat{44100, row.device.is_float ? SampleFormat::F32 : carried_as(row.device), true}));
      write_all(**out, format::Block::of(format::SampleBuffer::of_i32(SampleFormat::I32, words)), 2);
      ASSERT_TRUE(eventually([&] { return e->rendered_copy().size() >= words.size() * bytes; }));
    }
    const auto r = e->rendered_copy();
    // One step of the device's grid, measured in units of a 32-bit word: 256 for 24 bits and 65536
    // for 16.
    const double step = std::ldexp(1.0, 32 - row.grid_bits);
    double error_sum = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
      double v = 0;
      if (row.device.is_float) {
        float x = 0;
        std::memcpy(&x, r.data() + i * 4, 4);
        // Multiplying by 2^31 brings the float back to the scale of the words, so both kinds of
        // device share the checks below.
        v = static_cast<double>(x) * 2147483648.0;
      } else {
        std::int32_t w = 0;
        // Copies the sample into the upper bytes of a little-endian word: at offset 2 for two
        // bytes, 1 for three, 0 for four. That left-justifies it and puts the sign bit where it
        // belongs.
        std::memcpy(reinterpret_cast<char*>(&w) + (4 - bytes), r.data() + i * bytes, bytes);
        v = w;
      }
      ASSERT_EQ(std::fmod(v, step), 0.0) << "sample " << i << " is off the device's grid";
      const double off = (v - words[i]) / step;
      ASSERT_LE(std::abs(off), 2.5) << "sample " << i;
      error_sum += off;
    }
    EXPECT_LT(std::abs(error_sum / static_cast<double>(words.size())), 0.15) << "not centred: truncated";
  }
}

// DoP is no music in fewer bits than its 24: a device that takes only 16
// gets silence, not the markers dithered into loud noise.
TEST(WasapiExclusive, DopOnADeviceOfSixteenBitsIsSilence) {
  auto e = speakers({{176400, 16, 16, 2, false, false}});
  SimSystem sys = one_device(e);
  std::vector<std::int32_t> dop;
  for (int f = 0; f < 4000; ++f) {
    const std::int32_t marker = f % 2 ? 0xFA : 0x05;
    // Marker on top, 16 changing payload bits below, low byte zero. The payload varies by frame
    // and channel, so music-like data reaching the device would not pass for silence.
    for (int c = 0; c < 2; ++c) dop.push_back(static_cast<std::int32_t>((marker << 24) | ((f * 37 + c) & 0xFFFF) << 8));
  }
  {
    auto out = open_exclusive(sys, {176400, SampleFormat::I24, true}, std::nullopt, default_ladder());
    ASSERT_TRUE(out) << out.error().text();
    write_all(**out, format::Block::of(format::SampleBuffer::of_i32(SampleFormat::I24, dop)), 2);
    // As many bytes as the 4000 frames would take at two bytes a sample. The device keeps its pace
    // and only the content is replaced, so a zero check on an empty copy cannot succeed by
    // accident.
    ASSERT_TRUE(eventually([&] { return e->rendered_copy().size() >= dop.size() * 2; }));
  }
  const auto r = e->rendered_copy();
  EXPECT_TRUE(std::all_of(r.begin(), r.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(WasapiExclusive, OpenFailures) {
  struct Case {
    const char* what;
    EngineFormat fmt;
    std::optional<std::string> name;
    std::function<void(SimEndpoint&)> setup;
    // The second case gives both an unknown name and a DSD format and expects the device error,
    // which fixes the order: the device is looked up first, then the format is judged.
    std::string expect;
  } cases[] = {
      {"DSD",
       {2822400, SampleFormat::Dsd, true},
       std::nullopt,
       [](SimEndpoint&) {},
       "wasapi.dsd_not_supported|DSD 2822400 Hz / 2 ch"},
      {"device first", {2822400, SampleFormat::Dsd, true}, "Nope", [](SimEndpoint&) {}, "wasapi.device_not_found|Nope"},
      {"format",
       {48000, SampleFormat::I16, true},
       std::nullopt,
       [](SimEndpoint&) {},
       "wasapi.exclusive_format_rejected|the track needs 48000 Hz / 16 bit / 2 ch; the device takes 44100 Hz / 16 "
       "bit"},
      {"ladder",
       {44100, SampleFormat::I16, true},
       std::nullopt,
       [](SimEndpoint& e) {
         // Outcomes are keyed by the period in 100 ns units, so 10 ms is 100000. With all six
         // periods refused no step is left, and the error carries the 20 ms attempt with its code.
         for (int m : {10, 5, 3, 2, 1, 20}) e.initialize_outcomes[m * 10000] = core_audio::kBufferSizeNotAligned;
       },
       "wasapi.ladder_rejected|44100 / 16 / 20/20 ms - AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED (88890019)"},
      {"activation",
       {44100, SampleFormat::I16, true},
       "{0.0.0.00000000}.{spk}",
       [](SimEndpoint& e) { e.activate_result = core_audio::kFail; },
       "wasapi.client_not_activated"},
  };
  for (const auto& c : cases) {
    // A new endpoint for each case, since setup changes it and a refusal must not carry over to
    // the next one.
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
  // The empty ring holds 11025 frames, a quarter of a second at 44.1 kHz.
  EXPECT_EQ((*out)->writable_frames(), 11025u);
  std::vector<std::int16_t> s(200, 0x0101);
  ASSERT_EQ(*(*out)->write(format::Block::of(format::SampleBuffer::of_i16(s))), 100u);
  // 100 of 11025 frames were queued, so no room cannot mean a full ring here: it is how a stopped
  // stream shows itself.
  ASSERT_TRUE(eventually([&] { return (*out)->writable_frames() == 0; }));
  const auto stats = (*out)->stats();
  EXPECT_EQ(stats.wakeups, 1u);
  EXPECT_EQ(stats.delivered, 100u);
  // The buffer of 10 ms is 441 frames: 100 came from the ring and 341 are padding. One wakeup has
  // no predecessor, so the shortest interval stays at 0.
  EXPECT_EQ(stats.silent, 341u);
  EXPECT_EQ(stats.wake_interval_min_us, 0u);
  const auto r = e->rendered_copy();
  ASSERT_EQ(r.size(), 441u * 4);
  // At four bytes a frame, byte 399 ends frame 99, the last one written, and byte 400 begins the
  // padding. The sample 0x0101 has equal bytes, so byte order plays no part.
  EXPECT_EQ(r[399], 0x01);
  EXPECT_EQ(r[400], 0x00);
  // A DSD block is wrong for this output anyway; the answer is still stream_stopped, so the state
  // of the stream is checked before the kind of block.
  auto w = (*out)->write(format::Block::of(format::DsdData::silence(8, 2)));
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().text(), "wasapi.stream_stopped");
  // What is queued will never play: the end of the item must not wait for it.
  const auto finished = (*out)->finish();
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().text(), "wasapi.stream_stopped");
}

TEST(WasapiExclusive, FinishSendsWhatThePrebufferHoldsToTheDeviceAtOnce) {
  // Set up before the output opens, so that messages of the device thread are recorded from its
  // start.
  shared_types::log::Recorder log;
  auto e = speakers({{44100, 16, 16, 2, false, false}});
  SimSystem sys = one_device(e);
  auto out = open_exclusive(sys, {44100, SampleFormat::I16, true}, std::nullopt, default_ladder());
  ASSERT_TRUE(out) << out.error().text();
  // 100 frames of a track that ends there, less than the 441 of a buffer.
  std::vector<std::int16_t> s(200, 0x0101);
  ASSERT_EQ(*(*out)->write(format::Block::of(format::SampleBuffer::of_i16(s))), 100u);
  // Says that no more will come, so the device thread need not wait for a fuller ring. finish()
  // itself does not wait for playback, hence the wait on the next line.
  ASSERT_TRUE((*out)->finish());
  ASSERT_TRUE(eventually([&] { return !e->rendered_copy().empty(); }));
  EXPECT_TRUE(log.find("audio_engine::wasapi_output", "wasapi: пред-буфер не дождан, стартуем с тем, что есть").empty())
      << "the pre-buffer waited out its deadline";
  // The device plays them until its next period.
  EXPECT_TRUE(eventually([&] { return (*out)->queued_frames() == 0; }));
  const auto r = e->rendered_copy();
  ASSERT_GE(r.size(), 441u * 4);
  // 100 frames are 400 bytes of 0x01; the rest of the first buffer, up to byte 1764, must be
  // zeros.
  for (std::size_t i = 0; i < 441u * 4; ++i) ASSERT_EQ(r[i], i < 400 ? 0x01 : 0x00) << i;
  EXPECT_EQ((*out)->stats().delivered, 100u);
}

#ifdef __linux__
// For the calling thread only, and for the threads it starts: without
// CAP_SYS_NICE and with no real-time allowance a thread gets no real-time
// class, as for an ordinary user.
class NoRealTimeHere {
 public:
  // Two things can grant a thread real-time priority, the resource limit and the capability, so
  // both are taken away. The limit belongs to the whole process, which is why the old value is
  // kept for the destructor.
  NoRealTimeHere() {
    ::getrlimit(RLIMIT_RTPRIO, &kept_);
    rlimit none = kept_;
    // Only the soft limit is lowered. The hard one stays as it was, so the destructor may raise
    // the soft limit again without a privilege.
    none.rlim_cur = 0;
    ::setrlimit(RLIMIT_RTPRIO, &none);
    // Pid 0 means the calling thread. Version 3 of the interface spreads the capabilities over two
    // 32-bit words, hence the array of two and the division by 32 below.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2]{};
    if (::syscall(SYS_capget, &header, caps) == 0) {
      // Clears the capability from the effective set alone. The destructor does not put it back,
      // so the object belongs on a thread that ends soon after.
      caps[CAP_SYS_NICE / 32].effective &= ~(1u << (CAP_SYS_NICE % 32));
      (void)::syscall(SYS_capset, &header, caps);
    }
  }
  ~NoRealTimeHere() { ::setrlimit(RLIMIT_RTPRIO, &kept_); }

 private:
  rlimit kept_{};
};

TEST(WasapiExclusive, ARenderThreadThatIsNotRaisedSaysSoAndPlays) {
  shared_types::log::Recorder log;
  auto e = speakers({{44100, 16, 16, 2, false, false}});
  SimSystem sys = one_device(e);
  // Filled by the helper thread and read after join(), so it needs no lock.
  std::optional<tl::expected<std::unique_ptr<output::OutputBackend>, EngineError>> out;
  // A thread of its own keeps the lost capability away from the thread that runs the tests.
  // open_exclusive starts the render thread from here, and a new thread inherits its creator's
  // capabilities.
  std::thread([&] {
    NoRealTimeHere refused;
    out = open_exclusive(sys, {44100, SampleFormat::I16, true}, std::nullopt, default_ladder());
  }).join();
  ASSERT_TRUE(*out) << out->error().text();
  // Exactly one message: a refused priority is reported once and does not make the opening fail.
  EXPECT_EQ(
      log.find("audio_engine::wasapi_output", "wasapi: приоритет потока вывода не поднят — возможны провалы").size(),
      1u);
  std::vector<std::int16_t> s(200, 0x0101);
  ASSERT_EQ(*(**out)->write(format::Block::of(format::SampleBuffer::of_i16(s))), 100u);
  ASSERT_TRUE((**out)->finish());
  EXPECT_TRUE(eventually([&] { return !e->rendered_copy().empty(); }));
}
#endif

TEST(WasapiExclusive, AfterDoPTheShortfallIsDoPSilenceAndAfterPcmZeros) {
  struct Row {
    const char* name;
    std::vector<std::int32_t> samples;  // two channels, left-justified 24 bits
    bool dop_after;
  };
  // Builds frames whose top byte alternates between a and b, equal in both channels, over the
  // payload 0xA55A. With 0x05 and 0xFA the first two words are 0x05A55A00 and 0xFAA55A00.
  const auto dop = [](std::uint32_t a, std::uint32_t b, std::size_t frames) {
    std::vector<std::int32_t> s;
    for (std::size_t f = 0; f < frames; ++f)
      for (int c = 0; c < 2; ++c) s.push_back(static_cast<std::int32_t>(((f % 2 ? b : a) << 24) | 0x00A55A00u));
    return s;
  };
  auto broken = dop(0x05, 0xFA, 200);
  // back() is the second channel of frame 199. Its first channel carries 0xFA, so with 0x05 here
  // the end of the run is no longer DoP, though the 199 frames before it are.
  broken.back() = static_cast<std::int32_t>(0x05A55A00u);  // the last frame's channels disagree
  std::vector<std::int32_t> tone;
  for (int f = 0; f < 200; ++f)
    for (int c = 0; c < 2; ++c) tone.push_back(static_cast<std::int32_t>((f % 2 == c) ? 0x05123400u : 0xFA123400u));
  const std::vector<Row> rows = {
      {"0x05/0xFA", dop(0x05, 0xFA, 200), true},
      {"0x06/0xF9", dop(0x06, 0xF9, 201), true},
      {"a run too short for DoP", dop(0x05, 0xFA, 20), false},
      {"the run broken at its end", broken, false},
      {"PCM whose top bytes alternate, unlike in each channel", tone, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto e = speakers({{176400, 24, 24, 2, false, false}});
    e->start_result = core_audio::kFail;  // keeps the device at the pre-fill
    SimSystem sys = one_device(e);
    auto out = open_exclusive(sys, {176400, SampleFormat::I24, true}, std::nullopt, default_ladder());
    ASSERT_TRUE(out) << out.error().text();
    const std::size_t frames = row.samples.size() / 2;
    ASSERT_EQ(*(*out)->write(format::Block::of(format::SampleBuffer::of_i32(SampleFormat::I24, row.samples))), frames);
    // The wakeup is counted as the fill begins, the buffer kept as it ends.
    ASSERT_TRUE(eventually([&] { return !e->rendered_copy().empty(); }));
    EXPECT_EQ((*out)->stats().wakeups, 1u);
    const auto r = e->rendered_copy();
    // Makes sure that more than 100 frames of padding follow the written ones; otherwise the loop
    // below would check little or nothing.
    ASSERT_GT(r.size(), (frames + 100) * 6);
    // The marker is the top byte of a packed 24-bit sample, the third of its three bytes. Channel
    // 0 of the last written frame is taken.
    const std::uint8_t last = r[(frames - 1) * 6 + 2];
    for (std::size_t f = frames; f < r.size() / 6; ++f) {
      for (int c = 0; c < 2; ++c) {
        const std::size_t i = f * 6 + c * 3;
        if (row.dop_after) {
          ASSERT_EQ(r[i], 0x69) << f;
          ASSERT_EQ(r[i + 1], 0x69) << f;
          // The two markers of a pair are complements, 0x05 with 0xFA and 0x06 with 0xF9. After a
          // last 0xFA the first padded frame must carry 0x05, then 0xFA again: a repeated marker
          // at the seam could make a DAC drop out of DSD.
          ASSERT_EQ(r[i + 2], (f - frames) % 2 ? last : static_cast<std::uint8_t>(~last)) << f;
        } else {
          ASSERT_EQ(r[i] | r[i + 1] | r[i + 2], 0) << f;
        }
      }
    }
  }
}

TEST(WasapiExclusive, InvalidatedDeviceStopsTheStream) {
  auto e = speakers({{48000, 16, 16, 1, false, false}});
  e->invalidate_at_buffer = 3;
  SimSystem sys = one_device(e);
  auto out = open_exclusive(sys, {48000, SampleFormat::I16, false}, std::nullopt, default_ladder());
  ASSERT_TRUE(out);
  // The stream is still running here, so the block's kind is what gets refused. After the stop the
  // same call would answer stream_stopped instead, so this check has to come first.
  auto dsd = (*out)->write(format::Block::of(format::DsdData::silence(8, 1)));
  ASSERT_FALSE(dsd);
  EXPECT_EQ(dsd.error().text(), "wasapi.pcm_only");
  ASSERT_TRUE((*out)->write(format::Block::of(format::SampleBuffer::of_i16(std::vector<std::int16_t>(4000, 7)))));
  // Losing the device shows as no room, so a writer that polls writable_frames() has to try a
  // write to tell a stopped stream from a full ring.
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
  // The ring is empty but still primed at this point, and from here on padding would count as
  // silent. The flush has to end that.
  ASSERT_TRUE(eventually([&] { return (*out)->queued_frames() == 0; }));
  (*out)->flush();
  // A fill that was under way during the flush counts on its own; the next
  // one starts after it has.
  const std::uint64_t flushed_at = (*out)->stats().wakeups;
  ASSERT_TRUE(eventually([&] { return (*out)->stats().wakeups > flushed_at; }));
  const auto before = (*out)->stats();
  // Several more wakeups prove that the thread survived the flush; without them equal counters
  // could just mean a dead thread.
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
  // Resets the unique_ptr inside the expected, which destroys the output while its thread is still
  // waiting for a first write. The call has to return, and the device must have rendered nothing.
  out->reset();
  EXPECT_TRUE(e->rendered_copy().empty());
}

}  // namespace
