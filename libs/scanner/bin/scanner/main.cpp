#include <cstdlib>

#include "platform/heap.hpp"
#include "platform/program.hpp"
#include "run.hpp"
#include "shared_types/version.hpp"

int main(int argc, char** argv) {
  auto args = platform::program::arguments(argc, argv);
  shared_types::check_version_flag("corvantique-scanner", args);
  // Wrong arguments are the parser's: they have their own statuses and lines.
  shared_types::check_help(args, corvantique_scanner::kUsage, corvantique_scanner::kValueOptions);
  // Pictures and tag blocks of megabytes come and go file by file, on eight
  // probe threads: a fixed threshold keeps them in mappings that go back to
  // the system when freed, instead of letting glibc raise the threshold and
  // keep each thread's largest block in its heap for the rest of the scan.
  platform::heap::tune({.mmap_threshold = 256 * 1024, .trim_threshold = {}, .arena_max = {}});
  if (!args.empty()) args.erase(args.begin());
  return corvantique_scanner::async_main(args);
}
