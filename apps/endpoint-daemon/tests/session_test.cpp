// The session: what each command does to the state that heartbeats report,
// loads that decode into the null output, configure's fallbacks, and the
// display name.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "fixture_gen/temp_dir.hpp"
#include "platform/path_text.hpp"
#include "protocol/endpoint/frame.hpp"
#include "session/session.hpp"

namespace {

using namespace protocol::endpoint;
using endpoint_daemon::session::Session;

// Unwraps the answer of a command that must give one heartbeat and nothing else. An empty answer
// or another message kind, such as an error Event, makes the null check fail. The checks are
// EXPECT because ASSERT cannot be used in a function that returns a value, so after a failure the
// caller goes on with a default Heartbeat instead of reading through a null pointer.
Heartbeat beat(const endpoint_daemon::session::Messages& m) {
  EXPECT_EQ(m.size(), 1u);
  const auto* h = m.empty() ? nullptr : std::get_if<Heartbeat>(&m.back());
  EXPECT_NE(h, nullptr);
  return h ? *h : Heartbeat{};
}

// Fixes the device name and software volume so that a row differs only in output mode, DSD
// strategy and the native text. Leaving native empty matters for DsdStrategy::native, which then
// falls back to pcm.
Configure configure(OutputMode mode, DsdStrategy dsd, std::string native = "") {
  return Configure{"Speakers", mode, dsd, std::move(native), VolumeMode::software, {}, {}, {}};
}

TEST(EndpointSession, SnapshotBeforeAnyLoad) {
  Session s("ep_3");
  const Heartbeat h = s.snapshot();
  // A heartbeat carries a format even with nothing loaded: 44100 Hz, 16 bits, 2 channels stands in
  // until a source gives its own.
  EXPECT_EQ(h.actual_format, (AudioFormat{44100, 16, 2, SignalKind::pcm}));
  EXPECT_EQ(h.position_samples, 0);
  EXPECT_FALSE(h.accurate);
  EXPECT_EQ(h.state, TransportState::idle);
  EXPECT_FALSE(h.output_name);
  EXPECT_EQ(h.monotonic_ms, 0);
  EXPECT_EQ(h.output_dsd, DsdStrategy::pcm);
  // The null output is in place: no sound reaches a device.
  EXPECT_FALSE(h.bit_perfect.value);
  EXPECT_EQ(h.bit_perfect.reason_code, "output.null");
  const Hello hello = s.hello();
  EXPECT_EQ(hello.clock_tick_hz, 44100u);
  EXPECT_EQ(hello.capabilities.back(), "dsp");
  EXPECT_EQ(hello.proto_version, 4u);
}

// One session runs through the whole table, so the order of the rows is part of the test. Play
// after Pause gives idle, not playing, because nothing is loaded. ReleaseOutput moves idle to
// paused, and the Flush after it brings idle back; Ping, the negative Seek and Bye then leave it
// there.
TEST(EndpointSession, StatesFollowCommands) {
  struct Row {
    FromController command;
    TransportState state;
  };
  const Row rows[] = {
      {Pause{}, TransportState::paused},
      {Play{}, TransportState::idle},
      {Pause{}, TransportState::paused},
      {Stop{}, TransportState::idle},
      {ReleaseOutput{}, TransportState::paused},
      {Flush{}, TransportState::idle},
      {Ping{}, TransportState::idle},
      {Seek{-10}, TransportState::idle},
      {Bye{}, TransportState::idle},
  };
  Session s("ep_3");
  for (const Row& row : rows) {
    // Names the command in a failure message, since the rows share one EXPECT line.
    SCOPED_TRACE(tag_of(row.command));
    EXPECT_EQ(beat(s.dispatch(row.command)).state, row.state);
  }
}

TEST(EndpointSession, AFailedLoadIsAnErrorEventAndTheErrorState) {
  fixture_gen::TempDir dir("endpoint-session");
  // The temporary stream is closed at the end of this statement, so the four bytes are on disk
  // before the load opens the file.
  std::ofstream(dir / "t.flac") << "fLaC";
  Session s("ep_3");
  const auto answer = s.dispatch(Load{(dir / "t.flac").string(), "trk", {}, {}, {}, {}, {}, {}, {}});
  ASSERT_EQ(answer.size(), 1u);
  // std::get throws if the answer is another message kind, which gtest reports as a failure of
  // this test.
  const auto& e = std::get<Event>(answer[0]);
  EXPECT_EQ(e.kind, EventKind::error);
  // Four bytes of a FLAC marker are no track: the decoder's own code.
  EXPECT_EQ(e.detail.value_or("").rfind("decoder.", 0), 0u) << e.detail.value_or("");
  // The error is also kept in the session: a snapshot taken after the answer still shows it.
  EXPECT_EQ(s.snapshot().state, TransportState::error);
  // The question mark and all that follows it are cut, so the mt and q parameters are both gone
  // from the result.
  EXPECT_EQ(endpoint_daemon::session::without_query("http://127.0.0.1/t.flac?mt=tok&q=1"), "http://127.0.0.1/t.flac");
}

// Needs ffmpeg on the path. The rate, the two channels and s16 give the 44100/16/2 format that the
// tests compare with. The name is fixed and -y overwrites, so a directory holds one such file at a
// time. The path stands in single quotes for the shell and must not contain one itself. A failed
// run is reported here, but the path is returned all the same.
std::filesystem::path make_flac(const fixture_gen::TempDir& dir, double seconds) {
  const auto path = dir / "tone.flac";
  const std::string command = "ffmpeg -loglevel error -y -f lavfi -i 'sine=frequency=997:sample_rate=44100:duration=" +
                              std::to_string(seconds) + "' -ac 2 -sample_fmt s16 '" + path.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
  return path;
}

// Ticks the session until it leaves the given state. The position is noted before each tick, so
// last_position ends as the last one seen while the state still held, and stays untouched if the
// state differs from the start. The sleeps add up to at least 20 s (100000 times 200
// microseconds); after that the unchanged state is returned and the caller's comparison fails. Any
// message from a tick counts as a failure.
TransportState tick_until_not(Session& s, TransportState state, std::int64_t* last_position = nullptr) {
  for (int i = 0; i < 100000 && s.snapshot().state == state; ++i) {
    if (last_position) *last_position = s.snapshot().position_samples;
    for (const auto& m : s.tick()) ADD_FAILURE() << "unexpected event " << Frame(m).json();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return s.snapshot().state;
}

TEST(EndpointSession, AFlacFilePlaysIntoTheNullOutput) {
  fixture_gen::TempDir dir("endpoint-session");
  const auto flac = make_flac(dir, 1.0);
  Session s("ep_3");
  const Heartbeat loaded = beat(s.dispatch(Load{flac.string(), "trk", {}, {}, {}, {}, {}, {}, {}}));
  EXPECT_EQ(loaded.state, TransportState::buffering);
  EXPECT_EQ(loaded.actual_format, (AudioFormat{44100, 16, 2, SignalKind::pcm}));
  EXPECT_EQ(beat(s.dispatch(Play{})).state, TransportState::playing);
  // Read before Pause is sent, so the frames of the ramp down count as movement after this point.
  const std::int64_t at_pause = s.snapshot().position_samples;
  EXPECT_EQ(beat(s.dispatch(Pause{})).state, TransportState::paused);
  // The 5 ms ramp down may still reach the device on later ticks (a busy
  // machine's device takes it late, and the session gives up waiting after
  // about 25 ticks); after that the position stands.
  for (int i = 0; i < 30; ++i) EXPECT_TRUE(s.tick().empty());
  const std::int64_t held = s.snapshot().position_samples;
  // 5 ms at 44100 Hz is 220.5 frames, so at most 220 whole frames may follow the pause.
  EXPECT_LE(held - at_pause, 220);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(s.tick().empty());
  EXPECT_EQ(s.snapshot().position_samples, held);
  // Seeking while paused must not start playback. 500 ms at 44100 Hz is frame 22050, the lower
  // bound checked below.
  EXPECT_EQ(beat(s.dispatch(Seek{500})).state, TransportState::paused);
  EXPECT_EQ(beat(s.dispatch(Play{})).state, TransportState::playing);
  std::int64_t last = 0;
  EXPECT_EQ(tick_until_not(s, TransportState::playing, &last), TransportState::idle);
  // From 0.5 s to the end of the 1 s track.
  EXPECT_GT(last, 22050);
  // The track is 1 s long, so a position past 44100 would count frames that the file does not
  // have.
  EXPECT_LE(last, 44100);
  // Stop keeps the item but the transport no longer holds it.
  EXPECT_EQ(beat(s.dispatch(Stop{})).state, TransportState::idle);
  EXPECT_EQ(beat(s.dispatch(Play{})).state, TransportState::idle);
}

// A local address is UTF-8 text: a file under a name of any script loads.
TEST(EndpointSession, ALocalFileLoadsUnderANameOfAnyScript) {
  fixture_gen::TempDir dir("endpoint-session");
  const auto flac = make_flac(dir, 0.2);
  for (const std::string name : {"Сплин — Выхода нет.flac", "夜に駆ける.flac", "caf\u00e9 \U0001F3B5.flac"}) {
    // The name goes through the platform's path conversion here and back to UTF-8 for the load,
    // because the Load command carries its address as text and not as a path.
    const auto renamed = dir.path() / platform::path_from_utf8(name);
    // One encoded file is copied under each name, which keeps the non-ASCII names out of the
    // ffmpeg command line.
    std::filesystem::copy_file(flac, renamed, std::filesystem::copy_options::overwrite_existing);
    Session s("ep_3");
    const Heartbeat loaded = beat(s.dispatch(Load{platform::utf8_of(renamed), "trk", {}, {}, {}, {}, {}, {}, {}}));
    EXPECT_EQ(loaded.state, TransportState::buffering) << name;
    EXPECT_EQ(loaded.actual_format, (AudioFormat{44100, 16, 2, SignalKind::pcm})) << name;
  }
}

TEST(EndpointSession, TheNullOutputPlaysInRealTime) {
  // No device has a clock of its own here: the session's clock, moved by the
  // test in ticks of 20 ms, is the only pace there is.
  fixture_gen::TempDir dir("endpoint-session");
  // The test plays 1500 ticks of 20 ms, which is 30 s. The extra second keeps the end of the track
  // out of reach, so the state must be playing at every step.
  const auto flac = make_flac(dir, 31.0);
  auto services = endpoint_daemon::session::default_services();
  // The lambda below holds a reference to this variable. It is declared before the session and is
  // therefore destroyed after it.
  std::chrono::steady_clock::time_point clock{};
  services.now = [&clock] { return clock; };
  Session s("ep_3", services);
  ASSERT_EQ(beat(s.dispatch(Load{flac.string(), "trk", {}, {}, {}, {}, {}, {}, {}})).state, TransportState::buffering);
  (void)s.dispatch(Play{});
  // Frames in one 20 ms tick: 882.
  constexpr std::int64_t kPeriod = 44100 / 50;
  // This clock runs at most 20 times faster than real time: faster, the
  // decoder's own thread on a loaded machine falls behind it, and the
  // session rightly reports an underrun that no listener would meet.
  const auto began = std::chrono::steady_clock::now();
  for (int step = 1; step <= 1500; ++step) {
    // The wait is for an absolute time, so a slow step is caught up by the following ones and
    // delays do not add up.
    std::this_thread::sleep_until(began + std::chrono::milliseconds(step));
    clock += std::chrono::milliseconds(20);
    const std::int64_t due = step * kPeriod;
    // The decoder runs on its own thread: a position behind the clock waits
    // for it; one ahead of the clock is the fault.
    for (int wait = 0; wait < 5000; ++wait) {
      // Ticking again while the clock stands still lets late decoder blocks in without making more
      // frames due.
      for (const auto& m : s.tick()) ADD_FAILURE() << "unexpected event " << Frame(m).json();
      // Up to two periods, 1764 frames, of lag are accepted. With 5000 waits of 1 ms a stuck
      // decoder ends the loop after 5 s or more, and the check below then reports it.
      if (s.snapshot().position_samples + 2 * kPeriod >= due) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const Heartbeat h = s.snapshot();
    ASSERT_EQ(h.state, TransportState::playing) << "ended after " << step * 20 << " ms";
    // One period of lead is allowed: at the first step 882 frames are due and at most 1764 may
    // have been played.
    ASSERT_LE(h.position_samples, due + kPeriod) << "ahead of the clock after " << step * 20 << " ms";
    ASSERT_GE(h.position_samples + 2 * kPeriod, due) << "behind the clock after " << step * 20 << " ms";
  }
  const double thirty = 30.0 * 44100;
  // Two percent of 1323000 frames is 26460 either way.
  EXPECT_NEAR(static_cast<double>(s.snapshot().position_samples), thirty, thirty * 0.02);
}

TEST(EndpointSession, ExpectedFormatMustMatchTheSource) {
  fixture_gen::TempDir dir("endpoint-session");
  const auto flac = make_flac(dir, 0.2);
  // The mismatch text is compared as a whole, so the wording of both formats is fixed here: the
  // expected one with rate, bits and a numeric channel count, the source's with sample_rate,
  // Stereo and I16.
  const std::string source = "AudioFormat { sample_rate: 44100, channels: Stereo, sample_format: I16 }";
  struct Row {
    AudioFormat expected;
    std::string detail;  // empty: accepted
  };
  const Row rows[] = {
      {{44100, 16, 2, SignalKind::pcm}, ""},
      {{44100, 24, 2, SignalKind::pcm},
       "daemon.format_mismatch|AudioFormat { rate: 44100, bits: 24, channels: 2, sample_format: Pcm } != " + source},
      {{48000, 16, 2, SignalKind::pcm},
       "daemon.format_mismatch|AudioFormat { rate: 48000, bits: 16, channels: 2, sample_format: Pcm } != " + source},
      {{44100, 16, 1, SignalKind::pcm},
       "daemon.format_mismatch|AudioFormat { rate: 44100, bits: 16, channels: 1, sample_format: Pcm } != " + source},
      {{44100, 1, 2, SignalKind::dsd},
       "daemon.format_mismatch|AudioFormat { rate: 44100, bits: 1, channels: 2, sample_format: Dsd } != " + source},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.detail);
    // A new session for each row, so the error state of a refused load does not reach the next
    // one.
    Session s("ep_3");
    const auto answer = s.dispatch(Load{flac.string(), "trk", row.expected, {}, {}, {}, {}, {}, {}});
    ASSERT_EQ(answer.size(), 1u);
    if (row.detail.empty()) {
      EXPECT_EQ(std::get<Heartbeat>(answer[0]).state, TransportState::buffering);
    } else {
      EXPECT_EQ(std::get<Event>(answer[0]).detail, row.detail);
      EXPECT_EQ(s.snapshot().state, TransportState::error);
    }
  }
}

TEST(EndpointSession, ConfigureFallbacksAndRepeats) {
  struct Row {
    Configure c;
    DsdStrategy in_force;
    std::vector<AxisFallback> degraded;
    OutputMode mode;
  };
  // dop holds in exclusive mode but falls back to pcm in shared mode. native without a native text
  // falls back to pcm even in exclusive mode; with one it holds, and the heartbeat reports
  // exclusive although shared was asked for. In the rows that fall back, the dsd axis is listed as
  // degraded.
  const Row rows[] = {
      {configure(OutputMode::shared, DsdStrategy::dop), DsdStrategy::pcm, {AxisFallback::dsd}, OutputMode::shared},
      {configure(OutputMode::exclusive, DsdStrategy::dop), DsdStrategy::dop, {}, OutputMode::exclusive},
      {configure(OutputMode::exclusive, DsdStrategy::native),
       DsdStrategy::pcm,
       {AxisFallback::dsd},
       OutputMode::exclusive},
      {configure(OutputMode::shared, DsdStrategy::native, "ASIO X"), DsdStrategy::native, {}, OutputMode::exclusive},
      {configure(OutputMode::shared, DsdStrategy::pcm), DsdStrategy::pcm, {}, OutputMode::shared},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Frame(row.c).json());
    Session s("ep_3");
    const Heartbeat h = beat(s.dispatch(row.c));
    EXPECT_EQ(h.output_dsd, row.in_force);
    EXPECT_EQ(h.output_degraded, row.degraded);
    EXPECT_EQ(h.output_mode, row.mode);
    // The same request again changes nothing.
    EXPECT_EQ(beat(s.dispatch(row.c)), h);
  }
  // After release_output the same configure goes through again and leaves
  // the released mark: no mode entry although the null output stands in.
  Session s("ep_3");
  beat(s.dispatch(configure(OutputMode::exclusive, DsdStrategy::pcm)));
  const Heartbeat released = beat(s.dispatch(ReleaseOutput{}));
  EXPECT_EQ(released.output_mode, OutputMode::shared);
  EXPECT_TRUE(released.output_degraded.empty());
}

// Both commands arrive with nothing loaded. They still answer with one heartbeat, and setting a
// chain leaves the transport idle.
TEST(EndpointSession, VolumeAndChainAreKept) {
  Session s("ep_3");
  EXPECT_EQ(beat(s.dispatch(SetVolume{2.0f, VolumeMode::none})).volume_mode, VolumeMode::none);
  EXPECT_EQ(beat(s.dispatch(SetDsp{true, {DspNode{DspNodeKind::gain, "g", false, {}}}, 1.0f})).state,
            TransportState::idle);
}

// COMPUTERNAME is taken before HOSTNAME, and surrounding white space is trimmed. A variable that
// is set but blank still decides: three spaces in COMPUTERNAME give "Local endpoint" although
// HOSTNAME says "host". The machine's own name is used when both are unset.
TEST(EndpointSession, DisplayName) {
  struct Row {
    const char* computername;  // nullptr: unset
    const char* hostname;
    const char* name;
  };
  // With neither variable set (a daemon started by the desktop window has
  // neither on Linux) the machine's own name tells two computers apart.
  std::ifstream kernel_name("/proc/sys/kernel/hostname");
  std::string machine;
  std::getline(kernel_name, machine);
  // This may abort the test, so it stands before the environment is changed. The last row points
  // into this string, which must not change afterwards.
  ASSERT_FALSE(machine.empty());
  const Row rows[] = {
      {"DESK", "host", "DESK"},    {"  DESK \n", nullptr, "DESK"},  {"   ", "host", "Local endpoint"},
      {nullptr, " host ", "host"}, {nullptr, "", "Local endpoint"}, {nullptr, nullptr, machine.c_str()},
  };
  const char* saved_c = std::getenv("COMPUTERNAME");
  const char* saved_h = std::getenv("HOSTNAME");
  // The values are copied because setenv and unsetenv may invalidate what getenv returned. The
  // pointers serve afterwards only to tell unset from empty.
  const std::string keep_c = saved_c ? saved_c : "";
  const std::string keep_h = saved_h ? saved_h : "";
  for (const Row& row : rows) {
    row.computername ? ::setenv("COMPUTERNAME", row.computername, 1) : ::unsetenv("COMPUTERNAME");
    row.hostname ? ::setenv("HOSTNAME", row.hostname, 1) : ::unsetenv("HOSTNAME");
    // EXPECT lets the loop run on after a mismatch, so the variables are restored below in any
    // case.
    EXPECT_EQ(endpoint_daemon::session::device_name(), row.name);
  }
  saved_c ? ::setenv("COMPUTERNAME", keep_c.c_str(), 1) : ::unsetenv("COMPUTERNAME");
  saved_h ? ::setenv("HOSTNAME", keep_h.c_str(), 1) : ::unsetenv("HOSTNAME");
}

}  // namespace

