// Every source on every kind of device, through the real program: FLAC of
// each depth, lossy decodes and a DSD file played as PCM, with upsampling off
// and on, onto recording stand-in devices of one layout each. Every cell
// plays (never the null output); where no bit must be lost the recording
// equals an independent decode placed in the device's container, otherwise it
// is within dither of it at the device's depth; and the heartbeat says which.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <numbers>

#include "controller.hpp"
#include "fixture_gen/dsf.hpp"
#include "fixture_gen/temp_dir.hpp"
#include "heartbeats.hpp"

namespace {

using namespace protocol::endpoint;
using endpoint_test::heartbeat_after;
using endpoint_test::read_file;
using endpoint_test::TestController;
using endpoint_test::until_not;

bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }

constexpr double kSeconds = 0.6;
constexpr double kToneHz = 1000;
constexpr double kTone = 0.5;
constexpr std::uint32_t kUpTo = 96000;

// One device layout: what its samples hold and how many bytes each takes.
struct Layout {
  int valid = 16;  // bits; 24 for floats (their mantissa)
  int bytes = 2;
  bool is_float = false;
};

struct Device {
  const char* name;
  Layout layout;             // at the sources' rates
  std::optional<Layout> up;  // at 96 kHz; none: the device has no such rate
  const char* formats;       // the stand-in's format list
};

// The layouts real DACs report, one kind a device.
const Device kDevices[] = {
    {"16 only",
     {16, 2},
     Layout{16, 2},
     R"([{"rate": 44100, "bits": 16}, {"rate": 48000, "bits": 16}, {"rate": 96000, "bits": 16}])"},
    {"24 in 32 only",
     {24, 4},
     Layout{24, 4},
     R"([{"rate": 44100, "bits": 24, "container": 32}, {"rate": 48000, "bits": 24, "container": 32},)"
     R"( {"rate": 96000, "bits": 24, "container": 32}])"},
    {"32 only",
     {32, 4},
     Layout{32, 4},
     R"([{"rate": 44100, "bits": 32}, {"rate": 48000, "bits": 32}, {"rate": 96000, "bits": 32}])"},
    {"float only",
     {24, 4, true},
     Layout{24, 4, true},
     R"([{"rate": 44100, "float": true}, {"rate": 48000, "float": true}, {"rate": 96000, "float": true}])"},
    {"96k only at 24",
     {16, 2},
     Layout{24, 4},
     R"([{"rate": 44100, "bits": 16}, {"rate": 48000, "bits": 16}, {"rate": 96000, "bits": 24}])"},
    {"44.1k/16 and 48k/16", {16, 2}, std::nullopt, R"([{"rate": 44100, "bits": 16}, {"rate": 48000, "bits": 16}])"},
};

// A source and its independent decode, as values of full scale 1.
struct Source {
  std::string name;
  std::filesystem::path file;
  std::uint32_t rate = 44100;
  int bits = 16;                  // what the decode holds: 16, 24, 32, or 0 for floats
  std::vector<double> reference;  // interleaved stereo; empty: none independent
};

// Two channels of the device's layout, as values of full scale 1.
std::vector<double> values_of(const std::string& raw, const Layout& l) {
  std::vector<double> out;
  for (std::size_t i = 0; i + static_cast<std::size_t>(l.bytes) <= raw.size(); i += static_cast<std::size_t>(l.bytes)) {
    if (l.is_float) {
      float x = 0;
      std::memcpy(&x, raw.data() + i, 4);
      out.push_back(x);
    } else if (l.bytes == 2) {
      std::int16_t v = 0;
      std::memcpy(&v, raw.data() + i, 2);
      out.push_back(v / 32768.0);
    } else {
      std::int32_t v = 0;
      std::memcpy(&v, raw.data() + i, 4);
      out.push_back(v / 2147483648.0);
    }
  }
  return out;
}

