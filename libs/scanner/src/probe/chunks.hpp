#pragma once

// Reading chunk headers of RIFF (little-endian sizes) and IFF/AIFF (big-endian)
// buffers for the codec and DoP tests.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "shared_types/bytes.hpp"

namespace scanner::probe::chunks {

using shared_types::bytes::be32;
using shared_types::bytes::has_id;
using shared_types::bytes::le32;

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
