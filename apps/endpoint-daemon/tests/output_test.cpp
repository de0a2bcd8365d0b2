// The session's output: which device is asked for at which format, the axes'
// states, native retries, the fall back to the null output, the volume on the
// device or in the chain, the stage list and the device list.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <thread>

#include "audio_engine/output/core_audio.hpp"
#include "fixture_gen/dsf.hpp"
#include "fixture_gen/temp_dir.hpp"
#include "session/session.hpp"
#include "shared_types/log.hpp"

namespace {

using namespace protocol::endpoint;
namespace ae = audio_engine;
namespace session = endpoint_daemon::session;
using ae::format::EngineFormat;
using ae::format::SampleFormat;
using session::Session;

// A device that takes everything and drops what it holds on a flush; a stage
// reports the source's format in and the device's out.
class FakeOutput final : public ae::output::OutputBackend {
 public:
  // For a plain device `in` and `out` are the same format. They differ only when the rig builds a
  // stage, which takes the source's format and hands on the device's. `room` stays the same for
  // the object's whole life, because nothing drains or fills the fake.
  FakeOutput(EngineFormat in, EngineFormat out, std::optional<std::string> name, bool stage, std::uint64_t room)
      : in_(in), out_(out), name_(std::move(name)), stage_(stage), room_(room) {}
  EngineFormat format() const override { return in_; }
  EngineFormat output_format() const override { return out_; }
  ae::output::OutputPath path() const override { return ae::output::OutputPath::Shared; }
  std::optional<std::string> device_name() const override { return name_; }
  bool resamples() const override { return stage_; }
  bool accepts_float() const override { return false; }
  std::uint64_t latency_frames() const override { return 0; }
  std::uint64_t writable_frames() override { return room_; }
  std::uint64_t queued_frames() override { return 0; }
  ae::output::OutputStats stats() const override { return {}; }
  std::optional<ae::output::DsdProgress> dsd_progress() const override { return std::nullopt; }
  tl::expected<std::uint64_t, ae::EngineError> write(const ae::format::Block& block) override {
    // Takes at most `room_` frames of a block, counted with the channels of the input format. With
    // room for 300, a block of 1024 frames is cut to 300 and the caller has to offer the rest
    // again.
    const std::uint64_t n = std::min(block.frames(in_.channels()), room_);
    // A write that takes nothing is recorded too, as a 0, so a test can tell one futile attempt
    // from no attempt.
    writes.push_back(n);
    return n;
  }
  // Clearing the record is what lets the settling tests notice silence written too early: frames
  // written before a flush vanish from `writes`, as they would from a real device's buffer.
  void flush() override { writes.clear(); }
  void flush_to(std::uint64_t) override {}
  tl::expected<bool, ae::EngineError> reconfigure(const EngineFormat&) override { return false; }
  tl::expected<void, ae::EngineError> finish() override { return {}; }

  std::vector<std::uint64_t> writes;  // since the last flush

 private:
  EngineFormat in_, out_;
  std::optional<std::string> name_;
  bool stage_;
  std::uint64_t room_;
};

// One request for a device, reduced to what the tests compare. `kind` is the numeric value of the
// session's `BackendKind`: the expectations below use 2 for an exclusive open and 5 when a native
// driver is named. For DSD `rate` is the one-bit rate, such as 2822400.
struct Opened {
  int kind;
  std::uint32_t rate;
  bool dsd;
  friend bool operator==(const Opened&, const Opened&) = default;
};
// gtest finds this by argument-dependent lookup and prints a mismatch as, for instance, "(2,
// 2822400 dsd)" instead of raw bytes.
std::ostream& operator<<(std::ostream& o, const Opened& c) {
  return o << "(" << c.kind << ", " << c.rate << (c.dsd ? " dsd" : "") << ")";
}

// Devices that refuse what `refuse` says (by the attempt's index and what was
// asked), stages that build when `stages` is set.
struct Rig {
  std::function<bool(std::size_t, const Opened&)> refuse = [](std::size_t, const Opened&) { return false; };
  bool stages = false;
  std::vector<Opened> opened;  // device opens only, not the null output
  std::vector<std::chrono::milliseconds> sleeps;
  // Not owning, and valid only while the session keeps that object. `build_stage` below consumes
  // the device handed to it, so once a stage has been built look at `stage`, not at `device`.
  FakeOutput* stage = nullptr;   // the last stage built, owned by the session
  FakeOutput* device = nullptr;  // the last device opened, owned by the session

