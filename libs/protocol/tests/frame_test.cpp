// The frame codec: every message through to_wire and the decoder with its
// golden text, the length limits, and streams cut and joined at any place.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "protocol/endpoint/frame.hpp"
#include "support.hpp"

namespace {

using namespace protocol::endpoint;
using protocol_test::framed;

Heartbeat full_heartbeat() {
  Heartbeat h;
  h.monotonic_ms = -5;
  h.server_ts_echo = 77;
  h.position_samples = 44100;
  h.accurate = true;
  h.input_buffer = {1000, 250};
  h.output_buffer = {4096, 4096};
  h.state = TransportState::playing;
  h.actual_format = AudioFormat{2822400, 1, 2, SignalKind::dsd};
  h.bit_perfect = BitPerfect{false, "resampled"};
  h.output_mode = OutputMode::exclusive;
  h.output_name = "Speakers";
  h.fallback_reason = "wasapi.exclusive_refused|x";
  h.dsp_latency_frames = 64;
  DspLevels levels;
  levels.pre = {ChannelLevel{-1.5f, -3}, ChannelLevel{-2, -4}};
  levels.post = {ChannelLevel{-0.5f, -6}, ChannelLevel{0, -120}};
  levels.gain_reduction_db = -0.25f;
  levels.clipped_frames = -1;
  h.levels = levels;
  h.spectrum = DspSpectrum{48000, {20, 40}, {-120, -3.5f}};
  h.output_cadence = OutputCadence{1, 18446744073709551615ull, 0};
  h.output_dsd = DsdStrategy::dop;
  h.output_format = AudioFormat{176400, 24, 2, SignalKind::pcm};
  h.output_degraded = {AxisFallback::mode, AxisFallback::volume};
  h.dsd_bypass = true;
  h.graph_held = true;
  h.volume_mode = VolumeMode::hardware;
  h.hardware_volume_db = -6;
  return h;
}

struct Golden {
  Frame frame;
  std::string json;
};

std::vector<Golden> every_message() {
  DspNode eq{DspNodeKind::eq, "EQ", true, DspParams::zero()};
  eq.params.gain_db = 3;
  eq.params.bands = {EqBand{EqBandKind::low_shelf, 100, -2.5f, 0.707f, false}};
  OutputInfo asio{"ASIO X",
                  "ASIO",
                  OutputApi::native,
                  OutputDriver::asio,
                  false,
                  {OutputMode::exclusive},
                  {DsdStrategy::pcm, DsdStrategy::dop, DsdStrategy::native}};
  OutputInfo plain{"Out", "", OutputApi::host, std::nullopt, true, {}, {}};
  return {
      {Auth{"s3cr\"et"}, R"({"t":"auth","secret":"s3cr\"et"})"},
      {Configure{"X", OutputMode::shared, DsdStrategy::pcm, "", VolumeMode::software, {}, {}, {}},
       R"({"t":"configure","output":"X","mode":"shared","dsd":"pcm","nativeOutput":"","volumeMode":"software"})"},
      {Configure{"X", OutputMode::exclusive, DsdStrategy::dop, "ASIO X", VolumeMode::hardware,
                 Upsample{352800, UpsampleFilter::long_}, Upsample{5644800, UpsampleFilter::extreme},
                 PcmToDsd{128, UpsampleFilter::transparent}},
       R"({"t":"configure","output":"X","mode":"exclusive","dsd":"dop","nativeOutput":"ASIO X",)"
       R"("volumeMode":"hardware","upsample":{"hz":352800,"filter":"long"},)"
       R"("dsdUpsample":{"hz":5644800,"filter":"extreme"},"pcmToDsd":{"order":128,"filter":"transparent"}})"},
      {Load{"http://127.0.0.1/a?mt=x", "trk_1", {}, {}, {}, {}, {}, {}, {}},
       R"({"t":"load","streamUrl":"http://127.0.0.1/a?mt=x","itemId":"trk_1"})"},
      {Load{"a", "b", AudioFormat{44100, 16, 2, SignalKind::pcm}, -3.5f, 1, 1000, 2000, -7, 9},
       R"({"t":"load","streamUrl":"a","itemId":"b","expectedFormat":{"rate":44100,"bits":16,"channels":2,)"
       R"("sampleFormat":"pcm"},"gainDb":-3.5,"headroomDb":1.0,"startOffsetMs":1000,"endOffsetMs":2000,)"
       R"("startFrame":-7,"frames":9})"},
      {RenewStream{"b", "a"}, R"({"t":"renew_stream","itemId":"b","streamUrl":"a"})"},
      {Play{}, R"({"t":"play"})"},
      {Pause{}, R"({"t":"pause"})"},
      {Stop{}, R"({"t":"stop"})"},
      {ReleaseOutput{}, R"({"t":"release_output"})"},
      {Flush{}, R"({"t":"flush"})"},
      {Ping{}, R"({"t":"ping"})"},
      {RescanOutputs{}, R"({"t":"rescan_outputs"})"},
      {Seek{90000}, R"({"t":"seek","positionMs":90000})"},
      {UnpauseAt{-9223372036854775807 - 1}, R"({"t":"unpause_at","endpointMonotonicMs":-9223372036854775808})"},
      {SkipAhead{9223372036854775807}, R"({"t":"skip_ahead","deltaMs":9223372036854775807})"},
      {PauseFor{-1}, R"({"t":"pause_for","durationMs":-1})"},
      {SetVolume{0.5f, VolumeMode::software}, R"({"t":"set_volume","value":0.5,"mode":"software"})"},
      {SetDsp{true, {}, {}}, R"({"t":"set_dsp","enabled":true,"chain":[],"normalizationDb":null})"},
      {SetDsp{false, {eq, DspNode{DspNodeKind::crossfeed, "", false, DspParams{}}}, -4.5f},
       R"({"t":"set_dsp","enabled":false,"chain":[{"kind":"eq","name":"EQ","bypass":true,"params":{"gainDb":3.0,)"
       R"("bands":[{"kind":"low_shelf","freqHz":100.0,"gainDb":-2.5,"q":0.707,"enabled":false}],"panDb":0.0,)"
       R"("mono":false,"thresholdDb":0.0,"attackMs":0.0,"releaseMs":0.0,"crossfeedDb":0.0,"crossfeedDelayMs":0.0}},)"
       R"({"kind":"crossfeed","name":"","bypass":false,"params":{"gainDb":0.0,"bands":[],"panDb":0.0,"mono":false,)"
       R"("thresholdDb":0.0,"attackMs":0.0,"releaseMs":0.0,"crossfeedDb":-60.0,"crossfeedDelayMs":0.0}}],)"
       R"("normalizationDb":-4.5})"},
      {Bye{}, R"({"t":"bye"})"},
      {Hello{"ep_0a", "PC", 4, {"dsd", "dsp"}, 44100, {asio, plain}},
       R"({"t":"hello","endpointId":"ep_0a","name":"PC","protoVersion":4,"capabilities":["dsd","dsp"],)"
       R"("clockTickHz":44100,"outputs":[{"name":"ASIO X","description":"ASIO","api":"native","driver":"asio",)"
       R"("isDefault":false,"openModes":["exclusive"],"dsdStrategies":["pcm","dop","native"]},)"
       R"({"name":"Out","description":"","api":"host","isDefault":true}]})"},
      {Hello{"ep_0a", {}, 4, {}, 0, {}},
       R"({"t":"hello","endpointId":"ep_0a","protoVersion":4,"capabilities":[],"clockTickHz":0,"outputs":[]})"},
      {Devices{}, R"({"t":"devices","outputs":[]})"},
      {Heartbeat{},
       R"({"t":"heartbeat","monotonicMs":0,"positionSamples":0,"accurate":false,"inputBuffer":{"size":0,"filled":0},)"
       R"("outputBuffer":{"size":0,"filled":0},"state":"idle","bitPerfect":{"value":false},"outputMode":"shared",)"
       R"("dspLatencyFrames":0,"dsdBypass":false,"graphHeld":false,"volumeMode":"software"})"},
      {full_heartbeat(),
       R"({"t":"heartbeat","monotonicMs":-5,"serverTsEcho":77,"positionSamples":44100,"accurate":true,)"
       R"("inputBuffer":{"size":1000,"filled":250},"outputBuffer":{"size":4096,"filled":4096},"state":"playing",)"
       R"("actualFormat":{"rate":2822400,"bits":1,"channels":2,"sampleFormat":"dsd"},)"
       R"("bitPerfect":{"value":false,"reasonCode":"resampled"},"outputMode":"exclusive","outputName":"Speakers",)"
       R"("fallbackReason":"wasapi.exclusive_refused|x","dspLatencyFrames":64,)"
       R"("levels":{"pre":[{"peakDb":-1.5,"rmsDb":-3.0},{"peakDb":-2.0,"rmsDb":-4.0}],)"
       R"("post":[{"peakDb":-0.5,"rmsDb":-6.0},{"peakDb":0.0,"rmsDb":-120.0}],"gainReductionDb":-0.25,)"
       R"("clippedFrames":-1},"spectrum":{"sampleRate":48000,"binHz":[20.0,40.0],"db":[-120.0,-3.5]},)"
       R"("outputCadence":{"wakeups":1,"delivered":18446744073709551615,"silent":0},"outputDsd":"dop",)"
       R"("outputFormat":{"rate":176400,"bits":24,"channels":2,"sampleFormat":"pcm"},)"
       R"("outputDegraded":["mode","volume"],"dsdBypass":true,"graphHeld":true,"volumeMode":"hardware",)"
       R"("hardwareVolumeDb":-6.0})"},
      {Event{EventKind::error, "daemon.sync_start_unsupported"},
       R"({"t":"event","kind":"error","detail":"daemon.sync_start_unsupported"})"},
      {Event{EventKind::track_ended, {}}, R"({"t":"event","kind":"track_ended"})"},
  };
}

TEST(ProtocolFrame, EveryMessageRoundTripsWithItsGoldenText) {
  for (const Golden& g : every_message()) {
    SCOPED_TRACE(g.json);
    EXPECT_EQ(g.frame.json(), g.json);
    const auto wire = g.frame.to_wire();
    EXPECT_EQ(std::string(wire.begin(), wire.end()), framed(g.json));
    FrameDecoder d;
    auto frames = d.push(wire);
    ASSERT_TRUE(frames) << frames.error().text();
    ASSERT_EQ(frames->size(), 1u);
    EXPECT_EQ(frames->front(), g.frame);
    EXPECT_EQ(d.buffered(), 0u);
  }
}

TEST(ProtocolFrame, PingIsSixteenBytes) {
  const auto wire = Frame(Ping{}).to_wire();
  const std::vector<std::uint8_t> expected = {0,   0,   0,   0x0C, '{', '"', 't', '"',
                                              ':', '"', 'p', 'i',  'n', 'g', '"', '}'};
  EXPECT_EQ(wire, expected);
}

TEST(ProtocolFrame, TagDecidesTheFamily) {
  auto e = protocol_test::decode_one(R"({"t":"heartbeat","monotonicMs":0,"positionSamples":0,"accurate":false,)"
                                     R"("inputBuffer":{"size":0,"filled":0},"outputBuffer":{"size":0,"filled":0},)"
                                     R"("state":"idle","bitPerfect":{"value":false}})");
  ASSERT_TRUE(e);
  ASSERT_NE(e->endpoint(), nullptr);
  EXPECT_TRUE(std::holds_alternative<Heartbeat>(*e->endpoint()));
  auto c = protocol_test::decode_one(R"({"t":"stop"})");
  ASSERT_TRUE(c);
  ASSERT_NE(c->controller(), nullptr);
  EXPECT_TRUE(std::holds_alternative<Stop>(*c->controller()));
}

std::string header(std::uint32_t n) {
  std::string h(4, '\0');
  h[0] = static_cast<char>(n >> 24);
  h[1] = static_cast<char>((n >> 16) & 0xFF);
  h[2] = static_cast<char>((n >> 8) & 0xFF);
  h[3] = static_cast<char>(n & 0xFF);
  return h;
}

TEST(ProtocolFrame, LengthLimit) {
  {
    FrameDecoder d;
    auto r = d.push(header(65536));
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_TRUE(r->empty());
    // A full-size payload is accepted: a ping padded with white space.
    std::string payload = R"({"t":"ping"})";
    payload.resize(65536, ' ');
    auto done = d.push(payload);
    ASSERT_TRUE(done) << done.error().text();
    ASSERT_EQ(done->size(), 1u);
    EXPECT_EQ(done->front(), Frame(Ping{}));
  }
  for (std::uint32_t n : {65537u, 0xFFFFFFFFu}) {
    FrameDecoder d;
    auto r = d.push(header(n));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), FrameError::too_long(n));
    EXPECT_EQ(r.error().text(), "frame too large: " + std::to_string(n) + " bytes");
    // Nothing of the announced size was taken in.
    EXPECT_LE(d.buffered(), 4u);
  }
  // A message longer than the limit is still framed, and refused on arrival.
  SetDsp big{true, {}, {}};
  big.chain.resize(1000, DspNode{DspNodeKind::gain, std::string(60, 'n'), false, {}});
  const auto wire = Frame(big).to_wire();
  ASSERT_GT(wire.size(), 65540u);
  FrameDecoder d;
  auto r = d.push(wire);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, FrameError::Kind::TooLong);
  EXPECT_EQ(r.error().announced, wire.size() - 4);
}

