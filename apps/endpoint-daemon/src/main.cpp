#include "shared_types/version.hpp"

#include <cstdio>

int main() {
  shared_types::check_version_flag("corvantique-endpoint");
  std::fputs("corvantique-endpoint: not built yet\n", stderr);
  return 1;
}