// Little-endian signed integers of `bytes` each, as values of full scale 1.
std::vector<double> integers_of(const std::string& raw, int bytes) {
  std::vector<double> out;
  const auto b = static_cast<std::size_t>(bytes);
  for (std::size_t i = 0; i + b <= raw.size(); i += b) {
    std::int64_t v = 0;
    for (std::size_t k = 0; k < b; ++k) v |= std::int64_t{static_cast<std::uint8_t>(raw[i + k])} << (8 * k);
    if (v & (std::int64_t{1} << (8 * b - 1))) v -= std::int64_t{1} << (8 * b);
    out.push_back(static_cast<double>(v) / static_cast<double>(std::int64_t{1} << (8 * b - 1)));
  }
  return out;
}

std::vector<double> floats_of(const std::string& raw) {
  std::vector<double> out;
  for (std::size_t i = 0; i + 4 <= raw.size(); i += 4) {
    float x = 0;
    std::memcpy(&x, raw.data() + i, 4);
    out.push_back(x);
  }
  return out;
}

// Empty when `reference` lies in `heard` (both interleaved stereo) within
// tolerance everywhere they overlap, found where a stretch from its middle
// matches best; otherwise what is wrong.
std::string within(const std::vector<double>& heard, const std::vector<double>& reference, double tolerance) {
  const std::size_t frames = reference.size() / 2, have = heard.size() / 2;
  const std::size_t probe_at = frames / 2, probe = 2048;
  if (frames < probe_at + probe || have < probe) return "too short to compare";
  std::size_t best = 0;
  double best_cost = 1e300;
  for (std::size_t at = 0; at + probe <= have; ++at) {
    double cost = 0;
    for (std::size_t i = 0; i < probe * 2 && cost < best_cost; ++i)
      cost += std::abs(heard[at * 2 + i] - reference[probe_at * 2 + i]);
    if (cost < best_cost) {
      best_cost = cost;
      best = at;
    }
  }
  const auto shift = static_cast<std::ptrdiff_t>(best) - static_cast<std::ptrdiff_t>(probe_at);
  std::size_t compared = 0;
  for (std::size_t f = 0; f < frames; ++f) {
    const std::ptrdiff_t h = static_cast<std::ptrdiff_t>(f) + shift;
    if (h < 0 || static_cast<std::size_t>(h) >= have) continue;
    for (std::size_t c = 0; c < 2; ++c) {
      const double d = heard[static_cast<std::size_t>(h) * 2 + c] - reference[f * 2 + c];
      if (std::abs(d) > tolerance)
        return "frame " + std::to_string(f) + " differs by " + std::to_string(d) + " (allowed " +
               std::to_string(tolerance) + ")";
    }
    ++compared;
  }
  // A decoder may trim an encoder's delay or its tail differently; the music
  // between must all be there.
  if (compared + 4096 < frames) return "only " + std::to_string(compared) + " of " + std::to_string(frames) + " frames";
  return "";
}

// The 1 kHz tone's amplitude over 100 ms (whole periods) in the middle of
// the music of a stereo recording at rate: the silence the device played
// before and after it (idle, not a dropout) is left aside.
double tone_level(const std::vector<double>& x, double rate) {
  std::size_t first = 0, end = x.size() / 2;
  while (first < end && x[first * 2] == 0 && x[first * 2 + 1] == 0) ++first;
  while (end > first && x[(end - 1) * 2] == 0 && x[(end - 1) * 2 + 1] == 0) --end;
  const std::size_t frames = end - first, n = static_cast<std::size_t>(rate / 10);
  if (frames < 3 * n) return 0;
  std::complex<double> sum;
  const std::size_t at = first + frames / 2 - n / 2;
  for (std::size_t i = 0; i < n; ++i)
    sum += x[(at + i) * 2] * std::polar(1.0, -2 * std::numbers::pi * kToneHz * static_cast<double>(i) / rate);
  return 2 * std::abs(sum) / static_cast<double>(n);
}

