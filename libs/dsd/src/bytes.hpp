/*
 * Assembles integers byte by byte, so host byte order and alignment don't matter, and offers sums
 * and products that stick at UINT64_MAX, so an oversized length can't wrap to a small one that
 * passes a bounds check.
 */
#pragma once

// Fixed-width integers out of byte buffers; callers have checked the length.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace dsd::bytes {

inline std::uint64_t le(const std::uint8_t* p, std::size_t width) noexcept {
  std::uint64_t v = 0;
  // Runs from the last byte down: 1C 00 gives 0x1C.
  for (std::size_t i = width; i-- > 0;) v = (v << 8) | p[i];
  return v;
}

inline std::uint64_t be(const std::uint8_t* p, std::size_t width) noexcept {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v = (v << 8) | p[i];
  return v;
}

inline bool tag_is(const std::uint8_t* p, std::string_view tag) noexcept {
  for (std::size_t i = 0; i < tag.size(); ++i)
    if (p[i] != static_cast<std::uint8_t>(tag[i])) return false;
  return true;
}

inline std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) noexcept {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

inline std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) noexcept {
  return (b != 0 && a > UINT64_MAX / b) ? UINT64_MAX : a * b;
}

}  // namespace dsd::bytes
