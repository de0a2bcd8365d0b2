#pragma once

// Readers of member values: text, booleans, integers of each width, floats,
// optional values, lists, enumerations, and the hook for records (record.hpp).
//
// read_value<T>(reader, out) reads one value into out. A type joins in one of
// three ways:
//   - a record: specialise json_decode::Record<T> (record.hpp);
//   - an enumeration: specialise json_decode::Enumeration<E> with its
//     spellings in declaration order; spelling i is static_cast<E>(i);
//   - anything else: specialise json_decode::ValueReader<T> with
//     `static Result<void> read(Reader&, T&)`.
// A failure's path is left for the caller to extend; lists add their index.

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "json_decode/reader.hpp"
#include "json_decode/texts.hpp"

namespace json_decode {

template <class T>
struct Record;  // record.hpp

template <class E>
struct Enumeration;  // static constexpr std::array<std::string_view, N> spellings;

template <class T>
struct ValueReader;

template <class T>
concept RecordType = requires {
  Record<T>::members;
};

template <class T>
concept EnumerationType = std::is_enum_v<T> && requires {
  Enumeration<T>::spellings;
};

template <class T>
Result<void> read_value(Reader& r, T& out);

template <RecordType T>
Result<void> read_record(Reader& r, T& out);  // record.hpp

namespace detail {

template <class I>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<I, std::uint8_t>)
    return "u8";
  else if constexpr (std::is_same_v<I, std::uint16_t>)
    return "u16";
  else if constexpr (std::is_same_v<I, std::uint32_t>)
    return "u32";
  else if constexpr (std::is_same_v<I, std::uint64_t>)
    return "u64";
  else if constexpr (std::is_same_v<I, std::int8_t>)
    return "i8";
  else if constexpr (std::is_same_v<I, std::int16_t>)
    return "i16";
  else if constexpr (std::is_same_v<I, std::int32_t>)
    return "i32";
  else if constexpr (std::is_same_v<I, std::int64_t>)
    return "i64";
  else
    return {};
}

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

// Nearest float, as IEEE rounding gives it, without the undefined cast of an
// out-of-range double: beyond the largest float by half a step it is infinite.
float nearest_float(double d) noexcept;

}  // namespace detail

template <>
struct ValueReader<std::string> {
  static Result<void> read(Reader& r, std::string& out) {
    if (r.peek() != Token::string) return tl::unexpected(r.invalid_type("a string"));
    return r.read_string_into(out);
  }
};

template <>
struct ValueReader<bool> {
  static Result<void> read(Reader& r, bool& out) {
    if (r.peek() != Token::boolean) return tl::unexpected(r.invalid_type("a boolean"));
    auto b = r.read_bool();
    if (!b) return tl::unexpected(std::move(b.error()));
    out = *b;
    return {};
  }
};

// Integers: a number written without fraction or exponent, within the width.
template <class I>
requires(std::is_integral_v<I> && !std::is_same_v<I, bool> &&
         !detail::integer_name<I>().empty()) struct ValueReader<I> {
  static Result<void> read(Reader& r, I& out) {
    constexpr std::string_view name = detail::integer_name<I>();
    if (r.peek() != Token::number) return tl::unexpected(r.invalid_type(name));
    auto n = r.read_number();
    if (!n) return tl::unexpected(std::move(n.error()));
    switch (n->kind) {
      case Number::Kind::floating: return tl::unexpected(r.data(texts::invalid_type(n->found(), name)));
      case Number::Kind::unsigned_integer:
        if (n->u > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) {
          return tl::unexpected(r.invalid_value(*n, name));
        }
        out = static_cast<I>(n->u);
        return {};
      case Number::Kind::signed_integer:
        if constexpr (std::is_unsigned_v<I>) {
          return tl::unexpected(r.invalid_value(*n, name));
        } else {
          if (n->i < static_cast<std::int64_t>(std::numeric_limits<I>::min())) {
            return tl::unexpected(r.invalid_value(*n, name));
          }
          out = static_cast<I>(n->i);
          return {};
        }
    }
    return {};
  }
};

