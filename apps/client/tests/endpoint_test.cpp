#include "corvantique_client_lib/endpoint/controller.hpp"

#include "endpoint_fake_daemon.hpp"
#include "fixture_gen/temp_dir.hpp"
#include "support/fake_server.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <fstream>
#include <limits>
#include <thread>

#include "protocol/endpoint/rendezvous.hpp"

namespace {

namespace fs = std::filesystem;
namespace pe = protocol::endpoint;
namespace ce = corvantique_client_lib::endpoint;
using nlohmann::json;
using namespace client_test;
using namespace std::chrono_literals;

// Every message answered as the daemon does: hello for auth, devices for
// rescan_outputs, a heartbeat otherwise.
std::vector<Write> plain(const pe::FromController& m) {
  if (std::holds_alternative<pe::Auth>(m)) return {{{hello()}}};
  if (std::holds_alternative<pe::RescanOutputs>(m)) {
    // The greeting's single output plus a renamed copy, so a rescan returns two outputs and can be
    // told from the greeting, which has one.
    auto out = hello().outputs;
    out.push_back(out.front());
    out.back().name = "usb";
    return {{{pe::Devices{out}}}};
  }
  return {{{heartbeat(pe::TransportState::playing)}}};
}

// The daemon is declared before the controller, so the controller is destroyed first and its
// launcher and pause hook never point at a daemon that is gone. Short timeouts keep the failing
// cases quick.
struct FakeRig {
  fixture_gen::TempDir dir{"client-endpoint"};
  FakeDaemon daemon;
  std::unique_ptr<ce::Controller> controller;

  explicit FakeRig(Publish publish = Publish::whole, FakeDaemon::Script script = plain,
                   std::chrono::milliseconds reply = 2s, std::chrono::milliseconds rendezvous = 3s)
      : daemon(publish, std::move(script)) {
    ce::ControllerOptions o;
    o.host = host_in(dir / "bin", {{"CORVANTIQUE_DATA_DIR", (dir / "data").string()}});
    o.launch = daemon.launcher();
    o.reply_timeout = reply;
    // With the default reply time of 2 s a load may take 6 s, which leaves room for the load that
    // is answered after 3 s.
    o.load_reply_timeout = 3 * reply;
    o.rendezvous_wait = rendezvous;
    o.rendezvous_poll = 20ms;
    // The controller calls this between two looks at the file. Publishing comes before the sleep,
    // so the look after the first pause already finds the whole file.
    o.pause = [this](std::chrono::milliseconds span) {
      daemon.controller_paused();
      std::this_thread::sleep_for(span);
    };
    controller = std::make_unique<ce::Controller>(std::move(o));
  }
};

const json kPing = {{"cmd", "ping"}};

TEST(EndpointRendezvous, HalfWrittenLateMissingOrForeignFile) {
  struct Case {
    Publish publish;
    bool attaches;
  } cases[] = {
      {Publish::whole, true},  {Publish::half_then_whole, true}, {Publish::late, true},
      {Publish::never, false}, {Publish::other_pid, false},  // the secret never goes to another process
  };
  for (const auto& c : cases) {
    // An attach ends as soon as the file is whole, so its wait can be long
    // enough for a late file on a loaded machine.
    FakeRig rig(c.publish, plain, 2s, c.attaches ? 20s : 800ms);
    auto answer = rig.controller->send(kPing);
    SCOPED_TRACE(static_cast<int>(c.publish));
    // The attaching cases return early, while the others use up their whole 800 ms before they
    // fail.
    if (c.attaches) {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ((*answer)["state"], "playing");
      // Two messages arrive in a fixed order: the Auth with the secret read from the file, then
      // the ping itself.
      ASSERT_EQ(rig.daemon.received().size(), 2u);
      EXPECT_EQ(std::get<pe::Auth>(rig.daemon.received()[0]).secret, FakeDaemon::kSecret);
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), "endpoint.no_rendezvous");
      EXPECT_TRUE(rig.daemon.received().empty());
    }
  }
}

