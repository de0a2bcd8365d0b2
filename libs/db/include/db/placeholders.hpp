#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "db/connection.hpp"

namespace db {

// n positional placeholders for an IN list: "?,?,?"; "" for 0.
std::string placeholders(std::size_t n);

// `row` n times, comma separated, for a multi-row VALUES list; "" for 0.
std::string values_rows(std::string_view row, std::size_t n);

// Appends the values to a list of bound values, each built in its place: an
// initializer list would copy every text once more.
template <class... V>
void push_values(Args& args, V&&... values) {
  (args.emplace_back(std::forward<V>(values)), ...);
}

// The value, or NULL when absent.
template <class T>
Value nullable(const std::optional<T>& v) {
  return v ? Value(*v) : Value(nullptr);
}

}  // namespace db
