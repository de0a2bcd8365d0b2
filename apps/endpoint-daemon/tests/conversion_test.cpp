// The real program converting on its way to recording stand-in devices: a
// FLAC upsampled for a PCM device (and a rate the device refuses), a FLAC
// turned into native DSD for an ASIO driver, and a track of a generated SACD
// image played natively and raised to DSD128. The recordings are measured:
// their rate and length, the tone's level, the image's bytes.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <numbers>

#include "controller.hpp"
#include "heartbeats.hpp"
#include "fixture_gen/recording.hpp"
#include "fixture_gen/sacd.hpp"
#include "fixture_gen/temp_dir.hpp"
#include "http_server.hpp"
#include "shared_types/file.hpp"

namespace {

using namespace protocol::endpoint;
using endpoint_test::heartbeat_after;
using endpoint_test::TestController;
using endpoint_test::until_not;
namespace recording = fixture_gen::recording;

constexpr double kToneHz = 1000;
constexpr double kToneAmplitude = 0.5;
constexpr double kSeconds = 1.5;

std::string read_file(const std::filesystem::path& p) {
  return shared_types::file::read_whole(p, 256u << 20).value_or("");
}

// The tone's amplitude in each 10 ms block of a signal at rate.
std::vector<double> tone_blocks(const std::vector<float>& x, double rate) {
  const auto block = static_cast<std::size_t>(rate / 100);
  std::vector<double> out;
  for (std::size_t at = 0; at + block <= x.size(); at += block) {
    std::complex<double> sum;
    for (std::size_t i = 0; i < block; ++i) {
      const double phase = 2 * std::numbers::pi * kToneHz * static_cast<double>(at + i) / rate;
      sum += static_cast<double>(x[at + i]) * std::polar(1.0, -phase);
    }
    out.push_back(2 * std::abs(sum) / static_cast<double>(block));
  }
  return out;
}

struct Measured {
  std::size_t blocks = 0;  // 10 ms blocks carrying the tone
  double level = 0;        // its median amplitude there
};

// The blocks where the tone stands above a fifth of its amplitude.
Measured measure(const std::vector<double>& blocks) {
  std::vector<double> loud;
  for (double b : blocks)
    if (b > kToneAmplitude / 5) loud.push_back(b);
  if (loud.empty()) return {};
  std::nth_element(loud.begin(), loud.begin() + static_cast<std::ptrdiff_t>(loud.size() / 2), loud.end());
  return {loud.size(), loud[loud.size() / 2]};
}

// The left channel of interleaved 16-bit stereo.
std::vector<float> left_of_s16(const std::string& raw) {
  std::vector<float> out;
  for (std::size_t i = 0; i + 4 <= raw.size(); i += 4) {
    const auto v = static_cast<std::int16_t>(static_cast<std::uint8_t>(raw[i]) | static_cast<std::uint8_t>(raw[i + 1])
                                                                                     << 8);
    out.push_back(static_cast<float>(v) / 32768.0f);
  }
  return out;
}

// One channel of 32-bit little-endian samples.
std::vector<float> samples_of_s32(const std::string& raw) {
  std::vector<float> out;
  for (std::size_t i = 0; i + 4 <= raw.size(); i += 4) {
    std::uint32_t u = 0;
    for (std::size_t k = 0; k < 4; ++k) u |= std::uint32_t{static_cast<std::uint8_t>(raw[i + k])} << (8 * k);
    out.push_back(static_cast<float>(static_cast<std::int32_t>(u) / 2147483648.0));
  }
  return out;
}

// One channel of DSD bytes (first bit in the top bit) as +-1, averaged over
// eight bytes: 64 one-bit periods, one sample at rate / 64.
std::vector<float> dsd_to_pcm(const std::string& bytes) {
  std::vector<float> out;
  for (std::size_t at = 0; at + 8 <= bytes.size(); at += 8) {
    int ones = 0;
    for (std::size_t i = 0; i < 8; ++i) ones += std::popcount(static_cast<unsigned char>(bytes[at + i]));
    out.push_back(static_cast<float>(2 * ones - 64) / 64.0f);
  }
  return out;
}

// What a device played before the first period came and after the last is
// cut out: runs of at least 64 idle units of unit bytes each.
template <class Idle>
std::string without_idle(const std::string& bytes, std::size_t unit, Idle idle) {
  std::string out;
  std::size_t i = 0;
  while (i + unit <= bytes.size()) {
    std::size_t end = i;
    while (end + unit <= bytes.size() && idle(bytes.data() + end)) end += unit;
    if (end - i >= 64 * unit) {
      i = end;
    } else {
      out.append(bytes, i, std::max(end - i, unit));
      i += std::max(end - i, unit);
    }
  }
  return out;
}

// Native DSD idles as 0x69 0x96 ...; two bytes a unit, in either order.
std::string without_dsd_silence(const std::string& bytes) {
  return without_idle(bytes, 2, [](const char* b) {
    const auto x = static_cast<unsigned char>(b[0]), y = static_cast<unsigned char>(b[1]);
    return (x == 0x69 && y == 0x96) || (x == 0x96 && y == 0x69);
  });
}

bool dsd_idle(const char* b) { return *b == '\x69' || *b == '\x96'; }

// A recording without the padding its output reported, which a starved
// writer leaves in the middle; a report that does not fit fails the test.
std::string heard_bytes(const std::filesystem::path& file, const std::filesystem::path& capture, std::size_t unit_bytes,
                        recording::Idle idle = {}) {
  auto h = endpoint_test::heard(file, unit_bytes, capture, std::move(idle));
  EXPECT_EQ(h.fault, "") << file;
  return h.bytes;
}

// PCM idles as zero samples.
std::string without_pcm_silence(const std::string& bytes, std::size_t frame_bytes) {
  return without_idle(bytes, frame_bytes, [frame_bytes](const char* b) {
    return std::all_of(b, b + frame_bytes, [](char c) { return c == 0; });
  });
}

class ConvertingEndpoint : public ::testing::Test {
 protected:
  void SetUp() override {
    pcm_capture_ = dir_ / "dac.raw";
    asio_capture_ = dir_ / "asio.raw";
    std::ofstream(dir_ / "outputs.json")
        << R"({"wasapi": [{"name": "Stand-in DAC", "default": true,)"
        << R"( "formats": [{"rate": 44100, "bits": 16, "channels": 2}, {"rate": 96000, "bits": 16, "channels": 2}],)"
        << R"( "capture": ")" << pcm_capture_.string() << R"("}],)"
        << R"( "asio": [{"name": "Stand-in ASIO", "capture": ")" << asio_capture_.string() << R"("}]})";
    auto d = endpoint_test::start_daemon(dir_ / "endpoint", std::chrono::seconds(30),
                                         {{"CORVANTIQUE_STANDIN_OUTPUTS", (dir_ / "outputs.json").string()}});
    ASSERT_TRUE(d) << "the daemon did not publish endpoint.json";
    daemon_ = std::move(*d);
    auto controller = endpoint_test::authenticate(*daemon_);
    ASSERT_TRUE(controller) << "no hello after auth";
    controller_.emplace(std::move(*controller));
  }

