#pragma once

// What the client asks of the machine it runs on: its own program path and
// its environment. Real by default; tests give a program folder and variables
// of their own.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <tl/expected.hpp>

namespace corvantique_client_lib::lib {

struct Host {
  // Full path of the running client program, or the text of the failure.
  std::function<tl::expected<std::filesystem::path, std::string>()> program_path;
  // A variable of the client's environment; nothing when it is not set.
  std::function<std::optional<std::string>(const std::string&)> env;

  // The running process: its own program file and environment.
  static Host real();
};

}  // namespace corvantique_client_lib::lib
