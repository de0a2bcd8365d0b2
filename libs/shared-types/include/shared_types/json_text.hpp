#pragma once

#include <string>
#include <string_view>

namespace shared_types::json_text {

// Appends s as a JSON string: quotes around it, a backslash before '"' and
// '\', \b \t \n \f \r, \u00xx (lower-case hex) for the other control
// characters, everything else (also '/', 0x7F and non-ASCII) unchanged.
void append_string(std::string& out, std::string_view s);

}  // namespace shared_types::json_text
