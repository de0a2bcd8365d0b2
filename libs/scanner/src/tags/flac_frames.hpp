#pragma once

// FLAC frames read without the stream's header: a stream cut out of a
// larger one (or written by a tool that left the "fLaC" mark and STREAMINFO
// out) starts at a frame, and its facts are in the frame headers.

#include <cstdint>
#include <optional>
#include <span>

#include "scanner/tags/tag.hpp"
#include "tags/fd_stream.hpp"

namespace scanner::tags {

struct FlacFrameHeader {
  std::uint32_t sample_rate = 0;
  std::uint32_t channels = 0;
  std::uint32_t bit_depth = 0;   // 0 when the header leaves it to STREAMINFO
  std::uint32_t block_size = 0;  // samples per channel
  bool variable = false;         // the number below counts samples, not frames
  std::uint64_t number = 0;
  std::uint8_t rate_code = 0;  // the codes that stay the same frame to frame
  std::uint8_t channel_code = 0;
  std::uint8_t size_code = 0;
};

// The frame header at the start of `head`, checked down to its CRC-8 (the
// 14-bit sync alone also opens an MPEG-2 ADTS frame). Nothing when the
// bytes are not one, or name their rate only in STREAMINFO.
std::optional<FlacFrameHeader> flac_frame_header(std::span<const std::uint8_t> head);

// Rate, channels and bit depth from the frame at `offset`; the duration from
// the last frame, found from the end and proven by its CRC-16. Empty
// properties when `offset` holds no frame.
AudioProperties flac_frame_properties(FdStream& stream, std::uint64_t offset);

}  // namespace scanner::tags
