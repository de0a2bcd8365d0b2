/*
 * Builds SQL fragments for statements whose parameter count varies.
 */
#include "db/placeholders.hpp"

namespace db {

std::string placeholders(std::size_t n) {
  std::string out;
  if (n == 0) return out;
  // For n = 3, "?,?,?" takes 5 characters; n = 0 would wrap around, hence the early return.
  out.reserve(n * 2 - 1);
  out += '?';
  for (std::size_t i = 1; i < n; ++i) out += ",?";
  return out;
}

std::string values_rows(std::string_view row, std::size_t n) {
  std::string out;
  out.reserve(n * (row.size() + 2));
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += ", ";
    out += row;
  }
  return out;
}

}  // namespace db
