#include "corvantique_client_lib/paths/commands.hpp"

#include "corvantique_client_lib/paths/data_dir.hpp"
#include "shared_types/file.hpp"
#include "platform/path_text.hpp"

#include <system_error>

namespace corvantique_client_lib::paths {

tl::expected<std::string, std::string> shell_data_dir(const lib::Host& host) {
  return resolved_data_dir(host).map([](const std::filesystem::path& p) { return platform::utf8_of(p); });
}

tl::expected<void, std::string> open_data_dir(const lib::Host& host, lib::ProgramRunner& runner) {
  auto dir = resolved_data_dir(host);
  if (!dir) return tl::unexpected(dir.error());
  if (auto made = shared_types::file::make_private_dir(*dir); !made)
    return tl::unexpected(platform::utf8_of(*dir) + ": " + made.error().message());
  auto started = runner.run({lib::windows_program(kFileManager), {platform::utf8_of(*dir)}, false});
  if (!started) return tl::unexpected(std::string(kFileManager) + ": " + started.error());
  return {};
}

}  // namespace corvantique_client_lib::paths
