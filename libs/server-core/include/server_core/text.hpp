#pragma once

// Small text checks shared by the configuration and the HTTP layer.

#include <optional>
#include <string>
#include <string_view>

namespace server_core::text {

// Only visible ASCII (space to tilde) and tabs.
bool visible_ascii(std::string_view s);

// A path text with a NUL in it: the system reads such a path only up to the
// NUL, so what it checks or opens is not the text that would be stored.
inline bool holds_nul(std::string_view path) noexcept { return path.find('\0') != std::string_view::npos; }

}  // namespace server_core::text
