#pragma once

// This program's own file and folder, where the programs it starts and its
// helpers lie beside it.

#include <tl/expected.hpp>

#include <filesystem>

#include "platform/error.hpp"

namespace platform::program {

// The running program's file, links resolved.
tl::expected<std::filesystem::path, Error> own_file();
// The folder that holds it.
tl::expected<std::filesystem::path, Error> own_folder();

}  // namespace platform::program
