#pragma once

// A process's peak resident set (VmHWM) in KiB, -1 when unreadable. Writing
// "5" to clear_refs resets it to the current set, so each stage of a bench
// reports its own peak, not the run's (another process's needs root).

#include <cstdlib>
#include <fstream>
#include <string>

namespace bench {

inline long peak_rss_kib(const std::string& pid = "self") {
  std::ifstream status("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

inline void reset_peak_rss(const std::string& pid = "self") { std::ofstream("/proc/" + pid + "/clear_refs") << "5"; }

}  // namespace bench
