// A child for the process tests: prints each argument it was given and a
// "|" after it, so a test sees how the command line came through. Built
// twice: reading main's argv as the C library splits it (what a child such
// as ffmpeg sees), and through the platform, as this system's programs do.

#include <cstdio>

#ifdef ECHO_THROUGH_PLATFORM
#include "platform/program.hpp"

int main(int argc, char** argv) {
  const auto args = platform::program::arguments(argc, argv);
  for (std::size_t i = 1; i < args.size(); ++i) std::printf("%s|", args[i].c_str());
  return 0;
}
#else
int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) std::printf("%s|", argv[i]);
  return 0;
}
#endif
