#pragma once

// The process's environment variables as UTF-8 text. Windows keeps them in
// UTF-16, and the C library's getenv gives them in the ANSI code page, where
// a character outside that page (a data folder in Cyrillic on a Western
// system) is lost: this is what to read them by.

#include <optional>
#include <string>
#include <string_view>

namespace platform::environment {

// The variable's value; none when it is not set, "" when it is set empty.
// POSIX: the bytes as they are (they may not be valid UTF-8).
std::optional<std::string> get(std::string_view name);

}  // namespace platform::environment
