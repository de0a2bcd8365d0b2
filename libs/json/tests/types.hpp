/*
 * Pairs plain structs with the descriptions the decoder reads them by. Each struct has a
 * specialisation of Record that ties the names used in the request to member pointers, and the
 * enumeration has one that lists its spellings; a call such as decode_body<LoginRequest> picks
 * them up by type. The specialisations belong to json_decode, so the test namespace is closed
 * before them and opened again for the query types. A specialisation has to be visible before the
 * first use that needs it, so each stands right behind the types it describes.
 */
#pragma once

// Request types of the reader's tests, its fuzz target and the bench: a login
// body, a body that refuses unknown members, a record of every numeric width,
// and four query types. The DSP chain is the product's own (shared-types).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json_decode/record.hpp"

namespace json_test {

// The order matters to the spellings below: native is 0 and subsonic is 1.
enum class Audience : std::uint8_t { native, subsonic };

struct LoginRequest {
  std::string username;
  std::string password;
  std::optional<std::string> client_agent;
  Audience audience = Audience::native;
};

struct AddNetworkRootRequest {
  std::string path;
};

struct CreateApiKeyRequest {
  std::optional<std::string> label;
  Audience audience = Audience::native;
  std::optional<std::string> expires_at;
};

// Every member is optional, so a test can set one width alone, and a value of 0 stays distinct
// from no value.
struct Widths {
  std::optional<std::uint8_t> u8;
  std::optional<std::uint32_t> u32;
  std::optional<std::int64_t> i64;
  std::optional<std::uint64_t> u64;
  std::optional<float> f32;
  std::optional<double> f64;
  std::optional<std::vector<std::string>> texts;
};

}  // namespace json_test

template <>
struct json_decode::Enumeration<json_test::Audience> {
  // Listed in the order of the enumerators. A new enumerator needs its spelling at the same place
  // and the array size raised with it.
  static constexpr std::array<std::string_view, 2> spellings{"native", "subsonic"};
};

template <>
struct json_decode::Record<json_test::LoginRequest> {
  using T = json_test::LoginRequest;
  static constexpr std::string_view name = "LoginRequest";
  // The strings are the names in the JSON, which differ from the C++ ones where those have two
  // words: `clientAgent` fills client_agent. They also appear in error paths, as in `username:
  // invalid type`, so renaming one changes the messages.
  static constexpr auto members = json_decode::members(
      json_decode::required("username", &T::username), json_decode::required("password", &T::password),
      json_decode::defaulted("clientAgent", &T::client_agent), json_decode::defaulted("audience", &T::audience));
};

template <>
struct json_decode::Record<json_test::AddNetworkRootRequest> {
  using T = json_test::AddNetworkRootRequest;
  static constexpr std::string_view name = "AddNetworkRootRequest";
  static constexpr auto members = json_decode::members(json_decode::required("path", &T::path));
  // The only record here that sets this; the others leave it out and get the decoder's own rule
  // for names they do not list.
  static constexpr bool refuse_unknown = true;
};

template <>
struct json_decode::Record<json_test::CreateApiKeyRequest> {
  using T = json_test::CreateApiKeyRequest;
  static constexpr std::string_view name = "CreateApiKeyRequest";
  // label and expires_at have the same C++ type but are declared differently, one optional and one
  // defaulted; the type alone does not decide the rule.
  static constexpr auto members = json_decode::members(json_decode::optional("label", &T::label),
                                                       json_decode::defaulted("audience", &T::audience),
                                                       json_decode::defaulted("expiresAt", &T::expires_at));
};

template <>
struct json_decode::Record<json_test::Widths> {
  using T = json_test::Widths;
  static constexpr std::string_view name = "Widths";
  static constexpr auto members = json_decode::members(
      json_decode::optional("u8", &T::u8), json_decode::optional("u32", &T::u32), json_decode::optional("i64", &T::i64),
      json_decode::optional("u64", &T::u64), json_decode::optional("f32", &T::f32),
      json_decode::optional("f64", &T::f64), json_decode::optional("texts", &T::texts));
};

namespace json_test {

struct KindQuery {
  std::string q;
  std::optional<std::string> kind;
  // Signed and 64 bits wide, so -1 fits here, while FacetQuery's unsigned 32-bit limit cannot hold
  // it.
  std::optional<std::int64_t> limit;
  bool include_missing = false;
};

struct FacetQuery {
  std::optional<std::uint32_t> limit;
};

struct ScanErrorsQuery {
  // Starts true, the opposite of a value-initialised bool, so a default taken from the type
  // instead of from this struct would show.
  bool resolved = true;
};

struct ScanJobsQuery {
  // A plain integer starting at 20, where the other two limits are optionals that start empty:
  // here no limit given cannot be told from a given 20.
  std::int64_t limit = 20;
};

}  // namespace json_test

template <>
struct json_decode::Record<json_test::KindQuery> {
  using T = json_test::KindQuery;
  static constexpr std::string_view name = "KindQuery";
  static constexpr auto members = json_decode::members(
      json_decode::required("q", &T::q), json_decode::optional("kind", &T::kind),
      json_decode::optional("limit", &T::limit), json_decode::defaulted("includeMissing", &T::include_missing));
};

template <>
struct json_decode::Record<json_test::FacetQuery> {
  static constexpr std::string_view name = "FacetQuery";
  static constexpr auto members = json_decode::members(json_decode::optional("limit", &json_test::FacetQuery::limit));
};

template <>
struct json_decode::Record<json_test::ScanErrorsQuery> {
  static constexpr std::string_view name = "ScanErrorsQuery";
  static constexpr auto members = json_decode::members(
      json_decode::defaulted("resolved", &json_test::ScanErrorsQuery::resolved));
};

template <>
struct json_decode::Record<json_test::ScanJobsQuery> {
  static constexpr std::string_view name = "ScanJobsQuery";
  static constexpr auto members = json_decode::members(
      json_decode::defaulted("limit", &json_test::ScanJobsQuery::limit));
};
