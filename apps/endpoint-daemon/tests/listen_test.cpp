// What a listener hears from the session through recording stand-in devices:
// when the session reports an item played (idle), every frame of it has
// reached the device, so that a stop or the next load, which drop what the
// output still queues, lose nothing of it; and what the DSP chain makes of a
// track is what sox makes of it with the same effects.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <thread>

#include "audio_engine/dsp/dsd_rates.hpp"
#include "audio_engine/output/asio.hpp"
#include "audio_engine/output/core_audio.hpp"
#include "fixture_gen/dff.hpp"
#include "fixture_gen/dsf.hpp"
#include "fixture_gen/recording.hpp"
#include "fixture_gen/temp_dir.hpp"
#include "heartbeats.hpp"
#include "session/session.hpp"
#include "standin.hpp"

namespace {

using namespace protocol::endpoint;
namespace ae = audio_engine;
namespace session = endpoint_daemon::session;
using session::Session;
using std::chrono::steady_clock;

bool sh(const std::string& command) { return std::system(command.c_str()) == 0; }

using endpoint_test::make_track;
using endpoint_test::Track;

Load load_of(const Track& t, const std::string& id) { return Load{t.path, id, {}, {}, {}, {}, {}, {}, {}}; }

// Ticks as the audio thread does, until the state leaves playing.
Heartbeat play_out(Session& s) {
  const auto limit = steady_clock::now() + std::chrono::seconds(60);
  while (s.snapshot().state == TransportState::playing && steady_clock::now() < limit) {
    (void)s.tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return s.snapshot();
}

// Ticks until pred holds, or gives up after a minute.
template <class Pred>
void tick_until(Session& s, Pred pred) {
  const auto limit = steady_clock::now() + std::chrono::seconds(60);
  while (!pred(s.snapshot()) && steady_clock::now() < limit) {
    (void)s.tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void load_and_play(Session& s, const Track& t, const std::string& id) {
  const auto loaded = s.dispatch(load_of(t, id));
  ASSERT_EQ(loaded.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<Heartbeat>(loaded[0])) << "the load failed";
  ASSERT_FALSE(std::get<Heartbeat>(loaded[0]).fallback_reason) << *std::get<Heartbeat>(loaded[0]).fallback_reason;
  (void)s.dispatch(Play{});
}

// Loads and plays a track to its end: the end is reported with every frame
// of the track played.
void play_to_end(Session& s, const Track& t, const std::string& id) {
  ASSERT_NO_FATAL_FAILURE(load_and_play(s, t, id));
  const Heartbeat ended = play_out(s);
  ASSERT_EQ(ended.state, TransportState::idle);
  EXPECT_EQ(ended.position_samples, t.frames()) << "idle before the device had every frame";
}

// Loads `first`, plays it with `second` appended, and ticks as the audio
// thread does (every 20 ms, and soon while the old device plays out at a
// join) until the state leaves playing; `ticked` runs around each tick.
void play_joined(Session& s, const Track& first, const Track& second,
                 const std::function<void(const std::function<void()>&)>& ticked = {}) {
  ASSERT_TRUE(std::holds_alternative<Heartbeat>(s.dispatch(load_of(first, "a")).at(0)));
  (void)s.dispatch(Play{});
  Load append = load_of(second, "b");
  append.append = true;
  ASSERT_TRUE(std::holds_alternative<Heartbeat>(s.dispatch(append).at(0)));
  const auto limit = steady_clock::now() + std::chrono::seconds(60);
  auto next = steady_clock::now();
  while (s.snapshot().state == TransportState::playing && steady_clock::now() < limit) {
    const auto tick = [&s] { (void)s.tick(); };
    if (ticked)
      ticked(tick);
    else
      tick();
    next += std::chrono::milliseconds(s.drains_for_join() ? 2 : 20);
    std::this_thread::sleep_until(next);
  }
  ASSERT_EQ(s.snapshot().state, TransportState::idle);
}

enum class Next { Nothing, Stop, LoadSameRate, LoadOtherRate };

struct FollowUp {
  const char* name;
  Next next;
};
const FollowUp kFollowUps[] = {
    {"nothing", Next::Nothing},
    {"a stop", Next::Stop},
    {"a load at the same rate", Next::LoadSameRate},
    {"a load at another rate, which reopens the device", Next::LoadOtherRate},
};

class ExclusiveStandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string description = R"({"wasapi": [{"name": "DAC", "id": "{dac}", "default": true,)"
                                    R"( "formats": [{"rate": 44100, "bits": 16}, {"rate": 48000, "bits": 16}]}]})";
    std::ofstream(dir_ / "outputs.json") << description;
    ASSERT_EQ(endpoint_daemon::standin::install(dir_ / "outputs.json"), std::nullopt);
    dac_ = ae::core_audio::sim_system().endpoints.at(0);
  }
  void TearDown() override {
    ae::core_audio::sim_system().endpoints.clear();
    ae::core_audio::sim_system().default_index.reset();
  }
  fixture_gen::TempDir dir_{"endpoint-drain"};
  std::shared_ptr<ae::core_audio::SimEndpoint> dac_;
};

// A load at another rate while an item plays: the item ramps down and plays
// out, then the device opens again for the new one, which is heard whole.
TEST_F(ExclusiveStandIn, ALoadAtAnotherRateWhilePlayingReopensAfterTheRamp) {
  const Track first = make_track(dir_.path(), "first", 44100, "2", 997);
  const Track second = make_track(dir_.path(), "second", 48000, "0.5", 1499);
  dac_->capture = dir_ / "capture.raw";
  {
    Session s("ep_1");
    (void)s.dispatch(Configure{"DAC", OutputMode::exclusive, DsdStrategy::pcm, "", VolumeMode::software, {}, {}, {}});
    ASSERT_TRUE(std::holds_alternative<Heartbeat>(s.dispatch(load_of(first, "a")).at(0)));
    (void)s.dispatch(Play{});
    tick_until(s, [](const Heartbeat& h) { return h.position_samples >= 44100 / 4; });
    const auto loaded = s.dispatch(load_of(second, "b"));
    ASSERT_TRUE(std::holds_alternative<Heartbeat>(loaded.at(0))) << "the load failed";
    EXPECT_EQ(std::get<Heartbeat>(loaded[0]).item_id, "b");
    (void)s.dispatch(Play{});
    const Heartbeat ended = play_out(s);
    EXPECT_EQ(ended.state, TransportState::idle);
    EXPECT_EQ(ended.position_samples, second.frames());
  }
  const auto heard = endpoint_test::heard(dir_ / "capture.raw", 4);
  EXPECT_EQ(fixture_gen::recording::holds(heard, second.pcm, 4), "") << "the second item was not heard whole";
}

// At a join at another rate the device opens again, and the next item,
// decoded ahead, goes to it in the step that opened it, not a tick later:
// the silence between the items is the old device's last buffer and the
// reopen.
TEST_F(ExclusiveStandIn, AJoinAtAnotherRateFillsTheReopenedDeviceInTheStepThatOpensIt) {
  const Track first = make_track(dir_.path(), "first", 44100, "0.5", 997);
  const Track second = make_track(dir_.path(), "second", 48000, "0.5", 1499);
  std::optional<Heartbeat> reopened;
  {
    Session s("ep_1");
    (void)s.dispatch(Configure{"DAC", OutputMode::exclusive, DsdStrategy::pcm, "", VolumeMode::software, {}, {}, {}});
    ASSERT_NO_FATAL_FAILURE(play_joined(s, first, second, [&](const std::function<void()>& tick) {
      const int clients = dac_->clients_activated;
      tick();
      if (!reopened && dac_->clients_activated > clients) reopened = s.snapshot();
    }));
    ASSERT_TRUE(reopened) << "the device did not open again for the second item";
  }
  // The reopened ring (a quarter of a second at 48 kHz) holds the item already.
  EXPECT_LT(reopened->output_buffer.size, 48000u / 4 / 2) << "the reopened device was left empty for a tick";

  // The new device's recording is the second item from its first frame,
  // and the old one's last sound is the first item's end.
  std::lock_guard g(dac_->render_lock);
  const auto& releases = dac_->releases;
  ASSERT_FALSE(releases.empty());
  const int last = releases.back().client;
  const auto sounds = [&](const ae::core_audio::SimEndpoint::Release& r) {
    return std::any_of(dac_->rendered.begin() + static_cast<std::ptrdiff_t>(r.offset),
                       dac_->rendered.begin() + static_cast<std::ptrdiff_t>(r.offset + r.bytes),
                       [](std::uint8_t b) { return b != 0; });
  };
  const auto first_new = std::find_if(releases.begin(), releases.end(),
                                      [&](const auto& r) { return r.client == last; });
  const auto last_old = std::find_if(std::make_reverse_iterator(first_new), releases.rend(), sounds);
  ASSERT_NE(last_old, releases.rend()) << "the first item was not heard";
  fixture_gen::recording::Heard heard;
  heard.bytes.assign(dac_->rendered.begin() + static_cast<std::ptrdiff_t>(first_new->offset), dac_->rendered.end());
  EXPECT_EQ(fixture_gen::recording::holds(heard, second.pcm, 4, {.from_start = true}), "")
      << "silence ahead of the second item";
  // Shown, not asserted: a loaded machine holds threads back at will.
  std::cout << "join at another rate: "
            << std::chrono::duration<double, std::milli>(first_new->at - last_old->at).count()
            << " ms from the old device's last sounding buffer to the new device's first\n";
}

// The track is shorter than one device buffer (10 ms), so the device has not
// started when it ends.
TEST_F(ExclusiveStandIn, ATrackShorterThanTheDeviceBufferReachesItWhateverFollows) {
  const Track shorter = make_track(dir_.path(), "short", 44100, "0.005", 1000);
  const Track same = make_track(dir_.path(), "same", 44100, "0.005", 440);
  const Track other = make_track(dir_.path(), "other", 48000, "0.005", 660);
  ASSERT_GT(shorter.frames(), 200);
  for (const FollowUp& row : kFollowUps) {
    SCOPED_TRACE(row.name);
    {
      std::lock_guard g(dac_->render_lock);
      dac_->rendered.clear();
    }
    {
      Session s("ep_1");
      ASSERT_EQ(
          s.dispatch(Configure{"DAC", OutputMode::exclusive, DsdStrategy::pcm, "", VolumeMode::software, {}, {}, {}})
              .size(),
          1u);
      play_to_end(s, shorter, "a");
      switch (row.next) {
        case Next::Nothing: break;
        case Next::Stop: (void)s.dispatch(Stop{}); break;
        case Next::LoadSameRate: play_to_end(s, same, "b"); break;
        case Next::LoadOtherRate: play_to_end(s, other, "b"); break;
      }
    }
    // The session's end closed the device: what it rendered is all there is.
    fixture_gen::recording::Heard heard;
    heard.bytes.assign(dac_->rendered.begin(), dac_->rendered.end());
    EXPECT_EQ(fixture_gen::recording::holds(heard, shorter.pcm, 4), "") << "the short track did not reach the device";
    if (row.next == Next::LoadSameRate || row.next == Next::LoadOtherRate) {
      const Track& next = row.next == Next::LoadSameRate ? same : other;
      EXPECT_EQ(fixture_gen::recording::holds(heard, next.pcm, 4), "") << "the next track did not reach the device";
    }
  }
}

// One stand-in ASIO driver, "Sim ASIO", recording each channel to capture.N.
void install_asio(const fixture_gen::TempDir& dir, const std::filesystem::path& capture) {
  std::ofstream(dir / "outputs.json") << R"({"asio": [{"name": "Sim ASIO", "capture": ")" + capture.string() +
                                             R"("}]})";
  ASSERT_EQ(endpoint_daemon::standin::install(dir / "outputs.json"), std::nullopt);
}

