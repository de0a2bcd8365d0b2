#include "corvantique_client_lib/power/power_off.hpp"

namespace corvantique_client_lib::power {

lib::ProgramRequest shutdown_request() {
  return {lib::windows_program("System32\\shutdown.exe"), {"/s", "/t", "3"}, true};
}

tl::expected<void, std::string> power_off(lib::ProgramRunner& runner) {
  auto ended = runner.run(shutdown_request());
  if (!ended) return tl::unexpected("power.start_failed|shutdown (" + ended.error() + ")");
  const unsigned code = ended->value_or(0u);
  if (code != 0) return tl::unexpected("power.exited|shutdown ExitStatus(ExitStatus(" + std::to_string(code) + "))");
  return {};
}

}  // namespace corvantique_client_lib::power
