/*
 * Copies one environment variable out: an unset one gives nullopt, an empty one an empty string.
 */
#include "platform/environment.hpp"

#include <cstdlib>

namespace platform::environment {

std::optional<std::string> get(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace platform::environment
