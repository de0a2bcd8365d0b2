#pragma once

// A shared library loaded while the program runs rather than at its start:
// a program that needs a large library for one rare task (decoding a picture)
// does not map it, and all it depends on, each time it starts.

#include <tl/expected.hpp>

#include <string_view>

#include "platform/error.hpp"

namespace platform {

// A loaded library. It stays loaded for the rest of the process: what was
// found in it may be called from any thread at any time.
class Library {
 public:
  // By file name (the system's search order) or by path (UTF-8). The error's
  // message names the library.
  static tl::expected<Library, Error> load(std::string_view name);

  // The address of an exported symbol, or null when the library has none.
  void* find(const char* symbol) const noexcept;

 private:
  explicit Library(void* handle) noexcept : handle_(handle) {}
  void* handle_ = nullptr;
};

}  // namespace platform
