// What a listener hears from the real program: files of every FLAC depth
// reach the recording stand-in device as the reference decoder gives them,
// and a file that cannot be decoded is an error, never a silent success.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "audio_engine/dsp/dsd_rates.hpp"
#include "controller.hpp"
#include "fixture_gen/dff.hpp"
#include "fixture_gen/dop_wav.hpp"
#include "fixture_gen/flac_join.hpp"
#include "fixture_gen/temp_dir.hpp"
#include "heartbeats.hpp"

namespace {

using namespace protocol::endpoint;
using endpoint_test::heartbeat_after;
using fixture_gen::recording::holds;
using endpoint_test::read_file;
using endpoint_test::TestController;
using endpoint_test::until_not;

bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }

class StandInPlayback : public ::testing::Test {
 protected:
  void SetUp() override {
    capture_ = dir_ / "capture.raw";
    auto d = endpoint_test::start_with_standins(
        dir_.path(),
        std::string(R"({"wasapi": [{"name": "Stand-in DAC", "id": "{standin-dac}", "default": true,)") +
            R"( "formats": [{"rate": 44100, "bits": 16}, {"rate": 48000, "bits": 24}, {"rate": 44100, "bits": 32}, {"rate": 88200, "bits": 16}, {"rate": 176400, "bits": 24},)" +
            R"( {"rate": 32000, "bits": 16}, {"rate": 24000, "bits": 16}, {"rate": 48000, "bits": 16}],)" +
            R"( "capture": ")" + capture_.string() + R"("},)" +
            R"( {"name": "32-bit DAC", "id": "{standin-32}", "formats": [{"rate": 44100, "bits": 32}],)" +
            R"( "capture": ")" + (dir_ / "capture32.raw").string() + R"("}]})");
    ASSERT_TRUE(d) << "the daemon did not publish endpoint.json";
    daemon_ = std::move(*d);
    auto c = endpoint_test::authenticate(*daemon_);
    ASSERT_TRUE(c) << "no hello after auth";
    c_.emplace(std::move(*c));
    ASSERT_TRUE(heartbeat_after(
        *c_, Configure{"Stand-in DAC", OutputMode::exclusive, DsdStrategy::pcm, "", VolumeMode::software, {}, {}, {}}));
  }

  // Noise at full depth (its low bits matter), encoded by flac.
  std::filesystem::path make_flac(const std::string& name, int rate, int bits, double seconds) {
    const auto wav = dir_ / (name + ".wav");
    const auto flac = dir_ / (name + ".flac");
    EXPECT_TRUE(sh("sox -D -R -n -r " + std::to_string(rate) + " -c 2 -b " + std::to_string(bits) +
                   " -e signed-integer '" + wav.string() + "' synth " + std::to_string(seconds) +
                   " whitenoise vol 0.8"));
    EXPECT_TRUE(sh("flac --silent -f -o '" + flac.string() + "' '" + wav.string() + "'"));
    return flac;
  }
  // flac's own decode, in the device's container: 16 bits, or the samples in
  // the high bits of 32.
  std::string reference(const std::filesystem::path& flac, int bits) {
    const auto raw = dir_ / (flac.stem().string() + ".raw");
    EXPECT_TRUE(sh("flac --silent -f -d --force-raw-format --endian=little --sign=signed -o '" + raw.string() + "' '" +
                   flac.string() + "'"));
    const std::string bytes = read_file(raw);
    if (bits == 16) return bytes;
    const std::size_t width = static_cast<std::size_t>(bits) / 8;
    std::string out;
    for (std::size_t i = 0; i + width <= bytes.size(); i += width) {
      out.append(4 - width, '\0');
      out.append(bytes, i, width);
    }
    return out;
  }
  // Loads, plays to the end (the device has taken all frames) and gives the
  // device up, which closes the recording.
  void play_through(const std::string& url, const AudioFormat& expected, std::int64_t frames) {
    const auto loaded = heartbeat_after(*c_, Load{url, "trk", {}, {}, {}, {}, {}, {}, {}});
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->actual_format, expected);
    EXPECT_FALSE(loaded->fallback_reason) << *loaded->fallback_reason;
    const auto playing = heartbeat_after(*c_, Play{});
    ASSERT_TRUE(playing);
    EXPECT_EQ(playing->state, TransportState::playing);
    const auto ended = until_not(*c_, TransportState::playing);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->state, TransportState::idle);
    ASSERT_TRUE(endpoint_test::until_played(*c_, ended->position_samples));
    // A starved device thread can stand still for a moment on a loaded
    // machine: the position tells when it has taken the last frame.
    for (int i = 0; i < 600; ++i) {
      const auto h = heartbeat_after(*c_, Ping{});
      ASSERT_TRUE(h);
      if (h->position_samples >= frames) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(heartbeat_after(*c_, ReleaseOutput{}));
  }

  // A second of DoP in a 176.4 kHz WAV, playing on the stand-in DAC with
  // the DoP strategy.
  void play_dop() {
    ASSERT_TRUE(heartbeat_after(
        *c_, Configure{"Stand-in DAC", OutputMode::exclusive, DsdStrategy::dop, "", VolumeMode::software, {}, {}, {}}));
    fixture_gen::dop_wav::Params dop;
    dop.frames = 176400;
    const auto dop_wav = dir_ / "dop.wav";
    ASSERT_TRUE(fixture_gen::dop_wav::write(dop, dop_wav));
    ASSERT_TRUE(heartbeat_after(*c_, Load{dop_wav.string(), "dop", {}, {}, {}, {}, {}, {}, {}}));
    ASSERT_EQ(heartbeat_after(*c_, Play{})->state, TransportState::playing);
  }

  fixture_gen::TempDir dir_{"endpoint-playback"};
  std::filesystem::path capture_;
  std::optional<endpoint_test::Daemon> daemon_;
  std::optional<TestController> c_;
};

