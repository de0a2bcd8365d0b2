#include "corvantique_client_lib/lib/programs.hpp"

#include "platform/environment.hpp"
#include "shared_types/log.hpp"

#include <cstdlib>

namespace corvantique_client_lib::lib {

std::string ProgramRequest::command_line() const {
  auto quoted = [](const std::string& s) { return s.find(' ') == std::string::npos ? s : "\"" + s + "\""; };
  std::string line = quoted(program);
  for (const auto& a : args) line += " " + quoted(a);
  return line;
}

tl::expected<std::optional<unsigned>, std::string> RecordingRunner::run(const ProgramRequest& request) {
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  shared_types::log::info("corvantique_client_lib::lib::programs", "программа не запущена: здесь только запись",
                          {{"command_line", request.command_line()}});
  if (request.wait) return std::optional<unsigned>{0u};
  return std::optional<unsigned>{};
}

std::vector<ProgramRequest> RecordingRunner::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::string windows_program(const std::string& relative) {
  const auto root = platform::environment::get("SystemRoot");
  return (root && !root->empty() ? *root : std::string("C:\\Windows")) + "\\" + relative;
}

}  // namespace corvantique_client_lib::lib