class EveryDevicePlays : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string json = R"({"wasapi": [)";
    for (std::size_t i = 0; i < std::size(kDevices); ++i) {
      json += std::string(i ? ", " : "") + R"({"name": ")" + kDevices[i].name + R"(", "formats": )" +
              kDevices[i].formats + R"(, "capture": ")" + capture(i).string() + R"("})";
    }
    auto d = endpoint_test::start_with_standins(dir_.path(), json + "]}");
    ASSERT_TRUE(d) << "the daemon did not publish endpoint.json";
    daemon_ = std::move(*d);
    auto c = endpoint_test::authenticate(*daemon_);
    ASSERT_TRUE(c) << "no hello after auth";
    c_.emplace(std::move(*c));
  }

  void TearDown() override {
    if (HasFailure() && daemon_) std::cerr << "daemon log:\n" << read_file(daemon_->log);
  }

  std::filesystem::path capture(std::size_t device) const { return dir_ / ("dac" + std::to_string(device) + ".raw"); }

  // A tone with a little noise, so that every low bit of the samples matters.
  std::filesystem::path music(std::uint32_t rate) {
    const auto wav = dir_ / ("music" + std::to_string(rate) + ".wav");
    if (!std::filesystem::exists(wav)) {
      const std::string ch = std::to_string(kTone) + "*sin(2*PI*" + std::to_string(kToneHz) +
                             "*t)+0.01*(2*random(0)-1)";
      EXPECT_TRUE(sh("ffmpeg -loglevel error -y -f lavfi -i 'aevalsrc=" + ch + "|" + ch + ":s=" + std::to_string(rate) +
                     ":d=" + std::to_string(kSeconds) + "' -c:a pcm_f32le '" + wav.string() + "'"));
    }
    return wav;
  }

  Source flac(int bits) {
    const auto wav = dir_ / ("m" + std::to_string(bits) + ".wav");
    const auto file = dir_ / ("m" + std::to_string(bits) + ".flac");
    EXPECT_TRUE(sh("sox -D '" + music(44100).string() + "' -b " + std::to_string(bits) + " -e signed-integer '" +
                   wav.string() + "'"));
    EXPECT_TRUE(sh("flac --silent -f -o '" + file.string() + "' '" + wav.string() + "'"));
    return decoded_flac("FLAC " + std::to_string(bits), file, bits);
  }

  // flac's own decode is the reference.
  Source decoded_flac(const std::string& name, const std::filesystem::path& file, int bits) {
    Source s{name, file, 44100, bits, {}};
    const auto raw = dir_ / (file.stem().string() + ".raw");
    EXPECT_TRUE(sh("flac --silent -f -d --force-raw-format --endian=little --sign=signed -o '" + raw.string() + "' '" +
                   file.string() + "'"));
    s.reference = integers_of(read_file(raw), bits / 8);
    return s;
  }

  Source lossy(const std::string& name, const std::string& codec, const std::string& ext, std::uint32_t rate) {
    Source s{name, dir_ / ("m." + ext), rate, 0, {}};
    EXPECT_TRUE(sh("ffmpeg -loglevel error -y -i '" + music(rate).string() + "' -c:a " + codec + " -b:a 192k '" +
                   s.file.string() + "'"));
    const auto raw = dir_ / ("m." + ext + ".f32");
    EXPECT_TRUE(
        sh("ffmpeg -loglevel error -y -i '" + s.file.string() + "' -f f32le -c:a pcm_f32le '" + raw.string() + "'"));
    s.reference = floats_of(read_file(raw));
    return s;
  }

  // Plays the source on device (upsampled to 96 kHz when `up`) and checks
  // the cell.
  void cell(const Source& s, std::size_t device, bool up) {
    const Device& d = kDevices[device];
    SCOPED_TRACE(s.name + " on " + d.name + (up ? ", upsampled" : ""));
    std::optional<Upsample> upsample;
    if (up) upsample = Upsample{kUpTo, UpsampleFilter::soft};
    ASSERT_TRUE(heartbeat_after(
        *c_, Configure{d.name, OutputMode::exclusive, DsdStrategy::pcm, "", VolumeMode::software, upsample, {}, {}}));
    const auto loaded = heartbeat_after(*c_, Load{s.file.string(), "t", {}, {}, {}, {}, {}, {}, {}});
    ASSERT_TRUE(loaded);
    ASSERT_FALSE(loaded->fallback_reason) << *loaded->fallback_reason;
    const auto playing = heartbeat_after(*c_, Play{});
    ASSERT_TRUE(playing);
    EXPECT_EQ(playing->state, TransportState::playing);
    const bool applied = up && d.up.has_value();
    const Layout l = applied ? *d.up : d.layout;
    const std::uint32_t device_rate = applied ? kUpTo : s.rate;
    // What reaches the device, and the verdict on it.
    const bool exact = !applied &&
                       (l.is_float ? (s.bits == 0 || s.bits <= 24) : (s.bits == 0 ? l.valid == 32 : s.bits <= l.valid));
    EXPECT_EQ(playing->output_mode, OutputMode::exclusive);
    if (applied) {
      EXPECT_EQ(playing->bit_perfect, (BitPerfect{false, "resampled"}));
    } else if (up) {
      EXPECT_EQ(playing->bit_perfect, (BitPerfect{false, "output.rate_refused"}));
      EXPECT_NE(std::find(playing->output_degraded.begin(), playing->output_degraded.end(), AxisFallback::rate),
                playing->output_degraded.end());
    } else if (exact) {
      EXPECT_EQ(playing->bit_perfect, (BitPerfect{true, std::nullopt}));
    } else {
      EXPECT_EQ(playing->bit_perfect, (BitPerfect{false, "output.dithered"}));
    }
    if (applied || !exact) ASSERT_TRUE(playing->output_format);
    if (playing->output_format) {
      EXPECT_EQ(playing->output_format->rate, device_rate);
      EXPECT_EQ(playing->output_format->bits, l.is_float ? 32 : l.valid);
    }
    const auto ended = until_not(*c_, TransportState::playing);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->state, TransportState::idle);
    ASSERT_TRUE(endpoint_test::until_played(*c_, ended->position_samples));
    ASSERT_TRUE(heartbeat_after(*c_, ReleaseOutput{}));

    const auto h = endpoint_test::heard(capture(device), static_cast<std::size_t>(l.bytes) * 2);
    ASSERT_EQ(h.fault, "");
    std::vector<double> heard = values_of(h.bytes, l);
    // The device played silence from the item's end until it was released:
    // idle, not music a decoder may have trimmed.
    while (heard.size() >= 2 && heard[heard.size() - 1] == 0 && heard[heard.size() - 2] == 0)
      heard.resize(heard.size() - 2);
    if (!l.is_float && l.valid < l.bytes * 8) {
      // Nothing below the device's valid bits.
      const double grid = std::ldexp(1.0, l.valid - 1);
      for (std::size_t i = 0; i < heard.size(); ++i)
        ASSERT_EQ(heard[i] * grid, std::round(heard[i] * grid)) << "sample " << i;
    }
    if (l.is_float)
      for (double x : heard) ASSERT_LE(std::abs(x), 1.0);
    if (applied) {
      // The source's tone at its level, at the device's rate.
      EXPECT_NEAR(20 * std::log10(tone_level(heard, device_rate) / tone_level(s.reference, s.rate)), 0.0, 0.3);
      return;
    }
    // One step of the device's grid (floats: of 24 bits); a decode in floats
    // rounds once into 32 bits.
    const double step = std::ldexp(1.0, -(l.valid - 1));
    const double tolerance = exact ? (s.bits == 0 && l.valid == 32 && !l.is_float ? step : 0.0) : 3 * step;
    EXPECT_EQ(within(heard, s.reference, tolerance), "")
        << h.starved << " units of the player's own padding left in; spans noted:\n"
        << read_file(fixture_gen::recording::spans_path(capture(device)));
  }

  fixture_gen::TempDir dir_{"endpoint-formats"};
  std::optional<endpoint_test::Daemon> daemon_;
  std::optional<TestController> c_;
};

