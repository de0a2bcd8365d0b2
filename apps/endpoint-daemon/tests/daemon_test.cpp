// The real program: start-up with a temporary data directory, endpoint.json,
// authentication, one controller at a time, and refused frames.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "controller.hpp"
#include "fixture_gen/temp_dir.hpp"
#include "http_server.hpp"
#include "session/session.hpp"

namespace {

using namespace protocol::endpoint;
using endpoint_test::TestController;

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

template <class M>
const M* as(const std::optional<Frame>& f) {
  if (!f || !f->endpoint()) return nullptr;
  return std::get_if<M>(f->endpoint());
}

class EndpointDaemon : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = endpoint_test::start_daemon(dir_ / "endpoint");
    ASSERT_TRUE(d) << "the daemon did not publish endpoint.json";
    daemon_ = std::move(*d);
  }
  TestController authenticated() {
    auto c = endpoint_test::authenticate(*daemon_);
    EXPECT_TRUE(c) << "no hello after auth";
    return c ? std::move(*c) : TestController(0);
  }
  std::string log() const { return read_file(daemon_->log); }
  // The log line may follow endpoint.json by a moment.
  bool logged(std::string_view text) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (log().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  fixture_gen::TempDir dir_{"endpoint-daemon"};
  std::optional<endpoint_test::Daemon> daemon_;
};

