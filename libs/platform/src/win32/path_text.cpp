/*
 * Turns UTF-8 text into native wide paths and back, through one pair of conversions, widen and
 * narrow.
 */
#include "platform/path_text.hpp"

#include "windows.hpp"

namespace platform {

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(win32::widen(text)); }

std::string utf8_of(const std::filesystem::path& path) { return win32::narrow(path.native()); }

void append_utf8(std::filesystem::path::string_type& native, std::string_view text) {
  native.append(win32::widen(text));
}

}  // namespace platform
