// A stream that comes slower than it plays, on each kind of stand-in device:
// every underrun ramps the signal out and in, the heartbeats say that the
// endpoint waits for data (`underrun`, with an event as it begins), and the
// recording steps no more than twice as far between two samples as the tone
// does: the device's silence starts and ends on the signal.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "audio_engine/output/core_audio.hpp"
#include "fixture_gen/temp_dir.hpp"
#include "heartbeats.hpp"
#include "http_server.hpp"
#include "session/session.hpp"
#include "standin.hpp"

namespace {

using namespace protocol::endpoint;
using endpoint_daemon::session::Session;
using std::chrono::steady_clock;

// The largest step between neighbouring samples of channel 0: 16-bit values
// at `offset` bytes into each `stride`-byte unit.
int largest_step(const std::string& bytes, std::size_t stride, std::size_t offset) {
  int previous = 0, largest = 0;
  for (std::size_t i = 0; i + stride <= bytes.size(); i += stride) {
    const int v = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[i + offset]) |
                                            static_cast<std::uint8_t>(bytes[i + offset + 1]) << 8);
    largest = std::max(largest, std::abs(v - previous));
    previous = v;
  }
  return largest;
}

// Plays a stream served slower than it plays through to its end: it ends
// idle, with an underrun event and heartbeats that said it waited for data.
void play_slow_stream(const Configure& configure, const std::string& url) {
  bool underrun_event = false, underrun_state = false;
  {
    Session s("ep_1");
    (void)s.dispatch(configure);
    const auto loaded = s.dispatch(Load{url, "t", {}, {}, {}, {}, {}, {}, {}});
    ASSERT_TRUE(std::holds_alternative<Heartbeat>(loaded.at(0))) << "the load failed";
    (void)s.dispatch(Play{});
    const auto limit = steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      for (const auto& m : s.tick()) {
        const auto* e = std::get_if<Event>(&m);
        if (e && e->kind == EventKind::underrun) underrun_event = true;
      }
      const TransportState now = s.snapshot().state;
      underrun_state = underrun_state || now == TransportState::underrun;
      if ((now != TransportState::playing && now != TransportState::underrun && now != TransportState::buffering) ||
          steady_clock::now() > limit)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(s.snapshot().state, TransportState::idle);
  }
  EXPECT_TRUE(underrun_event) << "no underrun event";
  EXPECT_TRUE(underrun_state) << "no heartbeat said it was waiting for data";
}

TEST(Underrun, AStreamSlowerThanRealTimeWaitsForDataWithoutCutting) {
  fixture_gen::TempDir dir("endpoint-underrun");
  const auto wasapi = dir / "dac.raw";
  const auto asio = dir / "asio.raw";
  std::ofstream(dir / "outputs.json") << R"({"wasapi": [{"name": "DAC", "id": "{dac}", "default": true,)"
                                         R"( "formats": [{"rate": 44100, "bits": 16}], "capture": ")" +
                                             wasapi.string() +
                                             R"("}],)"
                                             R"( "asio": [{"name": "Sim ASIO", "capture": ")" +
                                             asio.string() + R"("}]})";
  ASSERT_EQ(endpoint_daemon::standin::install(dir / "outputs.json"), std::nullopt);
  // The supply first runs dry some 3.5 s into the stream: a tone of 4 s left
  // a loaded machine, whose device thread loses periods, no underrun before
  // the end; 8 s leave it several.
  const endpoint_test::Track t = endpoint_test::make_track(dir.path(), "tone", 44100, "8", 997);
  const int steady = largest_step(t.pcm, 4, 0);
  ASSERT_GT(steady, 2000);
  struct Row {
    const char* name;
    Configure configure;
    std::filesystem::path recording, spans;
    std::size_t unit, stride, offset;
  };
  // The exclusive device records 16-bit frames; the driver 32-bit samples
  // a channel, each 16-bit one in the high half.
  const Row rows[] = {
      {"an exclusive device",
       Configure{"DAC", OutputMode::exclusive, DsdStrategy::pcm, "", VolumeMode::software, {}, {}, {}}, wasapi, wasapi,
       4, 4, 0},
      {"an ASIO driver",
       Configure{"", OutputMode::exclusive, DsdStrategy::pcm, "Sim ASIO", VolumeMode::software, {}, {}, {}},
       asio.string() + ".0", asio, 1, 4, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // 72% of the bytes a second the tone plays at.
    endpoint_test::TestHttpServer server(
        {.body = endpoint_test::read_file(t.path), .bytes_per_second = 44100 * 4 * 72 / 100});
    ASSERT_NO_FATAL_FAILURE(play_slow_stream(row.configure, server.url("/tone.wav")));
    const auto heard = endpoint_test::heard(row.recording, row.unit, row.spans);
    ASSERT_EQ(heard.fault, "");
    ASSERT_GT(heard.bytes.size(), t.pcm.size() / 4 * row.stride / 2);
    EXPECT_LE(largest_step(heard.bytes, row.stride, row.offset), 2 * steady) << "a dropout cut the signal";
  }
  audio_engine::core_audio::sim_system().endpoints.clear();
  audio_engine::core_audio::sim_system().default_index.reset();
}

