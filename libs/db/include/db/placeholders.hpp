#pragma once

#include <cstddef>
#include <string>

namespace db {

// n positional placeholders for an IN list: "?,?,?"; "" for 0.
std::string placeholders(std::size_t n);

}  // namespace db
