#pragma once

// Query strings as records: the same member tables as bodies (record.hpp),
// read from application/x-www-form-urlencoded pairs.
//
// decode_query<T>(query) takes the text after the first '?' (empty when there
// is none). Keys match member names exactly; other keys are ignored however
// often they come; a member key given twice is "duplicate field `<name>`"
// whatever the values; a required member left out is "missing field
// `<name>`"; optional and defaulted members left out keep their T{} value. A
// value that does not parse fails with its key as the path and one of the
// texts below. Failures carry no position.
//
// Value types: std::string (as decoded, empty included), bool ("true" or
// "false" exactly), and integers (decimal digits with an optional "+", and
// "-" for signed widths; nothing trimmed). Others join by specialising
// QueryValue<V> with `static std::optional<std::string_view> parse(
// std::string_view text, V& out)` returning the failure text, if any.
// Members' own JSON readers play no part here.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "json_decode/record.hpp"

namespace json_decode {

namespace query_text {
inline constexpr std::string_view empty_integer = "cannot parse integer from empty string";
inline constexpr std::string_view invalid_digit = "invalid digit found in string";
inline constexpr std::string_view too_large = "number too large to fit in target type";
inline constexpr std::string_view too_small = "number too small to fit in target type";
inline constexpr std::string_view not_boolean = "provided string was not `true` or `false`";
}  // namespace query_text

// '+' becomes a space, '%' and two hex digits that byte (any other '%' stays),
// and what is then not UTF-8 becomes U+FFFD.
std::string form_decode(std::string_view text);

// Calls pair(key, value) for each non-empty '&'-separated pair, split at its
// first '=' (no '=': empty value), both still form-encoded.
template <class F>
void for_each_form_pair(std::string_view query, F&& pair) {
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view part = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (part.empty()) continue;
    const std::size_t eq = part.find('=');
    if (eq == std::string_view::npos) {
      if (!pair(part, std::string_view{})) return;
    } else if (!pair(part.substr(0, eq), part.substr(eq + 1))) {
      return;
    }
  }
}

template <class V>
struct QueryValue;

template <>
struct QueryValue<std::string> {
  static std::optional<std::string_view> parse(std::string_view text, std::string& out) {
    out.assign(text);
    return std::nullopt;
  }
};

template <>
struct QueryValue<bool> {
  static std::optional<std::string_view> parse(std::string_view text, bool& out) {
    if (text == "true") {
      out = true;
    } else if (text == "false") {
      out = false;
    } else {
      return query_text::not_boolean;
    }
    return std::nullopt;
  }
};

template <class I>
requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) struct QueryValue<I> {
  static std::optional<std::string_view> parse(std::string_view text, I& out) {
    if (text.empty()) return query_text::empty_integer;
    bool negative = false;
    if (text[0] == '+' || (std::is_signed_v<I> && text[0] == '-')) {
      if (text.size() == 1) return query_text::invalid_digit;
      negative = text[0] == '-';
      text.remove_prefix(1);
    }
    // Digit by digit, as the overflow is met before any later bad digit.
    I value = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return query_text::invalid_digit;
      const I d = static_cast<I>(c - '0');
      if (negative) {
        if (value < (std::numeric_limits<I>::min() + d) / 10) return query_text::too_small;
        value = static_cast<I>(value * 10 - d);
      } else {
        if (value > (std::numeric_limits<I>::max() - d) / 10) return query_text::too_large;
        value = static_cast<I>(value * 10 + d);
      }
    }
    out = value;
    return std::nullopt;
  }
};

namespace detail {

template <class T, class V>
std::optional<std::string_view> parse_query_member(std::string_view text, T& out, const Member<T, V>& m) {
  V& field = out.*(m.field);
  if constexpr (is_optional<V>::value) {
    field.emplace();
    return QueryValue<typename V::value_type>::parse(text, *field);
  } else {
    return QueryValue<V>::parse(text, field);
  }
}

template <RecordType T, std::size_t... Is>
std::optional<std::string_view> parse_query_member_at(std::string_view text, T& out, std::size_t index,
                                                      std::index_sequence<Is...>) {
  std::optional<std::string_view> failure;
  (void)((index == Is ? (failure = parse_query_member(text, out, std::get<Is>(Record<T>::members)), true) : false) ||
         ...);
  return failure;
}

inline DecodeFailure query_failure(std::string text, MemberPath path = {}) {
  return DecodeFailure{FailureClass::data, std::move(path), std::move(text), std::nullopt};
}

}  // namespace detail

template <RecordType T>
Result<T> decode_query(std::string_view query) {
  constexpr std::size_t count = detail::member_count<T>;
  static_assert(count <= 64, "a record has at most 64 members");
  T out{};
  std::uint64_t seen = 0;
  std::optional<DecodeFailure> failure;
  for_each_form_pair(query, [&](std::string_view raw_key, std::string_view raw_value) {
    const std::string key = form_decode(raw_key);
    const std::size_t index = detail::find_member<T>(key);
    if (index == count) return true;
    const std::uint64_t bit = std::uint64_t{1} << index;
    if (seen & bit) {
      failure = detail::query_failure(texts::duplicate_field(detail::names_of<T>[index]));
      return false;
    }
    seen |= bit;
    const std::string value = form_decode(raw_value);
    if (auto bad = detail::parse_query_member_at(value, out, index, std::make_index_sequence<count>{})) {
      failure = detail::query_failure(std::string(*bad), MemberPath{PathSegment::member(key)});
      return false;
    }
    return true;
  });
  if (failure) return tl::unexpected(std::move(*failure));
  if (auto missing = detail::first_missing<T>(seen, std::make_index_sequence<count>{})) {
    return tl::unexpected(detail::query_failure(texts::missing_field(*missing)));
  }
  return out;
}

}  // namespace json_decode