// The same for DSD: a DSF natively on the stand-in driver, and DoP in a WAV
// on an exclusive device, each served at half the bytes a second it plays
// at (a stand-in device on a loaded machine loses periods and plays slower
// than real time: a stream much closer to the rate would keep up with it). The recording, decoded by ffmpeg as a DAC
// would play it, steps no more than twice as far as the file's own decode: at each underrun the bits fade to the idle
// pattern and back instead of cutting to it. Every span the device padded because it had nothing stays in the
// recording, the long waits for data and the short ones alike; only the stand-in's own late wakings are taken out.
TEST(Underrun, ADsdStreamSlowerThanRealTimeFadesToTheIdlePatternAndBack) {
  fixture_gen::TempDir dir("endpoint-dsd-underrun");
  const auto dop = dir / "dop.raw";
  const auto asio = dir / "asio.raw";
  std::ofstream(dir / "outputs.json") << R"({"wasapi": [{"name": "DAC", "id": "{dac}", "default": true,)"
                                         R"( "formats": [{"rate": 176400, "bits": 24}], "capture": ")" +
                                             dop.string() +
                                             R"("}],)"
                                             R"( "asio": [{"name": "Sim ASIO", "capture": ")" +
                                             asio.string() + R"("}]})";
  ASSERT_EQ(endpoint_daemon::standin::install(dir / "outputs.json"), std::nullopt);
  constexpr std::uint32_t kRate = 2822400;
  constexpr std::uint64_t kPlane = kRate / 8 * 4;
  const endpoint_test::DsdPlanes tone = endpoint_test::dsd_tone(kPlane);
  ASSERT_TRUE(endpoint_test::write_dsdiff(tone, kRate, dir / "tone.dff"));
  ASSERT_TRUE(endpoint_test::write_dsd_tone(dir / "tone.dsf", kPlane));
  ASSERT_TRUE(endpoint_test::write_dop_wav(tone, dir / "tone.wav"));
  const float steady = endpoint_test::largest_step(endpoint_test::ffmpeg_decode(dir / "tone.dff", dir / "file.f32"));
  ASSERT_GT(steady, 0.02f);
  struct Row {
    const char* name;
    Configure configure;
    std::filesystem::path file;
    std::uint64_t bytes_per_second;
  };
  const Row rows[] = {
      {"native DSD on an ASIO driver",
       Configure{"", OutputMode::exclusive, DsdStrategy::native, "Sim ASIO", VolumeMode::software, {}, {}, {}},
       dir / "tone.dsf", kRate / 8 * 2},
      {"DoP on an exclusive device",
       Configure{"DAC", OutputMode::exclusive, DsdStrategy::dop, "", VolumeMode::software, {}, {}, {}},
       dir / "tone.wav", 176400 * 6},
  };
  // Longer than any stall of a loaded machine, shorter than the wait for a
  // read-ahead of seconds.
  constexpr std::uint64_t kWaitBytes = kRate / 8 / 2;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const bool native = !row.configure.native_output.empty();
    endpoint_test::TestHttpServer server(
        {.body = endpoint_test::read_file(row.file), .bytes_per_second = row.bytes_per_second / 2});
    ASSERT_NO_FATAL_FAILURE(play_slow_stream(row.configure, server.url("/" + row.file.filename().string())));
    // The spans as units of the recording: a byte of a channel of the driver,
    // a frame of the device (two payload bytes a channel).
    const std::uint64_t wait_units = native ? kWaitBytes : kWaitBytes / 2;
    const std::size_t unit = native ? 1 : 8;
    const auto idle = native ? fixture_gen::recording::Idle([](const char* b) { return *b == '\x69' || *b == '\x96'; })
                             : fixture_gen::recording::Idle(endpoint_test::dop_idle);
    std::uint64_t waited = 0, stalled = 0;
    endpoint_test::DsdPlanes planes;
    for (int ch = 0; ch < (native ? 2 : 1); ++ch) {
      const auto recording = native ? asio.string() + "." + std::to_string(ch) : dop.string();
      // The device pads a buffer at a time: neighbouring spans are one wait.
      const auto spans = fixture_gen::recording::read_spans(native ? asio : dop);
      std::vector<fixture_gen::recording::Span> runs;
      for (const auto& span : spans) {
        if (!runs.empty() && runs.back().first + runs.back().count == span.first)
          runs.back().count += span.count;
        else
          runs.push_back(span);
      }
      for (const auto& run : runs) {
        if (run.count < wait_units)
          stalled += run.count;
        else
          waited = std::max(waited, run.count);
      }
      const auto heard = fixture_gen::recording::without_padding(endpoint_test::read_file(recording), spans, unit,
                                                                 idle);
      ASSERT_EQ(heard.fault, "");
      if (native)
        planes.push_back(endpoint_test::without_idle_ends(heard.bytes, idle));
      else
        planes = endpoint_test::dop_planes(heard.bytes);
    }
    EXPECT_GE(waited, wait_units) << "the device never waited for data";
    ASSERT_GT(std::min(planes[0].size(), planes[1].size()), kPlane / 2);
    const auto dff = dir / "heard.dff";
    ASSERT_TRUE(endpoint_test::write_dsdiff(planes, kRate, dff));
    const float step = endpoint_test::largest_step(endpoint_test::ffmpeg_decode(dff, dir / "heard.f32"));
    std::printf("%s: largest step %.4f, %.3fx the file's; longest wait %llu units, %llu units of shorter spans\n",
                row.name, step, step / steady, static_cast<unsigned long long>(waited),
                static_cast<unsigned long long>(stalled));
    EXPECT_LE(step, 2 * steady) << "a dropout cut to the idle pattern";
  }
  audio_engine::core_audio::sim_system().endpoints.clear();
  audio_engine::core_audio::sim_system().default_index.reset();
}

}  // namespace