  // The lambdas capture `this`, so the rig must stay where it is and outlive the session that got
  // the services. The tests therefore declare the rig before the session. `refuse` and `stages`
  // are read at each call, so changing them later still takes effect.
  session::OutputServices services() {
    session::OutputServices s;
    s.open = [this](session::BackendKind kind, EngineFormat fmt,
                    std::optional<std::string> name) -> session::OutputServices::Opened {
      // The null output is neither recorded nor refused. That keeps the fall back possible even
      // when `refuse` turns down everything, and keeps it out of the expected open counts.
      if (kind != session::BackendKind::Null) {
        const Opened call{static_cast<int>(kind), fmt.rate, fmt.is_dsd()};
        // Recorded before `refuse` is asked, so refused attempts count as well and the index
        // passed on is zero-based: the first open is attempt 0.
        opened.push_back(call);
        if (refuse(opened.size() - 1, call)) {
          return tl::unexpected(ae::EngineError::coded("wasapi.exclusive_format_rejected", fmt.display()));
        }
      }
      // The null output carries no name even if one was asked for, which is why a heartbeat after
      // a fall back has no output name.
      auto made = std::make_unique<FakeOutput>(fmt, fmt, kind == session::BackendKind::Null ? std::nullopt : name,
                                               false, 4096);
      if (kind != session::BackendKind::Null) device = made.get();
      return made;
    };
    // Takes the device by value. Whether the stage builds or not, that device is destroyed when
    // the call ends, so after a failure the session has to open a device again; the row with the
    // stage that does not build expects exactly that second open.
    s.build_stage = [this](session::StageKind, EngineFormat source, std::unique_ptr<ae::output::OutputBackend> device,
                           std::uint8_t) -> session::OutputServices::Opened {
      if (!stages) return tl::unexpected(ae::EngineError::coded("stage.soft_filter_unusable", "soft"));
      // The fake stage keeps only the device's format and name. Its input side is the source, its
      // output side the device, so a 44100 Hz item upsampled to 96000 reports 44100 in and 96000
      // out.
      auto built = std::make_unique<FakeOutput>(source, device->format(), device->device_name(), true, 4096);
      stage = built.get();
      return built;
    };
    // Only notes the requested pause, so the retry tests finish without waiting and can check the
    // count and length of the pauses.
    s.sleep = [this](std::chrono::milliseconds d) { sleeps.push_back(d); };
    return s;
  }
};

// Gives the path of a stereo 16-bit FLAC tone of 0.3 s at `rate`, made by the ffmpeg command line
// tool. The file is named after the rate, so later rows sharing the directory reuse it. A failed
// ffmpeg run marks the test as failed here but does not stop it; the load that follows then fails
// as well.
std::string tone(const fixture_gen::TempDir& dir, std::uint32_t rate) {
  const auto path = dir / ("t" + std::to_string(rate) + ".flac");
  if (!std::filesystem::exists(path)) {
    const std::string command = "ffmpeg -loglevel error -y -f lavfi -i 'sine=frequency=440:sample_rate=" +
                                std::to_string(rate) + ":duration=0.3' -ac 2 -sample_fmt s16 '" + path.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }
  return path.string();
}

Load load_of(const std::string& path) { return Load{path, "trk", {}, {}, {}, {}, {}, {}, {}}; }

// `Configure` is filled by position. The sixth value is the upsampling of PCM, the seventh that of
// DSD, left empty here and set by the raised DSD test, and the eighth the conversion of PCM to
// DSD.
Configure exclusive(std::optional<Upsample> up = {}, std::optional<PcmToDsd> to_dsd = {}, std::string native = "") {
  return Configure{"DAC", OutputMode::exclusive, DsdStrategy::pcm, std::move(native), VolumeMode::software, up, {},
                   to_dsd};
}

// Looks at the last message only, and gives nothing when the answer is empty or ends in another
// kind, such as the event of a fall back. The heartbeat is returned as a copy because callers pass
// a temporary message list that is gone after the statement.
std::optional<Heartbeat> heartbeat(const session::Messages& m) {
  const auto* h = m.empty() ? nullptr : std::get_if<Heartbeat>(&m.back());
  if (!h) return std::nullopt;
  return *h;
}

// Each row configures a fresh session, loads one item and compares the complete list of device
// opens, refused ones included, so an extra or missing attempt fails the row.
TEST(EndpointOutput, RebuildAsksForTheRightDeviceAndRecordsTheAxes) {
  struct Row {
    const char* name;
    Configure configure;
    std::uint32_t source_rate;
    std::function<bool(std::size_t, const Opened&)> refuse;
    bool stages;
    std::vector<Opened> opened;
    std::vector<AxisFallback> degraded;
    // Empty when no stage sits over the device, also after a refused target has sent the session
    // back to the source's own rate.
    std::optional<AudioFormat> output_format;
    bool falls_back;
  };
  const auto none = [](std::size_t, const Opened&) { return false; };
  // Refuses by rate and not by index, so the second attempt at the source's 44100 Hz goes through.
  const auto at_96k = [](std::size_t, const Opened& c) { return c.rate == 96000; };
  const auto all = [](std::size_t, const Opened&) { return true; };
  const auto dsd = [](std::size_t, const Opened& c) { return c.dsd; };
  // DSD orders count from 44100 Hz whatever the source's rate: order 128 is 128 * 44100 = 5644800
  // even for a 48 kHz item, not 6144000, and order 64 is 2822400. An axis is listed as degraded
  // when the device refuses its target; a stage that does not build leads to a second open but
  // leaves that list empty.
  const Row rows[] = {
      {"plain exclusive open", exclusive(), 44100, none, false, {{2, 44100, false}}, {}, {}, false},
      {"the device refuses the upsampling target",
       exclusive(Upsample{96000, UpsampleFilter::soft}),
       44100,
       at_96k,
       true,
       {{2, 96000, false}, {2, 44100, false}},
       {AxisFallback::rate},
       {},
       false},
      {"upsampling that does not apply",
       exclusive(Upsample{44100, UpsampleFilter::soft}),
       96000,
       none,
       true,
       {{2, 96000, false}},
       {},
       {},
       false},
      {"an upsampling stage over the device",
       exclusive(Upsample{96000, UpsampleFilter::long_}),
       44100,
       none,
       true,
       {{2, 96000, false}},
       {},
       // An exclusive device is asked for the converter's 32-bit words; its
       // output requantises them to what the device takes.
       AudioFormat{96000, 32, 2, SignalKind::pcm},
       false},
      {"the conversion at order 128 of a 48 kHz source",
       exclusive({}, PcmToDsd{128, UpsampleFilter::long_}),
       48000,
       none,
       true,
       {{2, 5644800, true}},
       {},
       AudioFormat{5644800, 1, 2, SignalKind::dsd},
       false},
      {"a conversion stage that does not build",
       exclusive({}, PcmToDsd{64, UpsampleFilter::soft}),
       44100,
       none,
       false,
       {{2, 2822400, true}, {2, 44100, false}},
       {},
       {},
       false},
      {"the device refuses the conversion target",
       exclusive({}, PcmToDsd{64, UpsampleFilter::long_}),
       44100,
       dsd,
       true,
       {{2, 2822400, true}, {2, 44100, false}},
       {AxisFallback::convert},
       {},
       false},
      {"no retry without a native output before",
       exclusive(),
       44100,
       all,
       false,
       {{2, 44100, false}},
       {AxisFallback::mode},
       {},
       true},
  };
  fixture_gen::TempDir dir("endpoint-output");
  // A new rig and session per row, because a refusal is remembered by the session and an earlier
  // output would bring in retries and settling silence.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    rig.refuse = row.refuse;
    rig.stages = row.stages;
    Session s("ep_1", rig.services());
    ASSERT_TRUE(heartbeat(s.dispatch(row.configure)));
    const auto answer = s.dispatch(load_of(tone(dir, row.source_rate)));
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(rig.opened, row.opened);
    // No native output was closed before this load, so even the row where everything is refused
    // must give up at once, without a pause.
    EXPECT_TRUE(rig.sleeps.empty());
    const Heartbeat h = s.snapshot();
    EXPECT_EQ(h.output_degraded, row.degraded);
    EXPECT_EQ(h.output_format, row.output_format);
    if (row.falls_back) {
      const auto* e = std::get_if<Event>(&answer[0]);
      ASSERT_NE(e, nullptr);
      // The text is the error's code, a bar and its detail. The fake puts the refused format in
      // the detail, so this also shows which format was asked for last.
      EXPECT_EQ(e->detail, "wasapi.exclusive_format_rejected|44100 Hz / 16 bit / 2 ch");
      EXPECT_EQ(h.fallback_reason, e->detail);
      // Once on the null output the heartbeat reports shared mode, although exclusive was
      // configured; the lost mode is visible in `output_degraded`.
      EXPECT_EQ(h.output_mode, OutputMode::shared);
      EXPECT_FALSE(h.output_name);
      EXPECT_EQ(h.state, TransportState::error);
    } else {
      ASSERT_TRUE(heartbeat(answer));
      EXPECT_FALSE(h.fallback_reason);
      EXPECT_EQ(h.output_mode, OutputMode::exclusive);
      EXPECT_EQ(h.output_name, "DAC");
      // Buffering and not playing, since no `Play` has been sent.
      EXPECT_EQ(h.state, TransportState::buffering);
    }
  }
}

