#pragma once

// The client's data folder, which it hands to the server and the endpoint
// daemon it starts.

#include "corvantique_client_lib/lib/host.hpp"

#include <filesystem>
#include <optional>
#include <string>

#include <tl/expected.hpp>

namespace corvantique_client_lib::paths {

inline constexpr const char* kDataDirVar = "CORVANTIQUE_DATA_DIR";
inline constexpr const char* kDataFolderName = "data";
inline constexpr const char* kAppIdentifier = "com.corvantique.client";

// CORVANTIQUE_DATA_DIR when set and not empty, used as it is (a relative
// value stays relative); else "data" beside the client program; nothing when
// the program's path cannot be learned or has no folder.
std::optional<std::filesystem::path> data_dir(const lib::Host& host);

// data_dir; failing that, the per-user application-data folder
// ($XDG_DATA_HOME, else $HOME/.local/share) joined with the application
// identifier; failing that, the text of why neither is known.
tl::expected<std::filesystem::path, std::string> resolved_data_dir(const lib::Host& host);

}  // namespace corvantique_client_lib::paths