TEST_F(StandInPlayback, EveryFlacDepthReachesTheDeviceAsTheReferenceDecodes) {
  struct Row {
    int rate, bits;
  };
  const Row rows[] = {{44100, 16}, {48000, 24}, {44100, 32}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.bits);
    const auto flac = make_flac("n" + std::to_string(row.bits), row.rate, row.bits, 1.2);
    const std::string decoded = reference(flac, row.bits);
    play_through(
        flac.string(),
        AudioFormat{static_cast<std::uint32_t>(row.rate), static_cast<std::uint8_t>(row.bits), 2, SignalKind::pcm},
        row.rate * 12 / 10);
    ASSERT_GT(decoded.size(), 4096u);
    // Two channels of 16 bits, or of 32-bit containers.
    const std::size_t frame = row.bits == 16 ? 4 : 8;
    EXPECT_EQ(holds(endpoint_test::heard(capture_, frame), decoded, frame), "") << "against flac's decode";
  }
}

TEST_F(StandInPlayback, AnUndecodableFileEndsTheLoadWithAnErrorAndPlayDoesNotStart) {
  // A FLAC whose first metadata block claims more bytes than it holds.
  const auto good = make_flac("good", 44100, 16, 0.5);
  std::string bytes = read_file(good);
  ASSERT_GT(bytes.size(), 8u);
  bytes[7] = static_cast<char>(bytes[7] + 6);
  const auto bad = dir_ / "bad.flac";
  std::ofstream(bad, std::ios::binary) << bytes;

  // Something plays first, so the device still holds audio when the load fails.
  ASSERT_TRUE(heartbeat_after(*c_, Load{good.string(), "good", {}, {}, {}, {}, {}, {}, {}}));
  ASSERT_EQ(heartbeat_after(*c_, Play{})->state, TransportState::playing);
  ASSERT_TRUE(c_->send(Load{bad.string(), "bad", {}, {}, {}, {}, {}, {}, {}}));
  const auto answer = c_->next(std::chrono::seconds(30));
  ASSERT_TRUE(answer && answer->endpoint());
  const auto* event = std::get_if<Event>(answer->endpoint());
  ASSERT_NE(event, nullptr) << "the load was answered as a success";
  EXPECT_EQ(event->kind, EventKind::error);
  EXPECT_EQ(event->detail.value_or("").rfind("decoder.flac|", 0), 0u) << event->detail.value_or("");

  const auto played = heartbeat_after(*c_, Play{});
  ASSERT_TRUE(played);
  EXPECT_NE(played->state, TransportState::playing);
  const auto later = heartbeat_after(*c_, Ping{});
  ASSERT_TRUE(later);
  EXPECT_NE(later->state, TransportState::playing);
}

TEST_F(StandInPlayback, AnAppendedItemJoinsTheFirstSampleForSampleOnOneOpenDevice) {
  // One continuous tone cut into two files at a frame that is no block edge.
  const auto whole = dir_ / "tone.wav";
  ASSERT_TRUE(sh("sox -D -R -n -r 44100 -c 2 -b 16 '" + whole.string() + "' synth 2.5 sine 997 vol 0.7"));
  ASSERT_TRUE(sh("sox '" + whole.string() + "' '" + (dir_ / "a.wav").string() + "' trim 0 57331s"));
  ASSERT_TRUE(sh("sox '" + whole.string() + "' '" + (dir_ / "b.wav").string() + "' trim 57331s"));
  for (const char* part : {"a", "b"}) {
    ASSERT_TRUE(sh("flac --silent -f -o '" + (dir_ / (std::string(part) + ".flac")).string() + "' '" +
                   (dir_ / (std::string(part) + ".wav")).string() + "'"));
  }
  ASSERT_TRUE(
      sh("sox '" + whole.string() + "' -t raw -e signed-integer -b 16 -L '" + (dir_ / "tone.raw").string() + "'"));
  const std::string tone = read_file(dir_ / "tone.raw");
  ASSERT_EQ(tone.size(), 110250u * 4);

  const auto first = heartbeat_after(*c_, Load{(dir_ / "a.flac").string(), "a", {}, {}, {}, {}, {}, {}, {}});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->item_id, "a");
  ASSERT_EQ(heartbeat_after(*c_, Play{})->state, TransportState::playing);
  const auto queued = heartbeat_after(*c_, Load{(dir_ / "b.flac").string(), "b", {}, {}, {}, {}, {}, {}, {}, true});
  ASSERT_TRUE(queued);
  EXPECT_EQ(queued->state, TransportState::playing) << "the append stopped the item playing";
  EXPECT_EQ(queued->item_id, "a");
  // The heartbeats follow the device to the second item and its position
  // starts again there.
  std::optional<Heartbeat> second;
  for (int i = 0; i < 1500 && !second; ++i) {
    const auto h = heartbeat_after(*c_, Ping{});
    ASSERT_TRUE(h);
    ASSERT_NE(h->state, TransportState::idle) << "ended without reaching the second item";
    if (h->item_id == "b")
      second = h;
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(second);
  EXPECT_EQ(second->state, TransportState::playing);
  EXPECT_LT(second->position_samples, 110250 - 57331);
  const auto ended = until_not(*c_, TransportState::playing);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->state, TransportState::idle);
  EXPECT_FALSE(ended->item_id);
  ASSERT_TRUE(endpoint_test::until_played(*c_, ended->position_samples));

  // A plain load of the same format keeps the device too: the recording,
  // which a new opening would start again, goes on from the tone.
  ASSERT_TRUE(heartbeat_after(*c_, Load{(dir_ / "b.flac").string(), "b2", {}, {}, {}, {}, {}, {}, {}}));
  ASSERT_EQ(heartbeat_after(*c_, Play{})->state, TransportState::playing);
  const auto again = until_not(*c_, TransportState::playing);
  ASSERT_TRUE(again);
  ASSERT_TRUE(endpoint_test::until_played(*c_, again->position_samples));
  ASSERT_TRUE(heartbeat_after(*c_, ReleaseOutput{}));

  // A new opening would have started the recording again, without the tone's start.
  const auto heard = endpoint_test::heard(capture_, 4);
  EXPECT_EQ(holds(heard, tone, 4), "") << "the join lost or added samples, or the device was opened again";
  const std::string b_part = tone.substr(57331 * 4);
  EXPECT_NE(heard.bytes.find(b_part, heard.bytes.find(tone.substr(0, 256)) + tone.size()), std::string::npos)
      << "the second load did not play whole";
}

