/*
 * Walks UTF-8 by byte index through ICU: next_code_point is the one decoder, lossy_utf8 and
 * skip_space advance with it, and trimming goes to shared_types::text.
 */
#include "text/text.hpp"

#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "shared_types/text.hpp"

namespace scanner::text {

char32_t next_code_point(std::string_view s, std::size_t& i) noexcept {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto length = static_cast<std::int32_t>(s.size());
  auto at = static_cast<std::int32_t>(i);
  UChar32 c = 0;
  // Moves at forward by at least one byte even on an invalid sequence, so the loops built on it
  // end.
  U8_NEXT_OR_FFFD(bytes, at, length, c);
  i = static_cast<std::size_t>(at);
  return static_cast<char32_t>(c);
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t start = i;
    const char32_t c = next_code_point(bytes, i);
    if (c != 0xFFFD) {
      // Copies the source bytes unchanged; "a\xFFb" comes out as a, U+FFFD, b, five bytes from
      // three.
      out.append(bytes.substr(start, i - start));
      continue;
    }
    // A genuine U+FFFD in the input is copied like any other character.
    out.append("\xEF\xBF\xBD");
  }
  return out;
}

bool is_white_space(char32_t c) noexcept { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

std::size_t skip_space(std::string_view s, std::size_t i) noexcept {
  while (i < s.size()) {
    // Decodes on a copy, so i still points at the first non-space character on break.
    std::size_t next = i;
    if (!is_white_space(next_code_point(s, next))) break;
    i = next;
  }
  return i;
}

std::string_view trim(std::string_view s) noexcept { return shared_types::text::trim(s); }

bool has_non_space(std::string_view s) noexcept { return !trim(s).empty(); }

}  // namespace scanner::text
