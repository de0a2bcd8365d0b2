#pragma once

// A row of a failure table: a body that must not decode, and the class and
// whole message (member path and position) of its failure. Shared with the
// tables of the libraries whose own types the reader reads.

#include <gtest/gtest.h>

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "json_decode/record.hpp"

namespace json_test {

struct FailureCase {
  const char* what;
  std::function<tl::expected<void, json_decode::DecodeFailure>(std::string_view)> decode;
  std::string body;
  json_decode::FailureClass kind;
  std::string message;
};

template <class T>
tl::expected<void, json_decode::DecodeFailure> as(std::string_view body) {
  auto r = json_decode::decode_body<T>(body);
  if (!r) return tl::unexpected(r.error());
  return {};
}

inline void expect_failures(std::span<const FailureCase> cases) {
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = c.decode(c.body);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_EQ(r.error().kind, c.kind);
  }
}

}  // namespace json_test
