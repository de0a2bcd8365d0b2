#include "corvantique_client_lib/paths/data_dir.hpp"

#include "platform/path_text.hpp"

namespace corvantique_client_lib::paths {

std::optional<std::filesystem::path> data_dir(const lib::Host& host) {
  if (auto value = host.env(kDataDirVar); value && !value->empty()) return platform::path_from_utf8(*value);
  auto program = host.program_path();
  if (!program || !program->has_parent_path()) return std::nullopt;
  return program->parent_path() / kDataFolderName;
}

tl::expected<std::filesystem::path, std::string> resolved_data_dir(const lib::Host& host) {
  if (auto dir = data_dir(host)) return *dir;
  if (auto xdg = host.env("XDG_DATA_HOME"); xdg && !xdg->empty())
    return platform::path_from_utf8(*xdg) / kAppIdentifier;
  if (auto home = host.env("HOME"); home && !home->empty())
    return platform::path_from_utf8(*home) / ".local" / "share" / kAppIdentifier;
  return tl::unexpected(std::string("no per-user data folder: neither XDG_DATA_HOME nor HOME is set"));
}

}  // namespace corvantique_client_lib::paths
