#pragma once

// The data-folder commands of the UI: where the folder is, and opening it in
// the file manager.

#include "corvantique_client_lib/lib/host.hpp"
#include "corvantique_client_lib/lib/programs.hpp"

#include <string>

#include <tl/expected.hpp>

namespace corvantique_client_lib::paths {

inline constexpr const char* kFileManager = "explorer.exe";

// shell_data_dir: the resolved data folder as text; the folder is not made.
tl::expected<std::string, std::string> shell_data_dir(const lib::Host& host);

// open_data_dir: makes the folder with its parents (failing with
// "<folder>: <text>") and asks the file manager to show it (failing with
// "explorer.exe: <text>"); the file manager is not waited for.
tl::expected<void, std::string> open_data_dir(const lib::Host& host, lib::ProgramRunner& runner);

}  // namespace corvantique_client_lib::paths
