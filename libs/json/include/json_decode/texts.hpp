#pragma once

// The data-failure texts and the descriptions of an offending value (the
// <found> part of "invalid type: <found>, expected <expected>").

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace json_decode::texts {

// Descriptions of a found value.
inline constexpr std::string_view found_null = "null";
inline constexpr std::string_view found_sequence = "sequence";
inline constexpr std::string_view found_map = "map";
std::string found_boolean(bool value);
std::string found_integer(std::uint64_t value);
std::string found_integer(std::int64_t value);
std::string found_float(double value);       // "floating point `1.0`"
std::string found_string(std::string_view);  // "string \"a\\tb\""

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string name_list(std::span<const std::string_view> names);

std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
std::string unknown_field(std::string_view name, std::span<const std::string_view> expected);
std::string unknown_variant(std::string_view text, std::span<const std::string_view> expected);
std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::uint64_t count, std::string_view expected);

// "struct LoginRequest" and "struct LoginRequest with 4 elements".
std::string expected_struct(std::string_view type);
std::string expected_struct_with(std::string_view type, std::size_t members);

// Shortest text that reads back to the same double: plain notation with ".0"
// for whole values of up to 16 digits and small fractions down to 1e-5,
// exponent notation ("1e16", "1.5e-7") beyond.
std::string shortest_double(double value);

}  // namespace json_decode::texts
