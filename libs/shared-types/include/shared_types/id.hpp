#pragma once

#include <string>
#include <string_view>

namespace shared_types {

// prefix + "_" + a fresh random version-4 UUID as 32 lowercase hex digits.
// Draws 16 bytes from the system random source on every call.
std::string new_id(std::string_view prefix);

}  // namespace shared_types
