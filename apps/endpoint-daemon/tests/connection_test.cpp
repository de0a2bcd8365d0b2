// One connection served in-process over a socket pair, with the real audio
// loop and session behind it and a clock the test moves.

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "controller.hpp"
#include "net/control.hpp"
#include "shared_types/log.hpp"

namespace {

using namespace protocol::endpoint;
using namespace endpoint_daemon;
using endpoint_test::TestController;

const std::string kSecret = "00112233445566778899aabbccddeeff";

// Runs one connection with three threads: the audio loop, the server side of the socket pair, and
// the test itself, which acts as the controller on the other end. The threads start in the
// constructor body, when all members already exist, and the destructor joins both before any
// member goes away, so the lambdas may hold this.
class Served {
 public:
  explicit Served(std::chrono::milliseconds write_timeout = std::chrono::seconds(5)) {
    options_.write_timeout = write_timeout;
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    // The one sender made here moves into the connection thread, so the audio loop lives exactly
    // as long as something on the connection's side still holds it.
    auto [sender, receiver] = net::AudioChannel::make();
    audio_ = std::thread([r = std::move(receiver)]() mutable {
      session::Session s("ep_1");
      net::audio_loop(s, r);
    });
    // Has to be set before the connection thread starts, since that thread calls it. It runs there
    // while the test moves the time, which is why clock_ms_ and started_ are atomic.
    options_.now = [this] {
      started_ = true;
      return std::chrono::steady_clock::time_point(std::chrono::milliseconds(clock_ms_.load()));
    };
    connection_ = std::thread([this, fd = fds[0], s = std::move(sender)]() mutable {
      net::serve_controller(platform::net::Socket(fd), kSecret, std::move(s), outbox_, options_);
      done_ = true;
    });
    controller_.emplace(TestController::adopt(fds[1]));
    // The connection has read the clock once before the test moves it.
    while (!started_) std::this_thread::yield();
  }
  ~Served() {
    // Closing the test's end comes first: an authenticated connection has no deadline, so joining
    // its thread while the socket is still open could wait forever.
    controller_.reset();
    connection_.join();  // its end drops the last sender, which ends the loop
    audio_.join();
  }
  TestController& c() { return *controller_; }
  net::Outbox& outbox() { return *outbox_; }
  // Moves only the clock given to the server. The waits in next() run on real time, so a test can
  // jump an hour without sleeping.
  void advance(std::chrono::milliseconds d) { clock_ms_ += d.count(); }
  bool done() const { return done_; }