// The session remembers that the device refused the target, so the second load goes straight to
// the source's rate while the axis stays marked as degraded.
TEST(EndpointOutput, ARefusedUpsamplingTargetIsNotTriedAgainUntilConfigure) {
  fixture_gen::TempDir dir("endpoint-output");
  shared_types::log::Recorder log;
  Rig rig;
  rig.refuse = [](std::size_t, const Opened& c) { return c.rate == 96000; };
  rig.stages = true;
  Session s("ep_1", rig.services());
  s.dispatch(exclusive(Upsample{96000, UpsampleFilter::soft}));
  s.dispatch(load_of(tone(dir, 44100)));
  s.dispatch(load_of(tone(dir, 44100)));
  // The first load makes two attempts, 96000 refused and then 44100; the second makes just the one
  // at 44100.
  EXPECT_EQ(rig.opened, (std::vector<Opened>{{2, 96000, false}, {2, 44100, false}, {2, 44100, false}}));
  EXPECT_EQ(s.snapshot().output_degraded, std::vector{AxisFallback::rate});
  const auto warned = log.find("endpoint_daemon::session", "вывод не открылся под ставку оси частоты");
  // One warning for two loads: the refused target is reported when it happens, not again for each
  // item. The line is looked up by its text, so rewording it in the session means changing it
  // here.
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(shared_types::log::format_fields(warned[0].fields), " rate=96000");
  // A new configuration tries the target again.
  s.dispatch(exclusive(Upsample{96000, UpsampleFilter::heavy}));
  // Three opens from before and two from this `Configure`, with no load in between: the item
  // already loaded is enough for the session to rebuild its output at once. Index 3 is the renewed
  // try at 96000, index 4 the way back to 44100.
  EXPECT_EQ(rig.opened.size(), 5u);
  EXPECT_EQ(rig.opened[3], (Opened{2, 96000, false}));
}

