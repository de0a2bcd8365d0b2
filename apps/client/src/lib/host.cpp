/*
 * Fills a Host with callbacks that ask the real system at each call, for the program's own path
 * and for environment variables; a path failure is reduced to its message text.
 */
#include "corvantique_client_lib/lib/host.hpp"

#include "platform/environment.hpp"
#include "platform/program.hpp"

namespace corvantique_client_lib::lib {

Host Host::real() {
  Host host;
  host.program_path = []() -> tl::expected<std::filesystem::path, std::string> {
    auto path = platform::program::own_file();
    if (!path) return tl::unexpected(path.error().message);
    return *path;
  };
  host.env = [](const std::string& name) { return platform::environment::get(name); };
  return host;
}

}  // namespace corvantique_client_lib::lib
