#include "json_decode/query.hpp"

#include "json_decode/percent.hpp"
#include "utf8.hpp"

namespace json_decode {

namespace {

// strict: nothing at a '%' without two hex digits; otherwise that '%' is
// kept as it is.
std::optional<std::string> decode(std::string_view text, bool plus_is_space, bool strict) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      const int hi = i + 2 < text.size() ? hex_digit(text[i + 1]) : -1;
      const int lo = hi >= 0 ? hex_digit(text[i + 2]) : -1;
      if (lo >= 0) {
        bytes += static_cast<char>(hi * 16 + lo);
        i += 2;
      } else if (strict) {
        return std::nullopt;
      } else {
        bytes += c;
      }
    } else if (c == '+' && plus_is_space) {
      bytes += ' ';
    } else {
      bytes += c;
    }
  }
  return bytes;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space) {
  return decode(text, plus_is_space, true);
}

std::string form_decode(std::string_view text) {
  std::string bytes = *decode(text, true, false);
  return utf8::valid(bytes) ? bytes : utf8::repair(bytes);
}

}  // namespace json_decode
