#pragma once

// A process's peak resident set (VmHWM) in KiB, -1 when unreadable. Writing
// "5" to clear_refs resets it to the current set, so each stage of a bench
// reports its own peak, not the run's (another process's needs root).

#include <cstdlib>
#include <fstream>
#include <string>

namespace bench {

// One "<field>: <n> kB" line of a process's status, -1 when unreadable.
inline long status_kib(const std::string& pid, const std::string& field) {
  std::ifstream status("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + field.size(), nullptr, 10);
  return -1;
}

inline long peak_rss_kib(const std::string& pid = "self") { return status_kib(pid, "VmHWM:"); }

// The resident set now (VmRSS) in KiB, -1 when unreadable.
inline long rss_kib(const std::string& pid = "self") { return status_kib(pid, "VmRSS:"); }

inline void reset_peak_rss(const std::string& pid = "self") { std::ofstream("/proc/" + pid + "/clear_refs") << "5"; }

}  // namespace bench
