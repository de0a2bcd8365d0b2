// The real program playing a pulled FLAC into a stand-in device that records
// what it rendered: the recording equals an independent ffmpeg decode sample
// for sample, and the heartbeats follow pause, seek and stop.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "controller.hpp"
#include "heartbeats.hpp"
#include "fixture_gen/recording.hpp"
#include "fixture_gen/temp_dir.hpp"
#include "http_server.hpp"

namespace {

using namespace protocol::endpoint;
using endpoint_test::heartbeat_after;
using endpoint_test::read_file;
using endpoint_test::TestController;
using endpoint_test::until_not;

class StandInCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    capture_ = dir_ / "capture.raw";
    auto d = endpoint_test::start_with_standins(
        dir_.path(),
        std::string(R"({"wasapi": [{"name": "Stand-in DAC", "id": "{standin-dac}", "default": true,)") +
            R"( "formats": [{"rate": 44100, "bits": 16, "channels": 2}, {"rate": 48000, "bits": 24, "channels": 2}],)" +
            R"( "capture": ")" + capture_.string() + R"("}]})");
    ASSERT_TRUE(d) << "the daemon did not publish endpoint.json";
    daemon_ = std::move(*d);
  }
  // A noise FLAC (no leading silence to hide a lost first frame) and ffmpeg's
  // own decode of it in the device's sample layout.
  std::pair<std::string, std::string> fixture(int rate, const char* sample_fmt, const char* raw_fmt, double seconds) {
    const auto flac = dir_ / ("n" + std::to_string(rate) + ".flac");
    const auto raw = dir_ / ("n" + std::to_string(rate) + ".raw");
    const std::string make = "ffmpeg -loglevel error -y -f lavfi -i 'anoisesrc=sample_rate=" + std::to_string(rate) +
                             ":duration=" + std::to_string(seconds) + ":amplitude=0.6:seed=7' -ac 2 -sample_fmt " +
                             sample_fmt + " '" + flac.string() + "'";
    EXPECT_EQ(std::system(make.c_str()), 0);
    const std::string decode = "ffmpeg -loglevel error -y -i '" + flac.string() + "' -f " + raw_fmt + " '" +
                               raw.string() + "'";
    EXPECT_EQ(std::system(decode.c_str()), 0);
    return {read_file(flac), read_file(raw)};
  }

  fixture_gen::TempDir dir_{"endpoint-capture"};
  std::filesystem::path capture_;
  std::optional<endpoint_test::Daemon> daemon_;
};