TEST_F(StandInPlayback, ASixteenBitItemJoinsATwentyFourBitOneOnTheOpenDevice) {
  // The device takes 32-bit frames; 16 bits ride in them as bit-exactly as
  // 24 do, so the join keeps the device open: the recording, which a new
  // opening would start again, holds both items back to back.
  ASSERT_TRUE(heartbeat_after(
      *c_, Configure{"32-bit DAC", OutputMode::exclusive, DsdStrategy::pcm, "", VolumeMode::software, {}, {}, {}}));
  const auto a = make_flac("d24", 44100, 24, 1.0);
  const auto b = make_flac("d16", 44100, 16, 1.0);
  std::string both = reference(a, 24);
  const std::string narrow = reference(b, 16);
  for (std::size_t i = 0; i + 2 <= narrow.size(); i += 2) {
    both.append(2, '\0');
    both.append(narrow, i, 2);
  }
  ASSERT_TRUE(heartbeat_after(*c_, Load{a.string(), "a", {}, {}, {}, {}, {}, {}, {}}));
  ASSERT_EQ(heartbeat_after(*c_, Play{})->state, TransportState::playing);
  ASSERT_TRUE(heartbeat_after(*c_, Load{b.string(), "b", {}, {}, {}, {}, {}, {}, {}, true}));
  const auto ended = until_not(*c_, TransportState::playing);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->state, TransportState::idle);
  ASSERT_TRUE(endpoint_test::until_played(*c_, ended->position_samples));
  ASSERT_TRUE(heartbeat_after(*c_, ReleaseOutput{}));
  EXPECT_EQ(holds(endpoint_test::heard(dir_ / "capture32.raw", 8), both, 8, {.from_start = false}), "")
      << "a gap at the join, or the device was opened again";
}

TEST_F(StandInPlayback, AJoinAtAnotherRateCostsTheReopenAlone) {
  // The device opens again at 48 kHz, which starts its recording again: the
  // second item, decoded ahead, is there from its first frame, with no
  // silence written ahead of it.
  const auto a = make_flac("r44", 44100, 16, 0.5);
  const auto b = make_flac("r48", 48000, 16, 1.0);
  ASSERT_TRUE(heartbeat_after(*c_, Load{a.string(), "a", {}, {}, {}, {}, {}, {}, {}}));
  ASSERT_EQ(heartbeat_after(*c_, Play{})->state, TransportState::playing);
  ASSERT_TRUE(heartbeat_after(*c_, Load{b.string(), "b", {}, {}, {}, {}, {}, {}, {}, true}));
  const auto ended = until_not(*c_, TransportState::playing);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->state, TransportState::idle);
  ASSERT_TRUE(endpoint_test::until_played(*c_, ended->position_samples));
  ASSERT_TRUE(heartbeat_after(*c_, ReleaseOutput{}));
  EXPECT_EQ(holds(endpoint_test::heard(capture_, 4), reference(b, 16), 4, {.from_start = true}), "")
      << "silence ahead of the second item";
}

TEST_F(StandInPlayback, TheGainALoadCarriesHoldsFromTheItemsFirstSample) {
  // The first item at -6 dB, the appended one at 0 dB: a node at 0 dB
  // leaves the samples alone, so the second is heard bit for bit from its
  // first sample, or not at all where the first one's gain lingers.
  const auto a = make_flac("ga", 44100, 16, 1.0);
  const auto b = dir_ / "gb.flac";
  ASSERT_TRUE(sh("sox -D -R -n -r 44100 -c 2 -b 16 '" + (dir_ / "gb.wav").string() + "' synth 1 sine 1499 vol 0.7"));
  ASSERT_TRUE(sh("flac --silent -f -o '" + b.string() + "' '" + (dir_ / "gb.wav").string() + "'"));
  const std::string a_decoded = reference(a, 16);
  const std::string b_decoded = reference(b, 16);
  ASSERT_TRUE(heartbeat_after(*c_, SetDsp{true, {}, {}}));
  ASSERT_TRUE(heartbeat_after(*c_, Load{a.string(), "a", {}, -6.0f, {}, {}, {}, {}, {}}));
  ASSERT_EQ(heartbeat_after(*c_, Play{})->state, TransportState::playing);
  ASSERT_TRUE(heartbeat_after(*c_, Load{b.string(), "b", {}, 0.0f, {}, {}, {}, {}, {}, true}));
  const auto ended = until_not(*c_, TransportState::playing);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->state, TransportState::idle);
  ASSERT_TRUE(endpoint_test::until_played(*c_, ended->position_samples));
  ASSERT_TRUE(heartbeat_after(*c_, ReleaseOutput{}));

  const auto heard = endpoint_test::heard(capture_, 4);
  ASSERT_EQ(heard.fault, "");
  EXPECT_EQ(heard.bytes.find(a_decoded.substr(8192, 256)), std::string::npos) << "the load's gain was not applied";
  EXPECT_EQ(holds(heard, b_decoded, 4, {.silent_after = true}), "")
      << "the appended item did not start at its own gain";
}

