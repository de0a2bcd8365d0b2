// The nested values read and written inside messages: outputs and formats,
// the DSP chain with its two crossfeed defaults, and the meter records.

#include <gtest/gtest.h>

#include <cmath>

#include "support.hpp"

namespace {

using namespace protocol::endpoint;
using protocol_test::decode_one;

// Wraps the object as the only output of a devices message. An empty result means that the whole
// message was refused, since one bad nested value fails the decode.
std::optional<OutputInfo> read_output(std::string_view object) {
  auto r = decode_one(R"({"t":"devices","outputs":[)" + std::string(object) + "]}");
  if (!r) return std::nullopt;
  return std::get<Devices>(*r->endpoint()).outputs.at(0);
}

// Here the value travels in a load message, which is found on the controller side of the frame,
// while devices and heartbeat are on the endpoint side.
std::optional<AudioFormat> read_format(std::string_view object) {
  auto r = decode_one(R"({"t":"load","streamUrl":"a","itemId":"b","expectedFormat":)" + std::string(object) + "}");
  if (!r) return std::nullopt;
  return std::get<Load>(*r->controller()).expected_format;
}

std::optional<std::vector<DspNode>> read_chain(std::string_view chain) {
  auto r = decode_one(R"({"t":"set_dsp","enabled":true,"chain":)" + std::string(chain) + "}");
  if (!r) return std::nullopt;
  return std::get<SetDsp>(*r->controller()).chain;
}

// A heartbeat carrying one extra member, read back.
std::optional<Heartbeat> read_with(std::string_view member) {
  // The text before the member ends in a comma, so member must be a complete name and value; an
  // empty string would leave invalid JSON.
  auto r = decode_one(
      R"({"t":"heartbeat","monotonicMs":0,"positionSamples":0,"accurate":false,"inputBuffer":{"size":0,"filled":0},)"
      R"("outputBuffer":{"size":0,"filled":0},"state":"idle","bitPerfect":{"value":false},)" +
      std::string(member) + "}");
  if (!r) return std::nullopt;
  return std::get<Heartbeat>(*r->endpoint());
}

TEST(ProtocolValues, OutputInfo) {
  // Written out, the missing driver and the two empty lists vanish, while api and isDefault appear
  // even at their default values.
  const OutputInfo minimal{"a", "", OutputApi::host, std::nullopt, false, {}, {}};
  EXPECT_EQ(Frame(Devices{{minimal}}).json(),
            R"({"t":"devices","outputs":[{"name":"a","description":"","api":"host","isDefault":false}]})");
  EXPECT_EQ(read_output(R"({"name":"a","description":""})"), minimal);
  // A null driver reads like a missing one. That leniency belongs to driver: null for openModes or
  // api is refused below, although both may be left out.
  EXPECT_EQ(read_output(R"({"name":"a","description":"","driver":null})"), minimal);
  EXPECT_FALSE(read_output(R"({"name":"a"})"));
  EXPECT_FALSE(read_output(R"({"name":"a","description":"","openModes":null})"));
  EXPECT_FALSE(read_output(R"({"name":"a","description":"","api":null})"));
  // Mode names are case-sensitive, and one unknown name refuses the message instead of being
  // dropped from the list.
  EXPECT_FALSE(read_output(R"({"name":"a","description":"","openModes":["shared","Exclusive"]})"));
  // The modes are a list and not a set: order and repeats survive both reading and writing.
  const auto repeats = read_output(R"({"name":"a","description":"","openModes":["exclusive","shared","exclusive"]})");
  ASSERT_TRUE(repeats);
  EXPECT_EQ(repeats->open_modes, (std::vector{OutputMode::exclusive, OutputMode::shared, OutputMode::exclusive}));
  EXPECT_EQ(Frame(Devices{{*repeats}}).json(),
            R"({"t":"devices","outputs":[{"name":"a","description":"","api":"host","isDefault":false,)"
            R"("openModes":["exclusive","shared","exclusive"]}]})");
}

TEST(ProtocolValues, AudioFormat) {
  EXPECT_EQ(read_format(R"({"rate":2822400,"bits":1,"channels":2,"sampleFormat":"dsd"})"),
            (AudioFormat{2822400, 1, 2, SignalKind::dsd}));
  // Members may come in any order and the unknown "float" is ignored. 255 and 4294967295 are the
  // largest values that 8 and 32 bits hold, so both limits are accepted.
  EXPECT_EQ(read_format(R"({"sampleFormat":"pcm","channels":1,"bits":255,"rate":4294967295,"float":true})"),
            (AudioFormat{4294967295u, 255, 1, SignalKind::pcm}));
  // Each row breaks a valid format in one way: an unknown or wrongly cased sample format, bits or
  // rate one past its maximum, a negative rate, a missing rate, or 44100.0, which is refused for
  // its decimal point although its value is whole.
  for (const char* bad : {R"({"rate":44100,"bits":16,"channels":2,"sampleFormat":"I16"})",
                          R"({"rate":44100,"bits":16,"channels":2,"sampleFormat":"PCM"})",
                          R"({"rate":44100,"bits":256,"channels":2,"sampleFormat":"pcm"})",
                          R"({"rate":-1,"bits":16,"channels":2,"sampleFormat":"pcm"})",
                          R"({"rate":44100.0,"bits":16,"channels":2,"sampleFormat":"pcm"})",
                          R"({"rate":4294967296,"bits":16,"channels":2,"sampleFormat":"pcm"})",
                          R"({"bits":16,"channels":2,"sampleFormat":"pcm"})"}) {
    EXPECT_FALSE(read_format(bad)) << bad;
  }
  // The diagnostic text spells the kind as Pcm or Dsd, unlike the lower-case names in JSON, so
  // neither form can stand in for the other.
  EXPECT_EQ(diagnostic_text(AudioFormat{44100, 16, 2, SignalKind::pcm}),
            "AudioFormat { rate: 44100, bits: 16, channels: 2, sample_format: Pcm }");
  EXPECT_EQ(diagnostic_text(AudioFormat{5644800, 1, 2, SignalKind::dsd}),
            "AudioFormat { rate: 5644800, bits: 1, channels: 2, sample_format: Dsd }");
}

TEST(ProtocolValues, ConversionSettings) {
  // upsample leaves out its filter and gets soft. pcmToDsd gives filter before order, yet writing
  // the message again puts order first, so output order does not follow input order.
  auto r = decode_one(R"({"t":"configure","output":"X","mode":"shared","volumeMode":"software",)"
                      R"("upsample":{"hz":352800},"pcmToDsd":{"filter":"soft","order":64}})");
  ASSERT_TRUE(r);
  const auto& c = std::get<Configure>(*r->controller());
  EXPECT_EQ(c.upsample, (Upsample{352800, UpsampleFilter::soft}));
  EXPECT_EQ(c.pcm_to_dsd, (PcmToDsd{64, UpsampleFilter::soft}));
  EXPECT_NE(Frame(c).json().find(R"("pcmToDsd":{"order":64,"filter":"soft"})"), std::string::npos);
}

TEST(ProtocolValues, DspChainDefaults) {
  const auto bare = read_chain(R"([{"kind":"crossfeed","name":""}])");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->at(0).bypass);
  // Without a params member the node takes DspParams::zero(), where crossfeed is 0 dB.
  EXPECT_EQ(bare->at(0).params, DspParams::zero());
  EXPECT_EQ(bare->at(0).params.crossfeed_db, 0.0f);

