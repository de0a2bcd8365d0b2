#pragma once

// UTF-8 walking for the pipeline's text readers (CUE sheets, LRC lyrics):
// lossy decoding and the Unicode White_Space property, through ICU.

#include <cstddef>
#include <string>
#include <string_view>

namespace scanner::text {

// The bytes as UTF-8 text; every invalid sequence becomes U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Decodes the code point at s[i] and advances i past it; an invalid
// sequence gives U+FFFD. i must be below s.size().
char32_t next_code_point(std::string_view s, std::size_t& i) noexcept;

// The Unicode White_Space property.
bool is_white_space(char32_t c) noexcept;

// The index of the first character at or after i that is not white space
// (s.size() when there is none).
std::size_t skip_space(std::string_view s, std::size_t i) noexcept;

// The text without White_Space characters at both ends.
std::string_view trim(std::string_view s) noexcept;

// True when the text holds at least one character that is not white space.
bool has_non_space(std::string_view s) noexcept;

}  // namespace scanner::text
