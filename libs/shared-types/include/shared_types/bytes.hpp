#pragma once

// Fixed-width integers and four-character ids out of byte buffers.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace shared_types::bytes {

// `width` bytes at p, least significant first; the caller has checked the length.
inline std::uint64_t le(const std::uint8_t* p, std::size_t width) noexcept {
  std::uint64_t v = 0;
  for (std::size_t i = width; i-- > 0;) v = (v << 8) | p[i];
  return v;
}

// `width` bytes at p, most significant first; the caller has checked the length.
inline std::uint64_t be(const std::uint8_t* p, std::size_t width) noexcept {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v = (v << 8) | p[i];
  return v;
}

// Four bytes at b[at]; the caller has checked that they are there.
inline std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) noexcept {
  return static_cast<std::uint32_t>(le(b.data() + at, 4));
}

inline std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) noexcept {
  return static_cast<std::uint32_t>(be(b.data() + at, 4));
}

// The id's bytes stand at p; the caller has checked the length.
inline bool tag_is(const std::uint8_t* p, std::string_view id) noexcept {
  for (std::size_t i = 0; i < id.size(); ++i)
    if (p[i] != static_cast<std::uint8_t>(id[i])) return false;
  return true;
}

// The id's bytes stand at b[at]; false when the buffer ends first.
inline bool has_id(std::span<const std::uint8_t> b, std::size_t at, std::string_view id) noexcept {
  return at <= b.size() && id.size() <= b.size() - at && tag_is(b.data() + at, id);
}

inline std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) noexcept {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

inline std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) noexcept {
  return (b != 0 && a > UINT64_MAX / b) ? UINT64_MAX : a * b;
}

}  // namespace shared_types::bytes
