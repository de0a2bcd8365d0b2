/*
 * Builds the wording of decoding errors: descriptions of what was found, of what was expected, and
 * the sentences that join them. The found_ functions produce fragments which callers pass on to
 * invalid_type or invalid_value. Field and variant errors list the permitted names through
 * name_list. Floating point values go through shortest_double, which fixes their layout.
 */
#include "json_decode/texts.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <system_error>

namespace json_decode::texts {

namespace {

// Digits come out lowest first, so they are buffered and copied in reverse, without leading zeros.
// The do loop runs at least once, so zero gives "0".
void append_hex(std::string& out, unsigned value) {
  static constexpr char digits[] = "0123456789abcdef";
  char buf[8];
  int n = 0;
  do {
    buf[n++] = digits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  while (n > 0) out += buf[--n];
}

}  // namespace

std::string found_boolean(bool value) { return value ? "boolean `true`" : "boolean `false`"; }

std::string found_integer(std::uint64_t value) { return "integer `" + std::to_string(value) + "`"; }

std::string found_integer(std::int64_t value) { return "integer `" + std::to_string(value) + "`"; }

std::string found_float(double value) { return "floating point `" + shortest_double(value) + "`"; }

// Quotes a string for a message and escapes what would be invisible or ambiguous in it. Other
// bytes are copied as they are, so multi-byte characters stay intact.
std::string found_string(std::string_view s) {
  std::string out = "string \"";
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      // Here continue moves on to the next byte of the string, skipping the general tests below.
      case '\0': out += "\\0"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case '\\': out += "\\\\"; continue;
      case '"': out += "\\\""; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      out += "\\u{";
      append_hex(out, c);
      out += '}';
    } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
      // C1 controls are unprintable too; show their code point.
      out += "\\u{";
      append_hex(out, static_cast<unsigned char>(s[i + 1]));
      out += '}';
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

// The form depends on the count: one name is just quoted, two are joined as `a` or `b`, and three
// or more read one of `a`, `b`, `c`. An empty list gives an empty text, which is why callers
// handle that case first.
std::string name_list(std::span<const std::string_view> names) {
  std::string out;
  if (names.size() == 2) {
    out += '`';
    out += names[0];
    out += "` or `";
    out += names[1];
    out += '`';
    return out;
  }
  if (names.size() > 2) out += "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

std::string missing_field(std::string_view name) { return "missing field `" + std::string(name) + "`"; }

std::string duplicate_field(std::string_view name) { return "duplicate field `" + std::string(name) + "`"; }

std::string unknown_field(std::string_view name, std::span<const std::string_view> expected) {
  std::string out = "unknown field `" + std::string(name) + "`, ";
  if (expected.empty()) return out + "there are no fields";
  return out + "expected " + name_list(expected);
}

std::string unknown_variant(std::string_view text, std::span<const std::string_view> expected) {
  std::string out = "unknown variant `" + std::string(text) + "`, ";
  if (expected.empty()) return out + "there are no variants";
  return out + "expected " + name_list(expected);
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_length(std::uint64_t count, std::string_view expected) {
  return "invalid length " + std::to_string(count) + ", expected " + std::string(expected);
}

std::string expected_struct(std::string_view type) { return "struct " + std::string(type); }

std::string expected_struct_with(std::string_view type, std::size_t members) {
  return "struct " + std::string(type) + " with " + std::to_string(members) + (members == 1 ? " element" : " elements");
}

// Splits the scientific form into sign, digits and exponent, then lays the digits out again. Plain
// notation is used for moderate sizes and always keeps a fractional part, so 1 is shown as 1.0 and
// cannot be taken for an integer.
std::string shortest_double(double value) {
  // NaN and the infinities have no digits or exponent to split, so they must leave before the
  // parsing below.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

  // Shortest round-trip digits come from to_chars; only the layout is ours.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  if (!sci.empty() && sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const std::size_t e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at)) {
    if (c != '.') digits += c;
  }
  int exp10 = 0;
  std::string_view exp_text = sci.substr(e_at + 1);
  // to_chars writes a plus sign before positive exponents, but from_chars does not accept one.
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp10);

  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;   // value lies in [10^(kk-1), 10^kk)
  const int k = kk - length;  // power of ten of the last digit
  // Whole numbers are padded with zeros up to the last place: 1e15 has kk 16 and k 15 and is
  // written out in full, while 1e16 has kk 17 and falls to the exponent form.
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    // One digit stands before the point, so the exponent is kk - 1; a single digit gets no point,
    // as in 1e16.
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

}  // namespace json_decode::texts