TEST(ProtocolFrame, ShortPrefixAndTruncatedBodyWait) {
  const std::string ping = framed(R"({"t":"ping"})");
  for (std::size_t cut = 0; cut < ping.size(); ++cut) {
    SCOPED_TRACE(cut);
    FrameDecoder d;
    auto r = d.push(ping.substr(0, cut));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty());
    EXPECT_EQ(d.buffered(), cut);
  }
}

TEST(ProtocolFrame, StreamsCutAnywhere) {
  const std::string stream = framed(Frame(Seek{5}).json()) + framed(R"({"t":"ping"})") +
                             framed(Frame(full_heartbeat()).json());
  const std::vector<Frame> expected = {Frame(Seek{5}), Frame(Ping{}), Frame(full_heartbeat())};
  // Two or three frames in one read.
  {
    FrameDecoder d;
    auto r = d.push(stream);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, expected);
  }
  // One frame split over many reads, at every piece size, header included.
  for (std::size_t piece : {1u, 2u, 3u, 5u, 7u, 64u}) {
    SCOPED_TRACE(piece);
    FrameDecoder d;
    std::vector<Frame> got;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      auto r = d.push(stream.substr(at, piece));
      ASSERT_TRUE(r) << r.error().text();
      for (auto& f : *r) got.push_back(std::move(f));
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(d.buffered(), 0u);
  }
  // Frames complete only when their last byte comes: the header of the next
  // frame in the same read waits.
  FrameDecoder d;
  auto first = d.push(stream.substr(0, framed(Frame(Seek{5}).json()).size() + 2));
  ASSERT_TRUE(first);
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ(d.buffered(), 2u);
}

