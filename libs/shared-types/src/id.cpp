#include "shared_types/id.hpp"

#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <stdexcept>

namespace shared_types {

std::string new_id(std::string_view prefix) {
  std::array<unsigned char, 16> b{};
  if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
    // Without a working random source no identifier can be trusted unique.
    throw std::runtime_error("system random source failed");
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out(prefix);
  out.reserve(prefix.size() + 33);
  out += '_';
  for (unsigned char c : b) {
    out += hex[c >> 4];
    out += hex[c & 0x0f];
  }
  return out;
}

}  // namespace shared_types
