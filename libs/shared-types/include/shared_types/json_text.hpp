#pragma once

#include <string>
#include <string_view>

namespace shared_types::json_text {

// Appends s as a JSON string: quotes around it, a backslash before '"' and
// '\', \b \t \n \f \r, \u00xx (lower-case hex) for the other control
// characters, everything else (also '/', 0x7F and non-ASCII) unchanged.
void append_string(std::string& out, std::string_view s);

// A byte append_string writes as it is.
constexpr bool is_plain(unsigned char c) noexcept { return c >= 0x20 && c != '"' && c != '\\'; }

// Text append_string would only put quotes around.
constexpr bool is_plain(std::string_view s) noexcept {
  for (char c : s)
    if (!is_plain(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace shared_types::json_text
