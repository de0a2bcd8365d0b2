#pragma once

// The chunk walk of RIFF and IFF/AIFF files: each chunk is a 4-byte id, a
// 4-byte size (little-endian in RIFF, big-endian in IFF) and its data,
// padded to an even length.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "shared_types/bytes.hpp"

namespace shared_types::chunks {

enum class Order { Little, Big };

struct Chunk {
  std::uint64_t header = 0;  // offset of the id
  std::uint64_t data = 0;    // offset of the data, header + 8
  std::uint64_t size = 0;    // the declared data size; it may pass the end
  std::array<std::uint8_t, 4> id{};

  bool is(std::string_view four) const noexcept { return bytes::has_id(id, 0, four); }
  // Where the next header stands, after the padding byte of an odd size.
  std::uint64_t next() const noexcept { return data + size + (size & 1); }
};

// Visits the chunks whose 8-byte header lies wholly before `end`, starting
// at `start`, at most `limit` of them. read_header(offset, span of 8) fills
// the header and answers false when it cannot; visit(chunk) answers true to
// go on. A declared size past `end` is handed over as it is: the visitor
// decides whether such a chunk counts.
template <class ReadHeader, class Visit>
void walk(std::uint64_t start, std::uint64_t end, Order order, std::size_t limit, ReadHeader&& read_header,
          Visit&& visit) {
  std::uint64_t at = start;
  for (std::size_t n = 0; n < limit && at <= end && end - at >= 8; ++n) {
    std::array<std::uint8_t, 8> head{};
    if (!read_header(at, std::span<std::uint8_t>(head))) return;
    Chunk chunk;
    chunk.header = at;
    chunk.data = at + 8;
    chunk.size = order == Order::Little ? bytes::le32(head, 4) : bytes::be32(head, 4);
    std::copy(head.begin(), head.begin() + 4, chunk.id.begin());
    if (!visit(static_cast<const Chunk&>(chunk))) return;
    at = chunk.next();
  }
}

// The first chunk with `id` among those of a buffer, from offset 12 (after
// the RIFF or FORM header).
inline std::optional<Chunk> find_in(std::span<const std::uint8_t> b, std::string_view id, Order order) {
  std::optional<Chunk> found;
  walk(
      12, b.size(), order, SIZE_MAX,
      [&](std::uint64_t at, std::span<std::uint8_t> out) {
        std::copy(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + 8),
                  out.begin());
        return true;
      },
      [&](const Chunk& c) {
        if (c.is(id)) found = c;
        return !found;
      });
  return found;
}

}  // namespace shared_types::chunks
