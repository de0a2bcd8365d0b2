// A child for the process tests: prints each argument it was given and a
// "|" after it, so a test sees how the command line came through.

#include <cstdio>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) std::printf("%s|", argv[i]);
  return 0;
}
