// Reading endpoint messages: required keys, defaulted heartbeat fields, the
// enumerations, and values that cannot travel.

#include <gtest/gtest.h>

#include <cmath>

#include "support.hpp"

namespace {

using namespace protocol::endpoint;
using protocol_test::decode_one;

const std::string kBase = R"("monotonicMs":0,"positionSamples":0,"accurate":false,"inputBuffer":{"size":0,"filled":0},)"
                          R"("outputBuffer":{"size":0,"filled":0},"state":"idle","bitPerfect":{"value":false})";

std::string heartbeat(std::string_view extra) { return R"({"t":"heartbeat",)" + kBase + std::string(extra) + "}"; }

tl::expected<Heartbeat, std::string> read_heartbeat(const std::string& json) {
  auto r = decode_one(json);
  if (!r) return tl::unexpected(r.error().text());
  const auto* h = r->endpoint() ? std::get_if<Heartbeat>(r->endpoint()) : nullptr;
  if (!h) return tl::unexpected(std::string("not a heartbeat"));
  return *h;
}

TEST(ProtocolEndpoint, HeartbeatDefaults) {
  auto h = read_heartbeat(heartbeat(""));
  ASSERT_TRUE(h) << h.error();
  EXPECT_EQ(*h, Heartbeat{});
  EXPECT_EQ(h->output_mode, OutputMode::shared);
  EXPECT_EQ(h->volume_mode, VolumeMode::software);
  EXPECT_EQ(h->dsp_latency_frames, 0u);
  EXPECT_TRUE(h->output_degraded.empty());
  EXPECT_FALSE(h->dsd_bypass);
  EXPECT_FALSE(h->graph_held);
  EXPECT_FALSE(h->hardware_volume_db);
}

TEST(ProtocolEndpoint, HeartbeatFields) {
  struct Row {
    const char* extra;
    bool ok;
  };
  const Row rows[] = {
      {R"(,"hardwareVolumeDb":-6)", true},
      {R"(,"hardwareVolumeDb":null)", true},
      {R"(,"dspLatencyFrames":4294967295)", true},
      {R"(,"dspLatencyFrames":4294967296)", false},
      {R"(,"dspLatencyFrames":-1)", false},
      {R"(,"outputDegraded":null)", false},
      {R"(,"outputDegraded":["sample_rate"])", false},
      {R"(,"outputDegraded":["rate","convert","rate"])", true},
      {R"(,"volumeMode":null)", false},
      {R"(,"outputMode":null)", false},
      {R"(,"dsdBypass":null)", false},
      {R"(,"outputDsd":null,"outputName":null,"levels":null)", true},
      {R"(,"serverTsEcho":1.0)", false},
      {R"(,"newerPeerField":{"a":[1,2]})", true},
      {R"(,"state":"Playing")", false},
      {R"(,"itemId":"trk-2")", true},
      {R"(,"itemId":null)", true},
      {R"(,"itemId":7)", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.extra);
    auto h = read_heartbeat(heartbeat(row.extra));
    EXPECT_EQ(bool(h), row.ok);
  }
  auto six = read_heartbeat(heartbeat(R"(,"hardwareVolumeDb":-6)"));
  ASSERT_TRUE(six);
  EXPECT_EQ(six->hardware_volume_db, -6.0f);
  auto repeats = read_heartbeat(heartbeat(R"(,"outputDegraded":["rate","convert","rate"])"));
  ASSERT_TRUE(repeats);
  EXPECT_EQ(repeats->output_degraded,
            (std::vector<AxisFallback>{AxisFallback::rate, AxisFallback::convert, AxisFallback::rate}));
}

TEST(ProtocolEndpoint, HeartbeatRequiredKeys) {
  const char* keys[] = {"monotonicMs",  "positionSamples", "accurate",  "inputBuffer",
                        "outputBuffer", "state",           "bitPerfect"};
  for (const char* key : keys) {
    SCOPED_TRACE(key);
    std::string json = heartbeat("");
    const std::string member = std::string("\"") + key + "\":";
    const std::size_t at = json.find(member);
    ASSERT_NE(at, std::string::npos);
    json.replace(at, member.size(), std::string("\"x") + key + "\":");
    EXPECT_FALSE(read_heartbeat(json));
  }
  // -5 is a valid monotonic time; 1.0 is no integer.
  std::string negative = heartbeat("");
  negative.replace(negative.find("\"monotonicMs\":0"), 15, "\"monotonicMs\":-5");
  EXPECT_TRUE(read_heartbeat(negative));
  std::string fraction = heartbeat("");
  fraction.replace(fraction.find("\"monotonicMs\":0"), 15, "\"monotonicMs\":1.0");
  EXPECT_FALSE(read_heartbeat(fraction));
}

TEST(ProtocolEndpoint, NanVolumeTravelsAsNullAndComesBackAbsent) {
  Heartbeat h;
  h.hardware_volume_db = std::numeric_limits<float>::quiet_NaN();
  const std::string json = Frame(h).json();
  EXPECT_NE(json.find(R"("hardwareVolumeDb":null)"), std::string::npos);
  auto back = read_heartbeat(json);
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->hardware_volume_db);
  EXPECT_EQ(Frame(Heartbeat{}).json().find("hardwareVolumeDb"), std::string::npos);
}

TEST(ProtocolEndpoint, ItemIdTravelsLastAndOnlyWhenAnItemPlays) {
  EXPECT_EQ(Frame(Heartbeat{}).json().find("itemId"), std::string::npos);
  Heartbeat h;
  h.item_id = "trk-2";
  const std::string json = Frame(h).json();
  EXPECT_EQ(json.substr(json.size() - 18), R"(,"itemId":"trk-2"})");
  auto back = read_heartbeat(json);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->item_id, "trk-2");
  auto absent = read_heartbeat(heartbeat(R"(,"itemId":null)"));
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->item_id);
}

TEST(ProtocolEndpoint, HelloAndEvent) {
  struct Row {
    const char* json;
    bool ok;
  };
  const Row rows[] = {
      {R"({"t":"hello","endpointId":"ep_1","name":null,"protoVersion":4,"capabilities":[],"clockTickHz":1,"outputs":[]})",
       true},
      {R"({"t":"hello","endpointId":"ep_1","protoVersion":4,"capabilities":[],"clockTickHz":1,"outputs":[]})", true},
      {R"({"t":"hello","endpointId":"ep_1","protoVersion":4,"clockTickHz":1,"outputs":[]})", false},
      {R"({"t":"hello","endpointId":"ep_1","protoVersion":-4,"capabilities":[],"clockTickHz":1,"outputs":[]})", false},
      {R"({"t":"hello","protoVersion":4,"capabilities":[],"clockTickHz":1,"outputs":[]})", false},
      {R"({"t":"hello","endpointId":"ep_1","protoVersion":4,"capabilities":[1],"clockTickHz":1,"outputs":[]})", false},
      {R"({"t":"devices","outputs":[{"name":"a","description":""}]})", true},
      {R"({"t":"devices"})", false},
      {R"({"t":"event","kind":"error"})", true},
      {R"({"t":"event","kind":"device_changed","detail":null})", true},
      {R"({"t":"event","detail":"x"})", false},
      {R"({"t":"event","kind":"stopped"})", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.json);
    auto r = decode_one(row.json);
    EXPECT_EQ(bool(r), row.ok);
    if (r) {
      EXPECT_NE(r->endpoint(), nullptr);
    }
  }
  auto hello = decode_one(rows[0].json);
  ASSERT_TRUE(hello);
  EXPECT_FALSE(std::get<Hello>(*hello->endpoint()).name);
}

}  // namespace
