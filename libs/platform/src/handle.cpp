/*
 * Reads a handle to its end into one string, and writes text as bytes through the span form.
 */
#include "platform/handle.hpp"

// The calls built on each system's read_some and write_all.

namespace platform {

tl::expected<std::string, Error> read_all(Handle& handle) {
  std::string text;
  std::uint8_t buffer[16384];
  for (;;) {
    auto n = read_some(handle, buffer);
    // An error drops what was read so far: the caller never gets partial text.
    if (!n) return tl::unexpected(std::move(n.error()));
    if (*n == 0) return text;
    text.append(reinterpret_cast<const char*>(buffer), *n);
  }
}

tl::expected<void, Error> write_all(Handle& handle, std::string_view text) {
  return write_all(handle, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace platform
