#pragma once

// The extent of an ID3v2 tag from its 10-byte header: "ID3", version,
// revision, flags, and a 28-bit size of the body in four bytes of seven bits.

#include <cstdint>
#include <optional>
#include <span>

namespace shared_types::id3v2 {

inline constexpr std::uint64_t kHeaderSize = 10;

// How a size byte with its high bit set is taken. Strict: the header is no
// ID3v2 header (the content sniffer's rule, so that a stray "ID3" does not
// hide the format after it). Masked: the bit is ignored, as the readers of
// files with an ID3 block at a known place do.
enum class SizeRule { Strict, Masked };

struct Extent {
  std::uint64_t body = 0;  // the bytes after the header, footer excluded
  bool footer = false;     // flag 0x10: a 10-byte footer follows the body
  // Header, body and footer: where whatever follows the tag starts.
  std::uint64_t total() const noexcept { return kHeaderSize + body + (footer ? kHeaderSize : 0); }
};

// None when fewer than 10 bytes are given, they do not start with "ID3", or
// (Strict) a size byte has its high bit set.
inline std::optional<Extent> extent(std::span<const std::uint8_t> head, SizeRule rule) noexcept {
  if (head.size() < kHeaderSize || head[0] != 'I' || head[1] != 'D' || head[2] != '3') return std::nullopt;
  std::uint64_t body = 0;
  for (std::size_t i = 6; i < 10; ++i) {
    if (rule == SizeRule::Strict && (head[i] & 0x80) != 0) return std::nullopt;
    body = (body << 7) | (head[i] & 0x7F);
  }
  return Extent{body, (head[5] & 0x10) != 0};
}

}  // namespace shared_types::id3v2