TEST(EndpointRendezvous, StaleFileIsDeletedBeforeTheStart) {
  FakeRig rig(Publish::never, plain, 2s, 200ms);
  const fs::path file = rig.dir / "data" / "endpoint" / "endpoint.json";
  fs::create_directories(file.parent_path());
  std::ofstream(file) << pe::rendezvous_json({1, "old", "ep_old", static_cast<std::uint32_t>(::getpid())});
  EXPECT_EQ(rig.controller->send(kPing).error(), "endpoint.no_rendezvous");
  EXPECT_FALSE(fs::exists(file));
}

TEST(EndpointGreeting, VersionThreeOrNoGreeting) {
  FakeRig v3(Publish::whole, [](const pe::FromController& m) -> std::vector<Write> {
    if (std::holds_alternative<pe::Auth>(m)) return {{{hello(3)}}};
    return plain(m);
  });
  // A mismatch drops the connection but not the daemon, so the second attempt connects again and
  // meets the same greeting. The error gives the daemon's version first and the controller's after
  // it.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto answer = v3.controller->send(kPing);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "endpoint.protocol_mismatch|3 / 4");
  }
  EXPECT_EQ(v3.daemon.starts(), 1);  // the daemon is kept and re-attached
  EXPECT_EQ(v3.daemon.connections(), 2);

  FakeRig none(Publish::whole, [](const pe::FromController& m) -> std::vector<Write> {
    if (std::holds_alternative<pe::Auth>(m)) return {{{heartbeat(pe::TransportState::idle)}}};
    return plain(m);
  });
  // Without a hello there is no information to return, yet the connection stays in use: the ping
  // below is answered over the same one, which is why a single connection is counted.
  EXPECT_EQ(none.controller->endpoint_info().error(), "endpoint.no_greeting");
  auto status = none.controller->send(kPing);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["state"], "playing");
  EXPECT_EQ(none.daemon.connections(), 1);
}

TEST(EndpointPairing, UnsolicitedEventsNeverTakeTheReplysPlace) {
  int pings = 0;
  FakeRig rig(Publish::whole, [&pings](const pe::FromController& m) -> std::vector<Write> {
    if (!std::holds_alternative<pe::Ping>(m)) return plain(m);
    ++pings;
    if (pings == 1)  // an event written just before the answer, in one write
      return {{{error_event("render.failed"), heartbeat(pe::TransportState::paused)}}};
    if (pings == 2)  // the answer, then two events in one write after it
      return {{{heartbeat(pe::TransportState::playing)}}, {{error_event("device.lost"), error_event("device.back")}}};
    return {{{heartbeat(pe::TransportState::idle)}}};
  });
  // The event comes first in the same write as the heartbeat. The controller has to put it aside
  // and go on reading until the heartbeat, or this answer would be an error status instead of
  // paused.
  auto first = rig.controller->send(kPing);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ((*first)["state"], "paused");
  auto second = rig.controller->send(kPing);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ((*second)["state"], "playing");
  // The two events wait in the controller's socket before the next request:
  // the hello and three writes of answers have been taken in.
  for (int i = 0; i < 3000 && rig.daemon.writes_delivered() < 4; ++i) std::this_thread::sleep_for(1ms);
  // The four writes are the hello, the first answer, the second answer and the pair of events.
  // Without this wait the third ping could go out before the events arrive, and the case of events
  // already waiting would not be tested.
  ASSERT_EQ(rig.daemon.writes_delivered(), 4);
  auto third = rig.controller->send(kPing);
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ((*third)["state"], "idle");

  // All three events are kept in the order they arrived, whether they were read before an answer
  // or were found waiting ahead of a later request.
  auto events = rig.controller->take_events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].detail, "render.failed");
  EXPECT_EQ(events[1].detail, "device.lost");
  EXPECT_EQ(events[2].detail, "device.back");
  EXPECT_EQ(rig.daemon.received().size(), 4u);  // auth and one message per send
}

