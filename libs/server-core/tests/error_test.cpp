/*
 * Checks how a dotted error code turns into an HTTP status, a retry flag and a JSON envelope. The
 * tests build an ApiError, sometimes chain details, a field or a content range onto it, then
 * inspect the finished response or the bare envelope text. Most bodies are compared as whole
 * strings, so a change in key order or spacing fails here. The internal-error test instead follows
 * the cause into the log and confirms that it stays out of the body.
 */
#include "server_core/error.hpp"

#include "shared_types/log.hpp"

#include <gtest/gtest.h>

using server_core::ApiError;
using server_core::ErrorCode;
using server_core::dto::JsonValue;

TEST(ErrorCode, StatusTable) {
  struct Case {
    const char* code;
    int status;
  };
  // Matching is exact: a capital letter or a trailing space turns the 404 of zone.not_found into
  // 500. A bare family such as auth gives 401, while the fuller auth.rate_limited gives 429.
  const Case cases[] = {
      {"auth.origin_forbidden", 403},
      {"auth.required", 401},
      {"validation.method_not_allowed", 405},
      {"validation.malformed", 400},
      {"conflict.username_taken", 409},
      {"not_found.user", 404},
      {"auth", 401},
      {"conflict", 409},
      {"zone", 500},
      {"Zone.not_found", 500},
      {"zone.not_found ", 500},
      {"zone.not_found", 404},
      {"zone.other", 500},
      {"auth.rate_limited", 429},
      {"validation.too_large", 413},
      {"search.whatever", 400},
      {"internal.database", 500},
      {"media.range_not_satisfiable", 416},
      {"radio.upstream_unavailable", 502},
      {"library.image_unsupported", 415},
      {"fs.denied", 403},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorCode(c.code).status(), c.status) << c.code;
}

TEST(ErrorCode, Retryable) {
  // internal.busy and internal.database share a prefix but differ here, so the flag follows the
  // whole code.
  EXPECT_TRUE(ErrorCode("internal.busy").retryable());
  EXPECT_TRUE(ErrorCode("auth.rate_limited").retryable());
  EXPECT_FALSE(ErrorCode("internal.database").retryable());
  EXPECT_FALSE(ErrorCode("internal.runtime").retryable());
}

TEST(ApiError, EnvelopeInDeclaredOrder) {
  auto r = ApiError("library.track_not_found", "No such track").into_response();
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.headers.get("content-type"), "application/json");
  EXPECT_EQ(r.body, R"({"error":{"code":"library.track_not_found","message":"No such track","retryable":false}})");

  // The details key appears once something is attached; the envelope above leaves it out rather
  // than writing null.
  auto busy = ApiError("internal.busy", "Internal failure").with_field("x").into_response();
  EXPECT_EQ(
      busy.body,
      R"({"error":{"code":"internal.busy","message":"Internal failure","retryable":true,"details":{"field":"x"}}})");
}

TEST(ApiError, WithFieldKeepsOtherDetails) {
  // An array has no place for a named field, so with_field leaves [1,2] untouched. The object
  // below gains the key beside max.
  auto on_array = ApiError("validation.field", "m").with_details(JsonValue(JsonValue::Array{1, 2})).with_field("f");
  EXPECT_EQ(server_core::envelope_json(on_array),
            R"({"error":{"code":"validation.field","message":"m","retryable":false,"details":[1,2]}})");
  JsonValue::Object o;
  o["max"] = JsonValue(5);
  auto on_object = ApiError("validation.field", "m").with_details(JsonValue(o)).with_field("f");
  EXPECT_EQ(server_core::envelope_json(on_object),
            R"({"error":{"code":"validation.field","message":"m","retryable":false,"details":{"field":"f","max":5}}})");
  auto vf = server_core::validation_field("name", "Too long");
  EXPECT_EQ(vf.code.text(), "validation.field");
  EXPECT_EQ(
      server_core::envelope_json(vf),
      R"({"error":{"code":"validation.field","message":"Too long","retryable":false,"details":{"field":"name"}}})");
}

TEST(ApiError, ContentRangeHeaderAndUnusableValue) {
  auto r = ApiError("media.range_not_satisfiable", "Range").with_content_range(1000).into_response();
  EXPECT_EQ(r.status, 416);
  EXPECT_EQ(r.headers.get("Content-Range"), "bytes */1000");
  ApiError bad("media.range_not_satisfiable", "Range");
  // Set directly, because with_content_range is given a number and could not produce a line break.
  // The value is dropped while the status survives.
  bad.header = std::make_pair(std::string("Content-Range"), std::string("a\nb"));
  auto rb = bad.into_response();
  EXPECT_FALSE(rb.headers.get("Content-Range"));
  EXPECT_EQ(rb.status, 416);
}

TEST(ApiError, InternalLogsCauseAndHidesIt) {
  // The entry is looked up before into_response runs, so internal itself writes it and the
  // recorder must already exist.
  shared_types::log::Recorder rec;
  auto e = ApiError::internal("internal.database", "database", "disk I/O error");
  EXPECT_EQ(e.message, "Internal failure");
  EXPECT_EQ(e.code.text(), "internal.database");
  auto found = rec.find("server_core::error", "внутренняя ошибка");
  ASSERT_EQ(found.size(), 1u);
  ASSERT_EQ(found[0].fields.size(), 3u);
  EXPECT_EQ(found[0].fields[0].value, "internal.database");
  EXPECT_EQ(found[0].fields[1].value, "database");
  EXPECT_EQ(found[0].fields[2].value, "disk I/O error");
  EXPECT_EQ(e.into_response().body.find("disk"), std::string::npos);
}
