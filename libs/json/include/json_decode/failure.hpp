#pragma once

// Where and why a JSON body or a query string failed to decode. Every reader of
// this library reports through DecodeFailure; its message() is the text a
// client finally reads, so the wording below is part of the API.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace json_decode {

enum class FailureClass : std::uint8_t {
  syntax,  // the JSON text itself is malformed, cut short or followed by more
  data,    // well-formed JSON that does not fit the type
};

// The fixed texts of malformed JSON.
enum class Syntax : std::uint8_t {
  eof_list,
  eof_object,
  eof_string,
  eof_value,
  expected_colon,
  expected_list_comma_or_end,
  expected_object_comma_or_end,
  expected_double_quote,
  trailing_comma,
  key_must_be_string,
  expected_ident,
  expected_value,
  invalid_number,
  number_out_of_range,
  invalid_escape,
  invalid_unicode_code_point,
  control_character,
  lone_leading_surrogate,
  unexpected_end_of_hex_escape,
  trailing_characters,
  recursion_limit,
};

std::string_view syntax_text(Syntax s) noexcept;

// One step of a MemberPath: a member name as the client sent it (after
// unescaping or form decoding), a list index (also the element index of a
// record's array form), or a key that could not be read as text.
struct PathSegment {
  enum class Kind : std::uint8_t { member, index, unknown };
  Kind kind = Kind::unknown;
  std::string name;         // Kind::member
  std::uint64_t index = 0;  // Kind::index

  static PathSegment member(std::string_view name) { return {Kind::member, std::string(name), 0}; }
  static PathSegment at(std::uint64_t index) { return {Kind::index, {}, index}; }
  static PathSegment unknown() { return {}; }
  friend bool operator==(const PathSegment&, const PathSegment&) = default;
};

// Segments from the outside in. Readers build it while a failure travels
// outwards, so prepend() is the usual way in.
class MemberPath {
 public:
  MemberPath() = default;
  MemberPath(std::initializer_list<PathSegment> segments) : segments_(segments) {}

  void prepend(PathSegment segment);
  const std::vector<PathSegment>& segments() const noexcept { return segments_; }
  bool empty() const noexcept { return segments_.empty(); }

  // "outputs[0].name": "." before every member segment but the first, indexes
  // in brackets, unknown segments as "?".
  std::string text() const;
  // The text and ": ", or nothing when every segment is unknown (or none).
  std::string prefix() const;

  friend bool operator==(const MemberPath&, const MemberPath&) = default;

 private:
  std::vector<PathSegment> segments_;
};

// Line counted from 1; column = bytes of that line up to and including the
// last byte examined (0 when the input ended at the start of a line).
struct Position {
  std::uint32_t line = 1;
  std::uint32_t column = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

struct DecodeFailure {
  FailureClass kind = FailureClass::data;
  MemberPath path;
  std::string text;                  // the reader's text, without path or position
  std::optional<Position> position;  // bodies only; query failures carry none

  // Path prefix, text and, when there is a position, " at line L column C".
  std::string message() const;
};

// Position of a byte offset in a text, counted as above.
Position position_of(std::string_view input, std::size_t offset) noexcept;

}  // namespace json_decode
