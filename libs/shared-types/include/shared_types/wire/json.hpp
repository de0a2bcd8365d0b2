#pragma once

// The two JSON dialects of the wire types: the endpoint protocol and the
// server's API carry the same values and differ only where said here.
//
// Reading: the API refuses a number beyond the 32-bit float range, the
// protocol takes it as an infinity. Writing: the protocol puts a float down
// with ".0" when whole and a bare exponent ("3.0", "1.5e-7"), the API in the
// shortest form ("3", "1.5e-07"). A float that is not finite is null in both.

#include <cstddef>
#include <string>
#include <string_view>

#include "json_decode/value.hpp"

namespace shared_types::wire {

inline constexpr json_decode::ReadOptions protocol_reading{};
inline constexpr json_decode::ReadOptions api_reading{.finite_f32 = true};

enum class FloatForm : unsigned char { protocol, api };

// Appends v in the given form. protocol: the shortest digits that read back
// as the same float, in plain notation (".0" when whole) for a leading digit
// at 1e-6 to 1e12, else "1.5e-7" / "1e+13"; zero as 0.0 or -0.0. api: the
// shortest text std::to_chars gives ("3", "1e+20", "1.5e-07").
void append_f32(std::string& out, float v, FloatForm form);

// The JSON name of an enumeration value, from the table its reader matches.
template <json_decode::EnumerationType E>
constexpr std::string_view name_of(E value) noexcept {
  return json_decode::Enumeration<E>::spellings[static_cast<std::size_t>(value)];
}

}  // namespace shared_types::wire