TEST(EndpointPairing, AnEventWaitingBeforeALoadIsNotItsAnswer) {
  FakeRig rig(Publish::whole, [](const pe::FromController& m) -> std::vector<Write> {
    if (std::holds_alternative<pe::Ping>(m))  // the answer, then an event in a write of its own
      return {{{heartbeat(pe::TransportState::playing)}}, {{error_event("device.lost")}}};
    if (std::holds_alternative<pe::Load>(m)) return {{{heartbeat(pe::TransportState::buffering)}}};
    return plain(m);
  });
  ASSERT_TRUE(rig.controller->send(kPing));
  // The hello, the answer and the event have been taken in.
  for (int i = 0; i < 3000 && rig.daemon.writes_delivered() < 3; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(rig.daemon.writes_delivered(), 3);
  // A load may be answered by an error event, so an old event still in the socket would pass for
  // its reply. The controller has to take in what is waiting before it sends the load.
  auto load = rig.controller->send({{"cmd", "load"}, {"streamUrl", "http://127.0.0.1:1/s"}, {"itemId", "it"}});
  ASSERT_TRUE(load) << load.error();
  EXPECT_EQ((*load)["state"], "buffering");
  const auto events = rig.controller->take_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].detail, "device.lost");
}

TEST(EndpointPairing, LoadAnswerMayBeAnEventAndMayTakeLong) {
  FakeRig rig(
      Publish::whole,
      [](const pe::FromController& m) -> std::vector<Write> {
        if (const auto* load = std::get_if<pe::Load>(&m)) {
          if (load->item_id == "bad") return {{{error_event("stream.open_failed")}}};
          // Longer than an ordinary reply may take, well within a load's (3 s
          // of margin for a loaded machine).
          Write slow{{heartbeat(pe::TransportState::buffering)}};
          slow.pause_before = 3s;
          return {slow};
        }
        return plain(m);
      },
      2s);
  auto bad = rig.controller->send({{"cmd", "load"}, {"streamUrl", "http://127.0.0.1:1/s"}, {"itemId", "bad"}});
  ASSERT_TRUE(bad) << bad.error();
  // An error event that answers a load is a successful call with an error state. The event's
  // detail follows the word error and a colon, so callers must look at the state and not only at
  // whether the call failed.
  EXPECT_EQ((*bad)["state"], "error:stream.open_failed");
  EXPECT_EQ((*bad)["bitPerfect"], false);
  auto slow = rig.controller->send({{"cmd", "load"}, {"streamUrl", "http://127.0.0.1:1/s"}, {"itemId", "it"}});
  ASSERT_TRUE(slow) << slow.error();
  EXPECT_EQ((*slow)["state"], "buffering");
}

TEST(EndpointLoss, StallAndCloseDropTheConnectionAndReattach) {
  int plays = 0;
  FakeRig rig(Publish::whole, [&plays](const pe::FromController& m) -> std::vector<Write> {
    if (std::holds_alternative<pe::Ping>(m)) {
      // Far past the reply time; ends when the controller hangs up.
      Write late{{heartbeat(pe::TransportState::idle)}};
      late.pause_before = 60s;
      return {late};
    }
    // The counter moves only for a Play, because the type is tested first. The first Play gets a
    // write with no frames that closes the connection, and later ones are answered as usual.
    if (std::holds_alternative<pe::Play>(m) && ++plays == 1) return {{{}, 0ms, true}};
    return plain(m);
  });
  ASSERT_TRUE(rig.controller->endpoint_info());

  auto stalled = rig.controller->send(kPing);
  ASSERT_FALSE(stalled);
  // rfind with position 0 tests for a prefix. What follows the bar is not compared.
  EXPECT_EQ(stalled.error().rfind("endpoint.read_failed|", 0), 0u) << stalled.error();

  auto closed = rig.controller->send({{"cmd", "play"}});  // re-attaches, then meets the close
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), "endpoint.connection_closed");

  auto again = rig.controller->send({{"cmd", "play"}});
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(rig.daemon.starts(), 1);
  // Connection one serves endpoint_info and the stalled ping, two meets the close, and three
  // carries the Play that succeeds. A request that failed is not sent again by the controller; the
  // caller has to repeat it.
  EXPECT_EQ(rig.daemon.connections(), 3);
}

