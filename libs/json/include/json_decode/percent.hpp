#pragma once

// Hexadecimal digits and percent-decoding: the one decoder of URL texts, for
// the path segments the router captures and the form-encoded query texts.

#include <optional>
#include <string>
#include <string_view>

namespace json_decode {

// The value of one hexadecimal digit (either case), or -1.
inline int hex_digit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// '%' and two hex digits become that byte; with plus_is_space, '+' becomes a
// blank. Nothing when a '%' is not followed by two hex digits. The bytes are
// not checked as UTF-8.
std::optional<std::string> percent_decode(std::string_view text, bool plus_is_space = false);

}  // namespace json_decode
