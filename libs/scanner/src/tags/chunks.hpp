#pragma once

// RIFF INFO lists and AIFF text chunks, read by hand: the reader this system
// uses offers neither in file order (AIFF text chunks not at all).

#include <optional>

#include "scanner/tags/tag.hpp"
#include "tags/fd_stream.hpp"

namespace scanner::tags {

// The items of every LIST/INFO chunk of a RIFF WAVE file, in file order;
// nothing when there is no such list.
std::optional<Tag> read_riff_info(FdStream& stream);

// NAME, AUTH, "(c) " and ANNO chunks of an AIFF/AIFC file, in file order.
std::optional<Tag> read_aiff_text(FdStream& stream);

}  // namespace scanner::tags
