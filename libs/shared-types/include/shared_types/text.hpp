#pragma once

// UTF-8 text: strict checks, lossy decoding and the White_Space property.
// Strict means what the Unicode standard calls well-formed: shortest forms
// only, no surrogates (U+D800..U+DFFF), nothing past U+10FFFF.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace shared_types::text {

// The pieces joined, in one allocation. Out of line on purpose: GCC 12 can
// misread `std::string(a) + b` inlined after a precompiled header as a copy
// past the short-string buffer (-Warray-bounds).
std::string concat(std::initializer_list<std::string_view> pieces);

// UTF-8 text without its leading and trailing Unicode White_Space characters;
// a malformed byte sequence counts as not white space. Borrows from the input.
std::string_view trim(std::string_view utf8) noexcept;

// The text in Unicode normalisation form C (composed), so that names written
// composed and decomposed compare equal; malformed bytes become U+FFFD.
std::string nfc(std::string_view utf8);

// True when every byte belongs to a well-formed UTF-8 sequence.
bool is_valid_utf8(std::string_view bytes) noexcept;
bool is_valid_utf8(std::span<const std::uint8_t> bytes) noexcept;

// The bytes as UTF-8 text: each maximal ill-formed part (the longest prefix
// of a sequence that could still have been valid, or one byte) becomes one
// U+FFFD; a genuine U+FFFD is copied like any other character.
std::string lossy_utf8(std::string_view bytes);
std::string lossy_utf8(std::span<const std::uint8_t> bytes);

// The bytes as UTF-8 text in which every byte of an ill-formed part becomes
// U+FFFD followed by its value in two upper-case hex digits: "caf\xE9" gives
// "caf\uFFFDE9", so that names differing only in such bytes stay apart and
// the raw bytes can be had back. Well-formed text comes out unchanged.
std::string escaped_utf8(std::string_view bytes);
// The bytes escaped_utf8 was given: every U+FFFD followed by two upper-case
// hex digits becomes that byte; anything else is copied.
std::string unescaped_utf8(std::string_view text);
// Text of a file whose encoding nobody recorded (CUE sheets and LRC files
// of older rips): well-formed UTF-8 as it is; otherwise decoded from the
// encoding ICU's charset detector names with confidence (Windows-1251,
// Windows-1252, Shift_JIS...), and lossy_utf8 where it names none.
std::string legacy_to_utf8(std::string_view bytes);

// ISO 8859-1 bytes as UTF-8 text; every byte is a character.
std::string latin1_to_utf8(std::span<const std::uint8_t> bytes);

// Decodes the code point at s[i] and advances i past it; an ill-formed part
// gives U+FFFD and is skipped as lossy_utf8 skips it. i must be below s.size().
char32_t next_code_point(std::string_view s, std::size_t& i) noexcept;

// True when a and b are equal with ASCII letters compared without case;
// other bytes compare exactly.
bool equal_ascii_nocase(std::string_view a, std::string_view b) noexcept;

// The text with ASCII letters lowered; other bytes as they are.
std::string ascii_lower(std::string_view s);

// Two lowercase hex digits per byte.
std::string hex_lower(std::span<const std::uint8_t> bytes);

// True when every byte is a lowercase hex digit (0-9, a-f); true for "".
bool is_lower_hex(std::string_view s) noexcept;

// A UUID in its 36-character text form: hex digits of either case in groups
// of 8-4-4-4-12 joined by '-'.
bool is_uuid_text(std::string_view s) noexcept;

// The Unicode White_Space property.
bool is_white_space(char32_t c) noexcept;

// The index of the first character at or after i that is not white space
// (s.size() when there is none).
std::size_t skip_space(std::string_view s, std::size_t i) noexcept;

}  // namespace shared_types::text
