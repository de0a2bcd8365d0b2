// The server's error envelope read from a failed pull's body, and the
// failure texts made from it.

#include <gtest/gtest.h>

#include "pull/error_body.hpp"

namespace {

using namespace endpoint_daemon::pull;

// The error code stays the same in every row while the shape around it varies: member order, an
// unknown member `x`, a sibling object before `error`, white space or a line end around the whole
// body.
TEST(EndpointErrorBody, Accepted) {
  struct Row {
    const char* body;
    // Empty stands for a member that is absent and for one that is JSON null: `"requestId":null`
    // and no `requestId` expect the same.
    std::optional<std::string> request_id;
    // Compared as the member's raw JSON text, so `[ 1 , "x" ]` keeps its inner spaces and the
    // string `"s"` keeps its quotes.
    std::optional<std::string> details;
  };
  const Row rows[] = {
      {R"({"error":{"details":null,"retryable":false,"x":[1],"message":"m","requestId":"r1","code":"media.range_not_satisfiable"}})"
       "\n",
       "r1", std::nullopt},
      {R"({"error":{"code":"media.range_not_satisfiable","message":"m","retryable":true}})", std::nullopt,
       std::nullopt},
      {R"({"error":{"code":"media.range_not_satisfiable","message":"m","retryable":true,"requestId":null,"details":{"a":[1,2]}}})",
       std::nullopt, R"({"a":[1,2]})"},
      {R"({"error":{"code":"media.range_not_satisfiable","message":"m","retryable":true,"details":[ 1 , "x" ]}})",
       std::nullopt, R"([ 1 , "x" ])"},
      {R"({"error":{"code":"media.range_not_satisfiable","message":"m","retryable":true,"details":5}})", std::nullopt,
       "5"},
      {R"({"error":{"code":"media.range_not_satisfiable","message":"m","retryable":true,"details":"s"}})", std::nullopt,
       R"("s")"},
      {R"( {"other":{"deep":[{}]},"error":{"code":"media.range_not_satisfiable","message":"m","retryable":false}} )",
       std::nullopt, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.body);
    auto e = read_error_envelope(row.body);
    ASSERT_TRUE(e) << e.error();
    EXPECT_EQ(e->error.code, "media.range_not_satisfiable");
    EXPECT_EQ(e->error.request_id, row.request_id);
    EXPECT_EQ(e->error.details, row.details);
  }
}

TEST(EndpointErrorBody, Refused) {
  struct Row {
    // Owned, because the deep-nesting row is joined at run time from 130 opening and 130 closing
    // brackets; a pointer into that temporary would dangle.
    std::string body;
    const char* text;  // nullptr: any text
  };
  // Names match by exact case, so `Error` counts as a missing `error`. Where both `code` and
  // `message` are absent the text names `code`, and a second `error` is reported as a duplicate
  // even though its own object is empty.
  const Row rows[] = {
      {R"({"error":{"code":"c.d","message":"m","retryable":"true"}})", nullptr},
      {R"({"error":{"code":"c.d","retryable":true}})", "missing field `message`"},
      {R"({"error":{"retryable":true}})", "missing field `code`"},
      {R"({"error":{"code":"c.d","message":"m","retryable":true,"code":"e.f"}})", "duplicate field `code`"},
      {R"({"error":{"code":"c.d","message":"m","retryable":true},"error":{}})", "duplicate field `error`"},
      {R"({"Error":{"code":"c.d","message":"m","retryable":true}})", "missing field `error`"},
      {R"({"error":{"code":"c.d","message":"m","retryable":true}} {})", "trailing characters"},
      {R"({"error":{"code":"c.d","message":"m","retryable":true,"details":)" + std::string(130, '[') +
           std::string(130, ']') + "}}",
       "recursion limit exceeded"},
      {"", nullptr},
      {" \n", nullptr},
      {"<html><body>502</body></html>", nullptr},
      {"{}", "missing field `error`"},
      {R"("error")", nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.body.substr(0, 80));
    auto e = read_error_envelope(row.body);
    ASSERT_FALSE(e);
    if (row.text) {
      EXPECT_EQ(e.error(), row.text);
    }
  }
}

TEST(EndpointErrorBody, FailureTextsLeaveTheTokenOut) {
  const std::string address = "http://127.0.0.1:22050/api/v1/tracks/trk_1/stream?mt=SECRET&q=flac";
  const std::string envelope =
      R"({"error":{"code":"media.range_not_satisfiable","message":"Range not satisfiable","retryable":false}})";
  struct Row {
    int status;
    std::string body;
    std::string text;
  };
  // A readable envelope gives its own code, and its message stays out of the text; a plain or
  // empty body falls back to `daemon.status`. The whole query goes, `q=flac` as well as the token.
  const Row rows[] = {
      {416, envelope, "media.range_not_satisfiable|http://127.0.0.1:22050/api/v1/tracks/trk_1/stream HTTP 416"},
      {500, "Internal Server Error", "daemon.status|http://127.0.0.1:22050/api/v1/tracks/trk_1/stream HTTP 500"},
      {404, "", "daemon.status|http://127.0.0.1:22050/api/v1/tracks/trk_1/stream HTTP 404"},
  };
  for (const Row& row : rows) {
    const std::string text = status_failure(address, row.status, row.body);
    EXPECT_EQ(text, row.text);
    // Follows from the equality above, but EXPECT_EQ lets the loop go on, so a leaked token is
    // reported on its own.
    EXPECT_EQ(text.find("SECRET"), std::string::npos);
  }
  EXPECT_EQ(no_response_failure(address, "Connection refused"),
            "daemon.no_response|http://127.0.0.1:22050/api/v1/tracks/trk_1/stream (Connection refused)");
}

}  // namespace