  void TearDown() override {
    if (HasFailure() && daemon_) std::cerr << "daemon log:\n" << read_file(daemon_->log);
  }

  // A 1 kHz tone at half scale, 44.1 kHz stereo.
  std::string tone_flac() {
    const auto flac = dir_ / "tone.flac";
    const std::string tone = std::to_string(kToneAmplitude) + "*sin(2*PI*" + std::to_string(kToneHz) + "*t)";
    const std::string make = "ffmpeg -loglevel error -y -f lavfi -i 'aevalsrc=" + tone + "|" + tone +
                             ":s=44100:d=" + std::to_string(kSeconds) + "' -sample_fmt s16 '" + flac.string() + "'";
    EXPECT_EQ(std::system(make.c_str()), 0);
    return read_file(flac);
  }

  // Loads, plays to the end and gives the device up, which closes the recording.
  void play_through(const Load& load) {
    TestController& c = *controller_;
    const auto loaded = heartbeat_after(c, load);
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(loaded->fallback_reason) << *loaded->fallback_reason;
    loaded_ = *loaded;
    const auto playing = heartbeat_after(c, Play{});
    ASSERT_TRUE(playing);
    EXPECT_EQ(playing->state, TransportState::playing);
    const auto ended = until_not(c, TransportState::playing);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->state, TransportState::idle);
    ASSERT_TRUE(endpoint_test::until_played(c, ended->position_samples));
    ASSERT_TRUE(heartbeat_after(c, ReleaseOutput{}));
  }

  fixture_gen::TempDir dir_{"endpoint-convert"};
  std::filesystem::path pcm_capture_, asio_capture_;
  std::optional<endpoint_test::Daemon> daemon_;
  std::optional<TestController> controller_;
  Heartbeat loaded_;
};

