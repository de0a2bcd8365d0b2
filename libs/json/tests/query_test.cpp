// Query strings: splitting, form decoding, value texts, repeated and unknown
// keys, defaults and the exact failure texts.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "json_decode/query.hpp"
#include "types.hpp"

namespace {

using namespace json_test;
using json_decode::decode_query;

// The failure message as a client reads it after the fixed prefix, or "ok".
template <class T>
std::string outcome(std::string_view query) {
  // T picks the query type, which makes each instantiation a plain function of the same signature
  // that a table can point to.
  auto r = decode_query<T>(query);
  if (r) return "ok";
  // A query failure carries no line or column, so its message ends with the reason. These checks
  // are EXPECT and not ASSERT because the fatal form returns without a value and does not compile
  // in a function that returns a string.
  EXPECT_FALSE(r.error().position);
  EXPECT_EQ(r.error().kind, json_decode::FailureClass::data);
  return r.error().message();
}

TEST(JsonDecodeQuery, FailureTexts) {
  struct Row {
    const char* query;
    // A function pointer lets rows for several query types share the table, each naming its own
    // instantiation of outcome.
    std::string (*decode)(std::string_view);
    std::string expected;
  };
  // Several rows depend on the order of work. Digits are read from the left, so
  // 99999999999999999999x overflows before the x is reached and is called too large. In
  // limit=x&limit=5 the first value fails before the second key is seen, so no duplicate is
  // reported. Unknown keys may repeat, and Limit is unknown because keys match by case.
  const Row rows[] = {
      {"limit=", outcome<ScanJobsQuery>, "limit: cannot parse integer from empty string"},
      {"limit", outcome<ScanJobsQuery>, "limit: cannot parse integer from empty string"},
      {"limit=abc", outcome<ScanJobsQuery>, "limit: invalid digit found in string"},
      {"limit=+", outcome<ScanJobsQuery>, "limit: invalid digit found in string"},
      {"limit=-", outcome<ScanJobsQuery>, "limit: invalid digit found in string"},
      {"limit=%205", outcome<ScanJobsQuery>, "limit: invalid digit found in string"},
      // A raw plus is a space by the time the number is read.
      {"limit=+5", outcome<ScanJobsQuery>, "limit: invalid digit found in string"},
      {"limit=+5", outcome<FacetQuery>, "limit: invalid digit found in string"},
      {"limit=1.0", outcome<ScanJobsQuery>, "limit: invalid digit found in string"},
      {"limit=9223372036854775808", outcome<ScanJobsQuery>, "limit: number too large to fit in target type"},
      {"limit=-9223372036854775809", outcome<ScanJobsQuery>, "limit: number too small to fit in target type"},
      {"limit=99999999999999999999x", outcome<ScanJobsQuery>, "limit: number too large to fit in target type"},
      {"limit=-5", outcome<FacetQuery>, "limit: invalid digit found in string"},
      {"limit=4294967296", outcome<FacetQuery>, "limit: number too large to fit in target type"},
      {"limit=5&limit=5", outcome<ScanJobsQuery>, "duplicate field `limit`"},
      {"limit=x&limit=5", outcome<ScanJobsQuery>, "limit: invalid digit found in string"},
      {"resolved=TRUE", outcome<ScanErrorsQuery>, "resolved: provided string was not `true` or `false`"},
      {"resolved=1", outcome<ScanErrorsQuery>, "resolved: provided string was not `true` or `false`"},
      {"resolved=yes", outcome<ScanErrorsQuery>, "resolved: provided string was not `true` or `false`"},
      {"resolved=true%20", outcome<ScanErrorsQuery>, "resolved: provided string was not `true` or `false`"},
      {"", outcome<KindQuery>, "missing field `q`"},
      {"Q=abc", outcome<KindQuery>, "missing field `q`"},
      {"q=a&q=b", outcome<KindQuery>, "duplicate field `q`"},
      {"q=abc&includeMissing=", outcome<KindQuery>, "includeMissing: provided string was not `true` or `false`"},
      {"q=abc&limit=", outcome<KindQuery>, "limit: cannot parse integer from empty string"},
      {"lim%69t=x", outcome<ScanJobsQuery>, "limit: invalid digit found in string"},
      // Accepted.
      {"limit=%2B5", outcome<ScanJobsQuery>, "ok"},
      {"Limit=x&Limit=y&other=1&other=2", outcome<ScanJobsQuery>, "ok"},
      {"&&limit=5&", outcome<ScanJobsQuery>, "ok"},
      {"q=", outcome<KindQuery>, "ok"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.query);
    // Accepted rows are compared with the word ok, so one comparison covers both outcomes and a
    // surprise failure prints its message.
    EXPECT_EQ(row.decode(row.query), row.expected);
  }
}

TEST(JsonDecodeQuery, ValuesAndDefaults) {
  auto none = decode_query<ScanJobsQuery>("");
  ASSERT_TRUE(none);
  // An absent key leaves the member at its default, which is 20 for this type; an empty value, as
  // in limit=, is a failure and not a request for the default.
  EXPECT_EQ(none->limit, 20);
  auto resolved = decode_query<ScanErrorsQuery>("");
  ASSERT_TRUE(resolved);
  EXPECT_TRUE(resolved->resolved);
  EXPECT_FALSE(decode_query<ScanErrorsQuery>("resolved=false")->resolved);

  // %2B decodes to a real plus sign, which the number parser takes as a sign. A raw plus would
  // have become a space and failed.
  EXPECT_EQ(decode_query<ScanJobsQuery>("limit=%2B5")->limit, 5);
  EXPECT_EQ(decode_query<ScanJobsQuery>("limit=-7")->limit, -7);
  // The capital makes this an unknown key, which is ignored, so the default stays.
  EXPECT_EQ(decode_query<ScanJobsQuery>("Limit=3")->limit, 20);
  // This is the largest value of 32 unsigned bits; one more is refused in the table above.
  EXPECT_EQ(decode_query<FacetQuery>("limit=%2B4294967295")->limit, 4294967295u);
  EXPECT_FALSE(decode_query<FacetQuery>("")->limit);

  // One query mixes the decoding steps: %C3%A9 is the two-byte UTF-8 form of é, the plus becomes a
  // space, and the unknown keys mt and x are passed over, the latter even without an equals sign.
  auto search = decode_query<KindQuery>("q=caf%C3%A9+noir&kind=album&includeMissing=true&mt=token&x");
  ASSERT_TRUE(search);
  EXPECT_EQ(search->q, "café noir");
  EXPECT_EQ(search->kind, "album");
  EXPECT_FALSE(search->limit);
  EXPECT_TRUE(search->include_missing);

  // An empty value is empty text for a text member.
  auto empty_kind = decode_query<KindQuery>("q=abc&kind=");
  ASSERT_TRUE(empty_kind);
  // The member is present and empty here, which differs from a missing key.
  EXPECT_EQ(empty_kind->kind, "");
}

TEST(JsonDecodeQuery, FormDecoding) {
  struct Row {
    const char* raw;
    std::string decoded;
  };
  // Percent signs not followed by two hex digits stay as they are. UTF-8 is judged after the bytes
  // are decoded: the cut sequence %E2%82 is one invalid run and gives one U+FFFD, while %ED%A0%80
  // would encode a surrogate, so A0 cannot follow ED and each of the three bytes gives its own.
  const Row rows[] = {
      {"a+b", "a b"},
      {"%41%62", "Ab"},
      {"%2b%2B", "++"},
      {"100%", "100%"},
      {"%zz%4", "%zz%4"},
      {"a=b", "a=b"},
      {"%FF", "\xEF\xBF\xBD"},
      {"%E2%82", "\xEF\xBF\xBD"},
      {"%C3%A9%FFx", "é\xEF\xBF\xBDx"},
      {"%F0%9F%8E%B5", "\U0001F3B5"},
      {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.raw);
    EXPECT_EQ(json_decode::form_decode(row.raw), row.decoded);
  }
  // Split at the first '=' only.
  auto r = decode_query<KindQuery>("q=a=b");
  // The value keeps its second equals sign, because only the first one separates key from value.
  ASSERT_TRUE(r);
  EXPECT_EQ(r->q, "a=b");
}

}  // namespace
