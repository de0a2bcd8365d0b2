/*
 * Answers the version and help flags of a command line and refuses arguments a program does not
 * know. The check functions are meant to run early: they return when there is nothing to say, and
 * otherwise print and end the process themselves. Both argument checks go by one verdict from
 * read_arguments, which prints nothing.
 */
#include "shared_types/version.hpp"

#include <algorithm>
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

// Starts at 1 because args[0] is the program's name. The scan looks at each later argument,
// wherever it stands.
bool has_version_flag(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "-V" || args[i] == "--version") return true;
  }
  return false;
}

void check_version_flag(std::string_view program, const std::vector<std::string>& args) {
  if (!has_version_flag(args)) return;
  std::string line = version_line(program);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  // _Exit runs no destructors or atexit handlers and need not flush stdio, so without this flush
  // the line could be lost in the buffer.
  std::fflush(stdout);
  std::_Exit(0);
}

// Judges the first argument that is not a value option or its value, and stops there. With
// "--port" as a value option, {"p", "--port", "-h"} gives no help verdict, since "-h" is taken as
// the port's value, while {"p", "x", "-h"} is unknown because of "x".
ArgumentVerdict read_arguments(const std::vector<std::string>& args,
                               const std::vector<std::string_view>& value_options) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (std::find(value_options.begin(), value_options.end(), arg) != value_options.end()) {
      // Together with the loop's own step this passes over the option and its value.
      ++i;
      continue;
    }
    if (arg == "-h" || arg == "--help") return {ArgumentVerdict::Kind::help, {}};
    return {ArgumentVerdict::Kind::unknown, arg};
  }
  return {};
}

namespace {

[[noreturn]] void print_and_end(std::FILE* to, std::string_view text, int status) {
  std::fwrite(text.data(), 1, text.size(), to);
  std::fflush(to);
  std::_Exit(status);
}

}  // namespace

void check_arguments(std::string_view program, const std::vector<std::string>& args, std::string_view usage,
                     const std::vector<std::string_view>& value_options) {
  const auto verdict = read_arguments(args, value_options);
  if (verdict.kind == ArgumentVerdict::Kind::help) print_and_end(stdout, usage, 0);
  if (verdict.kind == ArgumentVerdict::Kind::unknown)
    print_and_end(stderr, std::string(program) + ": unknown argument: " + verdict.argument + "\n" + std::string(usage),
                  2);
}

// Lets unknown arguments through, for a caller that handles them itself.
void check_help(const std::vector<std::string>& args, std::string_view usage,
                const std::vector<std::string_view>& value_options) {
  if (read_arguments(args, value_options).kind == ArgumentVerdict::Kind::help) print_and_end(stdout, usage, 0);
}

}  // namespace shared_types
