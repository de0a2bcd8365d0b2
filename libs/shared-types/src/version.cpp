#include "shared_types/version.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace shared_types {

std::string version_line(std::string_view program) {
  std::string line(program);
  line += ' ';
  line += kVersion;
  line += '+';
  line += kRevision;
  return line;
}

bool has_version_flag(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "-V" || args[i] == "--version") return true;
  }
  return false;
}

std::vector<std::string> process_args() {
  std::vector<std::string> args;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all, start, end - start);
    start = end + 1;
  }
  return args;
}

void check_version_flag(std::string_view program) {
  if (!has_version_flag(process_args())) return;
  std::string line = version_line(program);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace shared_types
