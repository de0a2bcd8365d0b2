#pragma once

// The whole message of a failed decode, or the empty text when it decoded:
// lets a table of cases hold the bodies that pass and those that fail.
// Bodies are read with the API's rules, as the body extractor reads them.

#include "json_decode/query.hpp"
#include "json_decode/record.hpp"
#include "shared_types/wire/json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace dto_test {

template <class T>
std::string body_failure(std::string_view body) {
  auto got = json_decode::decode_body<T>(body, shared_types::wire::api_reading);
  return got ? std::string() : got.error().message();
}

template <class T>
std::string query_failure(std::string_view query) {
  auto got = json_decode::decode_query<T>(query);
  return got ? std::string() : got.error().message();
}

// The decoded value of a text the case expects to decode (T{} otherwise,
// with the failure reported).
template <class T>
T decoded(std::string_view text) {
  auto got = json_decode::decode_body<T>(text, shared_types::wire::api_reading);
  EXPECT_TRUE(got) << text << "\n" << (got ? "" : got.error().message());
  return got ? *got : T{};
}

struct DecodeCase {
  std::string (*decode)(std::string_view);
  std::string input;
  std::string message;  // empty: decodes
};

}  // namespace dto_test