namespace {

TEST(EndpointSession, FormatHintAndSeekFrames) {
  using endpoint_daemon::session::format_hint;
  using endpoint_daemon::session::seek_frames;
  struct Hint {
    const char* address;
    std::optional<std::string> hint;
  };
  // The query is cut first, then the extension is looked for in the last path segment alone: the
  // dots in "mt=a.b" and "album.v2" do not count. A leading dot or a trailing one gives no hint,
  // and of several dots the last decides.
  const Hint hints[] = {
      {"http://h/api/v1/tracks/trk_1/stream?mt=a.b", std::nullopt},
      {"http://h/music/album.v2/01.flac?mt=x.y", "flac"},
      {"/srv/music/track.dsf", "dsf"},
      {"/srv/music/.hidden", std::nullopt},
      {"/srv/music/ends.", std::nullopt},
      {"track.tar.gz", "gz"},
      {"", std::nullopt},
  };
  for (const Hint& h : hints) EXPECT_EQ(format_hint(h.address), h.hint) << h.address;

  struct Seek {
    std::int64_t ms;
    std::uint32_t rate;
    std::uint64_t frames;
  };
  // Frames are ms times rate over 1000, rounded down: 1 ms at 44100 Hz is 44.1, so 44. Negative
  // times become 0. The product can exceed 64 bits; a result too large for the return type becomes
  // UINT64_MAX instead of wrapping.
  const Seek seeks[] = {
      {-200, 44100, 0},
      {INT64_MIN, 44100, 0},
      {0, 44100, 0},
      {1, 44100, 44},
      {1500, 44100, 66150},
      {90000, 352800, 31752000},
      {INT64_MAX, 4294967295u, UINT64_MAX},
      {INT64_MAX, 1, 9223372036854775ull},
  };
  for (const Seek& s : seeks) EXPECT_EQ(seek_frames(s.ms, s.rate), s.frames) << s.ms << " " << s.rate;
}

TEST(EndpointSession, CodedTexts) {
  using endpoint_daemon::session::is_coded;
  struct Row {
    const char* text;
    bool coded;
  };
  // What counts is the text before the bar, or the whole text without one. It needs a dot or an
  // underscore, so "plain" fails, and upper case or a space rules it out.
  const Row rows[] = {
      {"daemon.status|http://h HTTP 500", true},
      {"media.range_not_satisfiable|x", true},
      {"decoder.eof", true},
      {"stage.soft_filter_unusable|", true},
      {"no_dots-but_underscore", true},
      {"Connection refused", false},
      {"Daemon.status|x", false},
      {"plain|x", false},
      {"", false},
      {"a b.c|x", false},
  };
  for (const Row& row : rows) EXPECT_EQ(is_coded(row.text), row.coded) << row.text;
}

TEST(EndpointSession, LocalFileThatDoesNotOpenGivesTheSystemText) {
  Session s("ep_3");
  const auto answer = s.dispatch(Load{"/no/such/dir/track.flac", "trk", {}, {}, {}, {}, {}, {}, {}});
  ASSERT_EQ(answer.size(), 1u);
  // The detail is the system's message with its number, 2 for a missing file, and no code in front
  // of it.
  EXPECT_EQ(std::get<Event>(answer[0]).detail, "No such file or directory (os error 2)");
}

}  // namespace
