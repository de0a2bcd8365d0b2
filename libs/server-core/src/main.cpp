#include "server_core/main.hpp"
#include "shared_types/version.hpp"

#ifdef __GLIBC__
#include <malloc.h>
#endif

int main(int argc, char** argv) {
  const auto args = shared_types::args_of(argc, argv);
  shared_types::check_version_flag("corvantique-server", args);
  shared_types::check_no_arguments("corvantique-server", args, server_core::main::kUsage);
#ifdef __GLIBC__
  // A long list's answer (a 10,000-item queue view: some 20 MB of rows,
  // items and text) is built and freed by every request. glibc slides its
  // thresholds up only after such blocks were freed, and meanwhile handed
  // each back to the system, so the next answer faulted every page in
  // again: a fifth of that view's time. These are the ceilings its sliding
  // thresholds reach on their own, set from the start.
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
#endif
  return server_core::main::run();
}