 private:
  std::atomic<long long> clock_ms_{0};
  std::atomic<bool> done_{false};
  std::atomic<bool> started_{false};
  net::ConnectionOptions options_;
  std::shared_ptr<net::Outbox> outbox_ = std::make_shared<net::Outbox>();
  std::thread audio_;
  std::thread connection_;
  std::optional<TestController> controller_;
};

// Null when there is no frame, when it is not an endpoint message, or when it holds another
// message type. The pointer reaches into f: with a temporary such as s.c().next() it is good only
// for a null check within the same expression.
template <class M>
const M* as(const std::optional<Frame>& f) {
  return f && f->endpoint() ? std::get_if<M>(f->endpoint()) : nullptr;
}

TEST(EndpointConnection, AuthSplitOverReadsIsAnsweredWithHelloFirst) {
  Served s;
  const auto wire = Frame(Auth{kSecret}).to_wire();
  // One send per byte lets the server see the frame in many pieces, so it must keep a partial
  // frame until the rest arrives.
  for (std::uint8_t b : wire) {
    ASSERT_TRUE(s.c().send_bytes(std::string(1, static_cast<char>(b))));
  }
  const auto hello = s.c().next();
  ASSERT_NE(as<Hello>(hello), nullptr);
  EXPECT_EQ(as<Hello>(hello)->endpoint_id, "ep_1");
}

TEST(EndpointConnection, AControllerThatNeverAuthenticatesIsDropped) {
  // Declared before Served, so it is in place before the connection starts and outlives the
  // connection thread that logs.
  shared_types::log::Recorder log;
  Served s;
  // Pins the limit from both sides: at 4999 ms of server time the connection still stands, and one
  // more millisecond, 5000 in all, ends it. The real 100 ms wait in between gives the server turns
  // in which it could close too early.
  s.advance(std::chrono::milliseconds(4999));
  EXPECT_FALSE(s.c().next(std::chrono::milliseconds(100)));
  EXPECT_FALSE(s.c().closed());
  s.advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(s.c().closes_silently());
  EXPECT_EQ(log.find("endpoint_daemon::net", "контроллер не представился вовремя — соединение закрыто").size(), 1u);
}

TEST(EndpointConnection, AnAuthenticatedControllerHasNoDeadline) {
  Served s;
  ASSERT_TRUE(s.c().send(Auth{kSecret}));
  ASSERT_NE(as<Hello>(s.c().next()), nullptr);
  s.advance(std::chrono::hours(1));
  ASSERT_TRUE(s.c().send(Ping{}));
  EXPECT_NE(as<Heartbeat>(s.c().next()), nullptr);
}

TEST(EndpointConnection, AnswersPerCommand) {
  Served s;
  ASSERT_TRUE(s.c().send(Auth{kSecret}));
  ASSERT_NE(as<Hello>(s.c().next()), nullptr);
  struct Row {
    FromController command;
    const char* event_detail;  // nullptr: a heartbeat
  };
  // The rows share one connection and one session, so each command meets the state the earlier
  // ones left.
  const Row rows[] = {
      {SkipAhead{1}, "daemon.sync_start_unsupported"},
      {PauseFor{1}, "daemon.sync_start_unsupported"},
      {UnpauseAt{1}, "daemon.sync_start_unsupported"},
      {Load{"/no/such/file.flac", "trk", {}, 1.0f, 2.0f, {}, {}, {}, {}}, "No such file or directory (os error 2)"},
      {Load{"http://127.0.0.1:1/t?mt=x", "trk", {}, {}, {}, {}, {}, {}, {}},
       "daemon.no_response|http://127.0.0.1:1/t ("},
      {RenewStream{"trk", "http://127.0.0.1/x"}, nullptr},
      {Flush{}, nullptr},
      {ReleaseOutput{}, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(tag_of(row.command));
    ASSERT_TRUE(s.c().send(row.command));
    const auto answer = s.c().next();
    if (row.event_detail) {
      ASSERT_NE(as<Event>(answer), nullptr);
      const std::string detail = as<Event>(answer)->detail.value_or("");
      // rfind from position 0 tests for a prefix. The no_response row therefore stops at "(",
      // before text that may differ between systems, and still shows that the "?mt=x" query is
      // left out of the detail.
      EXPECT_EQ(detail.rfind(row.event_detail, 0), 0u) << detail;
    } else {
      EXPECT_NE(as<Heartbeat>(answer), nullptr);
    }
  }
  // Exactly one message per command: nothing else is waiting.
  EXPECT_FALSE(s.c().next(std::chrono::milliseconds(100)));
}

TEST(EndpointConnection, AControllerThatStopsReadingIsDropped) {
  // A short write limit keeps the test quick. Nothing here advances the server's clock, so this
  // limit has to run out in real time.
  Served s(std::chrono::milliseconds(100));
  ASSERT_TRUE(s.c().send(Auth{kSecret}));
  ASSERT_NE(as<Hello>(s.c().next()), nullptr);
  // Pings without reading the heartbeats, until both directions are full
  // and the daemon's write has blocked past its limit.
  const auto wire = Frame(Ping{}).to_wire();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The daemon closes the socket a moment before its thread is marked done,
  // so a refused send only ends the sending, not the wait.
  bool sending = true;
  while (!s.done() && std::chrono::steady_clock::now() < deadline) {
    // MSG_DONTWAIT makes a full buffer return EAGAIN instead of blocking the test, and the ping is
    // tried again after 5 ms. MSG_NOSIGNAL turns a write to a closed socket into an error, where
    // SIGPIPE would end the test process.
    if (!sending || ::send(s.c().fd(), wire.data(), wire.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0) {
      if (sending && errno != EAGAIN) sending = false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  EXPECT_TRUE(s.done());
}

TEST(EndpointConnection, UnsolicitedEventsComeOnlyAfterTheGreetingAndBetweenAnswers) {
  Served s;
  // Queued before authentication: nothing is written before the hello.
  s.outbox().append({Event{EventKind::error, "early"}});
  EXPECT_FALSE(s.c().next(std::chrono::milliseconds(100)));
  ASSERT_TRUE(s.c().send(Auth{kSecret}));
  ASSERT_NE(as<Hello>(s.c().next()), nullptr);
  const auto early = s.c().next();
  ASSERT_NE(as<Event>(early), nullptr);
  EXPECT_EQ(as<Event>(early)->detail, "early");
  // While idle, a queued event goes out by itself within a read turn.
  s.outbox().append({Event{EventKind::error, "later"}});
  const auto later = s.c().next();
  ASSERT_NE(as<Event>(later), nullptr);
  EXPECT_EQ(as<Event>(later)->detail, "later");
  ASSERT_TRUE(s.c().send(Ping{}));
  // The heartbeat being the very next frame also shows that neither event was sent twice.
  EXPECT_NE(as<Heartbeat>(s.c().next()), nullptr);
}

TEST(EndpointConnection, ByeClosesAfterItsHeartbeatAndLaterFramesAreNotRun) {
  Served s;
  const auto a = Frame(Auth{kSecret}).to_wire();
  const auto b = Frame(Bye{}).to_wire();
  const auto p = Frame(Pause{}).to_wire();
  // All three frames go out in one write, so the Pause may already be in the server's buffer when
  // it handles Bye. The silent close at the end proves that no second heartbeat followed.
  std::string all(a.begin(), a.end());
  all.append(b.begin(), b.end());
  all.append(p.begin(), p.end());
  ASSERT_TRUE(s.c().send_bytes(all));
  EXPECT_NE(as<Hello>(s.c().next()), nullptr);
  const auto beat = s.c().next();
  ASSERT_NE(as<Heartbeat>(beat), nullptr);
  EXPECT_EQ(as<Heartbeat>(beat)->state, TransportState::idle);
  EXPECT_TRUE(s.c().closes_silently());
}

}  // namespace
