/*
 * Wraps ICU for lowercasing, trimming and normalising, and offers trim and nfc under the text
 * namespace. Lowercasing and normalising convert UTF-8 to UTF-16, call ICU and convert back; lower
 * and nfc skip that trip for ASCII text. trim works on the UTF-8 bytes directly and returns a view
 * into its input. lower and normalized return the text they were given when ICU reports an error.
 */
#include "unicode.hpp"

#include "shared_types/text.hpp"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace shared_types::unicode {

namespace {

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::u16string to_utf16(std::string_view text) {
  std::u16string out;
  // The byte count is enough: no UTF-8 sequence yields more UTF-16 units than it has bytes.
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT_OR_FFFD(bytes, i, length, c);
    // Code points above U+FFFF need a surrogate pair: U+1F600 becomes 0xD83D and 0xDE00.
    if (U16_LENGTH(c) == 1) {
      out.push_back(static_cast<char16_t>(c));
    } else {
      out.push_back(static_cast<char16_t>(U16_LEAD(c)));
      out.push_back(static_cast<char16_t>(U16_TRAIL(c)));
    }
  }
  return out;
}

std::string to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U16_NEXT_OR_FFFD(text.data(), i, length, c);
    std::uint8_t buffer[U8_MAX_LENGTH];
    std::int32_t n = 0;
    // This macro checks nothing. It can be used because the read above has already turned lone
    // surrogates into U+FFFD, and the buffer holds the longest sequence.
    U8_APPEND_UNSAFE(buffer, n, c);
    out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
  }
  return out;
}

std::string lower(std::string_view text) {
  if (is_ascii(text)) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  const std::u16string source = to_utf16(text);
  const auto source_length = static_cast<std::int32_t>(source.size());
  // Lowercasing grows a text by at most a few units per character; one retry
  // with the reported size covers the rest.
  std::u16string result(source.size() + 16, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t n = u_strToLower(result.data(), static_cast<std::int32_t>(result.size()), source.data(), source_length,
                                "", &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    // On overflow ICU returns the length it needs, so the second call has exactly enough room. The
    // status has to be reset, because ICU functions do nothing when they are handed a failure.
    result.assign(static_cast<std::size_t>(n), u'\0');
    status = U_ZERO_ERROR;
    n = u_strToLower(result.data(), n, source.data(), source_length, "", &status);
  }
  // A result that fills the buffer exactly leaves a warning about the absent terminator, which
  // U_FAILURE does not count as an error.
  if (U_FAILURE(status)) return std::string(text);
  // Cuts off the unused end of the buffer, which would otherwise become NUL characters in the
  // result.
  result.resize(static_cast<std::size_t>(n));
  return to_utf8(result);
}

void append_lower(UChar32 c, std::u16string& out) {
  if (c < 0x80) {
    out.push_back(static_cast<char16_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    return;
  }
  UChar source[2];
  std::int32_t length = 0;
  // Writes one or two units without checking, so c has to be a valid code point.
  U16_APPEND_UNSAFE(source, length, c);
  // No full lowercase mapping yields more than three units.
  UChar result[8];
  UErrorCode status = U_ZERO_ERROR;
  // The result can be longer than the source: U+0130 becomes "i" and U+0307.
  const std::int32_t n = u_strToLower(result, 8, source, length, "", &status);
  if (U_FAILURE(status)) {
    out.append(reinterpret_cast<const char16_t*>(source), static_cast<std::size_t>(length));
    return;
  }
  out.append(reinterpret_cast<const char16_t*>(result), static_cast<std::size_t>(n));
}

// The view points into text even when it is empty; track_number_of in the path code compares such
// pointers.
std::string_view trim(std::string_view text) noexcept {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t begin = 0;
  while (begin < length) {
    std::int32_t next = begin;
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    // An ill-formed byte decodes to a negative value and counts as content, so trimming stops
    // there and keeps it.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  std::int32_t end = length;
  while (end > begin) {
    std::int32_t previous = end;
    UChar32 c;
    // Steps back no further than begin. In a text of white space alone begin has already reached
    // the end, and this loop does not run.
    U8_PREV(bytes, begin, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::u16string normalized(const std::u16string& text, Form form) {
  UErrorCode status = U_ZERO_ERROR;
  // ICU owns these shared instances, so they must not be closed here.
  const UNormalizer2* normalizer = form == Form::nfc ? unorm2_getNFCInstance(&status) : unorm2_getNFKDInstance(&status);
  if (U_FAILURE(status)) return text;
  const auto length = static_cast<std::int32_t>(text.size());
  // A normal form rarely grows a text past three times its length; retry otherwise.
  std::u16string out(text.size() * 3 + 8, u'\0');
  std::int32_t n = unorm2_normalize(normalizer, text.data(), length, out.data(), static_cast<std::int32_t>(out.size()),
                                    &status);
  // The first buffer has three times the length plus 8 units, 38 for a text of 10. Should that be
  // too small, n holds the needed size for one more try.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<std::size_t>(n), u'\0');
    status = U_ZERO_ERROR;
    n = unorm2_normalize(normalizer, text.data(), length, out.data(), n, &status);
  }
  if (U_FAILURE(status)) return text;
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace shared_types::unicode

namespace shared_types::text {

std::string_view trim(std::string_view utf8) noexcept { return unicode::trim(utf8); }

std::string nfc(std::string_view utf8) {
  // Most names are ASCII, which every form leaves as it is.
  if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return std::string(utf8);
  // Composes sequences, so "e" followed by U+0301 becomes U+00E9. Ill-formed bytes come back as
  // U+FFFD, because the text passes through to_utf16.
  return unicode::to_utf8(unicode::normalized(unicode::to_utf16(utf8), unicode::Form::nfc));
}

}  // namespace shared_types::text
