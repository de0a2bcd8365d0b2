// A stream that comes slower than it plays, on each kind of stand-in device:
// every underrun ramps the signal out and in, the heartbeats say that the
// endpoint waits for data (`underrun`, with an event as it begins), and the
// recording steps no more than twice as far between two samples as the tone
// does: the device's silence starts and ends on the signal.

#include <gtest/gtest.h>

#include <chrono>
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
    bool underrun_event = false, underrun_state = false;
    {
      Session s("ep_1");
      (void)s.dispatch(row.configure);
      const auto loaded = s.dispatch(Load{server.url("/tone.wav"), "t", {}, {}, {}, {}, {}, {}, {}});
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
    const auto heard = endpoint_test::heard(row.recording, row.unit, row.spans);
    ASSERT_EQ(heard.fault, "");
    ASSERT_GT(heard.bytes.size(), t.pcm.size() / 4 * row.stride / 2);
    EXPECT_LE(largest_step(heard.bytes, row.stride, row.offset), 2 * steady) << "a dropout cut the signal";
  }
  audio_engine::core_audio::sim_system().endpoints.clear();
  audio_engine::core_audio::sim_system().default_index.reset();
}

}  // namespace
