/*
 * Checks the exact text produced by the two ways of making JSON: a streaming writer that emits
 * members in call order, and a value tree that sorts its keys. Both are compared as whole strings,
 * so order, escaping and number format are all pinned. The last test runs the server description
 * through the writer to show which lists depend on the installation.
 */
#include "server_core/dto/json_writer.hpp"
#include "server_core/dto/server_info.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using server_core::dto::JsonValue;
using server_core::dto::JsonWriter;
using server_core::dto::to_json;

TEST(JsonWriter, ValuesAndOptionals) {
  JsonWriter w;
  // Calls chain, and commas and colons come from the writer. JSON has no NaN or infinity, so both
  // become null. The float 0.1f must print as 0.1: widened to double first, it would show as
  // 0.10000000149011612.
  w.begin_object()
      .member("title", std::optional<std::string>{})
      .member("list", std::vector<std::string>{})
      .member("neg", std::int64_t{-1})
      .member("max", std::numeric_limits<std::int64_t>::max())
      .key("gain")
      .f32(std::nanf(""))
      .key("inf")
      .f32(std::numeric_limits<float>::infinity())
      .key("tenth")
      .f32(0.1f)
      .key("rank")
      .f64(0.1)
      .key("nested")
      .begin_object()
      .end_object()
      .key("arr")
      .begin_array()
      .integer(1)
      .boolean(true)
      .null()
      .end_array()
      .end_object();
  EXPECT_EQ(w.str(), R"({"title":null,"list":[],"neg":-1,"max":9223372036854775807,"gain":null,"inf":null,"tenth":0.1,)"
                     R"("rank":0.1,"nested":{},"arr":[1,true,null]})");
}

TEST(JsonWriter, StringEscapes) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"a\"b\\c\td\x01", R"("a\"b\\c\td\u0001")"},
      {"\b\f\n\r\x1f", R"("\b\f\n\r\u001f")"},
      {"Ёлка/\x7f", "\"Ёлка/\x7f\""},
  };
  for (const auto& c : cases) EXPECT_EQ(to_json(JsonValue(c.in)), c.out);
}

// Literal keys skip the escaping once checked plain; one that is not, and
// every key made at run time, must still come out escaped.
TEST(JsonWriter, KeysEscapedOnlyWhereNeeded) {
  const std::string built = "run\ttime";
  struct Case {
    server_core::dto::JsonKey key;
    std::string out;
  };
  // The rows mix literals with a std::string and a string_view, so both the checked-literal path
  // and the run-time path are used. Non-ASCII text and DEL count as plain in a key, as they do in
  // a string value.
  const Case cases[] = {
      {"title", R"({"title":1})"},
      {"Ёлка/\x7f", "{\"Ёлка/\x7f\":1}"},
      {"a\"b\\c", R"({"a\"b\\c":1})"},
      {"line\n\x01", R"({"line\n\u0001":1})"},
      {"", R"({"":1})"},
      {built, R"({"run\ttime":1})"},
      {std::string_view("plain"), R"({"plain":1})"},
  };
  for (const auto& c : cases) {
    JsonWriter w;
    w.begin_object().member(c.key, std::int64_t{1}).end_object();
    EXPECT_EQ(w.str(), c.out) << c.key.text();
  }
  // Keys of the value tree need the same escaping as those given to the writer.
  auto v = JsonValue::object();
  v.set("q\"", JsonValue(true));
  EXPECT_EQ(to_json(v), R"({"q\"":true})");
}

TEST(JsonValue, ObjectsWriteInKeyOrder) {
  // Keys go in as max, field, ab, a and come out sorted, with a before its longer neighbour ab.
  // Setting max again replaces the value and adds no second member.
  auto v = JsonValue::object();
  v.set("max", JsonValue(3));
  v.set("field", JsonValue("x"));
  v.set("ab", JsonValue(nullptr));
  v.set("a", JsonValue(false));
  v.set("max", JsonValue(4));  // replaced in place
  EXPECT_EQ(to_json(v), R"({"a":false,"ab":null,"field":"x","max":4})");
  auto parsed = JsonValue::parse(R"( {"z":[1,-2,2.5e0],"b":{"y":"\u00e9"}} )");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(to_json(*parsed), R"({"b":{"y":"é"},"z":[1,-2,2.5]})");
  // Anything but blanks after the first value makes the whole text invalid.
  EXPECT_FALSE(JsonValue::parse("{} x"));
  EXPECT_FALSE(JsonValue::parse("plain text"));
}

TEST(ServerInfo, ListsByInstallation) {
  struct Case {
    bool transcoding;
    bool ffmpeg;
    std::string formats;
    std::string modes;
  };
  // Formats and the pcm mode need both transcoding and ffmpeg. The dop mode needs transcoding
  // alone, and ffmpeg without transcoding adds nothing.
  const Case cases[] = {
      {false, true, "[]", R"(["native"])"},
      {false, false, "[]", R"(["native"])"},
      {true, false, "[]", R"(["native","dop"])"},
      {true, true, R"(["flac","wav","opus"])", R"(["native","dop","pcm"])"},
  };
  for (const auto& c : cases) {
    JsonWriter w;
    server_core::dto::ServerInfo::build(c.transcoding, c.ffmpeg).write(w);
    // Only the formats and modes vary by case; the rates, filters and orders are the same for each
    // installation.
    EXPECT_EQ(w.str(), R"({"name":"corvantique-server","version":"0.2.1","apiVersion":"v1","transcodeFormats":)" +
                           c.formats + R"(,"dsdModes":)" + c.modes +
                           R"(,"upsampleRates":[88200,96000,176400,192000,352800,384000,705600,768000],)"
                           R"("upsampleFilters":["soft","transparent","long","heavy","extreme"],)"
                           R"("dsdUpsampleRates":[5644800,11289600,22579200,6144000,12288000,24576000],)"
                           R"("dsdUpsampleFilters":["transparent","long","heavy","extreme"],)"
                           R"("dsdConvertOrders":[64,128,256,512]})");
  }
}