  // A params object that is present but empty takes the defaults of DspParams{} instead, where
  // crossfeed is -60 dB. Dropping an empty object from a message would therefore change its
  // meaning.
  const auto empty_params = read_chain(R"([{"kind":"crossfeed","name":"","params":{}}])");
  ASSERT_TRUE(empty_params);
  EXPECT_EQ(empty_params->at(0).params, DspParams{});
  EXPECT_EQ(empty_params->at(0).params.crossfeed_db, -60.0f);

  // Reading does not check ranges: a frequency of -50 and a gain of 20000 pass through as given.
  // The unknown "x" is ignored, and the missing enabled flag reads as true.
  const auto band = read_chain(
      R"([{"kind":"eq","name":"e","params":{"gainDb":3,"bands":[{"kind":"notch","freqHz":-50,"gainDb":20000,"q":1,"x":"note"}]}}])");
  ASSERT_TRUE(band);
  const EqBand expected_band{EqBandKind::notch, -50, 20000, 1, true};
  EXPECT_EQ(band->at(0).params.bands, std::vector{expected_band});
  EXPECT_EQ(band->at(0).params.gain_db, 3.0f);  // kept although eq does not use it

  // An empty chain is a valid value, distinct from the empty optional that a refusal gives.
  EXPECT_EQ(read_chain("[]"), std::vector<DspNode>{});
}

TEST(ProtocolValues, DspChainRefusals) {
  // The rows cover null where only absence is allowed (params, bypass, enabled, crossfeedDb),
  // missing required members (name, kind, q), wrong spellings, and a number given as a string. A
  // repeated gainDb is refused even though both values agree, and the last row shows that one bad
  // element spoils a chain whose first node is good.
  const char* rows[] = {
      R"([{"kind":"gain","name":"g","params":null}])",
      R"([{"kind":"gain","name":"g","bypass":null}])",
      R"([{"kind":"gain"}])",
      R"([{"name":"g"}])",
      R"([{"kind":"Gain","name":"g"}])",
      R"([{"kind":"gain","name":"g","params":{"gainDb":"3"}}])",
      R"([{"kind":"gain","name":"g","params":{"gainDb":1,"gainDb":1}}])",
      R"([{"kind":"gain","name":"g","params":{"crossfeedDb":null}}])",
      R"([{"kind":"eq","name":"g","params":{"bands":[{"kind":"peak","freqHz":1,"gainDb":1}]}}])",
      R"([{"kind":"eq","name":"g","params":{"bands":[{"kind":"lowShelf","freqHz":1,"gainDb":1,"q":1}]}}])",
      R"([{"kind":"eq","name":"g","params":{"bands":[{"kind":"peak","freqHz":1,"gainDb":1,"q":1,"enabled":null}]}}])",
      R"([{"kind":"gain","name":"g"},5])",
  };
  for (const char* chain : rows) EXPECT_FALSE(read_chain(chain)) << chain;
}

