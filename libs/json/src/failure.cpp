#include "json_decode/failure.hpp"

#include <string>

namespace json_decode {

std::string_view syntax_text(Syntax s) noexcept {
  switch (s) {
    case Syntax::eof_list: return "EOF while parsing a list";
    case Syntax::eof_object: return "EOF while parsing an object";
    case Syntax::eof_string: return "EOF while parsing a string";
    case Syntax::eof_value: return "EOF while parsing a value";
    case Syntax::expected_colon: return "expected `:`";
    case Syntax::expected_list_comma_or_end: return "expected `,` or `]`";
    case Syntax::expected_object_comma_or_end: return "expected `,` or `}`";
    case Syntax::expected_double_quote: return "expected `\"`";
    case Syntax::trailing_comma: return "trailing comma";
    case Syntax::key_must_be_string: return "key must be a string";
    case Syntax::expected_ident: return "expected ident";
    case Syntax::expected_value: return "expected value";
    case Syntax::invalid_number: return "invalid number";
    case Syntax::number_out_of_range: return "number out of range";
    case Syntax::invalid_escape: return "invalid escape";
    case Syntax::invalid_unicode_code_point: return "invalid unicode code point";
    case Syntax::control_character: return "control character (\\u0000-\\u001F) found while parsing a string";
    case Syntax::lone_leading_surrogate: return "lone leading surrogate in hex escape";
    case Syntax::unexpected_end_of_hex_escape: return "unexpected end of hex escape";
    case Syntax::trailing_characters: return "trailing characters";
    case Syntax::recursion_limit: return "recursion limit exceeded";
  }
  return "expected value";
}

void MemberPath::prepend(PathSegment segment) { segments_.insert(segments_.begin(), std::move(segment)); }

std::string MemberPath::text() const {
  std::string out;
  bool first = true;
  for (const PathSegment& s : segments_) {
    switch (s.kind) {
      case PathSegment::Kind::index:
        out += '[';
        out += std::to_string(s.index);
        out += ']';
        break;
      case PathSegment::Kind::member:
        if (!first) out += '.';
        out += s.name;
        break;
      case PathSegment::Kind::unknown:
        if (!first) out += '.';
        out += '?';
        break;
    }
    first = false;
  }
  return out;
}

std::string MemberPath::prefix() const {
  for (const PathSegment& s : segments_) {
    if (s.kind != PathSegment::Kind::unknown) return text() + ": ";
  }
  return {};
}

std::string DecodeFailure::message() const {
  std::string out = path.prefix();
  out += text;
  if (position) {
    out += " at line ";
    out += std::to_string(position->line);
    out += " column ";
    out += std::to_string(position->column);
  }
  return out;
}

Position position_of(std::string_view input, std::size_t offset) noexcept {
  if (offset > input.size()) offset = input.size();
  Position p;
  for (std::size_t i = 0; i < offset; ++i) {
    if (input[i] == '\n') {
      ++p.line;
      p.column = 0;
    } else {
      ++p.column;
    }
  }
  return p;
}

}  // namespace json_decode