TEST(ProtocolFrame, PayloadFailures) {
  struct Row {
    std::string payload;
    bool syntax;  // the reader's own text rather than the mismatch text
  };
  const Row rows[] = {
      {"", true},
      {"{\"t\":\"ping\"} x", true},
      {"{\"t\":\"ping\"", true},
      {std::string(128, '[') + std::string(128, ']'), true},
      {R"({"t":"ping","deep":)" + std::string(200, '[') + std::string(200, ']') + "}", true},
      {R"({"t":"ping","t":"ping"})", false},
      {R"({"t":"Ping"})", false},
      {R"({"t":"nope"})", false},
      {R"({"t":9})", false},
      {R"({"t":null})", false},
      {R"({})", false},
      {R"(5)", false},
      {R"("ping")", false},
      {R"([])", false},
      {R"(["ping"])", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.payload.substr(0, 60));
    auto r = protocol_test::decode_one(row.payload);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, FrameError::Kind::Json);
    if (row.syntax) {
      EXPECT_NE(r.error().json, NO_VARIANT_TEXT);
      EXPECT_NE(r.error().json.find(" at line "), std::string::npos) << r.error().json;
    } else {
      EXPECT_EQ(r.error().text(), std::string("malformed frame: ") + NO_VARIANT_TEXT);
    }
  }
  // Nesting of exactly 127 levels inside an unknown member is fine.
  auto deep = protocol_test::decode_one(R"({"t":"ping","deep":)" + std::string(126, '[') + std::string(126, ']') + "}");
  EXPECT_TRUE(deep) << deep.error().text();
}

TEST(ProtocolFrame, WhiteSpaceAroundThePayload) {
  for (const char* p : {" {\"t\":\"ping\"}", "\t\r\n{\"t\":\"ping\"}\n", "{ \"t\" : \"ping\" }  "}) {
    auto r = protocol_test::decode_one(p);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(*r, Frame(Ping{}));
  }
}

TEST(ProtocolFrame, AFailedFrameDiscardsTheFramesBeforeIt) {
  FrameDecoder d;
  auto r = d.push(framed(R"({"t":"ping"})") + framed(R"({"t":"pong"})"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().json, NO_VARIANT_TEXT);
}

}  // namespace
