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
#include "shared_types/wire/json.hpp"

#include <tl/expected.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server_core::dto {

template <json_decode::EnumerationType E>
constexpr std::string_view text_of(E e) noexcept {
  return shared_types::wire::name_of(e);
}

// A response type: appends its compact object to the writer, by a write
// of its own or, for the wire types shared with the endpoint protocol, in
// the API's form of their one writer.
template <class V>
concept OwnView = requires(const V& v, JsonWriter& w) {
  v.write(w);
};
// (found by argument-dependent lookup in shared_types::wire)
template <class V>
concept WireView = requires(const V& v, std::string& out) {
  append_json(out, v, shared_types::wire::FloatForm::api);
};
template <class V>
concept View = OwnView<V> || WireView<V>;

template <View V>
void write_view(JsonWriter& w, const V& view) {
  if constexpr (OwnView<V>) {
    view.write(w);
  } else {
    w.appended([&view](std::string& out) { append_json(out, view, shared_types::wire::FloatForm::api); });
  }
}

template <View V>
void write_list(JsonWriter& w, const std::vector<V>& items) {
  w.begin_array();
  for (const auto& item : items) write_view(w, item);
  w.end_array();
}

template <View V>
void write_member(JsonWriter& w, JsonKey key, const V& view) {
  w.key(key);
  write_view(w, view);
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
    write_view(w, *view);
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
  write_view(w, view);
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

// One stored JSON text as T, read with the API's rules, or plain_message of
// the failure.
template <class T>
tl::expected<T, std::string> read_stored(std::string_view text) {
  auto value = json_decode::decode_body<T>(text, shared_types::wire::api_reading);
  if (!value) return tl::unexpected(plain_message(value.error()));
  return std::move(*value);
}

}  // namespace server_core::dto

// At global scope, after the type's Record specialisation.
#define SERVER_CORE_DTO_BODY(T) \
  extern template json_decode::Result<T> json_decode::decode_body<T>(std::string_view, json_decode::ReadOptions);
#define SERVER_CORE_DTO_QUERY(T) extern template json_decode::Result<T> json_decode::decode_query<T>(std::string_view);
// In the area's source file.
#define SERVER_CORE_DTO_BODY_HERE(T) \
  template json_decode::Result<T> json_decode::decode_body<T>(std::string_view, json_decode::ReadOptions);
#define SERVER_CORE_DTO_QUERY_HERE(T) template json_decode::Result<T> json_decode::decode_query<T>(std::string_view);
