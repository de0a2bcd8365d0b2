// The pull reader on its own: number kinds, unescaping, skipping, the nesting
// limit and re-reading from a copy.

#include <gtest/gtest.h>

#include <string>

#include "json_decode/reader.hpp"
#include "json_decode/value.hpp"

namespace {

using json_decode::Number;
using json_decode::Reader;
using json_decode::Token;

// Whether a number is an integer depends on how it is written, not on its value: 1.0 and 1e3 are
// floating although both are whole. The kind matters to the record decoder, which refuses a
// floating number for an integer member.
TEST(JsonDecodeReader, NumbersAreToldApartByTheirText) {
  struct Row {
    const char* text;
    Number::Kind kind;
    std::string found;
  };
  // The rows sit at the edges of each kind. 18446744073709551615 is the largest unsigned 64-bit
  // value, and one more falls back to floating. -0 counts as unsigned zero, while -0.0 keeps its
  // sign. The printed form changes to an exponent between 1e15 and 1e16, and between 0.00001 and
  // 0.000001. A number too small for a double, such as 1e-400, becomes 0.0 and is no failure.
  const Row rows[] = {
      {"0", Number::Kind::unsigned_integer, "integer `0`"},
      {"-0", Number::Kind::unsigned_integer, "integer `0`"},
      {"5", Number::Kind::unsigned_integer, "integer `5`"},
      {"-1", Number::Kind::signed_integer, "integer `-1`"},
      {"1.0", Number::Kind::floating, "floating point `1.0`"},
      {"1e3", Number::Kind::floating, "floating point `1000.0`"},
      {"1E+3", Number::Kind::floating, "floating point `1000.0`"},
      {"-0.0", Number::Kind::floating, "floating point `-0.0`"},
      {"1.5", Number::Kind::floating, "floating point `1.5`"},
      {"0.1", Number::Kind::floating, "floating point `0.1`"},
      {"1e16", Number::Kind::floating, "floating point `1e16`"},
      {"1e15", Number::Kind::floating, "floating point `1000000000000000.0`"},
      {"0.00001", Number::Kind::floating, "floating point `0.00001`"},
      {"0.000001", Number::Kind::floating, "floating point `1e-6`"},
      {"1.5e-7", Number::Kind::floating, "floating point `1.5e-7`"},
      {"123456.789e3", Number::Kind::floating, "floating point `123456789.0`"},
      {"18446744073709551615", Number::Kind::unsigned_integer, "integer `18446744073709551615`"},
      {"18446744073709551616", Number::Kind::floating, "floating point `1.8446744073709552e19`"},
      {"-9223372036854775808", Number::Kind::signed_integer, "integer `-9223372036854775808`"},
      {"1e-400", Number::Kind::floating, "floating point `0.0`"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    Reader r(row.text);
    ASSERT_EQ(r.peek(), Token::number);
    auto n = r.read_number();
    ASSERT_TRUE(n) << n.error().message();
    EXPECT_EQ(n->kind, row.kind);
    EXPECT_EQ(n->found(), row.found);
    // Success here shows that read_number consumed the whole text and left no digit or exponent
    // behind.
    EXPECT_TRUE(r.finish());
  }
}

TEST(JsonDecodeReader, StringsAreUnescapedAndBorrowedWhenPlain) {
  // The input is a named string because the views handed out for plain strings point into it, so
  // it has to outlive them.
  const std::string input = R"(["plain", "a\"b\\c\/d\b\f\n\r\t", "\u00e9\u20ac\ud83c\udfb5", "ünï"])";
  Reader r(input);
  std::string scratch;
  ASSERT_TRUE(r.begin_array());
  std::vector<std::string> got;
  while (true) {
    auto more = r.next_element();
    ASSERT_TRUE(more);
    // The false result also consumes the closing bracket, which is why finish succeeds after the
    // loop.
    if (!*more) break;
    auto s = r.read_string(scratch);
    ASSERT_TRUE(s) << s.error().message();
    // This holds for the first element alone, the one without an escape whose view is checked.
    if (got.empty()) {
      // No escape: the view points into the input itself.
      EXPECT_GE(s->data(), input.data());
      EXPECT_LT(s->data(), input.data() + input.size());
    }
    // The text is copied at once, because the same scratch buffer is passed to the next read and
    // may be overwritten by it.
    got.emplace_back(*s);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"plain", "a\"b\\c/d\b\f\n\r\t", "\u00e9\u20ac\U0001F3B5", "ünï"}));
  EXPECT_TRUE(r.finish());
}

// skip_value is not bound by the nesting limit, unlike begin_array and begin_object, so 200000
// levels pass. A version that called itself for each level would risk running out of call stack
// here.
TEST(JsonDecodeReader, SkipsAnyValueWithoutRecursing) {
  // Far deeper than the nesting limit: skipping keeps its own stack.
  std::string deep(200000, '[');
  deep += std::string(200000, ']');
  Reader r(deep);
  EXPECT_TRUE(r.skip_value());
  EXPECT_TRUE(r.finish());

  Reader mixed(R"({"a":[1,-2.5e3,"x\u0041",true,false,null,{},[]],"b":{"c":{"d":[]}}} )");
  EXPECT_TRUE(mixed.skip_value());
  EXPECT_TRUE(mixed.finish());

  // The comma promises another element, so the end of input is reported as a missing value and not
  // as an unclosed list.
  const std::string cut_text = std::string(1000, '[') + "1,";
  Reader cut(cut_text);
  auto r2 = cut.skip_value();
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().text, "EOF while parsing a value");
}

