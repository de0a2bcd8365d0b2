#pragma once

#include <string_view>

namespace shared_types::text {

// UTF-8 text without its leading and trailing Unicode White_Space characters;
// a malformed byte sequence counts as not white space. Borrows from the input.
std::string_view trim(std::string_view utf8) noexcept;

}  // namespace shared_types::text