TEST_F(EveryDevicePlays, FlacOfEveryDepth) {
  for (const int bits : {16, 24, 32}) {
    const Source s = flac(bits);
    for (const bool up : {false, true}) {
      for (std::size_t d = 0; d < std::size(kDevices); ++d) ASSERT_NO_FATAL_FAILURE(cell(s, d, up));
    }
  }
}

TEST_F(EveryDevicePlays, LossyDecodes) {
  const Source sources[] = {lossy("MP3", "libmp3lame", "mp3", 44100), lossy("AAC", "aac", "m4a", 44100),
                            lossy("Opus", "libopus", "opus", 48000)};
  for (const Source& s : sources) {
    for (const bool up : {false, true}) {
      for (std::size_t d = 0; d < std::size(kDevices); ++d) ASSERT_NO_FATAL_FAILURE(cell(s, d, up));
    }
  }
}

// A DSD file reaches an endpoint as PCM when the server converts it: 24-bit
// FLAC at 44.1 kHz, here made from a DSF by ffmpeg.
TEST_F(EveryDevicePlays, DsdFileAsPcm) {
  fixture_gen::dsf::Params p;
  p.plane_bytes = static_cast<std::uint64_t>(2822400 / 8 * kSeconds);
  // The tone with a little noise, through a one-bit modulator (first bit in
  // the low bit, as DSF stores it).
  std::vector<std::uint8_t> bits(p.plane_bytes, 0);
  double integral = 0, fed_back = 0;
  std::uint32_t noise = 0x2545F491;
  for (std::size_t i = 0; i < bits.size() * 8; ++i) {
    noise ^= noise << 13;
    noise ^= noise >> 17;
    noise ^= noise << 5;
    const double x = kTone * std::sin(2 * std::numbers::pi * kToneHz * static_cast<double>(i) / 2822400) +
                     0.01 * (noise / 2147483648.0 - 1);
    integral += x - fed_back;
    fed_back = integral >= 0 ? 1.0 : -1.0;
    if (integral >= 0) bits[i / 8] = static_cast<std::uint8_t>(bits[i / 8] | (1u << (i % 8)));
  }
  p.content = [&bits](std::uint32_t, std::uint64_t i) { return bits[i]; };
  const auto dsf = dir_ / "m.dsf", file = dir_ / "dsd.flac";
  ASSERT_TRUE(fixture_gen::dsf::write(p, dsf));
  ASSERT_TRUE(sh("ffmpeg -loglevel error -y -i '" + dsf.string() +
                 "' -af aresample=44100 -c:a flac -sample_fmt s32 -bits_per_raw_sample 24 '" + file.string() + "'"));
  const Source s = decoded_flac("DSF as PCM", file, 24);
  for (const bool up : {false, true}) {
    for (std::size_t d = 0; d < std::size(kDevices); ++d) ASSERT_NO_FATAL_FAILURE(cell(s, d, up));
  }
}