// A frame of DSD is a byte a channel: the settling silence ahead of raised
// DSD is 150 ms of bytes, not of one-bit samples (eight times as long). A
// load flushes the device of the previous item: the silence must still reach
// the device after that flush.
TEST(EndpointOutput, RaisedDsdAfterAnotherFormatSettlesFor150Milliseconds) {
  fixture_gen::TempDir dir("endpoint-output");
  fixture_gen::dsf::Params dsf;
  dsf.plane_bytes = 44100;
  ASSERT_TRUE(fixture_gen::dsf::write(dsf, dir / "t.dsf"));
  Rig rig;
  rig.stages = true;
  Session s("ep_1", rig.services());
  // The native driver is named and only the DSD upsampling is set. The 44100 Hz item therefore
  // plays without a stage, and the DSD item gets one from 2822400 to 5644800.
  s.dispatch(Configure{"DAC",
                       OutputMode::exclusive,
                       DsdStrategy::native,
                       "Sim ASIO",
                       VolumeMode::software,
                       {},
                       Upsample{5644800, UpsampleFilter::transparent},
                       {}});
  ASSERT_TRUE(heartbeat(s.dispatch(load_of(tone(dir, 44100)))));
  ASSERT_TRUE(heartbeat(s.dispatch(load_of((dir / "t.dsf").string()))));
  ASSERT_NE(rig.stage, nullptr);
  // The silence is written into the stage, so it is counted at the source's rate and not at the
  // 5644800 of the device.
  ASSERT_EQ(rig.stage->format().rate, 2822400u);
  std::uint64_t settled = 0;
  for (const std::uint64_t n : rig.stage->writes) settled += n;
  // 2822400 / 8 = 352800 bytes a second for a channel, and 150 ms of that is 52920 frames. Counted
  // in one-bit samples it would be 423360. The sum is compared, not the single writes, so the
  // block size is free to change.
  EXPECT_EQ(settled, 2822400u / 8 * 150 / 1000);
}

// The same for a PCM item loaded after one of another rate.
TEST(EndpointOutput, ALoadAtAnotherRateKeepsItsSettlingSilence) {
  fixture_gen::TempDir dir("endpoint-output");
  Rig rig;
  Session s("ep_1", rig.services());
  s.dispatch(exclusive());
  ASSERT_TRUE(heartbeat(s.dispatch(load_of(tone(dir, 44100)))));
  ASSERT_TRUE(heartbeat(s.dispatch(load_of(tone(dir, 48000)))));
  ASSERT_NE(rig.device, nullptr);
  ASSERT_EQ(rig.device->format().rate, 48000u);
  std::uint64_t settled = 0;
  for (const std::uint64_t n : rig.device->writes) settled += n;
  // 48000 * 150 / 1000 = 7200 frames at the new rate. No stage is involved, so the device itself
  // holds the record. Silence written before the load's flush would leave less here.
  EXPECT_EQ(settled, 48000u * 150 / 1000);
}

