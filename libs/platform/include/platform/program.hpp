#pragma once

// This program's own file and folder, where the programs it starts and its
// helpers lie beside it, its arguments, and the folders of a search list
// such as PATH.

#include <tl/expected.hpp>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace platform::program {

// The running program's file, links resolved.
tl::expected<std::filesystem::path, Error> own_file();
// The folder that holds it.
tl::expected<std::filesystem::path, Error> own_folder();

// main's arguments as UTF-8 text, the program path first; none when argc is
// below 1 or argv is null. POSIX: argv's bytes as they are. Windows: the
// command line the process was given, split again from its UTF-16 form,
// since main's argv holds only what the ANSI code page has.
std::vector<std::string> arguments(int argc, const char* const* argv);

// The folders of a search list (UTF-8), in order, split on this system's
// separator: ':' on POSIX, where an empty entry is the current folder; ';' on
// Windows, where an empty entry is skipped and quotes around one dropped.
std::vector<std::filesystem::path> search_folders(std::string_view list);

}  // namespace platform::program
