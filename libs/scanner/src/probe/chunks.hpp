#pragma once

// Reading chunk headers of RIFF (little-endian sizes) and IFF/AIFF (big-endian)
// buffers for the codec and DoP tests.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace scanner::probe::chunks {

inline std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) noexcept {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

inline std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) noexcept {
  return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
         static_cast<std::uint32_t>(b[at + 2]) << 8 | static_cast<std::uint32_t>(b[at + 3]);
}

inline bool has_id(std::span<const std::uint8_t> b, std::size_t at, std::string_view id) noexcept {
  if (at + id.size() > b.size()) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (b[at + i] != static_cast<std::uint8_t>(id[i])) return false;
  }
  return true;
}

// Offset of the chunk header with `id`, walking from offset 12; chunks are
// padded to even sizes. None once a header or its size would leave the buffer.
template <bool BigEndian>
std::optional<std::size_t> find_chunk(std::span<const std::uint8_t> b, std::string_view id) {
  std::uint64_t header = 12;
  while (header + 8 <= b.size()) {
    if (has_id(b, header, id)) return static_cast<std::size_t>(header);
    const std::uint64_t size = BigEndian ? be32(b, header + 4) : le32(b, header + 4);
    header += 8 + size + (size & 1);
  }
  return std::nullopt;
}

}  // namespace scanner::probe::chunks
