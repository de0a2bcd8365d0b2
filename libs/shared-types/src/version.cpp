#include "shared_types/version.hpp"

#include <cstdio>
#include <cstdlib>

namespace shared_types {

std::string version_line(std::string_view program) {
  std::string line(program);
  line += ' ';
  line += kVersion;
  line += '+';
  line += revision();
  return line;
}

bool has_version_flag(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "-V" || args[i] == "--version") return true;
  }
  return false;
}

std::vector<std::string> args_of(int argc, const char* const* argv) {
  std::vector<std::string> args;
  if (!argv || argc < 1) return args;
  args.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc && argv[i]; ++i) args.emplace_back(argv[i]);
  return args;
}

void check_version_flag(std::string_view program, const std::vector<std::string>& args) {
  if (!has_version_flag(args)) return;
  std::string line = version_line(program);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  std::_Exit(0);
}

void check_no_arguments(std::string_view program, const std::vector<std::string>& args, std::string_view usage) {
  if (args.size() < 2) return;
  const std::string& first = args[1];
  if (first == "-h" || first == "--help") {
    std::fwrite(usage.data(), 1, usage.size(), stdout);
    std::fflush(stdout);
    std::_Exit(0);
  }
  std::string text = std::string(program) + ": unknown argument: " + first + "\n";
  text += usage;
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  std::_Exit(2);
}

}  // namespace shared_types