TEST_F(ConvertingEndpoint, UpsamplesAFlacForTheDevice) {
  const std::string flac = tone_flac();
  endpoint_test::TestHttpServer server({.body = flac});
  const auto configured = heartbeat_after(*controller_, Configure{"Stand-in DAC",
                                                                  OutputMode::exclusive,
                                                                  DsdStrategy::pcm,
                                                                  "",
                                                                  VolumeMode::software,
                                                                  Upsample{96000, UpsampleFilter::soft},
                                                                  {},
                                                                  {}});
  ASSERT_TRUE(configured);
  ASSERT_NO_FATAL_FAILURE(play_through(Load{server.url("/t.flac"), "up", {}, {}, {}, {}, {}, {}, {}}));
  EXPECT_EQ(loaded_.actual_format, (AudioFormat{44100, 16, 2, SignalKind::pcm}));
  ASSERT_TRUE(loaded_.output_format);
  EXPECT_EQ(*loaded_.output_format, (AudioFormat{96000, 16, 2, SignalKind::pcm}));
  EXPECT_TRUE(loaded_.output_degraded.empty());

  const std::string heard = without_pcm_silence(heard_bytes(pcm_capture_, pcm_capture_, 4), 4);
  const Measured m = measure(tone_blocks(left_of_s16(heard), 96000));
  // 150 blocks of tone, give or take the filter's edges.
  EXPECT_NEAR(static_cast<double>(m.blocks), kSeconds * 100, 3);
  EXPECT_NEAR(20 * std::log10(m.level / kToneAmplitude), 0.0, 0.2) << m.level;
}

TEST_F(ConvertingEndpoint, ARateTheDeviceRefusesIsTriedOnceAndThePcmPlaysAsItIs) {
  const std::string flac = tone_flac();
  endpoint_test::TestHttpServer server({.body = flac});
  ASSERT_TRUE(heartbeat_after(*controller_, Configure{"Stand-in DAC",
                                                      OutputMode::exclusive,
                                                      DsdStrategy::pcm,
                                                      "",
                                                      VolumeMode::software,
                                                      Upsample{192000, UpsampleFilter::soft},
                                                      {},
                                                      {}}));
  for (const char* item : {"first", "again"}) {
    SCOPED_TRACE(item);
    ASSERT_NO_FATAL_FAILURE(play_through(Load{server.url("/t.flac"), item, {}, {}, {}, {}, {}, {}, {}}));
    EXPECT_FALSE(loaded_.output_format);
    EXPECT_EQ(loaded_.output_degraded, std::vector{AxisFallback::rate});
    const std::string heard = without_pcm_silence(heard_bytes(pcm_capture_, pcm_capture_, 4), 4);
    const Measured m = measure(tone_blocks(left_of_s16(heard), 44100));
    EXPECT_NEAR(static_cast<double>(m.blocks), kSeconds * 100, 3);
    EXPECT_NEAR(20 * std::log10(m.level / kToneAmplitude), 0.0, 0.2) << m.level;
  }
  // The second load does not ask the device for that rate again.
  const std::string log = read_file(daemon_->log);
  const std::string refused = "вывод не открылся под ставку оси частоты";
  const auto first = log.find(refused);
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(log.find(refused, first + 1), std::string::npos);
}

TEST_F(ConvertingEndpoint, TurnsAFlacIntoNativeDsd) {
  const std::string flac = tone_flac();
  endpoint_test::TestHttpServer server({.body = flac});
  struct Row {
    UpsampleFilter filter;
    bool converts;  // the soft filter cannot feed the modulator: the driver plays PCM
  };
  const Row rows[] = {{UpsampleFilter::transparent, true}, {UpsampleFilter::soft, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.filter));
    const auto configured = heartbeat_after(*controller_, Configure{"",
                                                                    OutputMode::exclusive,
                                                                    DsdStrategy::native,
                                                                    "Stand-in ASIO",
                                                                    VolumeMode::software,
                                                                    {},
                                                                    {},
                                                                    PcmToDsd{64, row.filter}});
    ASSERT_TRUE(configured);
    ASSERT_NO_FATAL_FAILURE(play_through(Load{server.url("/t.flac"), "dsd", {}, {}, {}, {}, {}, {}, {}}));
    EXPECT_EQ(loaded_.output_name, "Stand-in ASIO");
    EXPECT_TRUE(loaded_.output_degraded.empty());
    if (row.converts) {
      ASSERT_TRUE(loaded_.output_format);
      EXPECT_EQ(*loaded_.output_format, (AudioFormat{2822400, 1, 2, SignalKind::dsd}));
      EXPECT_EQ(loaded_.bit_perfect, (BitPerfect{false, "resampled"}));
    } else {
      EXPECT_FALSE(loaded_.output_format);
      // The conversion asked for did not happen, and the heartbeat says so.
      EXPECT_EQ(loaded_.bit_perfect, (BitPerfect{false, "output.stage_not_built"}));
    }
    for (const char* channel : {".0", ".1"}) {
      SCOPED_TRACE(channel);
      const std::string file = asio_capture_.string() + channel;
      const std::string recorded = row.converts ? heard_bytes(file, asio_capture_, 1, dsd_idle)
                                                : heard_bytes(file, asio_capture_, 1);
      const Measured m = row.converts ? measure(tone_blocks(dsd_to_pcm(without_dsd_silence(recorded)), 2822400.0 / 64))
                                      : measure(tone_blocks(samples_of_s32(without_pcm_silence(recorded, 4)), 44100));
      EXPECT_NEAR(static_cast<double>(m.blocks), kSeconds * 100, 3);
      // The PCM is scaled by 2 x 0.668 for the modulator, which halves its input.
      const double gain_db = row.converts ? 20 * std::log10(0.668) : 0.0;
      EXPECT_NEAR(20 * std::log10(m.level / kToneAmplitude), gain_db, 0.5) << m.level;
    }
  }
}

