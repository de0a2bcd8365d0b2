#pragma once

// Audio properties of an ADTS AAC stream from its frame headers.

#include <cstdint>

#include "scanner/tags/tag.hpp"
#include "tags/fd_stream.hpp"

namespace scanner::tags {

// Walks the frames from `offset`: rate and channels from the first header,
// duration from the frame count, bitrate from the bytes. Empty properties
// when the first header is not ADTS.
AudioProperties adts_properties(FdStream& stream, std::uint64_t offset);

}  // namespace scanner::tags
