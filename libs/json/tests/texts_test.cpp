// Composing the path prefix and the descriptions of found values.

#include <gtest/gtest.h>

#include "json_decode/failure.hpp"
#include "json_decode/texts.hpp"

namespace {

using json_decode::MemberPath;
using json_decode::PathSegment;

TEST(JsonDecodeTexts, PathPrefix) {
  struct Row {
    MemberPath path;
    std::string prefix;
  };
  // A member gets a dot unless it comes first, an index never does: `outputs`, 0, `name` becomes
  // `outputs[0].name`, then a colon and a space. An unknown segment alone gives no prefix, but
  // beside others it shows as `?`. A member with an empty name still yields `: `, so an empty name
  // is not an empty path.
  const Row rows[] = {
      {{}, ""},
      {{PathSegment::member("outputs"), PathSegment::at(0), PathSegment::member("name")}, "outputs[0].name: "},
      {{PathSegment::at(1)}, "[1]: "},
      {{PathSegment::at(0), PathSegment::at(2), PathSegment::member("a")}, "[0][2].a: "},
      {{PathSegment::unknown()}, ""},
      {{PathSegment::member("chain"), PathSegment::at(0), PathSegment::unknown()}, "chain[0].?: "},
      {{PathSegment::unknown(), PathSegment::member("x")}, "?.x: "},
      {{PathSegment::member("")}, ": "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.prefix);
    EXPECT_EQ(row.path.prefix(), row.prefix);
  }
}

TEST(JsonDecodeTexts, FoundValues) {
  using namespace json_decode::texts;
  EXPECT_EQ(found_string("a\"b\\c\td\ne\rf"), R"(string "a\"b\\c\td\ne\rf")");
  // The explicit length 4 keeps the leading NUL, at which a plain literal would end. NUL has its
  // short escape; the other controls are written in hex without padding.
  EXPECT_EQ(found_string(std::string("\x00\x01\x1f\x7f", 4)), R"(string "\0\u{1}\u{1f}\u{7f}")");
  // The two bytes of é pass through, while U+0085, also two bytes, is a control character and gets
  // escaped. Single quotes and slashes stay as they are.
  EXPECT_EQ(found_string("caf\xc3\xa9 \xc2\x85 '/'"), "string \"caf\xc3\xa9 \\u{85} '/'\"");
  EXPECT_EQ(found_integer(std::int64_t{-1}), "integer `-1`");
  EXPECT_EQ(found_boolean(true), "boolean `true`");
  // Both the sign of negative zero and the `.0` must survive, or the text would read as an
  // integer.
  EXPECT_EQ(found_float(-0.0), "floating point `-0.0`");
  EXPECT_EQ(found_float(1e300), "floating point `1e300`");
  EXPECT_EQ(found_float(123.456), "floating point `123.456`");
  // The smallest positive double, written with the fewest digits that read back to it.
  EXPECT_EQ(found_float(5e-324), "floating point `5e-324`");

  const std::string_view one[] = {"path"};
  const std::string_view three[] = {"off", "track", "album"};
  // A single name stands alone; `one of` appears with several.
  EXPECT_EQ(name_list(one), "`path`");
  EXPECT_EQ(name_list(three), "one of `off`, `track`, `album`");
  EXPECT_EQ(unknown_field("x", {}), "unknown field `x`, there are no fields");
  EXPECT_EQ(unknown_variant("Track", three), "unknown variant `Track`, expected one of `off`, `track`, `album`");
}

}  // namespace
