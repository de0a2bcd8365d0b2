#include "db/placeholders.hpp"

namespace db {

std::string placeholders(std::size_t n) {
  std::string out;
  if (n == 0) return out;
  out.reserve(n * 2 - 1);
  out += '?';
  for (std::size_t i = 1; i < n; ++i) out += ",?";
  return out;
}

}  // namespace db