TEST(EndpointOutput, BitPerfectNamesThePathThatIsNot) {
  fixture_gen::TempDir dir("endpoint-output");
  struct Row {
    const char* name;
    OutputMode mode;
    bool refuse;
    // None means the path is bit-perfect; otherwise the code the heartbeat has to name.
    std::optional<std::string> reason;
  };
  const Row rows[] = {
      {"exclusive", OutputMode::exclusive, false, std::nullopt},
      {"shared, through the system mixer", OutputMode::shared, false, "output.shared"},
      {"fallen back to the null output", OutputMode::exclusive, true, "output.null"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    // The default of the rig stays in place for the other rows; here even the open at the source's
    // own format fails, which leaves the null output.
    if (row.refuse) rig.refuse = [](std::size_t, const Opened&) { return true; };
    Session s("ep_1", rig.services());
    s.dispatch(Configure{"DAC", row.mode, DsdStrategy::pcm, "", VolumeMode::software, {}, {}, {}});
    (void)s.dispatch(load_of(tone(dir, 44100)));
    const Heartbeat h = s.snapshot();
    EXPECT_EQ(h.bit_perfect.value, !row.reason.has_value());
    EXPECT_EQ(h.bit_perfect.reason_code, row.reason);
  }
}

// A first load opens the native driver, and a second at another rate makes the session close and
// reopen it. Refusals begin only with that reopening, where the session pauses and tries again
// instead of falling back at once.
TEST(EndpointOutput, ANativeDriverThatRefusesRightAfterItClosedIsRetried) {
  struct Row {
    const char* name;
    std::size_t refusals;  // after the first open
    bool opens;
  };
  const Row rows[] = {{"opens on the third try", 2, true}, {"refuses every retry", 100, false}};
  fixture_gen::TempDir dir("endpoint-output");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    shared_types::log::Recorder log;
    Rig rig;
    // Attempt 0 is the open at 44100 and always succeeds. With 2 refusals attempts 1 and 2 fail
    // and attempt 3 opens; with 100 every later attempt fails.
    rig.refuse = [&](std::size_t i, const Opened&) { return i >= 1 && i <= row.refusals; };
    Session s("ep_1", rig.services());
    s.dispatch(exclusive({}, {}, "Sim ASIO"));
    s.dispatch(load_of(tone(dir, 44100)));
    const auto answer = s.dispatch(load_of(tone(dir, 48000)));
    const Heartbeat h = s.snapshot();
    EXPECT_EQ(rig.opened.front(), (Opened{5, 44100, false}));
    if (row.opens) {
      // One open at 44100 and three at 48000, with a pause of 150 ms ahead of each of the two
      // retries.
      EXPECT_EQ(rig.opened.size(), 4u);
      EXPECT_EQ(rig.sleeps, std::vector<std::chrono::milliseconds>(2, std::chrono::milliseconds(150)));
      // A single line for the whole series, even though it took two retries to open.
      EXPECT_EQ(log.find("endpoint_daemon::session", "вывод открылся со второй попытки после native").size(), 1u);
      EXPECT_TRUE(log.find("endpoint_daemon::session", "откат вывода на null").empty());
      EXPECT_FALSE(h.fallback_reason);
      EXPECT_EQ(h.output_name, "Sim ASIO");
    } else {
      EXPECT_EQ(rig.opened.size(), 8u);  // the first open, then 1 + 6 at 48 kHz
      EXPECT_EQ(rig.sleeps.size(), 6u);
      // The fall back is logged once, after the last retry, and not for each refused attempt.
      const auto fell = log.find("endpoint_daemon::session", "откат вывода на null");
      ASSERT_EQ(fell.size(), 1u);
      EXPECT_EQ(shared_types::log::format_fields(fell[0].fields),
                " backend=\"AsioNative\" error=\"wasapi.exclusive_format_rejected|48000 Hz / 16 bit / 2 ch\"");
      EXPECT_TRUE(h.fallback_reason);
      EXPECT_NE(std::get_if<Event>(&answer[0]), nullptr);
    }
  }
}

