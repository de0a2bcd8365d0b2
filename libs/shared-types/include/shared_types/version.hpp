#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace shared_types {

inline constexpr std::string_view kVersion = "0.2.1";
// The commit the program was built from (seven hex digits), written at
// build time; "unknown" for a build outside a git checkout.
std::string_view revision() noexcept;

// "<program> 0.2.1+<revision>", the line every program prints for -V/--version.
std::string version_line(std::string_view program);

// True when an argument after the program path is exactly "-V" or "--version".
bool has_version_flag(const std::vector<std::string>& args);

// Call first thing in main with platform::program::arguments(argc, argv): with the flag present it
// prints the version line on standard output and ends the process with status
// 0 (no destructors run); otherwise it returns and start-up goes on.
void check_version_flag(std::string_view program, const std::vector<std::string>& args);

// What a program's arguments after the path ask, looked at left to right: an
// option in `value_options` takes the next argument as its value whatever it
// is (a value option last has none, which is the program's to report);
// "-h" or "--help" outside a value asks for the usage; the first other
// argument is unknown.
struct ArgumentVerdict {
  enum class Kind { run, help, unknown };
  Kind kind = Kind::run;
  std::string argument;  // the unknown one
};
ArgumentVerdict read_arguments(const std::vector<std::string>& args,
                               const std::vector<std::string_view>& value_options = {});

// Call after check_version_flag: on help it prints the usage on standard
// output and ends with status 0; on an unknown argument it prints
// "<program>: unknown argument: <it>" and the usage on standard error and
// ends with status 2 (no destructors run). Otherwise it returns.
void check_arguments(std::string_view program, const std::vector<std::string>& args, std::string_view usage,
                     const std::vector<std::string_view>& value_options = {});

// Help only, for a program whose own parser reports wrong arguments.
void check_help(const std::vector<std::string>& args, std::string_view usage,
                const std::vector<std::string_view>& value_options);

}  // namespace shared_types
