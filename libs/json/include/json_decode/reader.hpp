#pragma once

// A pull reader over one JSON text held in memory. It never allocates except
// for unescaped strings (into the caller's scratch) and failures, and it never
// recurses: nested values are walked by the caller, one begin_*/next_* at a
// time, or skipped with skip_value().
//
// Every call that consumes input returns Result<...>; the failure carries the
// class, the text of failure.hpp and the position; the path is left empty for
// the caller to fill in as the failure travels outwards (record.hpp does).
//
// A Reader is a small value (a view, an offset and the nesting state): copy it
// to remember a place and assign the copy back to read a value again.

#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "json_decode/failure.hpp"

namespace json_decode {

template <class T>
using Result = tl::expected<T, DecodeFailure>;

// Arrays and objects opened through begin_array/begin_object nest at most
// this deep, the outermost counting as the first; skip_value() is iterative
// and bounded only by the input.
inline constexpr std::uint32_t nesting_limit = 127;

// What the next value starts with, judged by its first byte alone.
enum class Token : std::uint8_t { object, array, string, number, boolean, null, end, other };

// A JSON number as its text says: written without fraction and exponent it is
// an integer (unsigned or, with a minus sign, signed); with a fraction or an
// exponent, or an integer beyond the 64-bit ranges, it is floating point.
struct Number {
  enum class Kind : std::uint8_t { unsigned_integer, signed_integer, floating };
  Kind kind = Kind::unsigned_integer;
  std::uint64_t u = 0;  // Kind::unsigned_integer
  std::int64_t i = 0;   // Kind::signed_integer (always negative)
  double f = 0;         // Kind::floating

  double as_double() const noexcept;
  // "integer `5`", "integer `-1`", "floating point `1.0`".
  std::string found() const;
};

// Rules a reader may be asked for beyond plain JSON. The defaults read every
// value JSON allows into its type.
struct ReadOptions {
  // A number beyond the range of a 32-bit float, read into a float, is
  // "invalid value: floating point `1e39`, expected f32" instead of an
  // infinity (which a writer could only put down as null).
  bool finite_f32 = false;
};

class Reader {
 public:
  // The input must outlive the reader and every view it hands out.
  explicit Reader(std::string_view input, ReadOptions options = {}) noexcept : input_(input), options_(options) {}

  std::string_view input() const noexcept { return input_; }
  const ReadOptions& options() const noexcept { return options_; }
  std::size_t offset() const noexcept { return at_; }
  std::uint32_t depth() const noexcept { return depth_; }

  // Skips white space (space, tab, line feed, carriage return) and classifies
  // the next byte without consuming it.
  Token peek() noexcept;

  // Scalars. Any other value in their place gives invalid_type() with a plain
  // expected text ("a boolean", "a string", "a number", "unit" for null).
  Result<void> read_null();
  Result<bool> read_bool();
  Result<Number> read_number();
  // Unescaped text, checked to be UTF-8. The view points into the input when
  // the string holds no escape, else into scratch; it lives until the next
  // read into the same scratch.
  Result<std::string_view> read_string(std::string& scratch);
  // The same, copied into out (cleared first).
  Result<void> read_string_into(std::string& out);

  // Objects: begin_object() at '{', then next_key() until it yields false
  // (the '}' is consumed then), and read_colon() plus one value after each key.
  Result<void> begin_object();
  Result<bool> next_key(std::string_view& key, std::string& scratch);
  Result<void> read_colon();
  // Where the caller knows the last member was read: consumes white space and
  // a '}' (true), or only the white space (false) so the caller can name what
  // it expected instead.
  bool close_object() noexcept;

  // Arrays: begin_array() at '[', then next_element() before each element
  // until it yields false (the ']' is consumed then).
  Result<void> begin_array();
  Result<bool> next_element();
  // For arrays of a fixed length once its last element is read: the ']', or
  // "trailing characters" ("trailing comma" for a comma before the ']').
  Result<void> end_fixed_array();

  // Consumes one well-formed value of any kind and depth.
  Result<void> skip_value();

  // After the one value of a text: only white space may follow.
  Result<void> finish();

  // Failures at the current place. data() sits after the last byte consumed;
  // syntax_at_peek() includes the byte under the cursor.
  DecodeFailure data(std::string text) const;
  DecodeFailure syntax_at(Syntax s, std::size_t offset) const;
  DecodeFailure syntax_at_peek(Syntax s) const;

  // The type failure for the value under the cursor, "invalid type: <found>,
  // expected <expected>". Scalars are consumed to describe them (and may fail
  // as syntax instead); arrays and objects are left in place.
  DecodeFailure invalid_type(std::string_view expected);
  // "invalid value: <number>, expected <expected>", after the number.
  DecodeFailure invalid_value(const Number& n, std::string_view expected) const;

 private:
  void skip_whitespace() noexcept;
  // Up to the next quote, backslash or control character of a string.
  void scan_plain() noexcept;
  Result<void> literal(std::string_view rest);
  Result<void> open(Token kind, std::string_view expected);
  // Before the next member or element of the innermost open level: false
  // after consuming its closing bracket, true with the cursor on the slot.
  Result<bool> next_slot(char close, Syntax eof, Syntax no_separator);
  Result<std::string_view> parse_string(std::string& scratch);
  Result<void> parse_escape(std::string& out);
  Result<std::uint16_t> hex_escape();
  Result<void> skip_string();
  Result<void> skip_number();
  bool first_at_depth() const noexcept;
  void set_first(bool first) noexcept;

  std::string_view input_;
  ReadOptions options_;
  std::size_t at_ = 0;
  std::uint32_t depth_ = 0;
  std::uint64_t first_[2] = {0, 0};  // per open level: no member/element read yet
};

}  // namespace json_decode
