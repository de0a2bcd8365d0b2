#pragma once

// The ID3v2 tag a DSF head points at.

#include "dsd/dsf.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace dsd {

// Largest tag accepted, 10-byte header included (32 MiB).
inline constexpr std::uint64_t kMaxId3Bytes = 33554432;

// The whole ID3v2 tag at offset (10-byte header included, footer not), or
// nothing when there is no offset, the offset lies at or past the end, the bytes
// there are not "ID3", the tag is over 32 MiB or shorter than it claims. Fails
// (Io) only when the file cannot be opened or measured.
tl::expected<std::optional<std::vector<std::uint8_t>>, DsfError> read_id3_block(const std::filesystem::path& path,
                                                                                std::optional<std::uint64_t> offset);

}  // namespace dsd
