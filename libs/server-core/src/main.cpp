#include "server_core/main.hpp"
#include "shared_types/version.hpp"

int main() {
  shared_types::check_version_flag("corvantique-server");
  return server_core::main::run();
}