// The upsampler asks the device for 32-bit words; the next track of the
// source's format still plays on the device as it is open.
TEST_F(EveryDevicePlays, UnderTheUpsamplerTheNextTrackKeepsTheDevice) {
  const Source s = flac(16);
  ASSERT_TRUE(heartbeat_after(*c_, Configure{kDevices[1].name,
                                             OutputMode::exclusive,
                                             DsdStrategy::pcm,
                                             "",
                                             VolumeMode::software,
                                             Upsample{kUpTo, UpsampleFilter::soft},
                                             {},
                                             {}}));
  for (const char* item : {"a", "b"}) {
    const auto loaded = heartbeat_after(*c_, Load{s.file.string(), item, {}, {}, {}, {}, {}, {}, {}});
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->bit_perfect, (BitPerfect{false, "resampled"}));
    ASSERT_EQ(heartbeat_after(*c_, Play{})->state, TransportState::playing);
    const auto ended = until_not(*c_, TransportState::playing);
    ASSERT_TRUE(ended);
    ASSERT_TRUE(endpoint_test::until_played(*c_, ended->position_samples));
  }
  const std::string log = read_file(daemon_->log);
  std::size_t opens = 0;
  for (auto at = log.find("эксклюзивный поток открыт"); at != std::string::npos;
       at = log.find("эксклюзивный поток открыт", at + 1))
    ++opens;
  EXPECT_EQ(opens, 1u) << "the device was opened again for a track of the same format";
}

