/*
 * Checks, repairs and converts text that arrives as raw bytes, with ICU's macros doing the
 * decoding. next_code_point is the shared step: lossy_utf8, escaped_utf8 and skip_space use it to
 * move an index past one character or ill-formed sequence at a time. escaped_utf8 writes
 * ill-formed bytes as readable escapes, and unescaped_utf8 turns such escapes back into bytes. The
 * remaining helpers cover Latin-1, ASCII case, hex and UUID text.
 */
#include "shared_types/text.hpp"

#include "json_decode/percent.hpp"

#include <algorithm>
#include <cstring>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace shared_types::text {
namespace {

std::string_view as_chars(std::span<const std::uint8_t> bytes) noexcept {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

// ICU's macros follow the standard's rules for ill-formed sequences
// (surrogates, overlong forms and values past U+10FFFF are refused).
bool is_valid_utf8(std::string_view s) noexcept {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto length = static_cast<std::int32_t>(s.size());
  // Names and ids are mostly ASCII: skip it eight bytes at a time, so the
  // per-character walk starts only at the first byte with its high bit set.
  std::int32_t ascii = 0;
  for (; ascii + 8 <= length; ascii += 8) {
    std::uint64_t word;
    // Copied rather than read through a cast pointer, because the text need not be aligned for a
    // 64-bit load. The mask tests the high bits of all eight bytes at once. After a break the walk
    // begins at the start of this block, a character boundary since all before it is ASCII.
    std::memcpy(&word, bytes + ascii, sizeof word);
    if (word & 0x8080808080808080ULL) break;
  }
  for (std::int32_t at = ascii; at < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, at, length, c);
    // U8_NEXT reports an ill-formed sequence as a negative value.
    if (c < 0) return false;
  }
  return true;
}

bool is_valid_utf8(std::span<const std::uint8_t> bytes) noexcept { return is_valid_utf8(as_chars(bytes)); }

// Needs i below s.size(). Moves i forward by at least one byte, so loops built on it come to an
// end. U+FFFD is returned for an ill-formed sequence and for a real U+FFFD alike.
char32_t next_code_point(std::string_view s, std::size_t& i) noexcept {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto length = static_cast<std::int32_t>(s.size());
  auto at = static_cast<std::int32_t>(i);
  UChar32 c = 0;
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
    if (next_code_point(bytes, i) != 0xFFFD) {
      out.append(bytes.substr(start, i - start));
    } else {
      // A real U+FFFD in the input also lands here and is written as the same three bytes, so it
      // passes unchanged.
      out.append("\xEF\xBF\xBD");
    }
  }
  return out;
}

std::string lossy_utf8(std::span<const std::uint8_t> bytes) { return lossy_utf8(as_chars(bytes)); }

namespace {
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
constexpr std::string_view kHexDigits = "0123456789ABCDEF";
}  // namespace

// Well-formed text stays as it is. A byte of an ill-formed sequence becomes U+FFFD and two
// uppercase hex digits, so a stray 0xE9 turns into U+FFFD followed by "E9".
std::string escaped_utf8(std::string_view bytes) {
  // Names are nearly always ASCII: those are their own text, byte for byte.
  if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t start = i;
    const char32_t cp = next_code_point(bytes, i);
    const std::string_view part = bytes.substr(start, i - start);
    // The code point alone cannot tell a real U+FFFD from a decoding failure, but the source bytes
    // can: a real one is copied, not escaped.
    if (cp != 0xFFFD || part == kReplacement) {
      out.append(part);
      continue;
    }
    for (const char c : part) {
      const auto b = static_cast<unsigned char>(c);
      out.append(kReplacement);
      out.push_back(kHexDigits[b >> 4]);
      out.push_back(kHexDigits[b & 0xF]);
    }
  }
  return out;
}

std::string unescaped_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // The length test keeps the two digit reads below inside the text. A U+FFFD near the end, or
    // one without two uppercase hex digits after it, is copied byte by byte.
    if (text.compare(i, kReplacement.size(), kReplacement) == 0 && i + kReplacement.size() + 2 <= text.size()) {
      const std::size_t hi = kHexDigits.find(text[i + 3]), lo = kHexDigits.find(text[i + 4]);
      if (hi != std::string_view::npos && lo != std::string_view::npos) {
        out.push_back(static_cast<char>(hi << 4 | lo));
        i += kReplacement.size() + 2;
        continue;
      }
    }
    out.push_back(text[i++]);
  }
  return out;
}

// Latin-1 bytes equal their code points, so those from 0x80 up need exactly two UTF-8 bytes: 0xE9
// gives 0xC3 and 0xA9.
std::string latin1_to_utf8(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const std::uint8_t c : bytes) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

bool is_white_space(char32_t c) noexcept { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

std::size_t skip_space(std::string_view s, std::size_t i) noexcept {
  while (i < s.size()) {
    // Decodes with a copy of the index, so i stays on the first character that is not white space.
    // A text of white space alone returns s.size().
    std::size_t next = i;
    if (!is_white_space(next_code_point(s, next))) break;
    i = next;
  }
  return i;
}

// Adds up the sizes first, so that the appends fit into one reservation.
std::string concat(std::initializer_list<std::string_view> pieces) {
  std::size_t n = 0;
  for (const auto piece : pieces) n += piece.size();
  std::string out;
  out.reserve(n);
  for (const auto piece : pieces) out.append(piece);
  return out;
}

// Bytes outside A to Z are left alone, which keeps multi-byte UTF-8 sequences intact.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool equal_ascii_nocase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// An empty text passes, and the length is not looked at.
bool is_lower_hex(std::string_view s) noexcept {
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Tests the 8-4-4-4-12 layout: dashes at four fixed places and hex digits in the other 32. The
// version and variant digits are not examined.
bool is_uuid_text(std::string_view s) noexcept {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : json_decode::hex_digit(s[i]) < 0) return false;
  }
  return true;
}

// Writes two digits per byte, leading zero included, so 0x0A gives "0a" and the result is twice as
// long as the input.
std::string hex_lower(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

}  // namespace shared_types::text