TEST_F(ConvertingEndpoint, PlaysATrackOfAnSacdImageNatively) {
  // Two tracks of 21 and 30 frames (17 whole groups of three); the second is played.
  auto params = fixture_gen::sacd::typical();
  params.stereo->tracks.resize(2);
  params.stereo->tracks[0].start_frame = 0, params.stereo->tracks[0].length_frames = 21;
  params.stereo->tracks[1].start_frame = 21, params.stereo->tracks[1].length_frames = 30;
  auto image = fixture_gen::sacd::build(params);
  fixture_gen::sacd::put_audio(image, params, 51);
  const auto iso = dir_ / "disc.iso";
  ASSERT_TRUE(image.write(iso));
  endpoint_test::TestHttpServer server({.body = read_file(iso)});
  ASSERT_TRUE(heartbeat_after(
      *controller_,
      Configure{"", OutputMode::exclusive, DsdStrategy::native, "Stand-in ASIO", VolumeMode::software, {}, {}, {}}));

  ASSERT_NO_FATAL_FAILURE(play_through(Load{server.url("/disc.iso"), "sacd", {}, {}, {}, {}, {}, 21, 30}));
  EXPECT_EQ(loaded_.actual_format, (AudioFormat{2822400, 1, 2, SignalKind::dsd}));
  EXPECT_TRUE(loaded_.dsd_bypass);

  for (std::uint32_t ch = 0; ch < 2; ++ch) {
    SCOPED_TRACE(ch);
    std::string expected;
    for (std::uint64_t i = 21 * 4704; i < 51 * 4704; ++i)
      expected.push_back(static_cast<char>(fixture_gen::pattern_byte(ch, i)));
    // Only the padding the output reported is taken out: before and after
    // the track the driver plays DSD silence, and in between the track alone.
    const auto played = endpoint_test::heard(asio_capture_.string() + "." + std::to_string(ch), 1, asio_capture_,
                                             dsd_idle);
    EXPECT_EQ(recording::holds(played, expected, 1, {.silent_after = true, .idle = dsd_idle}), "")
        << "against the image's bytes";
  }

  // Raised to DSD128 the track comes out at twice its bytes.
  ASSERT_TRUE(heartbeat_after(*controller_, Configure{"",
                                                      OutputMode::exclusive,
                                                      DsdStrategy::native,
                                                      "Stand-in ASIO",
                                                      VolumeMode::software,
                                                      {},
                                                      Upsample{5644800, UpsampleFilter::transparent},
                                                      {}}));
  ASSERT_NO_FATAL_FAILURE(play_through(Load{server.url("/disc.iso"), "sacd128", {}, {}, {}, {}, {}, 21, 30}));
  ASSERT_TRUE(loaded_.output_format);
  EXPECT_EQ(*loaded_.output_format, (AudioFormat{5644800, 1, 2, SignalKind::dsd}));
  for (const char* channel : {".0", ".1"}) {
    SCOPED_TRACE(channel);
    const std::string played = without_dsd_silence(
        heard_bytes(asio_capture_.string() + channel, asio_capture_, 1, dsd_idle));
    EXPECT_NEAR(static_cast<double>(played.size()), 2.0 * 30 * 4704, 64);
  }

  // A frame range the catalogue does not hold is refused as the load's answer.
  const std::pair<std::int64_t, std::int64_t> outside[] = {{22, 30}, {21, 31}, {-1, 30}, {21, -30}};
  for (const auto& [start, frames] : outside) {
    SCOPED_TRACE(start);
    ASSERT_TRUE(controller_->send(Load{server.url("/disc.iso"), "bad", {}, {}, {}, {}, {}, start, frames}));
    const auto answer = controller_->next(std::chrono::seconds(30));
    ASSERT_TRUE(answer && answer->endpoint());
    const auto* refused = std::get_if<Event>(answer->endpoint());
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->kind, EventKind::error);
    EXPECT_EQ(refused->detail.value_or("").rfind("decoder.sacd_image|", 0), 0u) << refused->detail.value_or("");
  }
}

}  // namespace
