/*
 * Strict UTF-8 decoding, with validation, trimming and repair built on it. next_code_point is the
 * one place that judges bytes; the callers choose what a bad byte means.
 */
#include "probe_utf8.hpp"

namespace scanner::probe::utf8 {

// i must be below s.size(). On failure i and out are unchanged, so the caller has to step on
// itself.
bool next_code_point(std::string_view s, std::size_t& i, char32_t& out) noexcept {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len = 0;
  char32_t cp = 0;
  if (b0 < 0x80) {
    out = b0;
    ++i;
    // Leads C0 and C1 could only start overlong forms, and F5 upwards would exceed U+10FFFF.
    return true;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    return false;
  }
  if (i + len > s.size()) return false;
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return false;
    // Each continuation byte adds six bits: E2 82 AC gives 2, then 0x82, then 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  // Refuses overlong forms, such as E0 80 AF for 0x2F, and surrogates.
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return false;
  }
  out = cp;
  i += len;
  return true;
}

bool is_valid(std::string_view s) noexcept {
  for (std::size_t i = 0; i < s.size();) {
    char32_t c = 0;
    if (!next_code_point(s, i, c)) return false;
  }
  return true;
}

bool is_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

std::string_view trim(std::string_view s) noexcept {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t next = begin;
    char32_t c = 0;
    if (!next_code_point(s, next, c) || !is_white_space(c)) break;
    begin = next;
  }
  std::size_t end = begin;
  for (std::size_t i = begin; i < s.size();) {
    char32_t c = 0;
    if (!next_code_point(s, i, c)) {
      // A bad byte counts as text, so it is kept even at the end.
      ++i;
      end = i;
      continue;
    }
    if (!is_white_space(c)) end = i;
  }
  return s.substr(begin, end - begin);
}

std::string lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t start = i;
    char32_t c = 0;
    if (next_code_point(s, i, c)) {
      out.append(s.substr(start, i - start));
    } else {
      out += "\xEF\xBF\xBD";
      // One mark per bad byte: a cut-off E2 82 yields two.
      ++i;
    }
  }
  return out;
}

}  // namespace scanner::probe::utf8
