// The session without an engine: what each command does to the state that
// heartbeats report, configure's fallbacks, and the display name.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "fixture_gen/temp_dir.hpp"
#include "protocol/endpoint/frame.hpp"
#include "session/session.hpp"

namespace {

using namespace protocol::endpoint;
using endpoint_daemon::session::Session;

Heartbeat beat(const endpoint_daemon::session::Messages& m) {
  EXPECT_EQ(m.size(), 1u);
  const auto* h = m.empty() ? nullptr : std::get_if<Heartbeat>(&m.back());
  EXPECT_NE(h, nullptr);
  return h ? *h : Heartbeat{};
}

Configure configure(OutputMode mode, DsdStrategy dsd, std::string native = "") {
  return Configure{"Speakers", mode, dsd, std::move(native), VolumeMode::software, {}, {}, {}};
}

TEST(EndpointSession, SnapshotBeforeAnyLoad) {
  Session s("ep_3");
  const Heartbeat h = s.snapshot();
  EXPECT_EQ(h.actual_format, (AudioFormat{44100, 16, 2, SignalKind::pcm}));
  EXPECT_EQ(h.position_samples, 0);
  EXPECT_FALSE(h.accurate);
  EXPECT_EQ(h.state, TransportState::idle);
  EXPECT_FALSE(h.output_name);
  EXPECT_EQ(h.monotonic_ms, 0);
  EXPECT_EQ(h.output_dsd, DsdStrategy::pcm);
  EXPECT_TRUE(h.bit_perfect.value);
  const Hello hello = s.hello();
  EXPECT_EQ(hello.clock_tick_hz, 44100u);
  EXPECT_EQ(hello.capabilities.back(), "dsp");
  EXPECT_EQ(hello.proto_version, 4u);
}

TEST(EndpointSession, StatesFollowCommands) {
  struct Row {
    FromController command;
    TransportState state;
  };
  const Row rows[] = {
      {Pause{}, TransportState::paused},  {Play{}, TransportState::idle},   {Pause{}, TransportState::paused},
      {Stop{}, TransportState::idle},     {ReleaseOutput{}, TransportState::paused},
      {Flush{}, TransportState::idle},    {Ping{}, TransportState::idle},   {Seek{-10}, TransportState::idle},
      {Bye{}, TransportState::idle},
  };
  Session s("ep_3");
  for (const Row& row : rows) {
    SCOPED_TRACE(tag_of(row.command));
    EXPECT_EQ(beat(s.dispatch(row.command)).state, row.state);
  }
}

TEST(EndpointSession, AFailedLoadIsAnErrorEventAndTheErrorState) {
  fixture_gen::TempDir dir("endpoint-session");
  std::ofstream(dir / "t.flac") << "fLaC";
  Session s("ep_3");
  const auto answer = s.dispatch(Load{(dir / "t.flac").string(), "trk", {}, {}, {}, {}, {}, {}, {}});
  ASSERT_EQ(answer.size(), 1u);
  const auto& e = std::get<Event>(answer[0]);
  EXPECT_EQ(e.kind, EventKind::error);
  EXPECT_EQ(e.detail, endpoint_daemon::session::NO_ENGINE);
  EXPECT_EQ(s.snapshot().state, TransportState::error);
  EXPECT_EQ(endpoint_daemon::session::without_query("http://127.0.0.1/t.flac?mt=tok&q=1"), "http://127.0.0.1/t.flac");
}

TEST(EndpointSession, ConfigureFallbacksAndRepeats) {
  struct Row {
    Configure c;
    DsdStrategy in_force;
    std::vector<AxisFallback> degraded;
    OutputMode mode;
  };
  const Row rows[] = {
      {configure(OutputMode::shared, DsdStrategy::dop), DsdStrategy::pcm, {AxisFallback::dsd}, OutputMode::shared},
      {configure(OutputMode::exclusive, DsdStrategy::dop), DsdStrategy::dop, {}, OutputMode::exclusive},
      {configure(OutputMode::exclusive, DsdStrategy::native), DsdStrategy::pcm, {AxisFallback::dsd},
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

TEST(EndpointSession, VolumeAndChainAreKept) {
  Session s("ep_3");
  EXPECT_EQ(beat(s.dispatch(SetVolume{2.0f, VolumeMode::none})).volume_mode, VolumeMode::none);
  EXPECT_EQ(beat(s.dispatch(SetDsp{true, {DspNode{DspNodeKind::gain, "g", false, {}}}, 1.0f})).state,
            TransportState::idle);
}

TEST(EndpointSession, DisplayName) {
  struct Row {
    const char* computername;  // nullptr: unset
    const char* hostname;
    const char* name;
  };
  const Row rows[] = {
      {"DESK", "host", "DESK"},
      {"  DESK \n", nullptr, "DESK"},
      {"   ", "host", "Local endpoint"},
      {nullptr, " host ", "host"},
      {nullptr, "", "Local endpoint"},
      {nullptr, nullptr, "Local endpoint"},
  };
  const char* saved_c = std::getenv("COMPUTERNAME");
  const char* saved_h = std::getenv("HOSTNAME");
  const std::string keep_c = saved_c ? saved_c : "";
  const std::string keep_h = saved_h ? saved_h : "";
  for (const Row& row : rows) {
    row.computername ? ::setenv("COMPUTERNAME", row.computername, 1) : ::unsetenv("COMPUTERNAME");
    row.hostname ? ::setenv("HOSTNAME", row.hostname, 1) : ::unsetenv("HOSTNAME");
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
  const Row rows[] = {
      {"daemon.status|http://h HTTP 500", true}, {"media.range_not_satisfiable|x", true},
      {"decoder.eof", true},                     {"stage.soft_filter_unusable|", true},
      {"no_dots-but_underscore", true},          {"Connection refused", false},
      {"Daemon.status|x", false},                {"plain|x", false},
      {"", false},                               {"a b.c|x", false},
  };
  for (const Row& row : rows) EXPECT_EQ(is_coded(row.text), row.coded) << row.text;
}

TEST(EndpointSession, LocalFileThatDoesNotOpenGivesTheSystemText) {
  Session s("ep_3");
  const auto answer = s.dispatch(Load{"/no/such/dir/track.flac", "trk", {}, {}, {}, {}, {}, {}, {}});
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(std::get<Event>(answer[0]).detail, "No such file or directory (os error 2)");
}

}  // namespace
