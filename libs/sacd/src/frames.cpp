/*
 * Finds and joins the bytes of one plain DSD frame, which lie spread over five or six sectors, and
 * splits a frame into two channel planes. Three frames form a group that takes a whole number of
 * sectors, so a frame's place follows from index / 3 and index % 3 through kLayouts. The code that
 * read_frame takes as frame_format is the one layout_code gives.
 */
#include "sacd/frames.hpp"

#include <fmt/format.h>

namespace sacd::frames {

namespace {

using K = SacdReadError::Kind;

struct Piece {
  std::uint16_t offset, length;
};

// The pieces of each row add up to 9408 bytes. In the 14-sector layout frame 0 ends at byte 32 +
// 1344 = 1376 of sector 4, just where frame 1 begins.
struct FrameLayout {
  std::uint32_t first_sector;
  std::array<Piece, 6> pieces;
  std::size_t count;
};

// Per layout, per frame of a group: where it starts and its piece per sector.
constexpr FrameLayout kLayouts[2][3] = {
    {{0, {{{32, 2016}, {32, 2016}, {32, 2016}, {32, 2016}, {32, 1344}}}, 5},
     {4, {{{1376, 672}, {32, 2016}, {32, 2016}, {32, 2016}, {32, 2016}, {32, 672}}}, 6},
     {9, {{{704, 1344}, {32, 2016}, {32, 2016}, {32, 2016}, {32, 2016}}}, 5}},
    {{0, {{{284, 1764}, {284, 1764}, {284, 1764}, {284, 1764}, {284, 1764}, {284, 588}}}, 6},
     {5, {{{872, 1176}, {284, 1764}, {284, 1764}, {284, 1764}, {284, 1764}, {284, 1176}}}, 6},
     {10, {{{1460, 588}, {284, 1764}, {284, 1764}, {284, 1764}, {284, 1764}, {284, 1764}}}, 6}}};
constexpr std::uint32_t kSectorsPerGroup[2] = {14, 16};

}  // namespace

std::uint8_t layout_code(FrameFormat f) noexcept {
  switch (f) {
    case FrameFormat::PlainDsd3v14: return 0;
    case FrameFormat::PlainDsd3v16: return 1;
    case FrameFormat::Dst: return 2;
  }
  return 2;
}

tl::expected<void, SacdReadError> read_frame(const ImageFile& image, std::uint64_t sector_stride,
                                             std::uint16_t data_offset, std::uint32_t area_start_sector,
                                             std::uint8_t frame_format, std::uint64_t index,
                                             std::span<std::uint8_t> out) {
  // Must come before the table lookup: kLayouts has rows for codes 0 and 1 only.
  if (frame_format > 1)
    return tl::unexpected(SacdReadError::with_text(K::Unsupported, "раскладка кадров DST здесь не описана"));
  if (index >= 3ull << 32)
    return tl::unexpected(SacdReadError::with_text(K::NotSacd, fmt::format("кадр {} вне диапазона", index)));
  const std::uint64_t group = index / 3;
  const auto& layout = kLayouts[frame_format][index % 3];
  // Frame 4 in layout 0 is frame 1 of group 1, so it starts 14 + 4 = 18 sectors into the area.
  const std::uint32_t first = area_start_sector + static_cast<std::uint32_t>(kSectorsPerGroup[frame_format] * group) +
                              layout.first_sector;
  std::array<std::uint8_t, 2048> sector{};
  std::size_t copied = 0;
  for (std::size_t i = 0; i < layout.count; ++i) {
    const std::uint32_t s = first + static_cast<std::uint32_t>(i);
    const auto [offset, length] = layout.pieces[i];
    auto read = image.read_at(static_cast<std::uint64_t>(s) * sector_stride + data_offset, sector);
    if (!read) return tl::unexpected(read.error());
    if (*read == ImageFile::Read::EndOfFile)
      return tl::unexpected(SacdReadError::with_text(K::Io, "unexpected end of file"));
    // Tested before the copy so that no piece runs past the sector or out. When a later sector
    // fails, the earlier pieces have already been written to out.
    if (offset + length > 2048 || copied + length > out.size() || copied + length > kFrameBytes)
      return tl::unexpected(
          SacdReadError::with_text(K::NotSacd, fmt::format("сектор {}: кус {}+{} не влезает", s, offset, length)));
    std::copy_n(sector.begin() + offset, length, out.begin() + static_cast<std::ptrdiff_t>(copied));
    copied += length;
  }
  if (copied != kFrameBytes)
    return tl::unexpected(SacdReadError::with_text(
        K::NotSacd, fmt::format("кадр {} собран из {} байт, а должно быть {}", index, copied, kFrameBytes)));
  return {};
}

// Even bytes go to plane 0 and odd bytes to plane 1; the last byte of an odd-sized frame is
// dropped.
void deinterleave_frame(std::span<const std::uint8_t> frame, std::array<std::vector<std::uint8_t>, 2>& planes) {
  for (auto& p : planes) p.resize(frame.size() / 2);
  for (std::size_t k = 0; k + 1 < frame.size(); k += 2) {
    planes[0][k / 2] = frame[k];
    planes[1][k / 2] = frame[k + 1];
  }
}

}  // namespace sacd::frames
