/*
 * Strips trailing separators from a path for display, without emptying a root.
 */
#include "server_core/fs/picker.hpp"

namespace server_core::fs {
namespace {

bool is_separator(char c, PathStyle style) { return c == '/' || (style == PathStyle::windows && c == '\\'); }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::string display_form(std::string_view text, PathStyle style) {
  // Keeps "/" and the empty text as they are.
  if (text.size() <= 1) return std::string(text);
  std::size_t n = text.size();
  for (;;) {
    const char last = text[n - 1];
    if (!is_separator(last, style)) return std::string(text.substr(0, n));
    // A drive root keeps one backslash, whatever separator it came with.
    if (style == PathStyle::windows && n == 3 && text[1] == ':' && is_ascii_letter(text[0]))
      return std::string(text.substr(0, 2)) + "\\";
    if (n <= 2) return std::string(text.substr(0, n - 1));
    --n;
  }
}

}  // namespace server_core::fs
