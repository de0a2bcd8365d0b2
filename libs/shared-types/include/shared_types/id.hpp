#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace shared_types {

// n bytes from the system random source; throws std::runtime_error when the
// source fails (callers treat that as fatal).
void system_random(unsigned char* out, std::size_t n);

// prefix + "_" + a fresh random version-4 UUID as 32 lowercase hex digits.
// 16 bytes of the system random source, drawn ahead in blocks.
std::string new_id(std::string_view prefix);

}  // namespace shared_types
