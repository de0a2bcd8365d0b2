#pragma once

// UTF-8 handling of the children's output; private to the bridge.

#include <cstddef>
#include <string>
#include <string_view>

namespace ffmpeg_bridge::text {

// Without leading and trailing Unicode white space (input must be valid UTF-8).
std::string_view trim(std::string_view utf8);

// The last `count` code points of valid UTF-8 text.
std::string_view last_chars(std::string_view utf8, std::size_t count);

}  // namespace ffmpeg_bridge::text
