#pragma once

// Paths as UTF-8 text, the form in which they cross this layer and are
// stored. A POSIX path is bytes, taken as they are (they may not be valid
// UTF-8: a caller that shows or stores one replaces what is not); a Windows
// path is UTF-16, converted, an unpaired surrogate or an invalid byte
// becoming U+FFFD. std::filesystem::path's own narrow forms are not UTF-8
// both ways on Windows (MSVC: the ANSI code page; MinGW: a string made into
// a path is read by the C locale, a byte a character, and string() throws
// on an unpaired surrogate): these are what to use.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

std::filesystem::path path_from_utf8(std::string_view text);
std::string utf8_of(const std::filesystem::path& path);
// Appends UTF-8 text (a name from a folder's listing) to a path's own text,
// for code that builds many paths without a std::filesystem::path each.
void append_utf8(std::filesystem::path::string_type& native, std::string_view text);
// `path` with UTF-8 text added to its last name ("db" and "-wal" give
// "db-wal"), in place of joining its narrow text, which on Windows does not
// come back as the same path.
inline std::filesystem::path with_suffix(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::path::string_type native = path.native();
  append_utf8(native, text);
  return std::filesystem::path(std::move(native));
}

}  // namespace platform
