#include "server_core/main.hpp"
#include "shared_types/version.hpp"

#include "platform/heap.hpp"
#include "platform/program.hpp"

int main(int argc, char** argv) {
  const auto args = platform::program::arguments(argc, argv);
  shared_types::check_version_flag("corvantique-server", args);
  shared_types::check_arguments("corvantique-server", args, server_core::main::kUsage);
  // A long list's answer (a 10,000-item queue view: some 20 MB of rows,
  // items and text) is built and freed by every request. glibc slides its
  // mmap threshold up only after such blocks were freed, and meanwhile
  // handed each back to the system, so the next answer faulted every page
  // in again: a fifth of that view's time. The mmap threshold is set to its
  // ceiling from the start. The trim threshold is not: each thread's arena
  // keeps free memory at its top up to it, and malloc_trim never takes
  // that back, so at 64 MB a few large imports left 400 MB resident for
  // good. At 4 MB a 10,000-item view costs 16 ms instead of 12.
  // glibc gives each thread that allocates at once an arena of its own, up
  // to eight per core, and malloc_trim cannot shrink an arena's top: ten
  // parallel 10,000-item views left some twenty arenas holding 2 to 7 MB
  // each. Four arenas keep the handler and body threads apart enough.
  platform::heap::tune({.mmap_threshold = 32 * 1024 * 1024, .trim_threshold = 4 * 1024 * 1024, .arena_max = 4});
  return server_core::main::run();
}
