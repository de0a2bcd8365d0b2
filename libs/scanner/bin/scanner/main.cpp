#include "shared_types/version.hpp"

#include <cstdio>

int main() {
  shared_types::check_version_flag("corvantique-scanner");
  std::fputs("corvantique-scanner: not built yet\n", stderr);
  return 1;
}