TEST(ProtocolValues, NanInTheChainCannotTravel) {
  DspNode node{DspNodeKind::gain, "g", false, DspParams::zero()};
  // JSON has no NaN, so the writer puts null in its place. The reader refuses null for gainDb, so
  // such a node can be written but not read back.
  node.params.gain_db = std::numeric_limits<float>::quiet_NaN();
  const std::string json = Frame(SetDsp{true, {node}, {}}).json();
  EXPECT_NE(json.find(R"("params":{"gainDb":null,)"), std::string::npos);
  EXPECT_FALSE(decode_one(json));
}

TEST(ProtocolValues, Metering) {
  struct Row {
    const char* member;
    bool ok;
  };
  const char* pair = R"([{"peakDb":-3,"rmsDb":-6},{"peakDb":0,"rmsDb":0}])";
  // This string must outlive rows, which keeps only the pointer from c_str(). The clippedFrames
  // value of -1 shows that this counter is signed.
  const std::string levels_ok = std::string(R"("levels":{"pre":)") + pair + R"(,"post":)" + pair +
                                R"(,"gainReductionDb":0,"clippedFrames":-1})";
  // pre and post need exactly two channels each, so one or three fail. Cadence counters are
  // unsigned 64-bit integers: 18446744073709551615, which is 2^64 - 1, passes, while -1 and 10.0
  // do not. In a spectrum, binHz and db may differ in length, but a null among the db values is
  // refused.
  const Row rows[] = {
      {levels_ok.c_str(), true},
      {R"("levels":{"pre":[{"peakDb":0,"rmsDb":0}],"post":[{"peakDb":0,"rmsDb":0},{"peakDb":0,"rmsDb":0}],"gainReductionDb":0,"clippedFrames":0})",
       false},
      {R"("levels":{"pre":[{"peakDb":0,"rmsDb":0},{"peakDb":0,"rmsDb":0},{"peakDb":0,"rmsDb":0}],"post":[{"peakDb":0,"rmsDb":0},{"peakDb":0,"rmsDb":0}],"gainReductionDb":0,"clippedFrames":0})",
       false},
      {R"("outputCadence":{"wakeups":-1,"delivered":0,"silent":0})", false},
      {R"("outputCadence":{"wakeups":0,"delivered":10.0,"silent":0})", false},
      {R"("outputCadence":{"wakeups":0,"delivered":18446744073709551615,"silent":0})", true},
      {R"("spectrum":{"sampleRate":48000,"binHz":[],"db":[]})", true},
      {R"("spectrum":{"sampleRate":48000,"binHz":[1,2],"db":[null,1]})", false},
      {R"("spectrum":{"sampleRate":48000,"binHz":[1,2],"db":[3]})", true},
      {R"("bitPerfect":{"value":true,"reasonCode":null})", false},  // a second bitPerfect
      {R"("inputBuffer":{"size":4294967296,"filled":0})", false},
  };
  for (const Row& row : rows) {
    // Adds the member's text to a failure message, since the expectation below looks the same for
    // each row.
    SCOPED_TRACE(row.member);
    EXPECT_EQ(bool(read_with(row.member)), row.ok);
  }
  const auto levels = read_with(levels_ok);
  // Both the heartbeat and its optional levels must be present before the lines below dereference
  // them.
  ASSERT_TRUE(levels && levels->levels);
  EXPECT_EQ(levels->levels->pre[0], (ChannelLevel{-3.0f, -6.0f}));
  EXPECT_EQ(levels->levels->clipped_frames, -1);

  // BitPerfect: value alone, reasonCode null reads absent, value required.
  auto bp = decode_one(
      R"({"t":"heartbeat","monotonicMs":0,"positionSamples":0,"accurate":false,"inputBuffer":{"size":0,"filled":0},)"
      R"("outputBuffer":{"size":0,"filled":0},"state":"idle","bitPerfect":{"value":true,"reasonCode":null}})");
  ASSERT_TRUE(bp);
  EXPECT_EQ(std::get<Heartbeat>(*bp->endpoint()).bit_perfect, (BitPerfect{true, std::nullopt}));
  EXPECT_FALSE(decode_one(
      R"({"t":"heartbeat","monotonicMs":0,"positionSamples":0,"accurate":false,"inputBuffer":{"size":0,"filled":0},)"
      R"("outputBuffer":{"size":0,"filled":0},"state":"idle","bitPerfect":{"reasonCode":"gain"}})"));

  // A default heartbeat is enough for writing. As with the chain, a NaN in db is written as null,
  // the form that the spectrum row above refuses on reading.
  Heartbeat h;
  h.spectrum = DspSpectrum{44100, {}, {std::numeric_limits<float>::quiet_NaN()}};
  EXPECT_NE(Frame(h).json().find(R"("spectrum":{"sampleRate":44100,"binHz":[],"db":[null]})"), std::string::npos);
}

}  // namespace