TEST_F(EndpointDaemon, RendezvousFileAndIdentity) {
  const auto json_path = dir_ / "endpoint" / "endpoint.json";
  struct stat st {};
  ASSERT_EQ(::stat(json_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir_ / "endpoint" / "endpoint-id").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const Rendezvous& r = daemon_->rendezvous;
  EXPECT_EQ(read_file(json_path), rendezvous_json(r));  // exact members and order, no line feed
  EXPECT_EQ(r.pid, static_cast<std::uint32_t>(daemon_->child.id()));
  EXPECT_EQ(r.secret.size(), 32u);
  EXPECT_EQ(r.secret.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(read_file(dir_ / "endpoint" / "endpoint-id"), r.endpoint_id + "\n");
  EXPECT_TRUE(logged("endpoint-daemon: слушаю control-канал"));

  // A second start keeps the id and draws a new secret and port.
  // A termination signal ends the run cleanly and takes endpoint.json away.
  daemon_->child.terminate();
  EXPECT_EQ(daemon_->child.wait().value_or(-1), 0);
  EXPECT_FALSE(std::filesystem::exists(json_path));
  auto again = endpoint_test::start_daemon(dir_ / "endpoint");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->rendezvous.endpoint_id, r.endpoint_id);
  EXPECT_NE(again->rendezvous.secret, r.secret);
}

TEST_F(EndpointDaemon, HelloPingAndCommands) {
  TestController c(daemon_->rendezvous.port);
  // auth and ping in one write: hello first, then the heartbeat.
  const auto auth = Frame(Auth{daemon_->rendezvous.secret}).to_wire();
  const auto ping = Frame(Ping{}).to_wire();
  std::string both(auth.begin(), auth.end());
  both.append(ping.begin(), ping.end());
  ASSERT_TRUE(c.send_bytes(both));
  const auto hello = c.next();
  ASSERT_NE(as<Hello>(hello), nullptr);
  EXPECT_EQ(as<Hello>(hello)->endpoint_id, daemon_->rendezvous.endpoint_id);
  EXPECT_EQ(as<Hello>(hello)->proto_version, 4u);
  EXPECT_EQ(as<Hello>(hello)->capabilities.back(), "dsp");
  EXPECT_EQ(as<Hello>(hello)->clock_tick_hz, 44100u);
  const auto beat = c.next();
  ASSERT_NE(as<Heartbeat>(beat), nullptr);
  EXPECT_EQ(as<Heartbeat>(beat)->state, TransportState::idle);

  struct Row {
    FromController command;
    std::optional<TransportState> state;  // nothing: an error event is the answer
  };
  const Row rows[] = {
      {Pause{}, TransportState::paused},
      {Play{}, TransportState::idle},  // nothing loaded: played out at once
      {Configure{"X", OutputMode::shared, DsdStrategy::dop, "", VolumeMode::software, {}, {}, {}},
       TransportState::idle},
      {SetVolume{0.5f, VolumeMode::software}, TransportState::idle},
      {SetDsp{true, {}, -3.0f}, TransportState::idle},
      {Seek{-5}, TransportState::idle},
      {UnpauseAt{1}, std::nullopt},
      {Load{"http://127.0.0.1:1/a.flac?mt=secret", "trk", {}, {}, {}, {}, {}, {}, {}}, std::nullopt},
      {Stop{}, TransportState::idle},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(tag_of(row.command));
    ASSERT_TRUE(c.send(row.command));
    const auto answer = c.next();
    if (row.state) {
      ASSERT_NE(as<Heartbeat>(answer), nullptr);
      EXPECT_EQ(as<Heartbeat>(answer)->state, *row.state);
    } else {
      ASSERT_NE(as<Event>(answer), nullptr);
      EXPECT_EQ(as<Event>(answer)->kind, EventKind::error);
    }
  }
  // A dop request in shared mode fell back to pcm.
  ASSERT_TRUE(c.send(Ping{}));
  const auto after = c.next();
  ASSERT_NE(as<Heartbeat>(after), nullptr);
  EXPECT_EQ(as<Heartbeat>(after)->output_dsd, DsdStrategy::pcm);
  EXPECT_EQ(as<Heartbeat>(after)->output_degraded, std::vector{AxisFallback::dsd});

  ASSERT_TRUE(c.send(RescanOutputs{}));
  EXPECT_NE(as<Devices>(c.next()), nullptr);
  ASSERT_TRUE(c.send(Bye{}));
  EXPECT_NE(as<Heartbeat>(c.next()), nullptr);
  EXPECT_TRUE(c.closes_silently());
}

TEST_F(EndpointDaemon, WrongSecretAndEarlyCommandsAreRefused) {
  const std::string wrong = std::string(daemon_->rendezvous.secret.size(), '0');
  const FromController firsts[] = {Auth{wrong}, Auth{daemon_->rendezvous.secret + "0"}, Ping{}};
  for (const auto& first : firsts) {
    SCOPED_TRACE(tag_of(first));
    TestController c(daemon_->rendezvous.port);
    ASSERT_TRUE(c.send(first));
    EXPECT_TRUE(c.closes_silently());
  }
  EXPECT_TRUE(logged("команда до Auth — соединение закрыто, ответ не идёт"));
  // The daemon serves the next controller normally, and a wrong secret after
  // a right one is answered like any auth.
  TestController next = authenticated();
  ASSERT_TRUE(next.send(Auth{wrong}));
  EXPECT_NE(as<Hello>(next.next()), nullptr);
}

TEST_F(EndpointDaemon, OneControllerAtATime) {
  TestController first = authenticated();
  TestController second(daemon_->rendezvous.port);
  ASSERT_GE(second.fd(), 0);  // held in the listener's queue
  ASSERT_TRUE(second.send(Auth{daemon_->rendezvous.secret}));
  EXPECT_FALSE(second.next(std::chrono::milliseconds(300)));
  EXPECT_FALSE(second.closed());
  // The first is still served meanwhile.
  ASSERT_TRUE(first.send(Ping{}));
  EXPECT_NE(as<Heartbeat>(first.next()), nullptr);
  first.close();
  EXPECT_NE(as<Hello>(second.next()), nullptr);
}

TEST_F(EndpointDaemon, ConnectionsThatNeverAuthenticateHoldNoSlot) {
  // Local processes that connect and send nothing, or half a frame.
  std::vector<TestController> squatters;
  for (int i = 0; i < 3; ++i) {
    squatters.emplace_back(daemon_->rendezvous.port);
    ASSERT_GE(squatters.back().fd(), 0);
  }
  const auto auth = Frame(Auth{daemon_->rendezvous.secret}).to_wire();
  ASSERT_TRUE(squatters.back().send_bytes(std::string(auth.begin(), auth.begin() + 3)));
  // Each held the slot for its 5 s deadline, one after another; a loaded
  // machine answers well within this.
  TestController c(daemon_->rendezvous.port);
  ASSERT_TRUE(c.send(Auth{daemon_->rendezvous.secret}));
  EXPECT_NE(as<Hello>(c.next(std::chrono::milliseconds(3000))), nullptr);
  // They are still dropped at their deadline.
  for (auto& squatter : squatters) EXPECT_TRUE(squatter.closes_silently());
  EXPECT_TRUE(logged("контроллер не представился вовремя — соединение закрыто"));
  ASSERT_TRUE(c.send(Ping{}));
  EXPECT_NE(as<Heartbeat>(c.next()), nullptr);
}

TEST_F(EndpointDaemon, FramesThatDoNotDecodeCloseTheConnection) {
  const std::string ping = [] {
    const auto w = Frame(Ping{}).to_wire();
    return std::string(w.begin(), w.end());
  }();
  const std::string too_long("\x00\x01\x00\x01", 4);
  const std::string bad_json = std::string("\x00\x00\x00\x02", 4) + "{]";
  const std::string unknown_tag = [] {
    std::string j = R"({"t":"pong"})";
    return std::string("\x00\x00\x00", 3) + static_cast<char>(j.size()) + j;
  }();
  for (const std::string& bad : {too_long, bad_json, unknown_tag}) {
    TestController c = authenticated();
    // The ping in the same write before it is not executed.
    ASSERT_TRUE(c.send_bytes(ping + bad));
    EXPECT_TRUE(c.closes_silently());
  }
  EXPECT_TRUE(logged("битый кадр control-канала — соединение закрыто"));
  EXPECT_TRUE(logged("frame too large: 65537 bytes"));
  TestController after = authenticated();
  ASSERT_TRUE(after.send(Ping{}));
  EXPECT_NE(as<Heartbeat>(after.next()), nullptr);
}

TEST_F(EndpointDaemon, LoadsReportWhatTheStreamServerSays) {
  const std::string envelope = R"({"error":{"code":"media.token_expired","message":"m","retryable":false}})";
  endpoint_test::TestHttpServer refusing({.body = "abc", .refuse_status = 403, .refuse_body = envelope});
  endpoint_test::TestHttpServer serving({.body = std::string(5000, 'x')});
  struct Row {
    std::string url;
    std::string detail;
  };
  const Row rows[] = {
      {refusing.url("/api/v1/tracks/t/stream?mt=SECRET"),
       "media.token_expired|" + refusing.url("/api/v1/tracks/t/stream") + " HTTP 403"},
      // Bytes that are no audio: the decoder's coded text as it is.
      {serving.url("/api/v1/tracks/t/stream?mt=SECRET"), "decoder."},
  };
  TestController c = authenticated();
  for (const Row& row : rows) {
    ASSERT_TRUE(c.send(Load{row.url, "trk", {}, {}, {}, {}, {}, {}, {}}));
    const auto answer = c.next();
    ASSERT_NE(as<Event>(answer), nullptr);
    const std::string detail = as<Event>(answer)->detail.value_or("");
    EXPECT_EQ(detail.rfind(row.detail, 0), 0u) << detail;
    ASSERT_TRUE(c.send(Ping{}));
    const auto beat = c.next();
    ASSERT_NE(as<Heartbeat>(beat), nullptr);
    EXPECT_EQ(as<Heartbeat>(beat)->state, TransportState::error);
  }
  ASSERT_FALSE(serving.ranges().empty());
  EXPECT_EQ(serving.ranges().front(), "bytes=0-0");
  EXPECT_EQ(log().find("SECRET"), std::string::npos);
}

TEST_F(EndpointDaemon, EndpointMessagesFromTheControllerAreIgnored) {
  TestController c(daemon_->rendezvous.port);
  ASSERT_TRUE(c.send(Heartbeat{}));
  ASSERT_TRUE(c.send(Auth{daemon_->rendezvous.secret}));
  EXPECT_NE(as<Hello>(c.next()), nullptr);
  ASSERT_TRUE(c.send(Event{EventKind::error, "x"}));
  ASSERT_TRUE(c.send(Ping{}));
  EXPECT_NE(as<Heartbeat>(c.next()), nullptr);
}

TEST(EndpointDaemonStart, FailuresEndWithStatusOne) {
  fixture_gen::TempDir dir("endpoint-daemon");
  const std::filesystem::path program = std::filesystem::path(CORVANTIQUE_TEST_BIN_DIR) / "corvantique-endpoint";
  struct Row {
    std::vector<std::string> args;
    std::string error_line;
  };
  std::filesystem::create_directories(dir / "blocked" / "endpoint.json");  // a directory in the file's place
  std::ofstream(dir / "plain-file") << "x";
  const Row rows[] = {
      {{}, "Error: \"нужен --data-dir или CORVANTIQUE_DATA_DIR\"\n"},
      {{"--data-dir"}, "Error: \"нужен --data-dir или CORVANTIQUE_DATA_DIR\"\n"},
      {{"--data-dir", (dir / "blocked").string()}, "Error: Io(Os { code: 21, kind: IsADirectory"},
      {{"--data-dir", (dir / "plain-file" / "sub").string()}, "Error: Os { code: 20, kind: NotADirectory"},
  };
  for (const Row& row : rows) {
    platform::process::Options options;
    options.out = platform::process::Sink::null();
    auto child = platform::process::spawn(program.string(), row.args, options);
    ASSERT_TRUE(child);
    const std::string err = platform::read_all(child->take_stderr()).value_or(std::string());
    EXPECT_EQ(child->wait().value_or(-1), 1) << err;
    EXPECT_EQ(err.substr(0, row.error_line.size()), row.error_line);
  }
}

}  // namespace