TEST_F(StandInCapture, APulledFlacReachesTheDeviceSampleForSample) {
  auto controller = endpoint_test::authenticate(*daemon_);
  ASSERT_TRUE(controller) << "no hello after auth";
  TestController& c = *controller;
  ASSERT_TRUE(c.send(RescanOutputs{}));
  const auto listed = c.next();
  ASSERT_TRUE(listed && listed->endpoint());
  const auto* devices = std::get_if<Devices>(listed->endpoint());
  ASSERT_NE(devices, nullptr);
  const auto dac = std::find_if(devices->outputs.begin(), devices->outputs.end(),
                                [](const OutputInfo& o) { return o.name == "Stand-in DAC"; });
  ASSERT_NE(dac, devices->outputs.end());
  EXPECT_EQ(dac->api, OutputApi::host);
  EXPECT_EQ(dac->driver, OutputDriver::wasapi);
  EXPECT_TRUE(dac->is_default);
  EXPECT_EQ(dac->open_modes, (std::vector{OutputMode::shared, OutputMode::exclusive}));

  const auto configured = heartbeat_after(
      c, Configure{"Stand-in DAC", OutputMode::exclusive, DsdStrategy::pcm, "", VolumeMode::software, {}, {}, {}});
  ASSERT_TRUE(configured);
  EXPECT_EQ(configured->output_mode, OutputMode::exclusive);
  EXPECT_TRUE(configured->output_degraded.empty());

  struct Row {
    int rate;
    const char* sample_fmt;
    const char* raw_fmt;  // the device's container: 16 bits, or 24 bits high in 32
    AudioFormat actual;
  };
  const Row rows[] = {
      {44100, "s16", "s16le", {44100, 16, 2, SignalKind::pcm}},
      {48000, "s32", "s32le", {48000, 24, 2, SignalKind::pcm}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.rate);
    const auto [flac, decoded] = fixture(row.rate, row.sample_fmt, row.raw_fmt, 1.5);
    endpoint_test::TestHttpServer server({.body = flac});
    const auto loaded = heartbeat_after(
        c, Load{server.url("/api/v1/tracks/t/stream?mt=TOKEN"), "trk", {}, {}, {}, {}, {}, {}, {}});
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->state, TransportState::buffering);
    EXPECT_EQ(loaded->actual_format, row.actual);
    EXPECT_EQ(loaded->output_name, "Stand-in DAC");
    EXPECT_EQ(loaded->output_mode, OutputMode::exclusive);
    EXPECT_FALSE(loaded->fallback_reason) << *loaded->fallback_reason;
    const auto playing = heartbeat_after(c, Play{});
    ASSERT_TRUE(playing);
    EXPECT_EQ(playing->state, TransportState::playing);
    EXPECT_TRUE(playing->bit_perfect.value);
    const auto ended = until_not(c, TransportState::playing);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->state, TransportState::idle);
    ASSERT_TRUE(endpoint_test::until_played(c, ended->position_samples));
    // Giving the device up closes it, and with it the recording.
    ASSERT_TRUE(heartbeat_after(c, ReleaseOutput{}));

    ASSERT_GT(decoded.size(), 4096u);
    // The device plays silence before the first period arrives and after the last.
    const std::size_t frame = row.rate == 44100 ? 4 : 8;
    EXPECT_EQ(
        fixture_gen::recording::holds(endpoint_test::heard(capture_, frame), decoded, frame, {.silent_after = true}),
        "")
        << "against ffmpeg's decode";
  }

  // Pause holds the position; a seek moves it; stop ends in idle.
  const auto [flac, decoded] = fixture(44100, "s16", "s16le", 4.0);
  endpoint_test::TestHttpServer server({.body = flac});
  ASSERT_TRUE(heartbeat_after(c, Load{server.url("/t.flac"), "trk2", {}, {}, {}, {}, {}, {}, {}}));
  ASSERT_EQ(heartbeat_after(c, Play{})->state, TransportState::playing);
  // Some of the item is heard before the pause.
  ASSERT_TRUE(endpoint_test::until_heard(c, 44100 * 3 / 10));
  const auto paused = heartbeat_after(c, Pause{});
  ASSERT_TRUE(paused);
  EXPECT_EQ(paused->state, TransportState::paused);
  // What the device still holds plays out (on a loaded machine, in its own
  // time); then the position stands.
  ASSERT_TRUE(endpoint_test::until_played(c, paused->position_samples));
  const auto drained = heartbeat_after(c, Ping{});
  // The device goes on at its own pace with silence: a fifth of a second of
  // it later, the position still stands.
  const auto padded = [&] {
    return fixture_gen::recording::padded_units(fixture_gen::recording::read_spans(capture_));
  };
  const std::uint64_t padded_before = padded();
  for (int i = 0; i < 1500 && padded() < padded_before + 44100 / 5; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_GE(padded(), padded_before + 44100 / 5) << "the paused device played no silence";
  const auto still = heartbeat_after(c, Ping{});
  ASSERT_TRUE(drained && still);
  EXPECT_GE(drained->position_samples, paused->position_samples);
  EXPECT_EQ(still->position_samples, drained->position_samples);
  EXPECT_EQ(still->state, TransportState::paused);
  const auto sought = heartbeat_after(c, Seek{3000});
  ASSERT_TRUE(sought);
  EXPECT_EQ(sought->state, TransportState::paused);
  EXPECT_GE(sought->position_samples, 3 * 44100 - 4410);
  EXPECT_LE(sought->position_samples, 3 * 44100);
  const auto stopped = heartbeat_after(c, Stop{});
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->state, TransportState::idle);
  EXPECT_EQ(read_file(daemon_->log).find("TOKEN"), std::string::npos);
}

}  // namespace
