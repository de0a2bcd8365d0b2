#pragma once

#include <string_view>

namespace scanner::tags {

// Without leading and trailing Unicode white space; the text is UTF-8.
std::string_view trim_space(std::string_view text);

}  // namespace scanner::tags