// What the stand-in driver records of a track's left channel: it takes
// 32-bit samples, each 16-bit sample in the high half.
std::string asio_left(const Track& t) {
  std::string out;
  for (std::size_t i = 0; i + 4 <= t.pcm.size(); i += 4) out += std::string(2, '\0') + t.pcm.substr(i, 2);
  return out;
}

// The stand-in driver, with the DSD strategy and the conversions in front of it.
Configure sim_asio(DsdStrategy dsd, std::optional<Upsample> dsd_upsample = {},
                   std::optional<PcmToDsd> pcm_to_dsd = {}) {
  return Configure{"", OutputMode::exclusive, dsd, "Sim ASIO", VolumeMode::software, {}, dsd_upsample, pcm_to_dsd};
}

// An ASIO driver with long buffers takes its queue a half-buffer (here 93 ms)
// at a time: longer than a tick, so the queue stands still between ticks.
TEST(AsioStandIn, TheEndOfATrackReachesADriverWithLongBuffersBeforeTheNextLoad) {
  fixture_gen::TempDir dir("endpoint-drain");
  const auto capture = dir / "asio.raw";
  ASSERT_NO_FATAL_FAILURE(install_asio(dir, capture));
  auto& drivers = ae::asio::sim_drivers();
  ASSERT_EQ(drivers.by_clsid.size(), 1u);
  drivers.by_clsid.begin()->second.preferred = 4096;
  struct Row {
    const char* name;
    Track track;
  };
  const Row rows[] = {
      {"shorter than a half-buffer", make_track(dir.path(), "short", 44100, "0.005", 1000)},
      {"a third of a second", make_track(dir.path(), "third", 44100, "0.33", 440)},
  };
  const Track next = make_track(dir.path(), "next", 44100, "0.05", 660);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    {
      Session s("ep_1");
      (void)s.dispatch(sim_asio(DsdStrategy::pcm));
      play_to_end(s, row.track, "a");
      // The same format keeps the driver open and drops what it still queues.
      ASSERT_EQ(s.dispatch(load_of(next, "b")).size(), 1u);
    }
    const std::string left = asio_left(row.track);
    // The driver pads a half-buffer the writer had not filled yet; the
    // padding it noted is taken out.
    const auto heard = endpoint_test::heard(capture.string() + ".0", 1, capture);
    ASSERT_EQ(heard.fault, "");
    EXPECT_EQ(fixture_gen::recording::holds(heard, left, 4), "") << "the end of the track was lost";
  }
}

