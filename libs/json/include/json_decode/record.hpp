#pragma once

// Declarative decoding of request records. A record type lists its members
// once, in declaration order, and gets the object form, the array form,
// duplicate and missing member checks and the failure paths for free:
//
//   struct LoginRequest {
//     std::string username;
//     std::string password;
//     std::optional<std::string> client_agent;
//     Audience audience = Audience::native;
//   };
//   template <> struct json_decode::Record<LoginRequest> {
//     static constexpr std::string_view name = "LoginRequest";
//     static constexpr auto members = json_decode::members(
//         json_decode::required("username", &LoginRequest::username),
//         json_decode::required("password", &LoginRequest::password),
//         json_decode::defaulted("clientAgent", &LoginRequest::client_agent),
//         json_decode::defaulted("audience", &LoginRequest::audience));
//     // optional: static constexpr bool refuse_unknown = true;
//   };
//   auto request = json_decode::decode_body<LoginRequest>(body);
//
// Presence of a member:
//   required  - absent: "missing field `x`"; null is a type failure unless the
//               value type itself is std::optional.
//   optional  - a std::optional member; absent or null leave it empty. In the
//               array form its element must still be given.
//   defaulted - absent (also at the end of the array form): keeps the value
//               of T{}; null is a type failure, or empty for a std::optional.
// The record starts as T{}, so default member initialisers are the defaults.
// A member may name its own reader, taking the value type (the inner type of a
// std::optional): Result<void> read(Reader&, V&).
//
// The same tables drive decode_query<T> (query.hpp).

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

#include "json_decode/value.hpp"

namespace json_decode {

enum class Presence : std::uint8_t { required, optional, defaulted };

template <class V>
struct InnerOf {
  using type = V;
};
template <class V>
struct InnerOf<std::optional<V>> {
  using type = V;
};

template <class T, class V>
struct Member {
  using Owner = T;
  using Value = V;
  using Inner = typename InnerOf<V>::type;
  using ReadFn = Result<void> (*)(Reader&, Inner&);

  std::string_view name;
  V T::*field;
  Presence presence;
  ReadFn read = nullptr;  // nullptr: read_value<Inner>
};

template <class T, class V>
constexpr Member<T, V> required(std::string_view name, V T::*field, typename Member<T, V>::ReadFn read = nullptr) {
  return {name, field, Presence::required, read};
}

template <class T, class V>
constexpr Member<T, std::optional<V>> optional(std::string_view name, std::optional<V> T::*field,
                                               typename Member<T, std::optional<V>>::ReadFn read = nullptr) {
  return {name, field, Presence::optional, read};
}

template <class T, class V>
constexpr Member<T, V> defaulted(std::string_view name, V T::*field, typename Member<T, V>::ReadFn read = nullptr) {
  return {name, field, Presence::defaulted, read};
}

template <class... M>
constexpr std::tuple<M...> members(M... m) {
  return std::tuple<M...>{m...};
}

namespace detail {

template <RecordType T>
constexpr std::size_t member_count = std::tuple_size_v<std::decay_t<decltype(Record<T>::members)>>;

template <RecordType T>
constexpr bool refuses_unknown() {
  if constexpr (requires { Record<T>::refuse_unknown; }) {
    return Record<T>::refuse_unknown;
  } else {
    return false;
  }
}

template <RecordType T>
constexpr auto member_names() {
  return std::apply([](const auto&... m) { return std::array<std::string_view, sizeof...(m)>{m.name...}; },
                    Record<T>::members);
}

template <RecordType T>
inline constexpr auto names_of = member_names<T>();

template <RecordType T>
std::size_t find_member(std::string_view key) noexcept {
  constexpr auto& names = names_of<T>;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == key) return i;
  }
  return names.size();
}

// One member's value, the null of a std::optional included.
template <class T, class V>
Result<void> read_member(Reader& r, T& out, const Member<T, V>& m) {
  V& field = out.*(m.field);
  if constexpr (is_optional<V>::value) {
    if (r.peek() == Token::null) {
      if (auto n = r.read_null(); !n) return n;
      field.reset();
      return {};
    }
    field.emplace();
    return m.read ? m.read(r, *field) : read_value(r, *field);
  } else {
    return m.read ? m.read(r, field) : read_value(r, field);
  }
}

template <RecordType T, std::size_t... Is>
Result<void> read_member_at(Reader& r, T& out, std::size_t index, std::index_sequence<Is...>) {
  Result<void> result;
  (void)((index == Is ? (result = read_member(r, out, std::get<Is>(Record<T>::members)), true) : false) || ...);
  return result;
}

