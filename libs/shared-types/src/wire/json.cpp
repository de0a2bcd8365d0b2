/*
 * Appends a float to JSON text in one of two spellings, both with the fewest digits that read back
 * as the same float. Values JSON cannot express are sorted out first, so the protocol spelling
 * sees finite numbers only.
 */
#include "shared_types/wire/json.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace shared_types::wire {
namespace {

// Needs a finite v, since the parsing below relies on an 'e' in the text. Exponents from -6 to 12
// are written plainly, others with an exponent: 1500 gives "1500.0", 1e13 gives "1e+13".
void append_protocol_f32(std::string& out, float v) {
  if (v == 0) {
    out += std::signbit(v) ? "-0.0" : "0.0";
    return;
  }
  // Scientific form gives the shortest round-trip digits and the exponent.
  char buf[48];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  const int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
  if (exp >= -6 && exp <= 12) {
    if (exp < 0) {
      out += "0.";
      // 0.001 arrives as digits "1" and exponent -3, so two zeros follow the point.
      out.append(static_cast<std::size_t>(-exp - 1), '0');
      out += digits;
    } else {
      // Digits before the point: 12.5 has digits "125" and exponent 1, so two of them are whole.
      const auto whole = static_cast<std::size_t>(exp) + 1;
      if (digits.size() <= whole) {
        out += digits;
        out.append(whole - digits.size(), '0');
        out += ".0";
      } else {
        out.append(digits, 0, whole);
        out += '.';
        out.append(digits, whole);
      }
    }
    return;
  }
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out.append(digits, 1);
  }
  out += exp < 0 ? "e-" : "e+";
  out += std::to_string(std::abs(exp));
}

}  // namespace

void append_f32(std::string& out, float v, FloatForm form) {
  // JSON has no NaN or infinity.
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  if (form == FloatForm::protocol) {
    append_protocol_f32(out, v);
    return;
  }
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, v);  // shortest round trip at float precision
  out.append(buf, r.ptr);
}

}  // namespace shared_types::wire