TEST_F(StandInPlayback, BitPerfectIsClaimedOnlyForAPathThatIsAndDsdBypassFollowsDop) {
  const auto flac = make_flac("plain", 44100, 16, 1.0);
  struct Row {
    const char* name;
    Configure configure;
    bool bit_perfect;
    std::optional<std::string> reason;
  };
  const Row rows[] = {
      {"exclusive",
       Configure{"Stand-in DAC", OutputMode::exclusive, DsdStrategy::pcm, "", VolumeMode::software, {}, {}, {}}, true,
       std::nullopt},
      {"upsampled",
       Configure{"Stand-in DAC",
                 OutputMode::exclusive,
                 DsdStrategy::pcm,
                 "",
                 VolumeMode::software,
                 Upsample{88200, UpsampleFilter::soft},
                 {},
                 {}},
       false, "resampled"},
      {"no such device",
       Configure{"Missing DAC", OutputMode::exclusive, DsdStrategy::pcm, "", VolumeMode::software, {}, {}, {}}, false,
       "output.null"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(c_->send(row.configure));
    // A device that cannot be opened answers with an event first.
    std::optional<Heartbeat> configured;
    for (int i = 0; i < 3 && !configured; ++i) {
      const auto f = c_->next(std::chrono::seconds(30));
      ASSERT_TRUE(f && f->endpoint());
      if (const auto* h = std::get_if<Heartbeat>(f->endpoint())) configured = *h;
    }
    ASSERT_TRUE(configured);
    ASSERT_TRUE(c_->send(Load{flac.string(), "trk", {}, {}, {}, {}, {}, {}, {}}));
    const auto f = c_->next(std::chrono::seconds(30));
    ASSERT_TRUE(f && f->endpoint());
    if (std::holds_alternative<Event>(*f->endpoint())) {
      // The device is missing: the load fails, and the heartbeats say why no
      // sound is bit-perfect.
      const auto after = heartbeat_after(*c_, Ping{});
      ASSERT_TRUE(after);
      EXPECT_FALSE(after->bit_perfect.value);
      EXPECT_EQ(after->bit_perfect.reason_code, row.reason);
      EXPECT_TRUE(after->fallback_reason);
      continue;
    }
    const auto* loaded = std::get_if<Heartbeat>(f->endpoint());
    ASSERT_NE(loaded, nullptr);
    // Already the load's answer tells the truth about the configured path.
    EXPECT_EQ(loaded->bit_perfect.value, row.bit_perfect);
    EXPECT_EQ(loaded->bit_perfect.reason_code, row.reason);
    const auto playing = heartbeat_after(*c_, Play{});
    ASSERT_TRUE(playing);
    EXPECT_EQ(playing->bit_perfect.value, row.bit_perfect);
    EXPECT_EQ(playing->bit_perfect.reason_code, row.reason);
    EXPECT_FALSE(playing->dsd_bypass);
    ASSERT_TRUE(heartbeat_after(*c_, Stop{}));
  }

  // DoP in a PCM file goes to the device untouched: the DSP chain is bypassed.
  play_dop();
  if (HasFatalFailure()) return;
  const auto rendering = endpoint_test::until_heard(*c_);
  ASSERT_TRUE(rendering) << "DoP never reached the device";
  EXPECT_TRUE(rendering->dsd_bypass) << "DoP reached the device but dsdBypass stayed false";
}

TEST_F(StandInPlayback, WhenDoPRunsOutTheDeviceGetsDoPSilenceNotZeros) {
  play_dop();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(endpoint_test::until_heard(*c_)) << "DoP never reached the device";
  ASSERT_EQ(heartbeat_after(*c_, Pause{})->state, TransportState::paused);
  // The device plays out what it holds and then pads, on its own clock: a
  // loaded machine takes longer than the device's time for it.
  std::uint64_t padded = 0;
  for (int i = 0; i < 1500 && padded <= 176400 / 5; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    padded = fixture_gen::recording::padded_units(fixture_gen::recording::read_spans(capture_));
  }
  ASSERT_GT(padded, 176400u / 5) << "the device never ran out after the pause";
  ASSERT_TRUE(heartbeat_after(*c_, ReleaseOutput{}));

  // 24 bits in 32-bit containers (the ladder's first choice), two channels:
  // the marker is each sample's top byte.
  const std::string captured = read_file(capture_);
  const std::size_t frames = captured.size() / 8;
  const auto byte = [&](std::size_t f, int i) { return static_cast<std::uint8_t>(captured[f * 8 + i]); };
  std::size_t first = 0;
  while (first < frames && byte(first, 3) != 0x05 && byte(first, 3) != 0xFA) ++first;
  ASSERT_LT(first, frames) << "no DoP reached the device";
  std::size_t silence = 0;
  for (std::size_t f = first; f < frames; ++f) {
    ASSERT_EQ(byte(f, 3), byte(f, 7)) << "frame " << f;
    ASSERT_TRUE(byte(f, 3) == 0x05 || byte(f, 3) == 0xFA) << "frame " << f << " left DoP: " << int(byte(f, 3));
    if (f > first) {
      ASSERT_NE(byte(f, 3), byte(f - 1, 3)) << "the markers stopped alternating at frame " << f;
    }
    if (byte(f, 1) == 0x69 && byte(f, 2) == 0x69 && byte(f, 5) == 0x69 && byte(f, 6) == 0x69) ++silence;
  }
  EXPECT_GT(silence, 176400u / 10) << "the pause was not heard as DoP silence";
}

TEST_F(StandInPlayback, ADeviceThatTakesOnly32BitFramesPlays16And24BitFilesInTheHighBits) {
  ASSERT_TRUE(heartbeat_after(
      *c_, Configure{"32-bit DAC", OutputMode::exclusive, DsdStrategy::pcm, "", VolumeMode::software, {}, {}, {}}));
  for (const int bits : {16, 24}) {
    SCOPED_TRACE(bits);
    const auto flac = make_flac("w" + std::to_string(bits), 44100, bits, 1.0);
    // flac's decode with every sample moved into the high bits of 32.
    std::string wide;
    const std::string narrow = reference(flac, bits);
    const std::size_t width = bits == 16 ? 2 : 4;
    for (std::size_t i = 0; i + width <= narrow.size(); i += width) {
      wide.append(4 - width, '\0');
      wide.append(narrow, i, width);
    }
    play_through(flac.string(), AudioFormat{44100, static_cast<std::uint8_t>(bits), 2, SignalKind::pcm}, 44100);
    EXPECT_EQ(holds(endpoint_test::heard(dir_ / "capture32.raw", 8), wide, 8), "")
        << "the device refused the file or got other samples";
  }
}

// The largest step between neighbouring samples of the left channel.
int largest_step(const std::string& stereo16) {
  int largest = 0;
  int previous = 0;
  for (std::size_t i = 0; i + 4 <= stereo16.size(); i += 4) {
    const int v = static_cast<std::int16_t>(static_cast<std::uint8_t>(stereo16[i]) |
                                            static_cast<std::uint8_t>(stereo16[i + 1]) << 8);
    largest = std::max(largest, std::abs(v - previous));
    previous = v;
  }
  return largest;
}

TEST_F(StandInPlayback, PauseResumeSeekAndStopRampInsteadOfClicking) {
  const auto wav = dir_ / "tone6.wav";
  const auto flac = dir_ / "tone6.flac";
  ASSERT_TRUE(sh("sox -D -R -n -r 44100 -c 2 -b 16 '" + wav.string() + "' synth 6 sine 997 vol 0.67"));
  ASSERT_TRUE(sh("flac --silent -f -o '" + flac.string() + "' '" + wav.string() + "'"));
  ASSERT_TRUE(
      sh("sox '" + wav.string() + "' -t raw -e signed-integer -b 16 -L '" + (dir_ / "tone6.raw").string() + "'"));
  const int steady = largest_step(read_file(dir_ / "tone6.raw"));
  ASSERT_GT(steady, 2000);

  ASSERT_TRUE(heartbeat_after(*c_, Load{flac.string(), "tone", {}, {}, {}, {}, {}, {}, {}}));
  // Each step waits until the device has played 0.4 s more, or has played
  // out what it held: a loaded machine's device runs behind the clock.
  constexpr std::int64_t kStep = 44100 * 4 / 10;
  ASSERT_EQ(heartbeat_after(*c_, Play{})->state, TransportState::playing);
  ASSERT_TRUE(endpoint_test::until_heard(*c_, kStep));
  const auto paused = heartbeat_after(*c_, Pause{});
  ASSERT_TRUE(paused);
  ASSERT_EQ(paused->state, TransportState::paused);
  ASSERT_TRUE(endpoint_test::until_played(*c_, paused->position_samples));
  const auto resumed = heartbeat_after(*c_, Play{});
  ASSERT_TRUE(resumed);
  ASSERT_EQ(resumed->state, TransportState::playing);
  ASSERT_TRUE(endpoint_test::until_heard(*c_, resumed->position_samples + kStep));
  const auto sought = heartbeat_after(*c_, Seek{3000});
  ASSERT_TRUE(sought);
  EXPECT_EQ(sought->state, TransportState::playing);
  ASSERT_TRUE(endpoint_test::until_heard(*c_, 3 * 44100 + kStep));
  const auto stopped = heartbeat_after(*c_, Stop{});
  ASSERT_TRUE(stopped);
  ASSERT_EQ(stopped->state, TransportState::idle);
  ASSERT_TRUE(endpoint_test::until_played(*c_, stopped->position_samples));
  ASSERT_TRUE(heartbeat_after(*c_, ReleaseOutput{}));

  // Padding a starved device got is a jump to silence too, but not one the
  // ramps could have smoothed: it is taken out, every other silence stays.
  const auto heard = endpoint_test::heard(capture_, 4);
  ASSERT_EQ(heard.fault, "");
  ASSERT_GT(heard.bytes.size(), 44100u * 4);
  EXPECT_LE(largest_step(heard.bytes), 2 * steady) << "a jump to or from silence: a click";
}

TEST_F(StandInPlayback, DoPPausedResumedSoughtAndStoppedFadesInsteadOfCutting) {
  // A 997 Hz DSD64 tone (no whole number of periods in a period of the
  // transport, so that a cut is no zero crossing) at half the modulator's range, as DoP in a 176.4 kHz
  // 24-bit WAV, and the same bits as a DSDIFF: ffmpeg decodes both.
  constexpr std::uint32_t kRate = 2822400;
  constexpr std::uint64_t kFrames = 176400 * 3;
  std::vector<std::vector<std::uint8_t>> planes(2);
  std::string raw;
  audio_engine::dsp::DsdNoiseShaper shapers[2];
  for (std::uint64_t f = 0; f < kFrames; ++f) {
    for (int ch = 0; ch < 2; ++ch) {
      std::uint8_t two[2] = {0, 0};
      for (int b = 0; b < 2; ++b)
        for (unsigned k = 0; k < 8; ++k) {
          const double t = static_cast<double>((f * 2 + b) * 8 + k) / kRate;
          two[b] = static_cast<std::uint8_t>(two[b] | shapers[ch].step(static_cast<float>(std::sin(2 * M_PI * 997 * t)))
                                                          << (7 - k));
        }
      planes[ch].push_back(two[0]);
      planes[ch].push_back(two[1]);
      raw.push_back(static_cast<char>(two[1]));
      raw.push_back(static_cast<char>(two[0]));
      raw.push_back(static_cast<char>(f % 2 == 0 ? 0x05 : 0xFA));
    }
  }
  std::ofstream(dir_ / "dop.raw", std::ios::binary) << raw;
  const auto wav = dir_ / "dop.wav";
  ASSERT_TRUE(sh("sox -t raw -r 176400 -e signed-integer -b 24 -c 2 -L '" + (dir_ / "dop.raw").string() + "' '" +
                 wav.string() + "'"));
  const auto as_dsdiff = [&](const std::vector<std::vector<std::uint8_t>>& p, const std::filesystem::path& out) {
    fixture_gen::dff::Params dff;
    dff.plane_bytes = std::min(p[0].size(), p[1].size());
    dff.content = [&p](std::uint32_t ch, std::uint64_t i) { return p[ch][i]; };
    return static_cast<bool>(fixture_gen::dff::write(dff, out));
  };
  const auto decode = [&](const std::filesystem::path& in) {
    const auto out = dir_ / (in.stem().string() + ".s16");
    EXPECT_TRUE(
        sh("ffmpeg -loglevel error -y -i '" + in.string() + "' -ar 44100 -ac 2 -f s16le '" + out.string() + "'"));
    return read_file(out);
  };
  ASSERT_TRUE(as_dsdiff(planes, dir_ / "file.dff"));
  const int steady = largest_step(decode(dir_ / "file.dff"));
  ASSERT_GT(steady, 1000);

  ASSERT_TRUE(heartbeat_after(
      *c_, Configure{"Stand-in DAC", OutputMode::exclusive, DsdStrategy::dop, "", VolumeMode::software, {}, {}, {}}));
  ASSERT_TRUE(heartbeat_after(*c_, Load{wav.string(), "dop", {}, {}, {}, {}, {}, {}, {}}));
  constexpr std::int64_t kStep = 176400 * 4 / 10;
  ASSERT_EQ(heartbeat_after(*c_, Play{})->state, TransportState::playing);
  ASSERT_TRUE(endpoint_test::until_heard(*c_, kStep));
  const auto paused = heartbeat_after(*c_, Pause{});
  ASSERT_TRUE(paused);
  ASSERT_TRUE(endpoint_test::until_played(*c_, paused->position_samples));
  const auto resumed = heartbeat_after(*c_, Play{});
  ASSERT_TRUE(resumed);
  ASSERT_TRUE(endpoint_test::until_heard(*c_, resumed->position_samples + kStep));
  ASSERT_TRUE(heartbeat_after(*c_, Seek{2000}));
  ASSERT_TRUE(endpoint_test::until_heard(*c_, 176400 * 2 + kStep));
  const auto stopped = heartbeat_after(*c_, Stop{});
  ASSERT_TRUE(stopped);
  ASSERT_TRUE(endpoint_test::until_played(*c_, stopped->position_samples));
  ASSERT_TRUE(heartbeat_after(*c_, ReleaseOutput{}));

  const auto heard = endpoint_test::heard(capture_, 8, {}, endpoint_test::dop_idle);
  ASSERT_EQ(heard.fault, "");
  const endpoint_test::DsdPlanes got = endpoint_test::dop_planes(heard.bytes);
  ASSERT_GT(got[0].size(), std::size_t{kRate / 8});
  ASSERT_TRUE(endpoint_test::write_dsdiff(got, kRate, dir_ / "heard.dff"));
  EXPECT_LE(largest_step(decode(dir_ / "heard.dff")), 2 * steady) << "a jump to or from DoP silence: a click";
}

TEST_F(StandInPlayback, ALoadWhilePlayingRampsDownFirst) {
  // The desktop player changes track with a plain load, no stop before it.
  int steady = 0;
  std::vector<std::filesystem::path> tones;
  for (const int hz : {997, 1499}) {
    const auto wav = dir_ / ("tone" + std::to_string(hz) + ".wav");
    const auto flac = dir_ / ("tone" + std::to_string(hz) + ".flac");
    const auto raw = dir_ / ("tone" + std::to_string(hz) + ".raw");
    ASSERT_TRUE(
        sh("sox -D -R -n -r 44100 -c 2 -b 16 '" + wav.string() + "' synth 4 sine " + std::to_string(hz) + " vol 0.67"));
    ASSERT_TRUE(sh("flac --silent -f -o '" + flac.string() + "' '" + wav.string() + "'"));
    ASSERT_TRUE(sh("sox '" + wav.string() + "' -t raw -e signed-integer -b 16 -L '" + raw.string() + "'"));
    steady = std::max(steady, largest_step(read_file(raw)));
    tones.push_back(flac);
  }
  ASSERT_GT(steady, 2000);

  constexpr std::int64_t kStep = 44100 * 4 / 10;
  for (std::size_t i = 0; i < tones.size(); ++i) {
    const auto loaded = heartbeat_after(
        *c_, Load{tones[i].string(), "tone" + std::to_string(i), {}, {}, {}, {}, {}, {}, {}});
    ASSERT_TRUE(loaded);
    ASSERT_NE(loaded->state, TransportState::error);
    ASSERT_TRUE(heartbeat_after(*c_, Play{}));
    ASSERT_TRUE(endpoint_test::until_heard(*c_, kStep));
    const auto now = heartbeat_after(*c_, Ping{});
    ASSERT_TRUE(now);
    EXPECT_EQ(now->item_id, "tone" + std::to_string(i));
  }
  const auto stopped = heartbeat_after(*c_, Stop{});
  ASSERT_TRUE(stopped);
  ASSERT_TRUE(endpoint_test::until_played(*c_, stopped->position_samples));
  ASSERT_TRUE(heartbeat_after(*c_, ReleaseOutput{}));

  const auto heard = endpoint_test::heard(capture_, 4);
  ASSERT_EQ(heard.fault, "");
  ASSERT_GT(heard.bytes.size(), 2u * kStep * 4);
  EXPECT_LE(largest_step(heard.bytes), 2 * steady) << "a jump at the track change: a click";
}

TEST_F(StandInPlayback, ARateChangeInsideAFileReopensTheDeviceAtTheNewRateThere) {
  // 32 kHz, then 24 kHz, then 48 kHz inside one FLAC.
  const int rates[] = {32000, 24000, 48000};
  std::vector<std::vector<std::uint8_t>> parts;
  std::string last_part;
  for (const int rate : rates) {
    const auto wav = dir_ / ("r" + std::to_string(rate) + ".wav");
    const auto part = dir_ / ("r" + std::to_string(rate) + ".flac");
    ASSERT_TRUE(sh("sox -D -R -n -r " + std::to_string(rate) + " -c 2 -b 16 '" + wav.string() +
                   "' synth 0.6 whitenoise vol 0.6"));
    ASSERT_TRUE(sh("flac --silent -f --no-seektable --no-padding -o '" + part.string() + "' '" + wav.string() + "'"));
    const std::string bytes = read_file(part);
    parts.emplace_back(bytes.begin(), bytes.end());
    last_part = reference(part, 16);
  }
  const std::uint64_t total = (32000 + 24000 + 48000) * 6 / 10;
  const auto joined = fixture_gen::flac_join::join(parts[0], {parts[1], parts[2]}, total);
  const auto file = dir_ / "rates.flac";
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(joined.data()), static_cast<std::streamsize>(joined.size()));

  ASSERT_TRUE(c_->send(Load{file.string(), "rates", {}, {}, {}, {}, {}, {}, {}}));
  std::vector<std::uint32_t> heard;
  const auto f = c_->next(std::chrono::seconds(30));
  ASSERT_TRUE(f && f->endpoint() && std::holds_alternative<Heartbeat>(*f->endpoint()));
  ASSERT_EQ(heartbeat_after(*c_, Play{})->state, TransportState::playing);
  for (int i = 0; i < 1500; ++i) {
    const auto h = heartbeat_after(*c_, Ping{});
    ASSERT_TRUE(h) << "an error event instead of the next part";
    if (h->actual_format && (heard.empty() || heard.back() != h->actual_format->rate))
      heard.push_back(h->actual_format->rate);
    if (h->state != TransportState::playing) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(heard.back(), 48000u);
  // The device takes the last frames before it is given up.
  for (int i = 0; i < 600; ++i) {
    const auto h = heartbeat_after(*c_, Ping{});
    ASSERT_TRUE(h);
    if (h->position_samples >= static_cast<std::int64_t>(total)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(heartbeat_after(*c_, ReleaseOutput{}));
  // Each part opened the device at its own rate, in order; the recording
  // of the last opening is the last part as flac decodes it.
  std::vector<std::uint32_t> opened;
  const std::string log = read_file(daemon_->log);
  for (std::size_t at = log.find("rate="); at != std::string::npos; at = log.find("rate=", at + 5)) {
    if (log.rfind("\n", at) != std::string::npos &&
        log.substr(log.rfind("\n", at), at - log.rfind("\n", at)).find("buffer_frames") == std::string::npos)
      continue;
    opened.push_back(static_cast<std::uint32_t>(std::stoul(log.substr(at + 5))));
  }
  EXPECT_EQ(opened, (std::vector<std::uint32_t>{32000, 24000, 48000}));
  EXPECT_EQ(holds(endpoint_test::heard(capture_, 4), last_part, 4), "") << "the last part at its rate";
}

TEST_F(StandInPlayback, ATrackShorterThanTheDeviceBufferIsHeardWholeWhenAStopOrTheNextLoadFollowsItsEnd) {
  // 5 ms: less than the device's 10 ms buffer, so it ends before the device starts.
  const auto make = [&](const std::string& name, int hz) {
    const auto wav = dir_ / (name + ".wav");
    EXPECT_TRUE(sh("sox -D -R -n -r 44100 -b 16 -c 2 '" + wav.string() + "' synth 0.005 sine " + std::to_string(hz)));
    EXPECT_TRUE(
        sh("sox '" + wav.string() + "' -t raw -e signed-integer -b 16 -L '" + (dir_ / (name + ".raw")).string() + "'"));
    return std::pair{wav.string(), read_file(dir_ / (name + ".raw"))};
  };
  const auto [first, first_pcm] = make("first", 1000);
  const auto [second, second_pcm] = make("second", 440);
  const auto play_to_end = [&](const std::string& path, const std::string& id, std::size_t bytes) {
    ASSERT_TRUE(heartbeat_after(*c_, Load{path, id, {}, {}, {}, {}, {}, {}, {}}));
    ASSERT_TRUE(heartbeat_after(*c_, Play{}));
    const auto ended = until_not(*c_, TransportState::playing);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->state, TransportState::idle);
    EXPECT_EQ(ended->position_samples, static_cast<std::int64_t>(bytes / 4)) << "idle before the device had it all";
  };
  struct Row {
    const char* name;
    bool stop, load_next;
  };
  const Row rows[] = {{"nothing", false, false}, {"a stop", true, false}, {"the next load", false, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    play_to_end(first, "a", first_pcm.size());
    if (row.stop) {
      ASSERT_TRUE(heartbeat_after(*c_, Stop{}));
    }
    if (row.load_next) play_to_end(second, "b", second_pcm.size());
    // Giving the device up closes it and its recording; the next load opens
    // it again and starts a new one.
    ASSERT_TRUE(heartbeat_after(*c_, ReleaseOutput{}));
    const auto heard = endpoint_test::heard(capture_, 4);
    ASSERT_EQ(heard.fault, "");
    EXPECT_EQ(holds(heard, first_pcm, 4), "") << "the short track was lost";
    if (row.load_next) {
      EXPECT_EQ(holds(heard, second_pcm, 4), "") << "the next short track was lost";
    }
  }
}

// Commands as fast as the connection takes them while the device plays:
// loads of two formats (each reopens the device), seeks, pauses, stops,
// volume and chain changes, in an order fixed by a seed. Every command is
// answered, no error comes, and afterwards a plain load plays on the
// reopened device as flac decodes it.
TEST_F(StandInPlayback, ABurstOfCommandsWhilePlayingIsAnsweredAndLeavesPlaybackSound) {
  const auto a = make_flac("burst_a", 44100, 16, 1.0);
  const auto b = make_flac("burst_b", 48000, 24, 1.0);
  ASSERT_TRUE(heartbeat_after(*c_, Load{a.string(), "a", {}, {}, {}, {}, {}, {}, {}}));
  ASSERT_EQ(heartbeat_after(*c_, Play{})->state, TransportState::playing);
  DspNode gain{DspNodeKind::gain, "g", false, DspParams::zero()};
  gain.params.gain_db = -3;
  std::uint32_t x = 0x2545F491u;
  const auto next_random = [&x] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  std::vector<std::string> events;
  for (int i = 0; i < 300; ++i) {
    FromController command = Ping{};
    switch (next_random() % 9) {
      case 0:
        command = Load{(next_random() % 2 ? a : b).string(), "i" + std::to_string(i), {}, {}, {}, {}, {}, {}, {}};
        break;
      case 1: command = Seek{static_cast<std::int64_t>(next_random() % 900)}; break;
      case 2: command = Pause{}; break;
      case 3:
      case 4: command = Play{}; break;
      case 5: command = Stop{}; break;
      case 6: command = SetVolume{static_cast<float>(next_random() % 100) / 100.0f, VolumeMode::software}; break;
      case 7: command = SetDsp{next_random() % 2 == 0, {gain}, {}}; break;
      default: break;
    }
    SCOPED_TRACE(std::string(tag_of(command)) + " #" + std::to_string(i));
    ASSERT_TRUE(c_->send(command));
    // Its heartbeat, after any event.
    for (;;) {
      const auto f = c_->next(std::chrono::seconds(30));
      ASSERT_TRUE(f && f->endpoint()) << "no answer: the daemon stopped answering";
      if (std::holds_alternative<Heartbeat>(*f->endpoint())) break;
      if (const auto* e = std::get_if<Event>(f->endpoint())) events.push_back(e->detail.value_or(""));
    }
  }
  EXPECT_TRUE(events.empty()) << events.front();

  ASSERT_TRUE(heartbeat_after(*c_, SetVolume{1.0f, VolumeMode::software}));
  ASSERT_TRUE(heartbeat_after(*c_, SetDsp{false, {}, {}}));
  ASSERT_TRUE(heartbeat_after(*c_, Load{b.string(), "b", {}, {}, {}, {}, {}, {}, {}}));
  play_through(a.string(), AudioFormat{44100, 16, 2, SignalKind::pcm}, 44100);
  EXPECT_EQ(holds(endpoint_test::heard(capture_, 4), reference(a, 16), 4), "") << "against flac's decode";
}

}  // namespace