TEST(EndpointOutput, SettleFramesAndSilence) {
  const EngineFormat cd{44100, SampleFormat::I16, true};
  struct Row {
    std::optional<EngineFormat> previous;
    EngineFormat next;
    std::optional<std::uint64_t> frames;
  };
  // The length is 150 ms at the new rate: 48000 gives 7200 frames, 44100 gives 6615. A change of
  // sample format or of the third field alone is enough. Nothing is due for the first output, for
  // an unchanged format or, from this function, for a DSD target.
  const Row rows[] = {
      {std::nullopt, cd, std::nullopt},
      {cd, cd, std::nullopt},
      {cd, {48000, SampleFormat::I16, true}, 7200},
      {cd, {44100, SampleFormat::I24, true}, 6615},
      {cd, {44100, SampleFormat::I16, false}, 6615},
      {cd, {2822400, SampleFormat::Dsd, true}, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.next.display());
    EXPECT_EQ(session::settle_frames(row.previous, row.next), row.frames);
  }
  // Blocks of at most 1024 frames and at most what the output said it takes.
  FakeOutput roomy(cd, cd, std::nullopt, false, 4096);
  session::write_silence(roomy, 2500);
  // 2500 = 1024 + 1024 + 452: full blocks first, then the remainder.
  EXPECT_EQ(roomy.writes, (std::vector<std::uint64_t>{1024, 1024, 452}));
  FakeOutput tight(cd, cd, std::nullopt, false, 300);
  session::write_silence(tight, 700);
  // The room of 300 is below the block limit and so sets the size: 300 + 300 + 100.
  EXPECT_EQ(tight.writes, (std::vector<std::uint64_t>{300, 300, 100}));
  FakeOutput full(cd, cd, std::nullopt, false, 0);
  session::write_silence(full, 700);
  // An output without room is tried once, takes nothing, and the loop gives up. Without that stop
  // the call would never return.
  EXPECT_EQ(full.writes, (std::vector<std::uint64_t>{0}));
}

// Installs one simulated endpoint as the system's default device. The simulated system is global,
// so `TearDown` has to empty it again or later tests would find these speakers.
class EndpointVolume : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& sys = ae::core_audio::sim_system();
    speakers_ = ae::core_audio::SimSystem::endpoint("{speakers}", "Speakers");
    // The level found before the session touches anything. It differs from every level the tests
    // set, so seeing 0.3 again means it was restored or never changed.
    speakers_->volume_scalar = 0.3f;
    sys.endpoints = {speakers_};
    sys.default_index = 0;
  }
  void TearDown() override {
    ae::core_audio::sim_system().endpoints.clear();
    ae::core_audio::sim_system().default_index.reset();
  }
  static Configure shared_hw() {
    return Configure{"Speakers", OutputMode::shared, DsdStrategy::pcm, "", VolumeMode::hardware, {}, {}, {}};
  }
  // Shared with the simulated system, so a test sees what the session does to the device by
  // reading this object.
  std::shared_ptr<ae::core_audio::SimEndpoint> speakers_;
};

TEST_F(EndpointVolume, TheDeviceVolumeIsSetAndTheLevelFoundBeforeIsPutBack) {
  {
    // Lives in its own scope, so that the check after the closing brace sees what the session's
    // destructor has done.
    Session s("ep_1");
    s.dispatch(shared_hw());
    auto h = heartbeat(s.dispatch(SetVolume{0.5f, VolumeMode::hardware}));
    ASSERT_TRUE(h);
    EXPECT_FLOAT_EQ(speakers_->volume_scalar, 0.5f);
    ASSERT_TRUE(h->hardware_volume_db);
    // The level the device reads back, in dB.
    EXPECT_NEAR(*h->hardware_volume_db, -48.0f, 1.0f);
    EXPECT_TRUE(h->output_degraded.empty());
    // Software volume gives the device back the level it had.
    h = heartbeat(s.dispatch(SetVolume{0.5f, VolumeMode::software}));
    ASSERT_TRUE(h);
    EXPECT_FLOAT_EQ(speakers_->volume_scalar, 0.3f);
    EXPECT_FALSE(h->hardware_volume_db);
    // Hardware volume is taken up a second time so that the session ends while it holds the
    // device; otherwise the check below would pass without the destructor doing anything.
    s.dispatch(SetVolume{0.8f, VolumeMode::hardware});
    EXPECT_FLOAT_EQ(speakers_->volume_scalar, 0.8f);
  }
  // And so does the session's end.
  EXPECT_FLOAT_EQ(speakers_->volume_scalar, 0.3f);
  // At exit as well, when the session never ended.
  auto* kept = new Session("ep_1");
  kept->dispatch(shared_hw());
  kept->dispatch(SetVolume{0.1f, VolumeMode::hardware});
  EXPECT_FLOAT_EQ(speakers_->volume_scalar, 0.1f);
  // Called while the session still exists, so the level must come back without its destructor.
  session::restore_volume_at_exit();
  EXPECT_FLOAT_EQ(speakers_->volume_scalar, 0.3f);
  // Deleted only after the check, because the destructor puts the level back too and would hide a
  // missing restore.
  delete kept;
}

