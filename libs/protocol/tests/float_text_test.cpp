// Numbers as the protocol writes them: shortest float digits, plain or
// exponent notation by magnitude, signed zero, null for what is not finite.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "protocol/endpoint/frame.hpp"

namespace {

using namespace protocol::endpoint;

std::string volume_text(float v) {
  const std::string json = Frame(SetVolume{v, VolumeMode::none}).json();
  const std::string head = R"({"t":"set_volume","value":)";
  const std::string tail = R"(,"mode":"none"})";
  EXPECT_EQ(json.substr(0, head.size()), head);
  EXPECT_EQ(json.substr(json.size() - tail.size()), tail);
  return json.substr(head.size(), json.size() - head.size() - tail.size());
}

TEST(ProtocolNumbers, FloatTexts) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Row {
    float value;
    const char* text;
  };
  const Row rows[] = {
      {1.0f, "1.0"},
      {0.5f, "0.5"},
      {0.000001f, "0.000001"},
      {0.0000001f, "1e-7"},
      {0.00000015f, "1.5e-7"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e+13"},
      {123456789.0f, "123456790.0"},
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {-3.25f, "-3.25"},
      {0.1f, "0.1"},
      {100.0f, "100.0"},
      {12.5f, "12.5"},
      {0.707f, "0.707"},
      {-1e-7f, "-1e-7"},
      {3.4028235e38f, "3.4028235e+38"},
      {1.4e-45f, "1e-45"},
      {inf, "null"},
      {-inf, "null"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(volume_text(row.value), row.text) << row.value;
  }
}

TEST(ProtocolNumbers, TextsReadBackToTheSameFloat) {
  // A spread of magnitudes and digit counts: what is written reads back bit
  // for bit.
  std::uint32_t bits = 0x3F800000;
  for (int i = 0; i < 2000; ++i) {
    bits = bits * 1664525u + 1013904223u;
    float v;
    std::memcpy(&v, &bits, sizeof v);
    if (!std::isfinite(v)) continue;
    const auto frame = Frame(SetVolume{v, VolumeMode::none});
    FrameDecoder d;
    auto r = d.push(frame.to_wire());
    ASSERT_TRUE(r) << frame.json();
    ASSERT_EQ(r->size(), 1u);
    const auto* back = std::get_if<SetVolume>(r->front().controller());
    ASSERT_NE(back, nullptr);
    std::uint32_t back_bits;
    std::memcpy(&back_bits, &back->value, sizeof back_bits);
    EXPECT_EQ(back_bits, bits) << frame.json();
  }
}

TEST(ProtocolNumbers, TextEscapes) {
  const std::string json = Frame(Auth{"q\"b\\t\t\x01\x1f/é\x7f"}).json();
  EXPECT_EQ(json, "{\"t\":\"auth\",\"secret\":\"q\\\"b\\\\t\\t\\u0001\\u001f/é\x7f\"}");
  const std::string controls = Frame(Auth{"\b\n\f\r"}).json();
  EXPECT_EQ(controls, R"({"t":"auth","secret":"\b\n\f\r"})");
}

}  // namespace
