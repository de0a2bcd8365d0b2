/*
 * Pulls JSON values one at a time out of an in-memory text, moving a single cursor, at_, so that a
 * decoder asks for the type it wants and gets a value or a positioned failure. The typed reads use
 * peek to skip whitespace and classify the next byte, and hand a mismatch to invalid_type.
 * Containers are opened with begin_object or begin_array and walked with next_key plus read_colon,
 * or next_element, until these return false. Between those calls depth_ and the first_ bits hold
 * the state of the open containers. skip_value passes over unwanted input with a stack of its own.
 */
#include "json_decode/reader.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>

#include "json_decode/texts.hpp"
#include "json_decode/percent.hpp"
#include "utf8.hpp"

namespace json_decode {

namespace {

// Compares against the ASCII range directly, so the result depends on neither the locale nor the
// signedness of char.
bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Whether a decimal text whose double conversion went out of range was too
// big (true) or too small (false): the power of ten of its first non-zero
// digit decides.
bool overflows(std::string_view text) noexcept {
  // Worked cases: "1e400" has lead 0 and exp 400, so the sum is positive and the number was too
  // big; "0.001e-400" has lead -3 and exp -400, so it was too small.
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') ++i;
  long long lead = 0;  // power of ten of the first non-zero digit
  bool found = false;
  long long int_digits = 0;
  for (; i < text.size() && is_digit(text[i]); ++i) {
    if (!found && text[i] != '0') {
      found = true;
      lead = -1;
    }
    // Digits are counted from the first non-zero one, so leading zeros add nothing: "250" gives 3
    // and a lead of 2.
    if (found) ++int_digits;
  }
  if (found) lead = int_digits - 1;
  if (i < text.size() && text[i] == '.') {
    ++i;
    long long pos = 0;
    for (; i < text.size() && is_digit(text[i]); ++i) {
      ++pos;
      if (!found && text[i] != '0') {
        found = true;
        // The first digit after the point stands for ten to the -1, so in "0.05" the 5 is at
        // position 2 and lead becomes -2.
        lead = -pos;
      }
    }
  }
  long long exp = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool neg = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
    for (; i < text.size() && is_digit(text[i]); ++i) {
      // Further digits are dropped once exp reaches a billion. The value stays below ten billion,
      // so a very long exponent cannot overflow long long.
      if (exp < 1'000'000'000) exp = exp * 10 + (text[i] - '0');
    }
    if (neg) exp = -exp;
  }
  // An all-zero mantissa has no leading digit and counts as not too big, whatever its exponent.
  return found && lead + exp > 0;
}

}  // namespace

// Integers beyond 2^53 in magnitude may be rounded, since a double cannot hold each of them
// exactly.
double Number::as_double() const noexcept {
  switch (kind) {
    case Kind::unsigned_integer: return static_cast<double>(u);
    case Kind::signed_integer: return static_cast<double>(i);
    case Kind::floating: return f;
  }
  return f;
}

// Only the member selected by kind is read; the text names the number as an integer or a floating
// point value for use in error messages.
std::string Number::found() const {
  switch (kind) {
    case Kind::unsigned_integer: return texts::found_integer(u);
    case Kind::signed_integer: return texts::found_integer(i);
    case Kind::floating: return texts::found_float(f);
  }
  return {};
}

// Accepts the four whitespace bytes of JSON and no others, so a form feed or a Unicode space ends
// the run and shows up as an unexpected character.
void Reader::skip_whitespace() noexcept {
  while (at_ < input_.size()) {
    const char c = input_[at_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return;
    ++at_;
  }
}

// Decides from one byte and consumes nothing but whitespace, so it can be called repeatedly. A
// result such as Token::null is therefore only a promise: "nope" is also classified as null and
// fails later in literal.
Token Reader::peek() noexcept {
  skip_whitespace();
  if (at_ == input_.size()) return Token::end;
  switch (input_[at_]) {
    case '{': return Token::object;
    case '[': return Token::array;
    case '"': return Token::string;
    case 't':
    case 'f': return Token::boolean;
    case 'n': return Token::null;
    case '-': return Token::number;
    default: return is_digit(input_[at_]) ? Token::number : Token::other;
  }
}

// The position is taken from the cursor, so a caller that has already consumed the offending value
// reports the place just after it.
DecodeFailure Reader::data(std::string text) const {
  return DecodeFailure{FailureClass::data, {}, std::move(text), position_of(input_, at_)};
}

DecodeFailure Reader::syntax_at(Syntax s, std::size_t offset) const {
  return DecodeFailure{FailureClass::syntax, {}, std::string(syntax_text(s)), position_of(input_, offset)};
}

// Reports the offset just past the byte under the cursor, as if it had been consumed. This keeps
// positions in line with the errors raised after at_++. At the end of input there is no such byte,
// and the end itself is used.
DecodeFailure Reader::syntax_at_peek(Syntax s) const { return syntax_at(s, at_ < input_.size() ? at_ + 1 : at_); }

// A scalar in the wrong place: where there is no value at all, say so.
#define JSON_DECODE_TRY(expr)                           \
  do {                                                  \
    auto json_decode_r_ = (expr);                       \
    if (!json_decode_r_) return json_decode_r_.error(); \
  } while (false)

// Reads the misplaced scalar first, so that the message can quote it and the position falls behind
// it. If the scalar is itself malformed, its syntax error wins over the type error. The typed
// reads call this on a mismatch and it calls them back only for the token peek has just confirmed,
// so the two cannot recurse without end.
DecodeFailure Reader::invalid_type(std::string_view expected) {
  switch (peek()) {
    case Token::end: return syntax_at_peek(Syntax::eof_value);
    case Token::null: JSON_DECODE_TRY(read_null()); return data(texts::invalid_type(texts::found_null, expected));
    case Token::boolean: {
      auto b = read_bool();
      if (!b) return b.error();
      return data(texts::invalid_type(texts::found_boolean(*b), expected));
    }
    case Token::number: {
      auto n = read_number();
      if (!n) return n.error();
      return data(texts::invalid_type(n->found(), expected));
    }
    case Token::string: {
      std::string scratch;
      auto s = read_string(scratch);
      if (!s) return s.error();
      return data(texts::invalid_type(texts::found_string(*s), expected));
    }
    // Containers are not consumed; the message names only their kind and the cursor stays on the
    // opening bracket.
    case Token::array: return data(texts::invalid_type(texts::found_sequence, expected));
    case Token::object: return data(texts::invalid_type(texts::found_map, expected));
    case Token::other: break;
  }
  return syntax_at_peek(Syntax::expected_value);
}

#undef JSON_DECODE_TRY

// Meant for a number already read but unacceptable to the caller, for example out of range for the
// target; the cursor does not move.
DecodeFailure Reader::invalid_value(const Number& n, std::string_view expected) const {
  return data(texts::invalid_value(n.found(), expected));
}

// Matches the rest of a keyword whose first letter the caller has consumed. The cursor advances
// before the comparison, so a mismatch is reported just past the wrong byte: "nulx" fails at
// offset 4, while "nul" runs out of input.
Result<void> Reader::literal(std::string_view rest) {
  for (char expected : rest) {
    if (at_ == input_.size()) return tl::unexpected(syntax_at(Syntax::eof_value, at_));
    if (input_[at_++] != expected) return tl::unexpected(syntax_at(Syntax::expected_ident, at_));
  }
  return {};
}

Result<void> Reader::read_null() {
  if (peek() != Token::null) return tl::unexpected(invalid_type("unit"));
  ++at_;
  return literal("ull");
}

Result<bool> Reader::read_bool() {
  if (peek() != Token::boolean) return tl::unexpected(invalid_type("a boolean"));
  // peek has narrowed the byte to t or f, so one comparison settles which keyword must follow.
  const bool value = input_[at_++] == 't';
  auto r = literal(value ? "rue" : "alse");
  if (!r) return tl::unexpected(std::move(r.error()));
  return value;
}

// Checks the JSON number grammar by hand and accumulates the integer part as it goes. The result
// is an integer when there is no fraction or exponent and the value fits 64 bits, otherwise a
// double converted from the whole text. What follows the number is not checked here; the next call
// meets it.
Result<Number> Reader::read_number() {
  if (peek() != Token::number) return tl::unexpected(invalid_type("a number"));
  const std::size_t start = at_;
  const std::size_t n = input_.size();
  const bool negative = input_[at_] == '-';
  if (negative) ++at_;

  if (at_ == n) return tl::unexpected(syntax_at(Syntax::eof_value, at_));
  const char first = input_[at_++];
  std::uint64_t mantissa = 0;
  // Set once the integer part no longer fits 64 bits; the remaining digits are still consumed so
  // that the full text can be converted as a double.
  bool overflow = false;
  if (first == '0') {
    // Only one leading zero.
    if (at_ < n && is_digit(input_[at_])) return tl::unexpected(syntax_at_peek(Syntax::invalid_number));
  } else if (is_digit(first)) {
    mantissa = static_cast<std::uint64_t>(first - '0');
    while (at_ < n && is_digit(input_[at_])) {
      const auto d = static_cast<std::uint64_t>(input_[at_] - '0');
      if (!overflow) {
        // Tests before multiplying, because unsigned arithmetic would wrap silently. With mantissa
        // 1844674407370955161, a next digit of 5 still fits and gives the largest uint64, while 6
        // lowers the bound to 1844674407370955160 and sets overflow.
        if (mantissa > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
          overflow = true;
        } else {
          mantissa = mantissa * 10 + d;
        }
      }
      ++at_;
    }
  } else {
    return tl::unexpected(syntax_at(Syntax::invalid_number, at_));
  }

  bool floating = overflow;
  if (at_ < n && input_[at_] == '.') {
    ++at_;
    // JSON demands at least one digit after the point, so "1." is an error; at the end of input it
    // is reported as running out rather than as a bad number.
    if (at_ == n) return tl::unexpected(syntax_at(Syntax::eof_value, at_));
    if (!is_digit(input_[at_])) return tl::unexpected(syntax_at_peek(Syntax::invalid_number));
    while (at_ < n && is_digit(input_[at_])) ++at_;
    floating = true;
  }
  if (at_ < n && (input_[at_] == 'e' || input_[at_] == 'E')) {
    ++at_;
    if (at_ < n && (input_[at_] == '+' || input_[at_] == '-')) ++at_;
    if (at_ == n) return tl::unexpected(syntax_at(Syntax::eof_value, at_));
    // The digit is consumed as it is tested, so the failure offset is already past the offending
    // byte.
    if (!is_digit(input_[at_++])) return tl::unexpected(syntax_at(Syntax::invalid_number, at_));
    while (at_ < n && is_digit(input_[at_])) ++at_;
    floating = true;
  }

  Number out;
  if (!floating) {
    if (!negative || mantissa == 0) {
      out.kind = Number::Kind::unsigned_integer;
      out.u = mantissa;
      return out;
    }
    // Negative values reach one further than positive ones: a magnitude of 2^63 is still accepted
    // and becomes the smallest int64. A larger one falls through to the double conversion.
    if (mantissa <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
      out.kind = Number::Kind::signed_integer;
      // Negates in unsigned arithmetic, since negating 2^63 as a signed value would overflow. The
      // wrapped result has the bit pattern of the wanted negative number.
      out.i = static_cast<std::int64_t>(0 - mantissa);
      return out;
    }
  }
  // The slice starts at the minus sign, if there is one, and ends after the last accepted digit,
  // so from_chars sees the complete number.
  const std::string_view text = input_.substr(start, at_ - start);
  out.kind = Number::Kind::floating;
  const auto res = std::from_chars(text.data(), text.data() + text.size(), out.f);
  // from_chars uses this one code for results too big and too small and leaves out.f unset, so the
  // text itself must tell the two apart. Too big is an error, while too small becomes a zero that
  // keeps the sign.
  if (res.ec == std::errc::result_out_of_range) {
    if (overflows(text)) return tl::unexpected(syntax_at(Syntax::number_out_of_range, at_));
    out.f = negative ? -0.0 : 0.0;
  } else if (res.ec != std::errc{} || std::isinf(out.f)) {
    return tl::unexpected(syntax_at(Syntax::number_out_of_range, at_));
  }
  return out;
}

Result<std::uint16_t> Reader::hex_escape() {
  if (input_.size() - at_ < 4) {
    at_ = input_.size();
    return tl::unexpected(syntax_at(Syntax::eof_string, at_));
  }
  unsigned value = 0;
  bool ok = true;
  // All four bytes are examined before failing, so a bad digit is reported at the end of the group
  // and not at the digit itself.
  for (int k = 0; k < 4; ++k) {
    const int h = hex_digit(input_[at_ + static_cast<std::size_t>(k)]);
    if (h < 0) ok = false;
    value = (value << 4) | static_cast<unsigned>(h < 0 ? 0 : h);
  }
  at_ += 4;
  if (!ok) return tl::unexpected(syntax_at(Syntax::invalid_escape, at_));
  return static_cast<std::uint16_t>(value);
}

// Called with the cursor just past the backslash; appends the decoded character to out as UTF-8.
// Code points above 0xFFFF arrive as two escapes, a surrogate pair, which must be joined before
// encoding because UTF-8 has no form for a single surrogate.
Result<void> Reader::parse_escape(std::string& out) {
  if (at_ == input_.size()) return tl::unexpected(syntax_at(Syntax::eof_string, at_));
  switch (input_[at_++]) {
    case '"': out += '"'; return {};
    case '\\': out += '\\'; return {};
    case '/': out += '/'; return {};
    case 'b': out += '\b'; return {};
    case 'f': out += '\f'; return {};
    case 'n': out += '\n'; return {};
    case 'r': out += '\r'; return {};
    case 't': out += '\t'; return {};
    case 'u': break;
    default: return tl::unexpected(syntax_at(Syntax::invalid_escape, at_));
  }
  auto first = hex_escape();
  if (!first) return tl::unexpected(std::move(first.error()));
  const std::uint32_t n1 = *first;
  if (n1 >= 0xDC00 && n1 <= 0xDFFF) return tl::unexpected(syntax_at(Syntax::lone_leading_surrogate, at_));
  if (n1 < 0xD800 || n1 > 0xDBFF) {
    utf8::append(out, n1);
    return {};
  }
  // A leading surrogate must be followed by an escaped trailing one.
  for (char expected : {'\\', 'u'}) {
    if (at_ == input_.size()) return tl::unexpected(syntax_at(Syntax::eof_string, at_));
    if (input_[at_++] != expected) return tl::unexpected(syntax_at(Syntax::unexpected_end_of_hex_escape, at_));
  }
  auto second = hex_escape();
  if (!second) return tl::unexpected(std::move(second.error()));
  const std::uint32_t n2 = *second;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return tl::unexpected(syntax_at(Syntax::lone_leading_surrogate, at_));
  utf8::append(out, (((n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
  return {};
}

// Stops on a quote, a backslash, a control byte or the end, and leaves the cursor there for the
// caller to tell which. The cast to unsigned matters: with a signed char, UTF-8 bytes from 0x80 up
// would be negative and pass for control bytes.
void Reader::scan_plain() noexcept {
  while (at_ < input_.size()) {
    const auto c = static_cast<unsigned char>(input_[at_]);
    if (c == '"' || c == '\\' || c < 0x20) return;
    ++at_;
  }
}

// Returns a view into the input when the string has no escapes, avoiding a copy, and otherwise a
// view into scratch. The result is valid only while both buffers live and scratch is left
// unchanged; the next call clears it.
Result<std::string_view> Reader::parse_string(std::string& scratch) {
  // The cursor is past the opening quote.
  const char* const base = input_.data();
  const std::size_t n = input_.size();
  std::size_t start = at_;
  bool escaped = false;
  scratch.clear();
  for (;;) {
    scan_plain();
    if (at_ == n) return tl::unexpected(syntax_at(Syntax::eof_string, at_));
    const char c = base[at_];
    if (c == '"') {
      std::string_view text;
      if (escaped) {
        // Adds the plain run after the last escape; start was moved there when that escape had
        // been decoded.
        scratch.append(base + start, at_ - start);
        text = scratch;
      } else {
        text = input_.substr(start, at_ - start);
      }
      ++at_;
      // Validity is checked once over the finished text, after the closing quote is consumed, so
      // the failure points behind the string and not at the bad byte.
      if (!utf8::valid(text)) return tl::unexpected(syntax_at(Syntax::invalid_unicode_code_point, at_));
      return text;
    }
    if (c == '\\') {
      // Saves the plain run before the escape, then lets parse_escape add its character. For the
      // body ab\ncd, scratch receives "ab", then a newline, and "cd" when the quote is found.
      scratch.append(base + start, at_ - start);
      escaped = true;
      ++at_;
      auto e = parse_escape(scratch);
      if (!e) return tl::unexpected(std::move(e.error()));
      start = at_;
      continue;
    }
    // Only a control byte can get here, since the end, the quote and the backslash have been dealt
    // with.
    ++at_;
    return tl::unexpected(syntax_at(Syntax::control_character, at_));
  }
}

Result<std::string_view> Reader::read_string(std::string& scratch) {
  if (peek() != Token::string) return tl::unexpected(invalid_type("a string"));
  ++at_;
  return parse_string(scratch);
}

// Uses out as the scratch buffer. With escapes the text has been built there and the pointers
// agree, so no copy is made; without them the view points into the input and must be copied.
Result<void> Reader::read_string_into(std::string& out) {
  auto s = read_string(out);
  if (!s) return tl::unexpected(std::move(s.error()));
  if (s->data() != out.data()) out.assign(s->data(), s->size());
  return {};
}

// Each open container owns one bit of first_, telling whether it still awaits its first slot.
// Needs depth_ of at least 1, or the subtraction wraps. Depth 65, for example, uses bit 64, which
// is bit 0 of word 1.
bool Reader::first_at_depth() const noexcept {
  const std::uint32_t bit = depth_ - 1;
  return (first_[bit / 64] >> (bit % 64)) & 1u;
}

void Reader::set_first(bool first) noexcept {
  const std::uint32_t bit = depth_ - 1;
  const std::uint64_t mask = std::uint64_t{1} << (bit % 64);
  if (first) {
    first_[bit / 64] |= mask;
  } else {
    first_[bit / 64] &= ~mask;
  }
}

// The type is checked before the depth, so a wrong token gives a type error even at the limit. The
// limit is tested before depth_ grows, so nesting_limit containers may be open at once and the
// next one fails with its bracket unconsumed.
Result<void> Reader::open(Token kind, std::string_view expected) {
  if (peek() != kind) return tl::unexpected(invalid_type(expected));
  if (depth_ == nesting_limit) return tl::unexpected(syntax_at_peek(Syntax::recursion_limit));
  ++at_;
  ++depth_;
  // The bit may hold a stale value from an earlier container at the same depth and must be set
  // afresh.
  set_first(true);
  return {};
}

Result<void> Reader::begin_object() { return open(Token::object, "a map"); }

// Shared step for objects and arrays. True means the cursor is at the next key or element, with
// whitespace skipped; false means the closing bracket was consumed and depth_ lowered. The caller
// must consume the slot's content before calling again, because the next call expects a comma or
// the closing bracket.
Result<bool> Reader::next_slot(char close, Syntax eof, Syntax no_separator) {
  skip_whitespace();
  if (at_ == input_.size()) return tl::unexpected(syntax_at_peek(eof));
  if (input_[at_] == close) {
    ++at_;
    --depth_;
    return false;
  }
  // No comma is due before the first slot. In "[1,2]" the first call clears the bit and stops at
  // 1, the second steps over the comma to 2, and the third consumes the bracket.
  if (first_at_depth()) {
    set_first(false);
    return true;
  }
  if (input_[at_] != ',') return tl::unexpected(syntax_at_peek(no_separator));
  ++at_;
  skip_whitespace();
  if (at_ == input_.size()) return tl::unexpected(syntax_at_peek(Syntax::eof_value));
  // The closing bracket was ruled out above, so meeting it here means that a comma came just
  // before it.
  if (input_[at_] == close) return tl::unexpected(syntax_at_peek(Syntax::trailing_comma));
  return true;
}

// On false or failure key is left as it was. On true it may point into scratch, so it has to be
// used or copied before scratch is reused, and read_colon must come before the value is read.
Result<bool> Reader::next_key(std::string_view& key, std::string& scratch) {
  auto slot = next_slot('}', Syntax::eof_object, Syntax::expected_object_comma_or_end);
  if (!slot || !*slot) return slot;
  if (input_[at_] != '"') return tl::unexpected(syntax_at_peek(Syntax::key_must_be_string));
  ++at_;
  auto s = parse_string(scratch);
  if (!s) return tl::unexpected(std::move(s.error()));
  key = *s;
  return true;
}

Result<void> Reader::read_colon() {
  skip_whitespace();
  if (at_ == input_.size()) return tl::unexpected(syntax_at_peek(Syntax::eof_object));
  if (input_[at_] != ':') return tl::unexpected(syntax_at_peek(Syntax::expected_colon));
  ++at_;
  return {};
}

// Consumes the brace only if it is next; otherwise just whitespace is passed, and the caller can
// carry on as before.
bool Reader::close_object() noexcept {
  skip_whitespace();
  if (at_ == input_.size() || input_[at_] != '}') return false;
  ++at_;
  --depth_;
  return true;
}

Result<void> Reader::begin_array() { return open(Token::array, "a sequence"); }

Result<bool> Reader::next_element() { return next_slot(']', Syntax::eof_list, Syntax::expected_list_comma_or_end); }

// Closes an array after the caller has read its fixed number of elements. Anything but the bracket
// is an error, and a comma is stepped over only to tell a trailing comma from surplus elements.
Result<void> Reader::end_fixed_array() {
  skip_whitespace();
  if (at_ == input_.size()) return tl::unexpected(syntax_at_peek(Syntax::eof_list));
  const char c = input_[at_];
  if (c == ']') {
    ++at_;
    --depth_;
    return {};
  }
  if (c == ',') {
    ++at_;
    skip_whitespace();
    if (at_ < input_.size() && input_[at_] == ']') return tl::unexpected(syntax_at_peek(Syntax::trailing_comma));
  }
  return tl::unexpected(syntax_at_peek(Syntax::trailing_characters));
}

// Walks the string without building it. Unlike parse_string, it neither pairs surrogates nor
// checks the UTF-8 of the plain bytes.
Result<void> Reader::skip_string() {
  // The cursor is past the opening quote. Escapes are checked for form only.
  const std::size_t n = input_.size();
  for (;;) {
    scan_plain();
    if (at_ == n) return tl::unexpected(syntax_at(Syntax::eof_string, at_));
    const char c = input_[at_++];
    if (c == '"') return {};
    if (c != '\\') return tl::unexpected(syntax_at(Syntax::control_character, at_));
    if (at_ == n) return tl::unexpected(syntax_at(Syntax::eof_string, at_));
    switch (input_[at_++]) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't': break;
      case 'u': {
        auto h = hex_escape();
        if (!h) return tl::unexpected(std::move(h.error()));
        break;
      }
      default: return tl::unexpected(syntax_at(Syntax::invalid_escape, at_));
    }
  }
}

// Runs the full conversion, so a number too big for a double is rejected even in a skipped value.
Result<void> Reader::skip_number() {
  auto n = read_number();
  if (!n) return tl::unexpected(std::move(n.error()));
  return {};
}

// Alternates between reading one value and closing or advancing the containers around it. In
// [1,{"a":2}] the 1 is read, the comma leads to the object, its key and colon are passed, and
// after the 2 both brackets are popped. depth_ is not touched, so nesting_limit does not apply
// here.
Result<void> Reader::skip_value() {
  // An explicit stack of open brackets: skipped values may nest as deep as
  // the input allows without touching the call stack.
  std::string open;
  for (;;) {
    // One value.
    switch (peek()) {
      case Token::end: return tl::unexpected(syntax_at_peek(Syntax::eof_value));
      case Token::null:
        ++at_;
        if (auto r = literal("ull"); !r) return r;
        break;
      case Token::boolean: {
        const bool t = input_[at_++] == 't';
        if (auto r = literal(t ? "rue" : "alse"); !r) return r;
        break;
      }
      case Token::number:
        if (auto r = skip_number(); !r) return r;
        break;
      case Token::string:
        ++at_;
        if (auto r = skip_string(); !r) return r;
        break;
      case Token::array:
      case Token::object: {
        const char c = input_[at_++];
        open += c;
        skip_whitespace();
        const char close = c == '[' ? ']' : '}';
        // An empty container is complete at once; leaving the switch treats it as a finished
        // value. It has to be caught here, since the code below expects a key or an element.
        if (at_ < input_.size() && input_[at_] == close) {
          ++at_;
          open.pop_back();
          break;
        }
        if (c == '{') {
          if (at_ == input_.size()) return tl::unexpected(syntax_at_peek(Syntax::eof_object));
          if (input_[at_] != '"') return tl::unexpected(syntax_at_peek(Syntax::key_must_be_string));
          ++at_;
          if (auto r = skip_string(); !r) return r;
          if (auto r = read_colon(); !r) return r;
        } else if (at_ == input_.size()) {
          return tl::unexpected(syntax_at_peek(Syntax::eof_list));
        }
        continue;  // the first element or member value
      }
      case Token::other: return tl::unexpected(syntax_at_peek(Syntax::expected_value));
    }
    // After a value: close finished containers, or step to the next slot.
    for (;;) {
      // No container is left open, so the value just read was the one to skip.
      if (open.empty()) return {};
      const bool object = open.back() == '{';
      skip_whitespace();
      if (at_ == input_.size()) {
        return tl::unexpected(syntax_at_peek(object ? Syntax::eof_object : Syntax::eof_list));
      }
      const char c = input_[at_];
      if (c == (object ? '}' : ']')) {
        ++at_;
        open.pop_back();
        continue;
      }
      if (c != ',') {
        return tl::unexpected(
            syntax_at_peek(object ? Syntax::expected_object_comma_or_end : Syntax::expected_list_comma_or_end));
      }
      ++at_;
      skip_whitespace();
      if (at_ == input_.size()) return tl::unexpected(syntax_at_peek(Syntax::eof_value));
      if (input_[at_] == (object ? '}' : ']')) return tl::unexpected(syntax_at_peek(Syntax::trailing_comma));
      if (object) {
        if (input_[at_] != '"') return tl::unexpected(syntax_at_peek(Syntax::key_must_be_string));
        ++at_;
        if (auto r = skip_string(); !r) return r;
        if (auto r = read_colon(); !r) return r;
      }
      // Leaves the inner loop only, so the outer one reads the value that follows the comma or
      // colon.
      break;
    }
  }
}

// To be called after the top-level value, so that input such as "1 2" is refused rather than half
// read.
Result<void> Reader::finish() {
  skip_whitespace();
  if (at_ != input_.size()) return tl::unexpected(syntax_at_peek(Syntax::trailing_characters));
  return {};
}

}  // namespace json_decode
