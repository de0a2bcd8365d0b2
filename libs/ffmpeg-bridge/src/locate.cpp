/*
 * Picks the program path from the variable, the bundled folder or the bare name. The one-argument
 * overload gathers the variable's value and the executable's folder; the three-argument one
 * decides from what it is given.
 */
#include "ffmpeg_bridge/locate.hpp"

#include <system_error>

#include "platform/environment.hpp"
#include "platform/program.hpp"
#include "platform/path_text.hpp"

namespace ffmpeg_bridge {
namespace {

#ifdef _WIN32
constexpr std::string_view kExeSuffix = ".exe";
#else
constexpr std::string_view kExeSuffix = "";
#endif

}  // namespace

std::string locate(const ProgramLabel& label, const char* variable_value, const std::filesystem::path& exe_dir) {
  if (variable_value != nullptr && *variable_value != '\0') return variable_value;
  if (!exe_dir.empty()) {
    const auto bundled = exe_dir / "ffmpeg" / (std::string(label.program) + std::string(kExeSuffix));
    // With an error_code the test does not throw, so a folder that cannot be read falls through to
    // the bare name.
    std::error_code ec;
    if (std::filesystem::is_regular_file(bundled, ec)) return platform::utf8_of(bundled);
  }
  return std::string(label.program);
}

std::string locate(const ProgramLabel& label) {
  const auto value = platform::environment::get(label.variable);
  return locate(label, value ? value->c_str() : nullptr, executable_dir());
}

std::filesystem::path executable_dir() { return platform::program::own_folder().value_or(std::filesystem::path()); }

}  // namespace ffmpeg_bridge
