#pragma once

// An ID3v2 tag whose frames the tag reader stops at: it ends its walk at a
// frame of size 0, and every frame after that one is lost with it.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace scanner::tags {

// The same v2.3 or v2.4 tag (header, extended header, frames) without its
// frames of size 0, its size mended; nothing when it holds none or is not a
// tag whose frames can be walked (another version, v2.3 unsynchronised).
std::optional<std::vector<std::uint8_t>> id3v2_without_empty_frames(std::span<const std::uint8_t> tag);

}  // namespace scanner::tags