// The null output is left for a device that takes no layout at the stream's
// rate, and then the words say what the track needs and what the device takes.
TEST_F(EveryDevicePlays, ADeviceWithoutTheRateSaysWhatItTakes) {
  const auto wav = dir_ / "m88.wav", file = dir_ / "m88.flac";
  ASSERT_TRUE(sh("sox -D '" + music(88200).string() + "' -b 16 -e signed-integer '" + wav.string() + "'"));
  ASSERT_TRUE(sh("flac --silent -f -o '" + file.string() + "' '" + wav.string() + "'"));
  ASSERT_TRUE(heartbeat_after(
      *c_, Configure{kDevices[5].name, OutputMode::exclusive, DsdStrategy::pcm, "", VolumeMode::software, {}, {}, {}}));
  ASSERT_TRUE(c_->send(Load{file.string(), "t", {}, {}, {}, {}, {}, {}, {}}));
  const auto answer = c_->next(std::chrono::seconds(30));
  ASSERT_TRUE(answer && answer->endpoint());
  const auto* event = std::get_if<Event>(answer->endpoint());
  ASSERT_NE(event, nullptr) << "the load was answered as a success";
  const std::string words = event->detail.value_or("");
  EXPECT_NE(words.find("the track needs 88200 Hz / 16 bit / 2 ch"), std::string::npos) << words;
  EXPECT_NE(words.find("the device takes 44100 Hz / 16 bit, 48000 Hz / 16 bit"), std::string::npos) << words;
}

// A tone whose samples sit at full scale but whose waveform peaks 3 dB
// above it (a quarter of the rate, a phase of 45 degrees): the upsampler
// rebuilds those peaks, which are clipped where it makes them. The meters
// count them, and a float device is sent nothing beyond full scale.
TEST_F(EveryDevicePlays, TheUpsamplersOvershootIsClippedAndCounted) {
  const auto wav = dir_ / "hot.wav", file = dir_ / "hot.flac";
  ASSERT_TRUE(sh("ffmpeg -loglevel error -y -f lavfi -i 'aevalsrc=sqrt(2)*sin(2*PI*11025*t+PI/4)*0.99997:s=44100:d=" +
                 std::to_string(kSeconds) + "' -ac 2 -c:a pcm_s16le '" + wav.string() + "'"));
  ASSERT_TRUE(sh("flac --silent -f -o '" + file.string() + "' '" + wav.string() + "'"));
  for (const std::size_t device : {std::size_t{3}, std::size_t{1}}) {
    SCOPED_TRACE(kDevices[device].name);
    ASSERT_TRUE(heartbeat_after(*c_, Configure{kDevices[device].name,
                                               OutputMode::exclusive,
                                               DsdStrategy::pcm,
                                               "",
                                               VolumeMode::software,
                                               Upsample{kUpTo, UpsampleFilter::soft},
                                               {},
                                               {}}));
    ASSERT_TRUE(heartbeat_after(*c_, Load{file.string(), "hot", {}, {}, {}, {}, {}, {}, {}}));
    auto h = heartbeat_after(*c_, Play{});
    ASSERT_TRUE(h);
    std::int64_t clipped = 0;
    while (h && h->state == TransportState::playing && clipped == 0) {
      if (h->levels) clipped = h->levels->clipped_frames;
      h = heartbeat_after(*c_, Ping{});
    }
    EXPECT_GT(clipped, 0) << "the meters counted no clipped frame";
    const auto ended = until_not(*c_, TransportState::playing);
    ASSERT_TRUE(ended);
    ASSERT_TRUE(endpoint_test::until_played(*c_, ended->position_samples));
    ASSERT_TRUE(heartbeat_after(*c_, ReleaseOutput{}));
    const Layout l = *kDevices[device].up;
    const auto heard = endpoint_test::heard(capture(device), static_cast<std::size_t>(l.bytes) * 2);
    ASSERT_EQ(heard.fault, "");
    const auto values = values_of(heard.bytes, l);
    ASSERT_FALSE(values.empty());
    const double peak = std::abs(
        *std::max_element(values.begin(), values.end(), [](double a, double b) { return std::abs(a) < std::abs(b); }));
    EXPECT_LE(peak, 1.0);
    EXPECT_GT(peak, 0.99) << "the tone did not reach the device";
  }
}

}  // namespace