TEST(EndpointLoss, BrokenFrameDropsTheConnection) {
  int pings = 0;
  FakeRig rig(Publish::whole, [&pings](const pe::FromController& m) -> std::vector<Write> {
    if (std::holds_alternative<pe::Ping>(m) && ++pings == 1) {
      Write w;
      // The length is given because the first byte is zero and would end the string at once. Read
      // as a big-endian number, the bytes 00 01 11 70 are 65536 + 4352 + 112 = 70000.
      w.raw = std::string("\x00\x01\x11\x70", 4);  // announces 70000 bytes
      return {w};
    }
    return plain(m);
  });
  auto broken = rig.controller->send(kPing);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "endpoint.frame_broken|frame too large: 70000 bytes");
  auto again = rig.controller->send(kPing);
  ASSERT_TRUE(again) << again.error();
  // After a broken frame the start of the next one can't be found in the stream, so the second
  // ping travels over a new connection.
  EXPECT_EQ(rig.daemon.connections(), 2);
}

TEST(EndpointOutputs, ListReplacesTheGreetingsOutputs) {
  FakeRig rig;
  auto before = rig.controller->endpoint_info();
  ASSERT_TRUE(before) << before.error();
  EXPECT_EQ((*before)["outputs"].size(), 1u);
  auto list = rig.controller->list_outputs();
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1]["name"], "usb");
  // Fields without a value are left out of an output altogether, unlike in a status, where they
  // are present as null.
  EXPECT_FALSE((*list)[1].contains("driver"));
  EXPECT_FALSE((*list)[1].contains("openModes"));
  auto after = rig.controller->endpoint_info();
  // The rescan replaces only the outputs kept from the greeting. The name still comes from the
  // hello.
  EXPECT_EQ((*after)["outputs"], *list);
  EXPECT_EQ(json((*after)["name"]), "Desk");
}

TEST(EndpointRequest, RejectedRequestsReachNoDaemon) {
  FakeRig rig;
  // These cover unknown commands, a command with the wrong capital, missing or misspelt fields,
  // values of the wrong type and a request that is no object. Both mode and volumeMode are
  // required for configure.
  const json bad[] = {
      {{"cmd", "flush"}},
      {{"cmd", "bye"}},
      {{"cmd", "Play"}},
      {{"cmd", "configure"}, {"output", "x"}, {"mode", "shared"}},
      {{"cmd", "configure"}, {"output", "x"}, {"volumeMode", "software"}},
      {{"cmd", "configure"}, {"output", "x"}, {"mode", "loud"}, {"volumeMode", "software"}},
      {{"cmd", "seek"}, {"positionMs", "10"}},
      {{"cmd", "load"}, {"streamUrl", "u"}, {"itemId", "i"}, {"append", "yes"}},
      {{"cmd", "seek"}},
      {{"nocmd", 1}},
      json::array(),
  };
  for (const auto& r : bad) {
    auto answer = rig.controller->send(r);
    ASSERT_FALSE(answer) << r.dump();
    EXPECT_EQ(answer.error().rfind("invalid arguments of send: `request` ", 0), 0u) << answer.error();
  }
  // Requests are checked before the controller attaches, so a bad one doesn't even launch the
  // daemon.
  EXPECT_EQ(rig.daemon.starts(), 0);
}