namespace {

// 20 s of stereo noise as 16-bit FLAC, which compresses little.
std::string noise_flac(const fixture_gen::TempDir& dir) {
  const auto path = dir / "noise.flac";
  const std::string command =
      "ffmpeg -loglevel error -y -f lavfi -i 'anoisesrc=sample_rate=44100:duration=20:amplitude=0.5' -ac 2 "
      "-sample_fmt s16 '" +
      path.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0);
  return read_file(path);
}

// The next heartbeat, skipping the unsolicited underrun event (counted
// when asked); any other message fails the test.
std::optional<Heartbeat> next_beat(TestController& c, std::chrono::milliseconds within, int* underruns = nullptr) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                            std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    const auto frame = c.next(left);
    if (!frame) return std::nullopt;
    if (const auto* h = as<Heartbeat>(frame)) return *h;
    if (const auto* e = as<Event>(frame); e && e->kind == EventKind::underrun) {
      if (underruns) ++*underruns;
      continue;
    }
    ADD_FAILURE() << "not a heartbeat: " << frame->json();
  }
}

}  // namespace

TEST_F(EndpointDaemon, APulledFlacPlaysAndAStalledServerNeverHoldsUpPause) {
  const std::string flac = noise_flac(dir_);
  ASSERT_GT(flac.size(), 262144u);
  // Pieces of 64 KiB, and nothing at all from 192 KiB on.
  endpoint_test::TestHttpServer server({.body = flac, .max_piece = 65536, .stall_from = 196608});
  TestController c = authenticated();
  ASSERT_TRUE(c.send(Load{server.url("/api/v1/tracks/t/stream?mt=SECRET"), "trk", {}, {}, {}, {}, {}, {}, {}}));
  const auto loaded = next_beat(c, std::chrono::seconds(30));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->state, TransportState::buffering);
  EXPECT_EQ(loaded->actual_format, (AudioFormat{44100, 16, 2, SignalKind::pcm}));
  ASSERT_TRUE(c.send(Play{}));
  const auto playing = next_beat(c, std::chrono::seconds(30));
  ASSERT_TRUE(playing);
  EXPECT_EQ(playing->state, TransportState::playing);
  // The position moves until what was fetched is played, then stands, and
  // the endpoint says it waits for data (with an event as that begins). A
  // starved device thread stands still for a tick now and then, so it must
  // stand for ten pings in a row, after it has moved.
  std::int64_t last = -1;
  int standing = 0;
  int underruns = 0;
  TransportState state = TransportState::playing;
  for (int round = 0; round < 600 && standing < 10; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(c.send(Ping{}));
    const auto beat = next_beat(c, std::chrono::seconds(30), &underruns);
    ASSERT_TRUE(beat);
    state = beat->state;
    EXPECT_TRUE(state == TransportState::playing || state == TransportState::underrun);
    standing = beat->position_samples > 0 && beat->position_samples == last ? standing + 1 : 0;
    last = beat->position_samples;
  }
  EXPECT_EQ(standing, 10) << "the position never stood: the stall was not reached";
  EXPECT_EQ(state, TransportState::underrun) << "stalled, yet not waiting for data";
  EXPECT_GE(underruns, 1) << "no underrun event";
  EXPECT_GT(last, 0);
  EXPECT_LT(last, 44100 * 20);
  // The stream is stalled now: pause and play are still answered. A pause
  // held behind the stalled read would wait out its 15 s read timeout; 3 s
  // is far below that and more than a loaded machine takes to answer.
  constexpr auto kAnswered = std::chrono::seconds(3);
  for (int round = 0; round < 5; ++round) {
    ASSERT_TRUE(c.send(Pause{}));
    const auto paused = next_beat(c, kAnswered);
    ASSERT_TRUE(paused) << "pause not answered within 3 s";
    EXPECT_EQ(paused->state, TransportState::paused);
    ASSERT_TRUE(c.send(Play{}));
    const auto again = next_beat(c, kAnswered);
    ASSERT_TRUE(again) << "play not answered within 3 s";
    EXPECT_EQ(again->state, TransportState::playing);
  }
  ASSERT_TRUE(c.send(Stop{}));
  const auto stopped = next_beat(c, kAnswered);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->state, TransportState::idle);
  // The probe, then ranges from the start, fetched on demand.
  const auto ranges = server.ranges();
  ASSERT_GE(ranges.size(), 3u);
  EXPECT_EQ(ranges[0], "bytes=0-0");
  EXPECT_EQ(ranges[1].rfind("bytes=0-", 0), 0u);
  EXPECT_EQ(log().find("SECRET"), std::string::npos);
}
