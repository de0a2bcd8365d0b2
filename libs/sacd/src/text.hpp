#pragma once

// Text fields of the catalogue: ISO 8859-1 or UTF-8 by character set code.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace sacd::text {

// The bytes up to the first zero byte (or all of them).
std::span<const std::uint8_t> up_to_zero(std::span<const std::uint8_t> bytes) noexcept;

// Codes 3 to 6 are UTF-8 (invalid sequences become U+FFFD), every other code
// ISO 8859-1. Trailing white space goes; nothing is left means absent.
std::optional<std::string> decode(std::span<const std::uint8_t> bytes, std::uint8_t charset);

// A catalog number field: ISO 8859-1 up to the first zero, trailing white
// space removed; possibly empty, never absent.
std::string catalog_number(std::span<const std::uint8_t> field);

}  // namespace sacd::text
