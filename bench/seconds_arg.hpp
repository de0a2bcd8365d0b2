#pragma once

// The length of audio a bench makes with sox, from its first argument. sox
// takes a length of 0 for no end, so a word or a 0 in that place wrote one
// input file until the disk filled: anything but a positive number ends the
// bench with its usage line instead.

#include <cstdio>
#include <cstdlib>

inline double seconds_arg(int argc, char** argv, double fallback, const char* usage) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : fallback;
  if (seconds > 0) return seconds;
  std::fprintf(stderr, "usage: %s\n", usage);
  std::exit(2);
}
