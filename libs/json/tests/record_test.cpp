// What decodes: presence rules, the array form, enumerations in both forms,
// lists, and unknown members skipped or refused. Nested records are read
// through the product's DSP chain in server-core's body tests.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json_decode/record.hpp"
#include "types.hpp"

namespace {

using namespace json_test;
using json_decode::decode_body;

// Each row yields the same username and password, so the table varies just the two optional
// members and the way the body is written.
TEST(JsonDecodeRecord, LoginPresenceRules) {
  struct Row {
    const char* body;
    std::optional<std::string> client_agent;
    Audience audience;
  };
  // A null clientAgent decodes like an absent one. The audience may be a plain string or an object
  // whose single key is the variant and whose value is null. The unknown member remember appears
  // twice without a failure, since duplicates are refused for known members. In the array form the
  // last two slots may be left off and take their defaults.
  const Row rows[] = {
      {R"({"username":"u","password":"p"})", std::nullopt, Audience::native},
      {R"({"password":"p","username":"u","audience":"subsonic"})", std::nullopt, Audience::subsonic},
      {R"({"username":"u","password":"p","clientAgent":null})", std::nullopt, Audience::native},
      {R"({"username":"u","password":"p","clientAgent":"cli"})", "cli", Audience::native},
      {R"({"username":"u","password":"p","audience":{"subsonic":null}})", std::nullopt, Audience::subsonic},
      {R"({"username":"u","password":"p","audience":{ "subsonic" : null } })", std::nullopt, Audience::subsonic},
      {R"({"username":"u","password":"p","remember":{"deep":[1,{"x":null}]},"remember":2})", std::nullopt,
       Audience::native},
      {R"({"user\u006eame":"u","password":"p"})", std::nullopt, Audience::native},
      {" \t\r\n{\"username\":\"u\",\"password\":\"p\"} \r\n", std::nullopt, Audience::native},
      {R"(["u","p"])", std::nullopt, Audience::native},
      {R"(["u","p",null])", std::nullopt, Audience::native},
      {R"(["u","p","cli","subsonic"])", "cli", Audience::subsonic},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.body);
    auto r = decode_body<LoginRequest>(row.body);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->username, "u");
    EXPECT_EQ(r->password, "p");
    EXPECT_EQ(r->client_agent, row.client_agent);
    EXPECT_EQ(r->audience, row.audience);
  }
}

TEST(JsonDecodeRecord, EmptyTextsDecode) {
  // A required text has to be present but may be empty; presence is judged by the key and not by
  // the length.
  auto r = decode_body<LoginRequest>(R"({"username":"","password":""})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->username, "");
  EXPECT_EQ(r->password, "");
}

// The two forms differ for an optional member: {} decodes without a label, but an array must still
// fill the first slot.
TEST(JsonDecodeRecord, ApiKeyArrayFormNeedsTheLabelSlot) {
  auto empty_object = decode_body<CreateApiKeyRequest>("{}");
  ASSERT_TRUE(empty_object);
  EXPECT_FALSE(empty_object->label);
  EXPECT_EQ(empty_object->audience, Audience::native);
  EXPECT_FALSE(empty_object->expires_at);

  // The null fills the label slot without giving a label, and the slots after it may be absent.
  auto only_null = decode_body<CreateApiKeyRequest>("[null]");
  ASSERT_TRUE(only_null);
  EXPECT_FALSE(only_null->label);

  auto full = decode_body<CreateApiKeyRequest>(R"(["k","subsonic","2030-01-01T00:00:00Z"])");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->label, "k");
  EXPECT_EQ(full->audience, Audience::subsonic);
  // The time is compared as the text that was sent.
  EXPECT_EQ(full->expires_at, "2030-01-01T00:00:00Z");

  EXPECT_FALSE(decode_body<CreateApiKeyRequest>("[]"));
}

// This type refuses unknown members, so its one known member is checked here to get through.
TEST(JsonDecodeRecord, StrictRecordAcceptsItsOwnMember) {
  auto r = decode_body<AddNetworkRootRequest>(R"({"path":"//nas/music"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->path, "//nas/music");
}

TEST(JsonDecodeRecord, NumbersAtTheEdgesOfTheirWidths) {
  // Each integer sits on a limit of its width, where a range check that is off by one would fail.
  // The f32 member is sent as the integer 5, which a floating member accepts.
  auto r = decode_body<Widths>(
      R"({"u8":255,"u32":4294967295,"i64":-9223372036854775808,"u64":18446744073709551615,"f32":5,"f64":-0.5e-3})");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->u8, 255);
  EXPECT_EQ(r->u32, 4294967295u);
  EXPECT_EQ(r->i64, INT64_MIN);
  EXPECT_EQ(r->u64, UINT64_MAX);
  EXPECT_EQ(r->f32, 5.0f);
  EXPECT_EQ(r->f64, -0.0005);

  // 1e39 fits a double but lies beyond the largest float, about 3.4e38, so an ordinary f32 member
  // becomes infinity and does not fail. 1e-400 is too small even for a double and becomes zero.
  auto big = decode_body<Widths>(R"({"f32":1e39,"i64":-0,"f64":1e-400})");
  ASSERT_TRUE(big) << big.error().message();
  EXPECT_TRUE(std::isinf(*big->f32));
  EXPECT_EQ(big->i64, 0);
  EXPECT_EQ(big->f64, 0.0);
}

// read_finite_f32 uses the same rounding as nearest_float but turns an infinite result into a
// failure, and it writes the output only on success.
TEST(JsonDecodeRecord, FiniteFloatReaderRefusesInfinity) {
  json_decode::Reader r("1e39");
  float f = 0;
  auto got = json_decode::read_finite_f32(r, f);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "invalid value: floating point `1e39`, expected f32 at line 1 column 4");
  // As a double this is slightly above the largest float, about 3.40282347e38, but below the
  // halfway point of about 3.40282357e38, so it rounds down to the largest float and is accepted.
  json_decode::Reader ok("3.4028235e38");
  ASSERT_TRUE(json_decode::read_finite_f32(ok, f));
  EXPECT_EQ(f, std::numeric_limits<float>::max());
}

}  // namespace