// Reads any nest of arrays through begin_array, as a member taking arbitrary
// JSON would.
json_decode::Result<void> read_nested(Reader& r) {
  if (r.peek() != Token::array) return r.skip_value();
  // Opening through begin_array is what counts the level. Its failure also ends the recursion, so
  // this function never goes deeper than the limit allows.
  if (auto b = r.begin_array(); !b) return b;
  for (;;) {
    auto more = r.next_element();
    if (!more) return tl::unexpected(more.error());
    if (!*more) return {};
    if (auto e = read_nested(r); !e) return e;
  }
}

TEST(JsonDecodeReader, NestingLimitIs127Levels) {
  for (std::size_t levels : {1u, 127u}) {
    const std::string text = std::string(levels, '[') + std::string(levels, ']');
    Reader r(text);
    EXPECT_TRUE(read_nested(r)) << levels;
    // Each closed array must give its level back; otherwise a long row of shallow values would use
    // up the limit.
    EXPECT_EQ(r.depth(), 0u);
  }
  const std::string too_deep = std::string(128, '[') + std::string(128, ']');
  Reader r(too_deep);
  auto got = read_nested(r);
  ASSERT_FALSE(got);
  // The column is that of the 128th bracket, the first one refused.
  EXPECT_EQ(got.error().message(), "recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(got.error().kind, json_decode::FailureClass::syntax);

  // Objects count the same way.
  std::string objects;
  // The objects are never closed, which does no harm because the 128th opening fails before the
  // end of input is reached.
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  Reader o(objects);
  std::string scratch;
  std::string_view key;
  json_decode::Result<void> last;
  // The loop ends at the first failure, so last holds the one that stopped it.
  for (int i = 0; i < 128 && last; ++i) {
    last = o.begin_object();
    // The map step drops the bool from next_key so that the colon can be chained. The colon is
    // read only if the key was, and each key needs it before its value can open.
    if (last) last = o.next_key(key, scratch).map([](bool) {}).and_then([&] { return o.read_colon(); });
  }
  ASSERT_FALSE(last);
  EXPECT_EQ(last.error().text, "recursion limit exceeded");
}

TEST(JsonDecodeReader, ACopyRereadsTheSameValue) {
  Reader r(R"({"t":"hello","n":5})");
  ASSERT_TRUE(r.begin_object());
  // The copy is taken after the object is opened, so going back to it allows next_key to be called
  // again straight away.
  const Reader mark = r;
  std::string scratch;
  std::string_view key;
  ASSERT_TRUE(r.next_key(key, scratch));
  EXPECT_EQ(key, "t");
  // Assigning the copy back rewinds the reader to before the first key, and the same key is then
  // read a second time.
  r = mark;
  ASSERT_TRUE(r.next_key(key, scratch));
  EXPECT_EQ(key, "t");
  ASSERT_TRUE(r.read_colon());
  ASSERT_TRUE(r.skip_value());
  ASSERT_TRUE(r.next_key(key, scratch));
  EXPECT_EQ(key, "n");
}

TEST(JsonDecodeReader, FinishAcceptsOnlyWhiteSpace) {
  Reader ok("5 \t\r\n");
  ASSERT_TRUE(ok.read_number());
  EXPECT_TRUE(ok.finish());
  Reader bad("5 /");
  ASSERT_TRUE(bad.read_number());
  auto f = bad.finish();
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().message(), "trailing characters at line 1 column 3");
  // The path is empty because the fault lies after the value and belongs to no member.
  EXPECT_TRUE(f.error().path.empty());
}

}  // namespace

namespace {

// skip_nested opens each level through begin_object or begin_array, so it obeys the limit that
// skip_value ignores. Text with 1000 brackets therefore fails here for its depth, where skip_value
// gets as far as the missing value.
TEST(JsonDecodeReader, SkipNestedKeepsTheNestingLimit) {
  struct Row {
    std::string text;
    const char* failure;  // nullptr: skipped whole
  };
  // Even levels are arrays and odd ones objects, with each closer put in front of the earlier
  // ones. mixed(2) gives [{"k":1}].
  auto mixed = [](std::size_t levels) {
    std::string open, close;
    for (std::size_t i = 0; i < levels; ++i) {
      open += i % 2 ? "{\"k\":" : "[";
      close.insert(0, i % 2 ? "}" : "]");
    }
    return open + "1" + close;
  };
  const Row rows[] = {
      {"5", nullptr},
      {R"({"a":[1,{"b":null}],"c":"x"})", nullptr},
      {mixed(127), nullptr},
      {mixed(128), "recursion limit exceeded"},
      {std::string(1000, '[') + "1,", "recursion limit exceeded"},
      {"[1,", "EOF while parsing a value"},
      {R"({"a" 1})", "expected `:`"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text.substr(0, 40));
    json_decode::Reader r(row.text);
    auto got = json_decode::skip_nested(r);
    if (row.failure) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text, row.failure);
    } else {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_TRUE(r.finish());
      // The reader's own count must be back at zero, not just the stack inside skip_nested.
      EXPECT_EQ(r.depth(), 0u);
    }
  }
  // Levels already open count: inside one object, 127 more are too many.
  const std::string inside = "{\"a\":" + mixed(127) + "}";
  json_decode::Reader r(inside);
  std::string scratch;
  std::string_view key;
  ASSERT_TRUE(r.begin_object());
  ASSERT_TRUE(r.next_key(key, scratch));
  // skip_nested starts at a value, so the key and the colon have to be consumed first.
  ASSERT_TRUE(r.read_colon());
  auto got = json_decode::skip_nested(r);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, "recursion limit exceeded");
}

}  // namespace