TEST_F(EndpointVolume, AnUnusableDeviceVolumeFallsBackToSoftwareGain) {
  struct Row {
    const char* name;
    Configure configure;
    std::uint32_t steps;
    std::vector<AxisFallback> degraded;
  };
  const Row rows[] = {
      {"exclusive output",
       Configure{"Speakers", OutputMode::exclusive, DsdStrategy::pcm, "", VolumeMode::hardware, {}, {}, {}},
       100,
       {AxisFallback::volume}},
      {"one step", shared_hw(), 1, {AxisFallback::volume}},
      {"unknown device",
       Configure{"Nowhere", OutputMode::shared, DsdStrategy::pcm, "", VolumeMode::hardware, {}, {}, {}},
       100,
       {AxisFallback::volume}},
      {"usable", shared_hw(), 100, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    speakers_->volume_steps = row.steps;
    // The endpoint is shared by all rows, so each starts from the same level.
    speakers_->volume_scalar = 0.3f;
    Session s("ep_1");
    // No `SetVolume` is needed: `Configure` alone decides whether the device's volume can be used
    // and reports a reading or the degraded axis.
    auto h = heartbeat(s.dispatch(row.configure));
    ASSERT_TRUE(h);
    EXPECT_EQ(h->output_degraded, row.degraded);
    EXPECT_EQ(h->hardware_volume_db.has_value(), row.degraded.empty());
    if (!row.degraded.empty()) {
      // A device volume that cannot be used must not be touched on the way to finding that out.
      EXPECT_FLOAT_EQ(speakers_->volume_scalar, 0.3f);
    }
    // Back to software volume: nothing is degraded.
    h = heartbeat(s.dispatch(SetVolume{1.0f, VolumeMode::software}));
    ASSERT_TRUE(h);
    EXPECT_TRUE(h->output_degraded.empty());
  }
}

TEST(EndpointDsp, TheStageListPutsNormalizationFirstAndTheVolumeLast) {
  namespace g = ae::graph;
  DspNode eq{DspNodeKind::eq, "eq", false, DspParams::zero()};
  // Ten bands at 100, 200 up to 1000 Hz, two more than the list will keep.
  for (int i = 0; i < 10; ++i) eq.params.bands.push_back({EqBandKind::peak, 100.0f * (i + 1), 3, 1, true});
  DspNode balance{DspNodeKind::balance, "b", true, DspParams::zero()};
  balance.params.pan_db = -2;
  const std::vector<DspNode> chain{eq, balance};
  struct Row {
    const char* name;
    bool enabled;
    std::optional<float> normalization;
    bool hardware;
    std::vector<g::NodeKind> kinds;
  };
  const Row rows[] = {
      {"disabled", false, -3.0f, false, {g::NodeKind::Gain}},
      {"enabled", true, std::nullopt, false, {g::NodeKind::Peq, g::NodeKind::Balance, g::NodeKind::Gain}},
      {"normalized",
       true,
       -3.0f,
       true,
       {g::NodeKind::Normalization, g::NodeKind::Peq, g::NodeKind::Balance, g::NodeKind::Gain}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The volume is -6 dB in every row. With hardware volume the gain stage stays in the list with
    // that value but is bypassed, so the level is not applied twice.
    const auto list = session::stage_list(row.enabled, chain, row.normalization, -6.0f, row.hardware);
    std::vector<g::NodeKind> kinds;
    for (const auto& n : list) kinds.push_back(g::kind_of(n));
    EXPECT_EQ(kinds, row.kinds);
    const auto& gain = std::get<g::GainSpec>(list.back());
    EXPECT_EQ(gain.gain_db, -6.0f);
    EXPECT_EQ(gain.bypass, row.hardware);
    if (row.enabled) {
      // Counted from the end, since a normalization stage may or may not stand in front:
      // equaliser, balance and gain are always the last three when the chain is enabled.
      const auto& e = std::get<g::EqSpec>(list[list.size() - 3]);
      ASSERT_EQ(e.bands.size(), 8u);
      // The first eight bands are kept in order, so the last one is 100 * 8 = 800 Hz and those at
      // 900 and 1000 are dropped.
      EXPECT_EQ(e.bands[7].freq_hz, 800.0f);
      EXPECT_TRUE(std::get<g::BalanceSpec>(list[list.size() - 2]).bypass);
    }
  }
}

TEST(EndpointDsp, SoftwareVolumeReachesTheSamples) {
  struct Row {
    float volume;
    VolumeMode mode;
    std::optional<float> gain_db;  // none: silence
  };
  // The gain is 20 * log10(volume): 0.5 gives -6.02 dB, while 0.0005 would give -66.02 and is held
  // at -60. Zero is true silence and not the lower limit. In mode `none` the volume is ignored, so
  // even 0 leaves the samples as they are.
  const Row rows[] = {
      {1.0f, VolumeMode::software, 0.0f},         {0.5f, VolumeMode::software, -6.02f},
      {0.0005f, VolumeMode::software, -60.0f},  // limited there
      {0.0f, VolumeMode::software, std::nullopt}, {0.0f, VolumeMode::none, 0.0f},
  };
  fixture_gen::TempDir dir("endpoint-output");
  const auto path = dir / "half.flac";
  ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i 'sine=frequency=1000:sample_rate=44100:duration=1' "
                         "-ac 2 -sample_fmt s16 '" +
                         path.string() + "'")
                            .c_str()),
            0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.volume);
    Session s("ep_1");
    // Set ahead of the load, so the gain is in place before the first samples go through.
    s.dispatch(SetVolume{row.volume, row.mode});
    s.dispatch(load_of(path.string()));
    s.dispatch(Play{});
    // Ticks until the meters have seen the tone: on a loaded machine the
    // decoder's first blocks may take a while.
    Heartbeat h = s.snapshot();
    // Up to 10000 rounds of 2 ms, at least 20 s, before the assertions below report the missing
    // tone. The loop waits on the meter ahead of the gain, because the one behind it never rises
    // in the silent row.
    for (int i = 0; i < 10000 && !(h.levels && h.levels->pre[0].peak_db > -40.0f); ++i) {
      (void)s.tick();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      h = s.snapshot();
    }
    ASSERT_TRUE(h.levels);
    const float pre = h.levels->pre[0].peak_db;
    const float post = h.levels->post[0].peak_db;
    EXPECT_GT(pre, -40.0f);
    if (row.gain_db) {
      // The difference of the two meters is the gain, whatever the level of the tone itself.
      EXPECT_NEAR(post - pre, *row.gain_db, 0.2);
    } else {
      // Silence has no meaningful difference to the input, so the meter's lowest reading is
      // expected exactly.
      EXPECT_EQ(post, -120.0f);
    }
    // Into the null output nothing is bit-perfect; a gain that changes the
    // samples is named first.
    EXPECT_FALSE(h.bit_perfect.value);
    EXPECT_EQ(h.bit_perfect.reason_code, row.volume == 1.0f || row.mode == VolumeMode::none ? "output.null" : "gain");
  }
}

