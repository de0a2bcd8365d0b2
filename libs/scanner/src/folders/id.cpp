/*
 * Turns a pair of strings into a stable id: both run through one 64-bit FNV-1a hash, which is
 * printed as "fo_" and 16 lowercase hex digits.
 */
#include "scanner/folders/id.hpp"

#include <cstdint>

namespace scanner::folders {

namespace {

std::uint64_t fnv1a(std::uint64_t hash, std::string_view bytes) noexcept {
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

}  // namespace

std::string folder_key_hash(std::string_view first, std::string_view second) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  hash = fnv1a(hash, first);
  // The separator keeps ("ab", "c") apart from ("a", "bc").
  hash = fnv1a(hash, "\x1f");
  hash = fnv1a(hash, second);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string id = "fo_";
  for (int shift = 60; shift >= 0; shift -= 4) id += kDigits[(hash >> shift) & 0xF];
  return id;
}

}  // namespace scanner::folders
