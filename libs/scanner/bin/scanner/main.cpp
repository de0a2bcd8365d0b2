#include <malloc.h>

#include <csignal>

#include "run.hpp"
#include "shared_types/version.hpp"

int main(int argc, char** argv) {
  auto args = shared_types::args_of(argc, argv);
  shared_types::check_version_flag("corvantique-scanner", args);
  // Wrong arguments are the parser's: they have their own statuses and lines.
  shared_types::check_help(args, corvantique_scanner::kUsage, corvantique_scanner::kValueOptions);
  // A server that closed the pipe must show as status 6, not as a kill.
  std::signal(SIGPIPE, SIG_IGN);
  // Pictures and tag blocks of megabytes come and go file by file, on eight
  // probe threads: a fixed threshold keeps them in mappings that go back to
  // the system when freed, instead of letting glibc raise the threshold and
  // keep each thread's largest block in its heap for the rest of the scan.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  if (!args.empty()) args.erase(args.begin());
  return corvantique_scanner::async_main(args);
}