TEST(EndpointDevices, TheListGivesDevicesThenDrivers) {
  using ae::output::DsdStrategy;
  using ae::output::OutputModeCode;
  const std::vector<ae::output::OutputDeviceEntry> wasapi{
      {"Speakers",
       {OutputModeCode::Shared, OutputModeCode::Exclusive},
       {DsdStrategy::Pcm, DsdStrategy::Dop},
       "Realtek",
       true},
      {"HDMI",
       {OutputModeCode::Shared, OutputModeCode::Exclusive, OutputModeCode::Native},
       {DsdStrategy::Pcm},
       std::nullopt,
       false},
  };
  const std::vector<ae::output::OutputDeviceEntry> asio{
      {"Sim ASIO", {OutputModeCode::Native}, {DsdStrategy::Pcm, DsdStrategy::Dop, DsdStrategy::Native}, "ASIO", false}};
  // Translates the engine's entries into the protocol's, WASAPI devices first and drivers after
  // them, each group in the order given.
  const auto list = session::list_outputs(wasapi, asio);
  // The native mode of the HDMI entry is left out, whereas the ASIO driver's native mode is
  // offered as exclusive. A missing driver name becomes an empty string. The protocol's
  // `DsdStrategy` is spelled in full because the using-declaration above makes the short name mean
  // the engine's.
  const std::vector<OutputInfo> expected{
      {"Speakers",
       "Realtek",
       OutputApi::host,
       OutputDriver::wasapi,
       true,
       {OutputMode::shared, OutputMode::exclusive},
       {protocol::endpoint::DsdStrategy::pcm, protocol::endpoint::DsdStrategy::dop}},
      {"HDMI",
       "",
       OutputApi::host,
       OutputDriver::wasapi,
       false,
       {OutputMode::shared, OutputMode::exclusive},
       {protocol::endpoint::DsdStrategy::pcm}},
      {"Sim ASIO",
       "ASIO",
       OutputApi::native,
       OutputDriver::asio,
       false,
       {OutputMode::exclusive},
       {protocol::endpoint::DsdStrategy::pcm, protocol::endpoint::DsdStrategy::dop,
        protocol::endpoint::DsdStrategy::native}},
  };
  EXPECT_EQ(list, expected);
}

}  // namespace