// The table fixes how a request is rewritten. Null fields and an append of false are left out,
// unknown fields such as uiOwn are dropped, and configure gains its defaults for dsd and
// nativeOutput. Names change as well: setVolume becomes set_volume and its volumeMode becomes
// mode. A missing normalizationDb is written as null, and a negative seek passes through as it is.
TEST(EndpointRequest, EachRequestIsOneMessageOnTheWire) {
  struct Case {
    json request;
    json wire;
  } cases[] = {
      {{{"cmd", "load"},
        {"streamUrl", "u"},
        {"itemId", "i"},
        {"startOffsetMs", nullptr},
        {"endOffsetMs", nullptr},
        {"startFrame", nullptr},
        {"frames", nullptr}},
       {{"t", "load"}, {"streamUrl", "u"}, {"itemId", "i"}}},
      {{{"cmd", "load"}, {"streamUrl", "u"}, {"itemId", "i"}, {"startOffsetMs", 5}, {"frames", 9}},
       {{"t", "load"}, {"streamUrl", "u"}, {"itemId", "i"}, {"startOffsetMs", 5}, {"frames", 9}}},
      {{{"cmd", "load"}, {"streamUrl", "u"}, {"itemId", "i"}, {"append", true}},
       {{"t", "load"}, {"streamUrl", "u"}, {"itemId", "i"}, {"append", true}}},
      {{{"cmd", "load"}, {"streamUrl", "u"}, {"itemId", "i"}, {"gainDb", -6.5}, {"append", true}},
       {{"t", "load"}, {"streamUrl", "u"}, {"itemId", "i"}, {"gainDb", -6.5}, {"append", true}}},
      {{{"cmd", "load"}, {"streamUrl", "u"}, {"itemId", "i"}, {"gainDb", nullptr}},
       {{"t", "load"}, {"streamUrl", "u"}, {"itemId", "i"}}},
      {{{"cmd", "load"}, {"streamUrl", "u"}, {"itemId", "i"}, {"append", false}},
       {{"t", "load"}, {"streamUrl", "u"}, {"itemId", "i"}}},
      {{{"cmd", "configure"}, {"output", "o"}, {"mode", "exclusive"}, {"volumeMode", "none"}, {"uiOwn", true}},
       {{"t", "configure"},
        {"output", "o"},
        {"mode", "exclusive"},
        {"dsd", "pcm"},
        {"nativeOutput", ""},
        {"volumeMode", "none"}}},
      {{{"cmd", "setVolume"}, {"value", 0.5}, {"volumeMode", "software"}},
       {{"t", "set_volume"}, {"value", 0.5}, {"mode", "software"}}},
      {{{"cmd", "setDsp"}, {"enabled", true}, {"chain", json::array()}},
       {{"t", "set_dsp"}, {"enabled", true}, {"chain", json::array()}, {"normalizationDb", nullptr}}},
      {{{"cmd", "seek"}, {"positionMs", -250}}, {{"t", "seek"}, {"positionMs", -250}}},
      {{{"cmd", "releaseOutput"}}, {{"t", "release_output"}}},
      {{{"cmd", "renewStream"}, {"streamUrl", "u"}, {"itemId", "i"}},
       {{"t", "renew_stream"}, {"itemId", "i"}, {"streamUrl", "u"}}},
  };
  for (const auto& c : cases) {
    auto message = ce::parse_request(c.request);
    ASSERT_TRUE(message) << c.request.dump() << ": " << message.error();
    // The wire text is parsed before it is compared, so the order of its keys doesn't matter.
    EXPECT_EQ(json::parse(pe::Frame(*message).json()), c.wire) << c.request.dump();
  }
}