// A loaded machine can hold the driver's thread back in the switch that
// takes the last frames of a track, after it took them from the queue: they
// sound from then on, and the track has not played until the next switch.
// The session's clock stands still, so that only a switch ends the item.
TEST(AsioStandIn, ASwitchHeldAfterTakingTheEndOfATrackLeavesItPlayingUntilItSounded) {
  fixture_gen::TempDir dir("endpoint-drain");
  const auto capture = dir / "asio.raw";
  ASSERT_NO_FATAL_FAILURE(install_asio(dir, capture));
  auto& drivers = ae::asio::sim_drivers();
  ASSERT_EQ(drivers.by_clsid.size(), 1u);
  auto& setup = drivers.by_clsid.begin()->second;
  setup.preferred = 4096;
  struct Hold {
    std::mutex lock;
    std::condition_variable changed;
    bool held = false, released = false;
    void release() {
      {
        std::lock_guard g(lock);
        released = true;
      }
      changed.notify_all();
    }
    bool is_held() {
      std::lock_guard g(lock);
      return held;
    }
  } hold;
  // The first half that holds frames of the track and padding after them.
  setup.on_padding = [&hold](std::uint64_t real_bytes) {
    std::unique_lock g(hold.lock);
    if (real_bytes == 0 || hold.held) return;
    hold.held = true;
    hold.changed.wait(g, [&] { return hold.released; });
  };
  const Track track = make_track(dir.path(), "short", 44100, "0.005", 1000);
  const Track next = make_track(dir.path(), "next", 44100, "0.05", 660);
  auto clock = std::make_shared<steady_clock::time_point>(steady_clock::now());
  session::OutputServices services = session::default_services();
  services.now = [clock] { return *clock; };
  {
    Session s("ep_1", services);
    // Gone before the session, whose end waits for the driver's thread.
    struct Release {
      Hold& hold;
      ~Release() { hold.release(); }
    } release{hold};
    (void)s.dispatch(sim_asio(DsdStrategy::pcm));
    ASSERT_NO_FATAL_FAILURE(load_and_play(s, track, "a"));
    tick_until(s, [&](const Heartbeat&) { return hold.is_held(); });
    ASSERT_TRUE(hold.is_held()) << "the driver never took the track";
    for (int i = 0; i < 10; ++i) (void)s.tick();
    EXPECT_EQ(s.snapshot().state, TransportState::playing) << "idle while the driver plays the end";
    hold.release();
    const Heartbeat ended = play_out(s);
    EXPECT_EQ(ended.state, TransportState::idle);
    EXPECT_EQ(ended.position_samples, track.frames()) << "idle before the device had every frame";
    ASSERT_EQ(s.dispatch(load_of(next, "b")).size(), 1u);
  }
  setup.on_padding = nullptr;
  const auto heard = endpoint_test::heard(capture.string() + ".0", 1, capture);
  ASSERT_EQ(heard.fault, "");
  EXPECT_EQ(fixture_gen::recording::holds(heard, asio_left(track), 4), "") << "the end of the track was lost";
}

