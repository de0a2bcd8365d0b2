#pragma once

// What every area of the API's data types shares: enumeration texts taken from
// the same spelling tables the readers match against, the writing of lists and
// nested views, answer bodies, and the readers of JSON the server stored
// itself.
//
// Each area's header declares its request and query decoders with the macros
// below; the area's one source file instantiates them, so a handler that takes
// a body does not compile the record reader again.

#include "server_core/dto/json_writer.hpp"

#include "json_decode/query.hpp"
#include "json_decode/record.hpp"

#include <tl/expected.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server_core::dto {

template <json_decode::EnumerationType E>
constexpr std::string_view text_of(E e) noexcept {
  return json_decode::Enumeration<E>::spellings[static_cast<std::size_t>(e)];
}

// A response type: appends its compact object to the writer.
template <class V>
concept View = requires(const V& v, JsonWriter& w) { v.write(w); };

template <View V>
void write_list(JsonWriter& w, const std::vector<V>& items) {
  w.begin_array();
  for (const auto& item : items) item.write(w);
  w.end_array();
}

template <View V>
void write_member(JsonWriter& w, JsonKey key, const V& view) {
  w.key(key);
  view.write(w);
}

template <View V>
void write_member(JsonWriter& w, JsonKey key, const std::vector<V>& items) {
  w.key(key);
  write_list(w, items);
}

// An absent nested view is written as null.
template <View V>
void write_member(JsonWriter& w, JsonKey key, const std::optional<V>& view) {
  w.key(key);
  if (view) {
    view->write(w);
  } else {
    w.null();
  }
}

// Left out, key and all, when absent.
template <View V>
void write_member_if(JsonWriter& w, JsonKey key, const std::optional<V>& view) {
  if (view) write_member(w, key, *view);
}

template <json_decode::EnumerationType E>
void write_enum_list(JsonWriter& w, JsonKey key, const std::vector<E>& values) {
  w.key(key).begin_array();
  for (E e : values) w.string(text_of(e));
  w.end_array();
}

// Answer bodies: one view, a bare array of views, or an optional view whose
// absence is the body `null`.
template <View V>
std::string body_of(const V& view) {
  JsonWriter w;
  view.write(w);
  return std::move(w).str();
}

template <View V>
std::string body_of(const std::vector<V>& items) {
  JsonWriter w;
  write_list(w, items);
  return std::move(w).str();
}

template <View V>
std::string body_of(const std::optional<V>& view) {
  if (!view) return "null";
  return body_of(*view);
}

// Failures of the readers of stored JSON: the reader's text and position,
// without a member path.
std::string plain_message(const json_decode::DecodeFailure& failure);

// One stored JSON text as T, or plain_message of the failure.
template <class T>
tl::expected<T, std::string> read_stored(std::string_view text) {
  auto value = json_decode::decode_body<T>(text);
  if (!value) return tl::unexpected(plain_message(value.error()));
  return std::move(*value);
}

}  // namespace server_core::dto

// At global scope, after the type's Record specialisation.
#define SERVER_CORE_DTO_BODY(T) extern template json_decode::Result<T> json_decode::decode_body<T>(std::string_view);
#define SERVER_CORE_DTO_QUERY(T) \
  extern template json_decode::Result<T> json_decode::decode_query<T>(std::string_view);
// In the area's source file.
#define SERVER_CORE_DTO_BODY_HERE(T) template json_decode::Result<T> json_decode::decode_body<T>(std::string_view);
#define SERVER_CORE_DTO_QUERY_HERE(T) template json_decode::Result<T> json_decode::decode_query<T>(std::string_view);
