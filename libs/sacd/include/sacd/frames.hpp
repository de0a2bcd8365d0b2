#pragma once

// Uncompressed audio frames of an SACD area, read straight from the image's
// sectors. A frame is 1/75 s: 9408 bytes, the two channels byte-interleaved.
// Frames go in groups of three over 14 sectors (layout 0) or 16 (layout 1).

#include "sacd/error.hpp"
#include "sacd/image_file.hpp"
#include "sacd/toc.hpp"

#include <tl/expected.hpp>

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace sacd::frames {

inline constexpr std::size_t kFrameBytes = 9408;
inline constexpr std::size_t kChannelBytes = kFrameBytes / 2;

// 0 for PlainDsd3v14, 1 for PlainDsd3v16, 2 for Dst.
std::uint8_t layout_code(FrameFormat f) noexcept;

// Frame `index` of the area into out (9408 bytes). Unsupported for layout 2
// and other codes, NotSacd for an index beyond 3 x 2^32 or pieces that do not
// fit, Io (with the system's text, or "unexpected end of file") when a sector
// cannot be read.
tl::expected<void, SacdReadError> read_frame(const ImageFile& image, std::uint64_t sector_stride,
                                             std::uint16_t data_offset, std::uint32_t area_start_sector,
                                             std::uint8_t frame_format, std::uint64_t index,
                                             std::span<std::uint8_t> out);

// Byte k of the frame to channel k mod 2, at k / 2.
void deinterleave_frame(std::span<const std::uint8_t> frame, std::array<std::vector<std::uint8_t>, 2>& planes);

}  // namespace sacd::frames
