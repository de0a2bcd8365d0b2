#pragma once

// UTF-8 decoding for the probe's own text tests (CUE heads, path texts),
// kept free of ICU: they only need validity and the White_Space property.

#include <string>
#include <string_view>

namespace scanner::probe::utf8 {

// Decodes the sequence at s[i] and advances i. False for malformed input
// (bad lead or continuation bytes, overlong forms, surrogates, values past
// U+10FFFF, a sequence cut off by the end); i is left unchanged then.
bool next_code_point(std::string_view s, std::size_t& i, char32_t& out) noexcept;

bool is_valid(std::string_view s) noexcept;

// The Unicode White_Space property.
bool is_white_space(char32_t c) noexcept;

// The text without White_Space characters at both ends; s must be valid.
std::string_view trim(std::string_view s) noexcept;

// The bytes as text, each byte that starts no valid sequence turned into U+FFFD.
std::string lossy(std::string_view s);

}  // namespace scanner::probe::utf8