// Floats: any number; a 32-bit float takes the nearest value (infinite
// beyond its range unless the reader's options refuse it; read_finite_f32
// refuses it whatever the options say).
template <>
struct ValueReader<double> {
  static Result<void> read(Reader& r, double& out) {
    if (r.peek() != Token::number) return tl::unexpected(r.invalid_type("f64"));
    auto n = r.read_number();
    if (!n) return tl::unexpected(std::move(n.error()));
    out = n->as_double();
    return {};
  }
};

// A member reader for floats that must be finite: a number beyond the float
// range is "invalid value: floating point `1e39`, expected f32".
Result<void> read_finite_f32(Reader& r, float& out);

template <>
struct ValueReader<float> {
  static Result<void> read(Reader& r, float& out) {
    if (r.options().finite_f32) return read_finite_f32(r, out);
    if (r.peek() != Token::number) return tl::unexpected(r.invalid_type("f32"));
    auto n = r.read_number();
    if (!n) return tl::unexpected(std::move(n.error()));
    out = detail::nearest_float(n->as_double());
    return {};
  }
};

// Consumes one well-formed value of any kind, like Reader::skip_value, but
// with its arrays and objects nested at most nesting_limit deep counting the
// levels already open ("recursion limit exceeded" beyond), and without
// recursion, so hostile nesting cannot exhaust the stack.
Result<void> skip_nested(Reader& r);

// null is absent; anything else is read as T.
template <class T>
struct ValueReader<std::optional<T>> {
  static Result<void> read(Reader& r, std::optional<T>& out) {
    if (r.peek() == Token::null) {
      auto n = r.read_null();
      if (!n) return n;
      out.reset();
      return {};
    }
    out.emplace();
    return read_value(r, *out);
  }
};

template <class T>
struct ValueReader<std::vector<T>> {
  static Result<void> read(Reader& r, std::vector<T>& out) {
    if (r.peek() != Token::array) return tl::unexpected(r.invalid_type("a sequence"));
    if (auto b = r.begin_array(); !b) return b;
    out.clear();
    for (std::uint64_t index = 0;; ++index) {
      auto more = r.next_element();
      if (!more) return tl::unexpected(std::move(more.error()));
      if (!*more) return {};
      auto got = read_value(r, out.emplace_back());
      if (!got) {
        got.error().path.prepend(PathSegment::at(index));
        return got;
      }
    }
  }
};

namespace detail {

// Spelling i of an enumeration, or nullopt.
template <EnumerationType E>
std::optional<E> match_spelling(std::string_view text) {
  constexpr auto& spellings = Enumeration<E>::spellings;
  for (std::size_t i = 0; i < spellings.size(); ++i) {
    if (spellings[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

// The one-member object form after its spelling was read: ": null }".
Result<void> finish_variant_object(Reader& r, std::string_view spelling);

}  // namespace detail

// An enumeration: its spelling as a string, or an object whose one member is
// the spelling with the value null.
template <EnumerationType E>
Result<void> read_enumeration(Reader& r, E& out) {
  constexpr auto& spellings = Enumeration<E>::spellings;
  std::string scratch;
  const Token t = r.peek();
  if (t == Token::string) {
    auto s = r.read_string(scratch);
    if (!s) return tl::unexpected(std::move(s.error()));
    auto e = detail::match_spelling<E>(*s);
    if (!e) return tl::unexpected(r.data(texts::unknown_variant(*s, spellings)));
    out = *e;
    return {};
  }
  if (t == Token::object) {
    if (auto b = r.begin_object(); !b) return b;
    if (r.peek() != Token::string) return tl::unexpected(r.invalid_type("variant identifier"));
    auto s = r.read_string(scratch);
    if (!s) return tl::unexpected(std::move(s.error()));
    auto e = detail::match_spelling<E>(*s);
    if (!e) return tl::unexpected(r.data(texts::unknown_variant(*s, spellings)));
    if (auto rest = detail::finish_variant_object(r, *s); !rest) return rest;
    out = *e;
    return {};
  }
  if (t == Token::end) return tl::unexpected(r.syntax_at_peek(Syntax::eof_value));
  return tl::unexpected(r.syntax_at_peek(Syntax::expected_value));
}

template <class T>
Result<void> read_value(Reader& r, T& out) {
  if constexpr (RecordType<T>) {
    return read_record(r, out);
  } else if constexpr (EnumerationType<T>) {
    return read_enumeration(r, out);
  } else {
    return ValueReader<T>::read(r, out);
  }
}

}  // namespace json_decode
