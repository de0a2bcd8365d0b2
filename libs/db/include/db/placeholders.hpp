#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace db {

// n positional placeholders for an IN list: "?,?,?"; "" for 0.
std::string placeholders(std::size_t n);

// `row` n times, comma separated, for a multi-row VALUES list; "" for 0.
std::string values_rows(std::string_view row, std::size_t n);

}  // namespace db