// At a join at another rate the driver opens again for the next item. The
// half-buffer it plays last (93 ms here) is still sounding when the host's
// queue runs empty: it plays out before the driver closes, and the recording
// holds the whole first item before the second.
TEST(AsioStandIn, AJoinAtAnotherRatePlaysTheLastHalfBufferOfTheFirstItemOut) {
  fixture_gen::TempDir dir("endpoint-drain");
  const auto capture = dir / "asio.raw";
  ASSERT_NO_FATAL_FAILURE(install_asio(dir, capture));
  auto& drivers = ae::asio::sim_drivers();
  ASSERT_EQ(drivers.by_clsid.size(), 1u);
  drivers.by_clsid.begin()->second.preferred = 4096;
  const Track first = make_track(dir.path(), "first", 44100, "0.5", 997);
  const Track second = make_track(dir.path(), "second", 48000, "0.5", 1499);
  {
    Session s("ep_1");
    (void)s.dispatch(sim_asio(DsdStrategy::pcm));
    ASSERT_NO_FATAL_FAILURE(play_joined(s, first, second));
  }
  const auto heard = endpoint_test::heard(capture.string() + ".0", 1, capture);
  ASSERT_EQ(heard.fault, "");
  EXPECT_EQ(fixture_gen::recording::holds(heard, asio_left(first), 4), "") << "the end of the first item was cut";
  EXPECT_EQ(fixture_gen::recording::holds(heard, asio_left(second), 4), "") << "the second item was not heard whole";
}

// An output whose queue never moves, in a session whose clock the test moves.
class StuckOutput final : public ae::output::OutputBackend {
 public:
  StuckOutput(ae::format::EngineFormat fmt, bool finish_fails, std::uint64_t room = 4096)
      : fmt_(fmt), finish_fails_(finish_fails), room_(room) {}
  ae::format::EngineFormat format() const override { return fmt_; }
  ae::format::EngineFormat output_format() const override { return fmt_; }
  ae::output::OutputPath path() const override { return ae::output::OutputPath::Exclusive; }
  std::optional<std::string> device_name() const override { return "Stuck"; }
  bool resamples() const override { return false; }
  bool accepts_float() const override { return false; }
  std::uint64_t latency_frames() const override { return 0; }
  std::uint64_t writable_frames() override { return room_ > queued_ ? room_ - queued_ : 0; }
  std::uint64_t queued_frames() override { return queued_; }
  ae::output::OutputStats stats() const override { return {}; }
  std::optional<ae::output::DsdProgress> dsd_progress() const override { return std::nullopt; }
  tl::expected<std::uint64_t, ae::EngineError> write(const ae::format::Block& block) override {
    const std::uint64_t n = block.frames(fmt_.channels());
    queued_ += n;
    return n;
  }
  void flush() override { queued_ = 0; }
  void flush_to(std::uint64_t) override { queued_ = 0; }
  tl::expected<bool, ae::EngineError> reconfigure(const ae::format::EngineFormat& f) override { return f == fmt_; }
  tl::expected<void, ae::EngineError> finish() override {
    if (finish_fails_) return tl::unexpected(ae::EngineError::coded("wasapi.stream_stopped", ""));
    return {};
  }

 private:
  ae::format::EngineFormat fmt_;
  bool finish_fails_;
  std::uint64_t room_;
  std::uint64_t queued_ = 0;
};

// A device started on a step's few milliseconds would ask again before the
// next tick: one step fills all the room it has, when the decoder has it.
TEST(EndpointDrain, OneStepFillsAllTheRoomTheDeviceHas) {
  fixture_gen::TempDir dir("endpoint-drain");
  const Track t = make_track(dir.path(), "t", 44100, "1", 1000);
  session::OutputServices services = session::default_services();
  StuckOutput* device = nullptr;
  services.open = [&](session::BackendKind kind, ae::format::EngineFormat fmt,
                      std::optional<std::string> name) -> session::OutputServices::Opened {
    if (kind == session::BackendKind::Null) return ae::output::open_backend(kind, fmt, name);
    auto made = std::make_unique<StuckOutput>(fmt, false, 11025);
    device = made.get();
    return made;
  };
  Session s("ep_1", services);
  (void)s.dispatch(Configure{"DAC", OutputMode::exclusive, DsdStrategy::pcm, "", VolumeMode::software, {}, {}, {}});
  auto prepared = session::prepare_load(load_of(t, "a"));
  ASSERT_TRUE(prepared) << prepared.error();
  // The whole track decoded ahead.
  const auto supply = prepared->supply;
  const auto limit = steady_clock::now() + std::chrono::seconds(60);
  while (!endpoint_daemon::prefetch::holds(*supply, 30) && steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(std::holds_alternative<Heartbeat>(s.apply_prepared_load(load_of(t, "a"), std::move(prepared)).at(0)));
  (void)s.dispatch(Play{});
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->queued_frames(), 11025u);
}

