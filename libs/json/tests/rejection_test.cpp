// From a failure to the answer: content types, messages, codes and statuses
// in both forms.

#include <gtest/gtest.h>

#include "json_decode/record.hpp"
#include "json_decode/rejection.hpp"
#include "types.hpp"

namespace {

using json_decode::BodyFailure;
using json_decode::QueryFailure;
using json_decode::RejectionForm;

TEST(JsonDecodeRejection, ContentTypes) {
  // An optional header keeps a request without the header apart from one that sent it empty; both
  // are refused.
  struct Row {
    std::optional<std::string_view> header;
    bool json;
  };
  // The rows fix three rules. The type must be `application`, so `text/json` fails. The subtype
  // must be `json` or end in `+json`, in any case: `vnd.api+json` passes, even a bare `+json`
  // does, while `jsonx` and `json-patch` fail. A semicolon must be followed by a complete
  // name=value pair, with spaces or tabs allowed around it, and a control character or non-ASCII
  // byte refuses the whole header.
  const Row rows[] = {
      {"application/json", true},
      {"application/json; charset=utf-8", true},
      {"application/json;charset=\"utf-8\"", true},
      {"APPLICATION/JSON", true},
      {"Application/Json ; Charset=UTF-8", true},
      {"application/vnd.api+json", true},
      {"application/problem+JSON", true},
      {std::nullopt, false},
      {"", false},
      {"text/plain", false},
      {"text/json", false},
      {"application/jsonx", false},
      {"application/json-patch", false},
      {"application/+json", true},
      {"application/", false},
      {"application", false},
      {"application/json;", false},
      {"application/json; charset", false},
      {"application/json\x01", false},
      {"application/json; a=\xc3\xa9", false},
      {"application/json\t;\tcharset=utf-8", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.header ? std::string(*row.header) : "(none)");
    EXPECT_EQ(json_decode::is_json_content_type(row.header), row.json);
  }
}

// Runs the real decoder on a bad body, so the rows below check the wording and position it reports
// rather than a failure built by hand. It runs while the table is being filled, before any trace
// is set.
BodyFailure decoded(std::string_view body) {
  auto r = json_decode::decode_body<json_test::LoginRequest>(body);
  EXPECT_FALSE(r);
  return BodyFailure::decoding(r.error());
}

TEST(JsonDecodeRejection, BodyFailuresInBothForms) {
  // One message column serves both forms: they may differ in status and code, never in text.
  struct Row {
    BodyFailure failure;
    std::uint16_t envelope_status;
    std::string_view code;
    std::uint16_t plain_status;
    std::string message;
  };
  // The envelope folds 415 and 422 into 400 and keeps only 413 apart. Plain text tells broken JSON
  // (400) from well-formed JSON of the wrong type (422). Columns count from 1: in `{"username":
  // 5}` the 5 is character 14, and in the last row the second `{` follows a complete object of 31
  // characters, hence column 32.
  const Row rows[] = {
      {BodyFailure::wrong_content_type(), 400, "validation.malformed", 415,
       "Expected request with `Content-Type: application/json`"},
      {BodyFailure::over_limit(), 413, "validation.too_large", 413,
       "Failed to buffer the request body: length limit exceeded"},
      {BodyFailure::unreadable_body("connection reset"), 400, "validation.malformed", 400,
       "Failed to buffer the request body: connection reset"},
      {decoded("abc"), 400, "validation.malformed", 400,
       "Failed to parse the request body as JSON: expected value at line 1 column 1"},
      {decoded(""), 400, "validation.malformed", 400,
       "Failed to parse the request body as JSON: EOF while parsing a value at line 1 column 0"},
      {decoded(R"({"username": 5})"), 400, "validation.malformed", 422,
       "Failed to deserialize the JSON body into the target type: username: invalid type: integer `5`, "
       "expected a string at line 1 column 14"},
      {decoded(R"({"username":"a","password":"b"}{})"), 400, "validation.malformed", 400,
       "Failed to parse the request body as JSON: trailing characters at line 1 column 32"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.message);
    const auto envelope = json_decode::reject(row.failure, RejectionForm::envelope);
    EXPECT_EQ(envelope.form, RejectionForm::envelope);
    EXPECT_EQ(envelope.status, row.envelope_status);
    EXPECT_EQ(envelope.code, row.code);
    EXPECT_EQ(envelope.message, row.message);
    const auto plain = json_decode::reject(row.failure, RejectionForm::plain_text);
    EXPECT_EQ(plain.form, RejectionForm::plain_text);
    EXPECT_EQ(plain.status, row.plain_status);
    // The plain form has no field for a code, so it must stay empty rather than repeat the
    // envelope's.
    EXPECT_TRUE(plain.code.empty());
    EXPECT_EQ(plain.message, row.message);
  }
}

TEST(JsonDecodeRejection, QueryFailures) {
  // Built by hand with a path of one member and no position, so the text gets the `limit: ` prefix
  // but no line and column.
  QueryFailure f{json_decode::DecodeFailure{json_decode::FailureClass::data,
                                            {json_decode::PathSegment::member("limit")},
                                            "invalid digit found in string",
                                            std::nullopt}};
  const auto envelope = json_decode::reject(f, RejectionForm::envelope);
  EXPECT_EQ(envelope.code, "validation.malformed");
  EXPECT_EQ(envelope.status, 400);
  EXPECT_EQ(envelope.message, "Failed to deserialize query string: limit: invalid digit found in string");
  const auto plain = json_decode::reject(f, RejectionForm::plain_text);
  // Wrong data in a query is 400 here, where the same class of failure in a body gives 422.
  EXPECT_EQ(plain.status, 400);
  EXPECT_EQ(plain.message, envelope.message);

  // An empty path adds no prefix: the reason follows the fixed opening directly.
  QueryFailure missing{json_decode::DecodeFailure{json_decode::FailureClass::data, {}, "missing field `q`", {}}};
  EXPECT_EQ(missing.message(), "Failed to deserialize query string: missing field `q`");
}

}  // namespace
