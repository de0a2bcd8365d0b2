#include <csignal>

#include "run.hpp"
#include "shared_types/version.hpp"

int main() {
  shared_types::check_version_flag("corvantique-scanner");
  // A server that closed the pipe must show as status 6, not as a kill.
  std::signal(SIGPIPE, SIG_IGN);
  auto args = shared_types::process_args();
  if (!args.empty()) args.erase(args.begin());
  return corvantique_scanner::async_main(args);
}