TEST(EndpointStatus, HeartbeatEventAndGreeting) {
  // The position is samples * 1000 / rate, rounded down: 441000 at 96000 Hz is 4593.75, so 4593.
  // Without a format 44100 is assumed, which gives 10000. Negative samples give 0. A rate of 0 is
  // treated as 1, so 7 samples become 7000 ms and nothing is divided by zero.
  struct Case {
    std::int64_t samples;
    std::optional<std::uint32_t> rate;
    std::uint64_t ms;
  } positions[] = {
      {441000, 44100, 10000}, {441000, std::nullopt, 10000}, {441000, 96000, 4593}, {-5, 44100, 0}, {7, 0, 7000}};
  for (const auto& c : positions) {
    auto hb = heartbeat(pe::TransportState::underrun);
    hb.position_samples = c.samples;
    hb.actual_format.reset();
    if (c.rate) hb.actual_format = pe::AudioFormat{*c.rate, 16, 2, pe::SignalKind::pcm};
    hb.output_format = pe::AudioFormat{192000, 24, 2, pe::SignalKind::pcm};  // never used for the position
    const json s = ce::status_json(hb);
    EXPECT_EQ(s["positionMs"], c.ms) << c.samples;
    EXPECT_EQ(s["state"], "underrun");
    // The number of fields is the same whatever the heartbeat carries, since those without a value
    // are written as null.
    EXPECT_EQ(s.size(), 21u);
    EXPECT_TRUE(s.contains("levels") && s["levels"].is_null());
  }
  auto hb = heartbeat(pe::TransportState::playing);
  hb.output_name = "usb";
  hb.bit_perfect = {false, std::string("dsp")};
  // JSON has no form for NaN, so the status must carry null in its place.
  hb.hardware_volume_db = std::numeric_limits<float>::quiet_NaN();
  const json s = ce::status_json(hb);
  EXPECT_EQ(s["device"], "usb");
  EXPECT_EQ(s["bitPerfectReason"], "dsp");
  EXPECT_TRUE(s["itemId"].is_null());
  hb.item_id = "t2";
  EXPECT_EQ(ce::status_json(hb)["itemId"], "t2");
  EXPECT_TRUE(s["hardwareVolumeDb"].is_null());
  // The heartbeat helper sets only the rate, so bits and channels keep their zeros.
  EXPECT_EQ(s["actualFormat"], json({{"rate", 44100}, {"bits", 0}, {"channels", 0}, {"sampleFormat", "pcm"}}));
  const std::vector<std::string> order = {
      "positionMs",       "accurate",     "state",          "bitPerfect",       "bitPerfectReason", "outputMode",
      "device",           "actualFormat", "fallbackReason", "dspLatencyFrames", "levels",           "spectrum",
      "outputCadence",    "outputDsd",    "outputFormat",   "outputDegraded",   "dsdBypass",        "graphHeld",
      "hardwareVolumeDb", "volumeMode",   "itemId"};
  // Only the presence of each name is checked, not its place.
  for (const auto& name : order) EXPECT_TRUE(s.contains(name)) << name;

  // An event without a detail gives the bare state, with no colon after it.
  EXPECT_EQ(ce::status_json(pe::Event{pe::EventKind::track_ended, std::nullopt})["state"], "error");
  const json ev = ce::status_json(error_event("decoder.no_audio_track"));
  EXPECT_EQ(ev["state"], "error:decoder.no_audio_track");
  EXPECT_EQ(ev["bitPerfect"], false);
  EXPECT_EQ(ev["outputMode"], "shared");
  const json idle = ce::status_json(hello());
  EXPECT_EQ(idle["state"], "idle");
  EXPECT_EQ(idle["bitPerfect"], true);
  EXPECT_EQ(ce::status_json(pe::Devices{})["state"], "idle");
}

