/*
 * Rebuilds an ID3v2 tag without its zero-size frames. The header and extended header are copied as
 * they are, the frames with content are appended one after another, and the header's size and
 * flags are then rewritten to fit the copy. Padding is not carried over, since the walk stops
 * where no frame id follows.
 */
#include "tags/id3_frames.hpp"

#include <algorithm>

#include "shared_types/bytes.hpp"
#include "shared_types/id3v2.hpp"

namespace scanner::tags {
namespace {

// Seven bits per byte: 00 00 02 01 is 2 * 128 + 1 = 257.
std::uint64_t synchsafe(const std::uint8_t* b) {
  return (std::uint64_t{b[0]} << 21) | (std::uint64_t{b[1]} << 14) | (std::uint64_t{b[2]} << 7) | b[3];
}

bool frame_id(const std::uint8_t* b) {
  return std::all_of(b, b + 4, [](std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

}  // namespace

std::optional<std::vector<std::uint8_t>> id3v2_without_empty_frames(std::span<const std::uint8_t> tag) {
  namespace id3 = shared_types::id3v2;
  const auto extent = id3::extent(tag, id3::SizeRule::Masked);
  if (!extent || tag.size() < id3::kHeaderSize + extent->body) return std::nullopt;
  const std::uint8_t version = tag[3];
  const std::uint8_t flags = tag[5];
  if ((version != 3 && version != 4) || (version == 3 && (flags & 0x80) != 0)) return std::nullopt;
  const std::uint64_t end = id3::kHeaderSize + extent->body;
  std::uint64_t at = id3::kHeaderSize;
  if ((flags & 0x40) != 0) {  // extended header: v2.3 counts its size without itself
    if (at + 4 > end) return std::nullopt;
    // The v2.4 size includes its own four bytes, so nothing is added for it.
    at += version == 3 ? 4 + shared_types::bytes::be32(tag, at) : synchsafe(tag.data() + at);
    if (at > end) return std::nullopt;
  }
  std::vector<std::uint8_t> out(tag.begin(), tag.begin() + static_cast<std::ptrdiff_t>(at));
  bool dropped = false;
  while (at + 10 <= end && frame_id(tag.data() + at)) {
    const std::uint8_t* size_bytes = tag.data() + at + 4;
    // Some writers put plain sizes in v2.4 frames; a byte with its high bit
    // set can only be one of those.
    const bool plain = version == 3 || std::any_of(size_bytes, size_bytes + 4, [](std::uint8_t b) { return b & 0x80; });
    const std::uint64_t size = plain ? shared_types::bytes::be32(tag, at + 4) : synchsafe(size_bytes);
    // A frame that runs past the tag ends the walk; it and what follows are left out of the copy.
    if (at + 10 + size > end) break;
    if (size == 0) {
      dropped = true;
    } else {
      out.insert(out.end(), tag.begin() + static_cast<std::ptrdiff_t>(at),
                 tag.begin() + static_cast<std::ptrdiff_t>(at + 10 + size));
    }
    at += 10 + size;
  }
  // Without a dropped frame there is nothing to gain from a copy, and the caller goes on with its
  // own bytes.
  if (!dropped) return std::nullopt;
  const std::uint64_t body = out.size() - id3::kHeaderSize;
  out[5] = static_cast<std::uint8_t>(flags & ~0x10);  // no footer follows the copy
  // The reverse of synchsafe: a body of 257 is written as 00 00 02 01.
  for (int i = 0; i < 4; ++i) out[6 + i] = static_cast<std::uint8_t>((body >> (7 * (3 - i))) & 0x7F);
  return out;
}

}  // namespace scanner::tags