// The first required member, in declaration order, not marked in seen.
template <RecordType T, std::size_t... Is>
std::optional<std::string_view> first_missing(std::uint64_t seen, std::index_sequence<Is...>) {
  std::optional<std::string_view> missing;
  (void)((std::get<Is>(Record<T>::members).presence == Presence::required && !((seen >> Is) & 1u)
              ? (missing = std::get<Is>(Record<T>::members).name, true)
              : false) ||
         ...);
  return missing;
}

template <RecordType T>
Result<void> read_object_form(Reader& r, T& out) {
  constexpr std::size_t count = member_count<T>;
  static_assert(count <= 64, "a record has at most 64 members");
  if (auto b = r.begin_object(); !b) return b;
  std::uint64_t seen = 0;
  std::string scratch;
  std::string_view key;
  for (;;) {
    auto more = r.next_key(key, scratch);
    if (!more) {
      more.error().path.prepend(PathSegment::unknown());
      return tl::unexpected(std::move(more.error()));
    }
    if (!*more) break;
    const std::size_t index = find_member<T>(key);
    if (index == count) {
      if constexpr (refuses_unknown<T>()) {
        DecodeFailure f = r.data(texts::unknown_field(key, names_of<T>));
        f.path.prepend(PathSegment::member(key));
        return tl::unexpected(std::move(f));
      }
      auto skipped = r.read_colon().and_then([&] { return r.skip_value(); });
      if (!skipped) {
        skipped.error().path.prepend(PathSegment::member(key));
        return skipped;
      }
      continue;
    }
    const std::uint64_t bit = std::uint64_t{1} << index;
    if (seen & bit) return tl::unexpected(r.data(texts::duplicate_field(names_of<T>[index])));
    seen |= bit;
    auto got = r.read_colon().and_then(
        [&] { return read_member_at(r, out, index, std::make_index_sequence<count>{}); });
    if (!got) {
      got.error().path.prepend(PathSegment::member(key));
      return got;
    }
  }
  const auto missing = first_missing<T>(seen, std::make_index_sequence<count>{});
  if (missing) return tl::unexpected(r.data(texts::missing_field(*missing)));
  return {};
}

template <RecordType T>
Result<void> read_array_form(Reader& r, T& out) {
  if (auto b = r.begin_array(); !b) return b;
  std::uint64_t given = 0;
  bool ended = false;
  Result<void> result;
  std::apply(
      [&](const auto&... m) {
        (void)(([&](const auto& member) {
                 if (!ended) {
                   auto more = r.next_element();
                   if (!more) {
                     result = tl::unexpected(std::move(more.error()));
                     return false;
                   }
                   if (*more) {
                     auto got = read_member(r, out, member);
                     if (!got) {
                       got.error().path.prepend(PathSegment::at(given));
                       result = std::move(got);
                       return false;
                     }
                     ++given;
                     return true;
                   }
                   ended = true;
                 }
                 if (member.presence == Presence::defaulted) return true;
                 result = tl::unexpected(r.data(
                     texts::invalid_length(given, texts::expected_struct_with(Record<T>::name, member_count<T>))));
                 return false;
               }(m)) &&
               ...);
      },
      Record<T>::members);
  if (!result) return result;
  if (!ended) return r.end_fixed_array();
  return {};
}

}  // namespace detail

// A record in object or array form; any other value is "invalid type: ...,
// expected struct <name>". A record that is present starts from T{}, not from
// the default its enclosing member had.
template <RecordType T>
Result<void> read_record(Reader& r, T& out) {
  switch (r.peek()) {
    case Token::object: out = T{}; return detail::read_object_form(r, out);
    case Token::array: out = T{}; return detail::read_array_form(r, out);
    default: return tl::unexpected(r.invalid_type(texts::expected_struct(Record<T>::name)));
  }
}

// One whole JSON text (a request body, a progress line) as T: exactly one
// value, then only white space ("trailing characters" otherwise, no path).
template <class T>
Result<T> decode_body(std::string_view bytes, ReadOptions options = {}) {
  Reader r(bytes, options);
  T value{};
  if (auto got = read_value(r, value); !got) return tl::unexpected(std::move(got.error()));
  if (auto end = r.finish(); !end) return tl::unexpected(std::move(end.error()));
  return value;
}

}  // namespace json_decode