// A loopback HTTP server that answers every request with a short WAV of
// silence, made here.
class WavServer {
 public:
  // The socket listens before the thread starts, so url() is valid as soon as the object exists,
  // and an early connection waits in the backlog.
  WavServer() {
    listener_ = loopback_listener(port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~WavServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/stream/1.wav"; }
  int requests() const { return requests_.load(); }

 private:
  static std::string wav() {
    // 4410 frames at 44100 Hz are 0.1 s. Each frame is two channels of 16 bits, 4 bytes, so the
    // data is 17640 bytes long.
    const std::uint32_t rate = 44100, frames = 4410, bytes = frames * 4;
    std::string w = "RIFF";
    // WAV numbers are little-endian, lowest byte first: 44100, or 0xAC44, is written as 44 AC 00
    // 00.
    auto u32 = [&w](std::uint32_t v) {
      for (int i = 0; i < 4; ++i) w.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    };
    auto u16 = [&w](std::uint16_t v) {
      w.push_back(static_cast<char>(v & 0xff));
      w.push_back(static_cast<char>(v >> 8));
    };
    // The RIFF size leaves out its own eight bytes: 36 bytes of header that follow it plus 17640
    // of data make 17676, in a file of 17684.
    u32(36 + bytes);
    w += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(2);
    u32(rate);
    u32(rate * 4);
    u16(4);
    u16(16);
    w += "data";
    u32(bytes);
    w.append(bytes, '\0');
    return w;
  }
  void serve() {
    const std::string body = wav();
    while (!stop_.load()) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++requests_;
      std::string head;
      char buf[2048];
      // The request head ends at an empty line. A client that stays silent for 2 s or hangs up
      // ends the reading too, so the server can't be blocked by it.
      while (head.find("\r\n\r\n") == std::string::npos) {
        pollfd q{fd, POLLIN, 0};
        if (::poll(&q, 1, 2000) <= 0) break;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
      }
      // Ranges as the daemon asks for them: "bytes=a-b" or "bytes=a-".
      std::size_t first = 0, last = body.size() - 1;
      // Header names are case-insensitive, so the search runs on a lower-case copy. The copy has
      // the same length, which makes a position found in it valid in the head as well.
      std::string lower = head;
      for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      const bool ranged = lower.find("range: bytes=") != std::string::npos;
      if (ranged) {
        const std::size_t at = lower.find("range: bytes=") + 13;
        // stoul stops at the dash. For "bytes=100-199" first is 100 and last is 199, while for
        // "bytes=100-" no digit follows the dash and last stays at the final byte, 17683.
        first = std::stoul(head.substr(at));
        const std::size_t dash = head.find('-', at);
        if (dash + 1 < head.size() && std::isdigit(static_cast<unsigned char>(head[dash + 1])))
          last = std::min(last, static_cast<std::size_t>(std::stoul(head.substr(dash + 1))));
      }
      // Both ends of a range are included, hence the 1: from 100 to 199 are 100 bytes.
      const std::string part = first < body.size() ? body.substr(first, last - first + 1) : std::string();
      std::string reply = ranged ? "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(first) +
                                       "-" + std::to_string(last) + "/" + std::to_string(body.size()) + "\r\n"
                                 : std::string("HTTP/1.1 200 OK\r\n");
      reply += "Content-Type: audio/wav\r\nAccept-Ranges: bytes\r\nContent-Length: " + std::to_string(part.size()) +
               "\r\nConnection: close\r\n\r\n" + part;
      (void)::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(fd);
    }
  }
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

// The real daemon from the build, started by the controller.
struct RealRig {
  fixture_gen::TempDir dir{"client-endpoint-real"};
  std::unique_ptr<ce::Controller> controller;
  RealRig() {
    fs::create_directories(dir / "bin");
    // The host looks for programs in this bin directory, so the built daemon is linked into it.
    // The PATH below names no real directory, which keeps an installed daemon from being picked
    // up.
    fs::create_symlink(build_bin_dir() / ce::kDaemonProgram, dir / "bin" / ce::kDaemonProgram);
    ce::ControllerOptions o;
    o.host = host_in(dir / "bin", {{"CORVANTIQUE_DATA_DIR", (dir / "data").string()}, {"PATH", "/nonexistent"}});
    controller = std::make_unique<ce::Controller>(std::move(o));
  }
  // Reads the file anew on each call, so after a restart it gives the new daemon's pid. It returns
  // -1 when the file can't be parsed.
  pid_t daemon_pid() const {
    auto r = pe::parse_rendezvous(read_file(dir / "data" / "endpoint" / "endpoint.json"));
    return r ? static_cast<pid_t>(r->pid) : -1;
  }
};

TEST(EndpointRealDaemon, WholeSessionThenKillAndShutdown) {
  RealRig rig;
  WavServer stream_server;
  const std::string url = stream_server.url();

  // The first command launches the daemon and attaches to it.
  auto outputs = rig.controller->list_outputs();
  ASSERT_TRUE(outputs) << outputs.error();
  EXPECT_TRUE(outputs->is_array());
  auto info = rig.controller->endpoint_info();
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ((*info)["protoVersion"], 4);
  EXPECT_EQ((*info)["endpointId"].get<std::string>().rfind("ep_", 0), 0u);
  EXPECT_EQ((*info)["outputs"], *outputs);
  EXPECT_TRUE(fs::exists(rig.dir / "data" / "endpoint" / "endpoint.log"));

  const json requests[] = {
      {{"cmd", "configure"}, {"output", "default"}, {"mode", "shared"}, {"volumeMode", "software"}},
      {{"cmd", "load"}, {"streamUrl", url}, {"itemId", "track-1"}},
      {{"cmd", "play"}},
      {{"cmd", "pause"}},
      {{"cmd", "seek"}, {"positionMs", 1500}},
      {{"cmd", "stop"}},
  };
  // The state is only required to be a string, since which one a real daemon reports depends on
  // its sound output and on timing.
  for (const auto& r : requests) {
    auto status = rig.controller->send(r);
    ASSERT_TRUE(status) << r.dump() << ": " << status.error();
    EXPECT_EQ(status->size(), 21u) << status->dump();
    EXPECT_TRUE((*status)["state"].is_string());
  }
  EXPECT_GT(stream_server.requests(), 0);  // the load reached the stream's server

  const pid_t first = rig.daemon_pid();
  ASSERT_GT(first, 0);
  ASSERT_TRUE(rig.controller->send({{"cmd", "play"}}));
  // SIGKILL can't be caught, so the daemon has no chance to say goodbye or to remove its file. The
  // loop below waits up to 2 s for the process to go.
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  for (int i = 0; i < 200 && process_alive(first); ++i) std::this_thread::sleep_for(10ms);

  // Whether this one fails, and with which of the three errors, depends on when the loss is
  // noticed, so success is accepted as well. The next Play has to succeed.
  auto lost = rig.controller->send({{"cmd", "play"}});  // meets the dead connection
  if (!lost) {
    EXPECT_TRUE(lost.error() == "endpoint.connection_closed" || lost.error().rfind("endpoint.read_failed|", 0) == 0 ||
                lost.error().rfind("endpoint.write_failed|", 0) == 0)
        << lost.error();
  }
  auto back = rig.controller->send({{"cmd", "play"}});
  ASSERT_TRUE(back) << back.error();
  const pid_t second = rig.daemon_pid();
  // A different pid in the file shows that a new daemon was started and published itself over the
  // old entry.
  EXPECT_NE(second, first);
  EXPECT_TRUE(process_alive(second));

  rig.controller->shutdown();
  // There is no wait here: shutdown must not return before the daemon has ended.
  EXPECT_FALSE(process_alive(second));
}

}  // namespace

namespace {

TEST(EndpointLock, ACommandThatThrowsLeavesEveryLaterOneBusy) {
  fixture_gen::TempDir dir{"client-endpoint"};
  int launches = 0;
  ce::ControllerOptions o;
  o.host = host_in(dir / "bin", {{"CORVANTIQUE_DATA_DIR", (dir / "data").string()}});
  // The return type is written out because the body only throws, and a deduced type would be void.
  o.launch = [&launches](const fs::path&) -> tl::expected<std::unique_ptr<ce::Daemon>, std::string> {
    ++launches;
    throw std::runtime_error("launcher broke");
  };
  ce::Controller controller(std::move(o));
  // The exception doesn't leave send but turns into endpoint.busy, and the lock stays unusable.
  // The later commands stop at the lock, so the launcher has run once when the test ends.
  EXPECT_EQ(controller.send(kPing).error(), "endpoint.busy");
  EXPECT_EQ(controller.list_outputs().error(), "endpoint.busy");
  EXPECT_EQ(controller.endpoint_info().error(), "endpoint.busy");
  EXPECT_EQ(launches, 1);
}

}  // namespace
