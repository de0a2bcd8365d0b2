#pragma once

// ICU-backed text primitives shared by the name and path helpers; private to
// this library so that no ICU header leaks into callers.

#include <string>
#include <string_view>

#include <unicode/utypes.h>

namespace shared_types::unicode {

// UTF-8 to UTF-16; malformed bytes become U+FFFD, so later stages never fail.
std::u16string to_utf16(std::string_view text);

std::string to_utf8(std::u16string_view text);

// Full lowercasing of the whole text in the root locale: one character may
// become several, and capital sigma turns final where it ends a word.
std::string lower(std::string_view text);

// Full lowercase mapping of one code point on its own, so no context rule
// applies (capital sigma is always the medial small sigma). Appends to out.
void append_lower(UChar32 c, std::u16string& out);

enum class Form { nfc, nfkd };
// The text in that normalisation form; the text as it was should ICU fail.
std::u16string normalized(const std::u16string& text, Form form);

// The text without leading and trailing White_Space characters.
std::string_view trim(std::string_view text) noexcept;

}  // namespace shared_types::unicode