TEST(EndpointDrain, AnOutputThatStopsTakingEndsTheItemAfterASecond) {
  fixture_gen::TempDir dir("endpoint-drain");
  const Track t = make_track(dir.path(), "t", 44100, "0.005", 1000);
  struct Row {
    const char* name;
    bool finish_fails;
    std::chrono::milliseconds idle_after;
  };
  const Row rows[] = {
      {"a queue that stands still", false, std::chrono::milliseconds(1000)},
      {"an output that says it cannot finish", true, std::chrono::milliseconds(0)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto clock = std::make_shared<steady_clock::time_point>(steady_clock::now());
    session::OutputServices services = session::default_services();
    StuckOutput* device = nullptr;
    services.open = [&](session::BackendKind kind, ae::format::EngineFormat fmt,
                        std::optional<std::string> name) -> session::OutputServices::Opened {
      if (kind == session::BackendKind::Null) return ae::output::open_backend(kind, fmt, name);
      auto made = std::make_unique<StuckOutput>(fmt, row.finish_fails);
      device = made.get();
      return made;
    };
    services.now = [clock] { return *clock; };
    Session s("ep_1", services);
    (void)s.dispatch(Configure{"DAC", OutputMode::exclusive, DsdStrategy::pcm, "", VolumeMode::software, {}, {}, {}});
    ASSERT_TRUE(std::holds_alternative<Heartbeat>(s.dispatch(load_of(t, "a")).at(0)));
    (void)s.dispatch(Play{});
    ASSERT_NE(device, nullptr);
    // Until the whole track sits in the output's queue.
    const auto limit = steady_clock::now() + std::chrono::seconds(60);
    while (device->queued_frames() < static_cast<std::uint64_t>(t.frames()) &&
           s.snapshot().state == TransportState::playing && steady_clock::now() < limit) {
      (void)s.tick();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    (void)s.tick();
    if (row.idle_after.count() > 0) {
      for (int i = 0; i < 10; ++i) (void)s.tick();
      EXPECT_EQ(s.snapshot().state, TransportState::playing) << "idle while the device still holds the end";
      *clock += row.idle_after - std::chrono::milliseconds(1);
      (void)s.tick();
      EXPECT_EQ(s.snapshot().state, TransportState::playing);
      *clock += std::chrono::milliseconds(1);
      (void)s.tick();
    }
    EXPECT_EQ(s.snapshot().state, TransportState::idle);
  }
}

// The chain against sox with the same effects in the same order, on 16-bit
// noise: the engine works in 32-bit floats and dithers its 16-bit result
// (two draws of up to one step each), sox works in 32-bit integers and
// rounds (-D), so the two may differ by the dither's two steps and a
// rounding step, and on average by less than one.
TEST_F(ExclusiveStandIn, TheDspChainSoundsAsSoxMakesTheSameEffects) {
  const auto wav = dir_ / "noise.wav";
  ASSERT_TRUE(sh("sox -D -R -n -r 44100 -b 16 -c 2 '" + wav.string() + "' synth 1 whitenoise vol 0.3"));
  const auto band = [](EqBandKind kind, float hz, float db, float q) { return EqBand{kind, hz, db, q, true}; };
  const auto node = [](DspNodeKind kind, float gain_db, std::vector<EqBand> bands = {}) {
    DspNode n{kind, "n", false, DspParams::zero()};
    n.params.gain_db = gain_db;
    n.params.bands = std::move(bands);
    return n;
  };
  struct Row {
    const char* name;
    std::vector<DspNode> chain;
    std::optional<float> normalization_db;
    const char* sox_effects;
    // Set before the track is loaded. Asked for on the device, an exclusive
    // device has none, so the chain's software gain does it.
    std::optional<SetVolume> volume = {};
  };
  const Row rows[] = {
      {"gain", {node(DspNodeKind::gain, -6.0f)}, {}, "vol -6dB"},
      {"a gain that clips", {node(DspNodeKind::gain, 12.0f)}, {}, "vol 12dB"},
      {"a volume set before the track", {}, {}, "vol 0.5", SetVolume{0.5f, VolumeMode::software}},
      {"hardware volume on the exclusive device", {}, {}, "vol 0.5", SetVolume{0.5f, VolumeMode::hardware}},
      {"normalization then gain", {node(DspNodeKind::gain, 2.0f)}, -4.5f, "vol -4.5dB vol 2dB"},
      {"peaking EQ",
       {node(DspNodeKind::eq, 0, {band(EqBandKind::peak, 1000, 6, 0.707f)})},
       {},
       "equalizer 1000 0.707q 6"},
      {"low-pass and high-pass",
       {node(DspNodeKind::eq, 0,
             {band(EqBandKind::low_pass, 3000, 0, 0.707f), band(EqBandKind::high_pass, 200, 0, 1.0f)})},
       {},
       "lowpass 3000 0.707q highpass 200 1q"},
      {"shelves",
       {node(DspNodeKind::eq, 0,
             {band(EqBandKind::low_shelf, 150, 4, 0.707f), band(EqBandKind::high_shelf, 6000, -5, 0.707f)})},
       {},
       "bass 4 150 0.707q treble -5 6000 0.707q"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto raw = dir_ / "sox.raw";
    ASSERT_TRUE(sh("sox -D '" + wav.string() + "' -t raw -e signed-integer -b 16 -L '" + raw.string() + "' " +
                   row.sox_effects));
    const std::string reference = endpoint_test::read_file(raw);
    ASSERT_EQ(reference.size(), 44100u * 4);
    dac_->capture = dir_ / "capture.raw";
    {
      Session s("ep_1");
      (void)s.dispatch(Configure{"DAC", OutputMode::exclusive, DsdStrategy::pcm, "", VolumeMode::software, {}, {}, {}});
      (void)s.dispatch(SetDsp{true, row.chain, row.normalization_db});
      if (row.volume) {
        const auto h = s.dispatch(*row.volume);
        ASSERT_EQ(h.size(), 1u);
        const bool degraded = row.volume->mode == VolumeMode::hardware;
        EXPECT_EQ(std::get<Heartbeat>(h[0]).output_degraded,
                  degraded ? std::vector{AxisFallback::volume} : std::vector<AxisFallback>{});
      }
      play_to_end(s, Track{wav.string(), reference}, "n");
    }
    EXPECT_EQ(dac_->volume_scalar, 1.0f) << "the device's own volume was changed";
    const auto heard = endpoint_test::heard(*dac_->capture, 4);
    ASSERT_EQ(heard.fault, "");
    ASSERT_GE(heard.bytes.size(), reference.size());
    const auto sample = [](const std::string& b, std::size_t i) {
      return static_cast<int>(static_cast<std::int16_t>(static_cast<std::uint8_t>(b[2 * i]) |
                                                        static_cast<std::uint8_t>(b[2 * i + 1]) << 8));
    };
    int largest = 0;
    double squares = 0;
    const std::size_t n = reference.size() / 2;
    for (std::size_t i = 0; i < n; ++i) {
      const int d = sample(heard.bytes, i) - sample(reference, i);
      largest = std::max(largest, std::abs(d));
      squares += static_cast<double>(d) * d;
    }
    EXPECT_LE(largest, 3) << "a sample off by more than dither and rounding";
    EXPECT_LT(std::sqrt(squares / static_cast<double>(n)), 1.0);
  }
}

// A DSD file played natively on an ASIO driver, sought before playing and
// while it plays: from the place sought on (while playing, after the 5 ms
// that fade in there), the driver gets the file's bytes
// unchanged (a DSF's bits, stored least significant first, in the driver's
// order), and nothing before that place after the seek.
TEST(AsioStandIn, ADsdFileSoughtBeforeAndWhilePlayingGivesTheDriverItsBytesFromThere) {
  fixture_gen::TempDir dir("endpoint-dsd-seek");
  const auto capture = dir / "asio.raw";
  ASSERT_NO_FATAL_FAILURE(install_asio(dir, capture));
  constexpr std::uint64_t kSecond = 2822400 / 8;  // bytes per channel
  constexpr std::uint64_t kPlane = 2 * kSecond;
  // Bytes that never repeat within the file, so that a place in it is found once.
  const auto content = [](std::uint32_t ch, std::uint64_t i) {
    std::uint64_t x = (i + 1) * 0x9E3779B97F4A7C15ull + ch * 0xBF58476D1CE4E5B9ull;
    x ^= x >> 31;
    x *= 0x94D049BB133111EBull;
    return static_cast<std::uint8_t>(x >> 56);
  };
  const auto reversed = [](std::uint8_t b) {
    std::uint8_t r = 0;
    for (int k = 0; k < 8; ++k) r = static_cast<std::uint8_t>(r | (((b >> k) & 1) << (7 - k)));
    return r;
  };
  fixture_gen::dsf::Params dsf;
  dsf.plane_bytes = kPlane;
  dsf.content = content;
  ASSERT_TRUE(fixture_gen::dsf::write(dsf, dir / "t.dsf"));
  fixture_gen::dff::Params dff;
  dff.plane_bytes = kPlane;
  dff.content = content;
  ASSERT_TRUE(fixture_gen::dff::write(dff, dir / "t.dff"));
  struct Row {
    const char* name;
    std::string path;
    bool lsb_first;
    bool while_playing;
    std::int64_t seek_ms;
  };
  const Row rows[] = {
      {"DSF, before playing", (dir / "t.dsf").string(), true, false, 1000},
      {"DSF, while playing", (dir / "t.dsf").string(), true, true, 1500},
      {"DSDIFF, before playing", (dir / "t.dff").string(), false, false, 1000},
      {"DSDIFF, while playing", (dir / "t.dff").string(), false, true, 1500},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    {
      Session s("ep_1");
      (void)s.dispatch(sim_asio(DsdStrategy::native));
      const auto loaded = s.dispatch(Load{row.path, "d", {}, {}, {}, {}, {}, {}, {}});
      ASSERT_TRUE(std::holds_alternative<Heartbeat>(loaded.at(0))) << "the load failed";
      if (!row.while_playing) (void)s.dispatch(Seek{row.seek_ms});
      (void)s.dispatch(Play{});
      if (row.while_playing) {
        // A tenth of a second into the file.
        const auto limit = steady_clock::now() + std::chrono::seconds(60);
        while (s.snapshot().position_samples < static_cast<std::int64_t>(kSecond * 8 / 10) &&
               steady_clock::now() < limit) {
          (void)s.tick();
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        (void)s.dispatch(Seek{row.seek_ms});
      }
      const Heartbeat ended = play_out(s);
      ASSERT_EQ(ended.state, TransportState::idle);
    }
    const std::uint64_t from = kSecond * static_cast<std::uint64_t>(row.seek_ms) / 1000;
    for (std::uint32_t ch = 0; ch < 2; ++ch) {
      SCOPED_TRACE(ch);
      std::string tail, head;
      const std::uint64_t faded = row.while_playing ? kSecond * 5 / 1000 : 0;
      for (std::uint64_t i = 0; i < kPlane; ++i) {
        const std::uint8_t b = row.lsb_first ? reversed(content(ch, i)) : content(ch, i);
        if (i < from)
          head.push_back(static_cast<char>(b));
        else if (i >= from + faded)
          tail.push_back(static_cast<char>(b));
      }
      const auto heard = endpoint_test::heard(capture.string() + "." + std::to_string(ch), 1, capture,
                                              [](const char* b) { return *b == '\x69' || *b == '\x96'; });
      ASSERT_EQ(heard.fault, "");
      EXPECT_EQ(fixture_gen::recording::holds(heard, tail, 1), "") << "not the file's bytes from the place sought";
      // After the seek nothing before the place sought plays again.
      const std::size_t tail_at = heard.bytes.find(tail.substr(0, 256));
      ASSERT_NE(tail_at, std::string::npos);
      EXPECT_EQ(heard.bytes.find(head.substr(from - 4096, 256), tail_at), std::string::npos);
      if (!row.while_playing) {
        EXPECT_EQ(heard.bytes.find(head.substr(0, 256)), std::string::npos) << "the start played before the seek";
      }
    }
  }
}

using endpoint_test::ffmpeg_decode;
using endpoint_test::heard_as_dsdiff;
using endpoint_test::largest_step;

// How channel ch of `back` holds that of `source`: the lag (from min_lag
// up to max_lag frames) with the best match over `count` frames of the source from
// `from`, the level against the source's, and what is left once a short
// filter, fitted by least squares, has taken up the paths' fractional delay
// and small differences in the band: what a conversion added or lost.
struct Match {
  std::int64_t lag = 0;
  double gain_db = 0, residual_db = 0;
};
Match match(const std::vector<float>& source, const std::vector<float>& back, int ch, std::int64_t from = 11025,
            std::int64_t count = 22050, std::int64_t max_lag = 4410, std::int64_t min_lag = INT64_MIN) {
  const auto x = [&](std::int64_t i) { return static_cast<double>(source[static_cast<std::size_t>(2 * i + ch)]); };
  const auto y = [&](std::int64_t i) { return static_cast<double>(back[static_cast<std::size_t>(2 * i + ch)]); };
  constexpr int kTaps = 17;
  const auto frames_back = static_cast<std::int64_t>(back.size() / 2);
  Match m;
  double best = -1;
  for (std::int64_t l = std::max(-from + kTaps, min_lag); l + from + count + kTaps < frames_back && l < max_lag; ++l) {
    double xy = 0;
    for (std::int64_t i = from; i < from + count; i += 3) xy += x(i) * y(i + l);
    if (xy > best) best = xy, m.lag = l;
  }
  std::vector<double> ata(kTaps * kTaps, 0.0), aty(kTaps, 0.0);
  double yy = 0, xx = 0;
  for (std::int64_t i = from; i < from + count; ++i) {
    double row[kTaps];
    for (int k = 0; k < kTaps; ++k) row[k] = x(i + k - kTaps / 2);
    for (int r = 0; r < kTaps; ++r) {
      aty[r] += row[r] * y(i + m.lag);
      for (int c = 0; c < kTaps; ++c) ata[r * kTaps + c] += row[r] * row[c];
    }
    yy += y(i + m.lag) * y(i + m.lag);
    xx += x(i) * x(i);
  }
  for (int c = 0; c < kTaps; ++c) {  // Gaussian elimination, the matrix being positive definite
    for (int r = c + 1; r < kTaps; ++r) {
      const double f = ata[r * kTaps + c] / ata[c * kTaps + c];
      for (int k = c; k < kTaps; ++k) ata[r * kTaps + k] -= f * ata[c * kTaps + k];
      aty[r] -= f * aty[c];
    }
  }
  std::vector<double> h(kTaps);
  for (int r = kTaps - 1; r >= 0; --r) {
    double v = aty[r];
    for (int k = r + 1; k < kTaps; ++k) v -= ata[r * kTaps + k] * h[k];
    h[r] = v / ata[r * kTaps + r];
  }
  double left = 0;
  for (std::int64_t i = from; i < from + count; ++i) {
    double fit = 0;
    for (int k = 0; k < kTaps; ++k) fit += h[k] * x(i + k - kTaps / 2);
    left += (y(i + m.lag) - fit) * (y(i + m.lag) - fit);
  }
  m.gain_db = 10 * std::log10(yy / xx);
  m.residual_db = 10 * std::log10(left / yy);
  return m;
}

// PCM turned into native DSD64 against an independent decode: ffmpeg's DSD
// decoder brings the driver's bits back to 44.1 kHz, which must be the
// source scaled by the stage's 0.668 (-3.5 dB), with what is left over
// below -55 dB (measured: -69 dB; the second-order modulator leaves its
// noise mostly above the audio band). A lost, repeated or changed stretch
// of samples leaves far more. The driver was open for PCM before, so the
// recording starts with 150 ms of settling silence: the lag is searched over
// the whole recording and holds at least that.
TEST(AsioStandIn, PcmTurnedIntoDsdDecodesBackToTheSource) {
  fixture_gen::TempDir dir("endpoint-to-dsd");
  const auto capture = dir / "asio.raw";
  ASSERT_NO_FATAL_FAILURE(install_asio(dir, capture));
  const auto wav = dir / "sweeps.wav";
  ASSERT_TRUE(
      sh("sox -D -R -n -r 44100 -b 16 -c 2 '" + wav.string() + "' synth 1 sine 100-8000 sine 8000-100 vol 0.5"));
  {
    Session s("ep_1");
    (void)s.dispatch(sim_asio(DsdStrategy::native, {}, PcmToDsd{64, UpsampleFilter::transparent}));
    const auto loaded = s.dispatch(Load{wav.string(), "t", {}, {}, {}, {}, {}, {}, {}});
    ASSERT_TRUE(std::holds_alternative<Heartbeat>(loaded.at(0))) << "the load failed";
    ASSERT_TRUE(std::get<Heartbeat>(loaded[0]).output_format);
    EXPECT_EQ(*std::get<Heartbeat>(loaded[0]).output_format, (AudioFormat{2822400, 1, 2, SignalKind::dsd}));
    (void)s.dispatch(Play{});
    ASSERT_EQ(play_out(s).state, TransportState::idle);
  }
  ASSERT_NO_FATAL_FAILURE(heard_as_dsdiff(capture, 2822400, 2822400 / 8 * 9 / 10, dir / "heard.dff"));
  const std::vector<float> source = ffmpeg_decode(wav, dir / "source.f32");
  const std::vector<float> back = ffmpeg_decode(dir / "heard.dff", dir / "heard.f32");
  ASSERT_GT(back.size(), 2u * 44100);
  const auto frames_back = static_cast<std::int64_t>(back.size() / 2);
  for (int ch = 0; ch < 2; ++ch) {
    SCOPED_TRACE(ch);
    const Match m = match(source, back, ch, 11025, 22050, frames_back);
    EXPECT_NEAR(m.gain_db, 20 * std::log10(0.668), 0.2) << "lag " << m.lag;
    EXPECT_LT(m.residual_db, -55.0) << "lag " << m.lag << ", gain " << m.gain_db << " dB";
    EXPECT_GE(m.lag, 44100 * 150 / 1000) << "the settling silence did not reach the driver";
  }
}

// A DSD tone played natively, paused, resumed, sought and stopped: decoded by
// ffmpeg, the driver's recording steps no more than twice as far between two
// samples as the file's own decode does. A cut to or from the idle pattern
// steps the whole amplitude.
TEST(AsioStandIn, DsdPausedResumedSoughtAndStoppedFadesInsteadOfCutting) {
  fixture_gen::TempDir dir("endpoint-dsd-edges");
  const auto capture = dir / "asio.raw";
  ASSERT_NO_FATAL_FAILURE(install_asio(dir, capture));
  constexpr std::uint32_t kRate = 2822400;
  ASSERT_TRUE(endpoint_test::write_dsd_tone(dir / "tone.dsf", kRate / 8 * 3));
  {
    Session s("ep_1");
    (void)s.dispatch(sim_asio(DsdStrategy::native));
    const auto loaded = s.dispatch(Load{(dir / "tone.dsf").string(), "d", {}, {}, {}, {}, {}, {}, {}});
    ASSERT_TRUE(std::holds_alternative<Heartbeat>(loaded.at(0))) << "the load failed";
    constexpr std::int64_t kStep = kRate * 4 / 10;
    const auto standing = [&s] {
      // The driver has played what it held: the position stands for 100 ms.
      std::int64_t last = -1;
      for (int still = 0; still < 100;) {
        (void)s.tick();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const std::int64_t now = s.snapshot().position_samples;
        still = now == last ? still + 1 : 0;
        last = now;
      }
    };
    (void)s.dispatch(Play{});
    tick_until(s, [](const Heartbeat& h) { return h.position_samples >= kStep; });
    (void)s.dispatch(Pause{});
    standing();
    const std::int64_t paused = s.snapshot().position_samples;
    (void)s.dispatch(Play{});
    tick_until(s, [&](const Heartbeat& h) { return h.position_samples >= paused + kStep; });
    (void)s.dispatch(Seek{2000});
    tick_until(s, [](const Heartbeat& h) { return h.position_samples >= std::int64_t{kRate} * 2 + kStep; });
    (void)s.dispatch(Stop{});
    standing();
  }
  ASSERT_NO_FATAL_FAILURE(heard_as_dsdiff(capture, kRate, kRate / 8, dir / "heard.dff"));
  const std::vector<float> file = ffmpeg_decode(dir / "tone.dsf", dir / "file.f32");
  const std::vector<float> heard = ffmpeg_decode(dir / "heard.dff", dir / "heard.f32");
  ASSERT_GT(heard.size(), 2u * 44100);
  const float steady = largest_step(file);
  ASSERT_GT(steady, 0.02f);
  EXPECT_LE(largest_step(heard), 2 * steady) << "a jump to or from the idle pattern: a click";
}

// A DSD64 file raised to DSD128 and DSD256 on the way to the driver, against
// ffmpeg's decode of the file itself: the stage's 0.841 (-1.5 dB) and a
// residual below -50 dB over the middle of the track, the same lag in both
// channels, and every tenth of a second of the track alike at that lag, so
// that nothing was lost, repeated or skewed. The recording starts with the settling silence the
// session writes through the stage, which the stage turns into shaped
// silence rather than idle bytes: the lag is searched over the whole
// recording.
TEST(AsioStandIn, DsdRaisedToAHigherRateDecodesAsTheFileDoes) {
  fixture_gen::TempDir dir("endpoint-dsd-up");
  const auto capture = dir / "asio.raw";
  ASSERT_NO_FATAL_FAILURE(install_asio(dir, capture));
  ae::asio::sim_drivers().by_clsid.begin()->second.rates.push_back(11289600);
  // One second of sweeps at DSD64 from a plain second-order modulator.
  constexpr std::uint64_t kBytes = 2822400 / 8;
  std::vector<std::string> planes(2, std::string(kBytes, '\0'));
  for (int ch = 0; ch < 2; ++ch) {
    double i1 = 0, i2 = 0, y = 0;
    for (std::uint64_t n = 0; n < kBytes * 8; ++n) {
      const double t = static_cast<double>(n) / 2822400.0;
      const double f0 = ch == 0 ? 100 : 8000, f1 = ch == 0 ? 8000 : 100;
      const double x = 0.5 * std::sin(2 * M_PI * (f0 * t + (f1 - f0) * t * t / 2));
      i1 += x - y;
      i2 += i1 - y;
      y = i2 >= 0 ? 1 : -1;
      if (y > 0) planes[ch][n / 8] = static_cast<char>(planes[ch][n / 8] | (0x80 >> (n % 8)));
    }
  }
  fixture_gen::dff::Params dff;
  dff.plane_bytes = kBytes;
  dff.content = [&](std::uint32_t ch, std::uint64_t i) { return static_cast<std::uint8_t>(planes[ch][i]); };
  ASSERT_TRUE(fixture_gen::dff::write(dff, dir / "sweeps.dff"));
  const std::vector<float> source = ffmpeg_decode(dir / "sweeps.dff", dir / "source.f32");
  ASSERT_EQ(source.size(), 2u * 44100);
  for (const std::uint32_t rate : {5644800u, 11289600u}) {
    SCOPED_TRACE(rate);
    {
      Session s("ep_1");
      (void)s.dispatch(sim_asio(DsdStrategy::native, Upsample{rate, UpsampleFilter::transparent}));
      const auto loaded = s.dispatch(Load{(dir / "sweeps.dff").string(), "d", {}, {}, {}, {}, {}, {}, {}});
      ASSERT_TRUE(std::holds_alternative<Heartbeat>(loaded.at(0))) << "the load failed";
      (void)s.dispatch(Play{});
      ASSERT_EQ(play_out(s).state, TransportState::idle);
    }
    ASSERT_NO_FATAL_FAILURE(heard_as_dsdiff(capture, rate, rate / 8 * 9 / 10, dir / "heard.dff"));
    const std::vector<float> back = ffmpeg_decode(dir / "heard.dff", dir / "heard.f32");
    ASSERT_GT(back.size(), 2u * 44100 * 9 / 10);
    const auto frames_back = static_cast<std::int64_t>(back.size() / 2);
    std::int64_t lag[2] = {0, 0};
    for (int ch = 0; ch < 2; ++ch) {
      SCOPED_TRACE(ch);
      const Match m = match(source, back, ch, 11025, 22050, frames_back);
      lag[ch] = m.lag;
      EXPECT_NEAR(m.gain_db, 20 * std::log10(0.841), 0.2) << "lag " << m.lag;
      EXPECT_LT(m.residual_db, -50.0) << "lag " << m.lag << ", gain " << m.gain_db << " dB";
      double worst = -300;
      // A tenth of a second of a sweep is too narrow a band to find its own
      // lag to the period: each is taken at the lag of the whole.
      for (std::int64_t w = 2205; w + 4410 <= 44100 - 2205; w += 4410) {
        const Match mw = match(source, back, ch, w, 4410, m.lag + 1, m.lag);
        EXPECT_NEAR(mw.gain_db, 20 * std::log10(0.841), 0.2) << "the tenth of a second from " << w;
        EXPECT_LT(mw.residual_db, -50.0) << "the tenth of a second from " << w;
        worst = std::max(worst, mw.residual_db);
      }
      std::printf("DSD64 -> %u, channel %d: lag %lld frames, gain %.3f dB, residual %.1f dB (worst tenth %.1f dB)\n",
                  rate, ch, static_cast<long long>(m.lag), m.gain_db, m.residual_db, worst);
    }
    EXPECT_EQ(lag[0], lag[1]) << "the channels are skewed";
  }
}

}  // namespace
