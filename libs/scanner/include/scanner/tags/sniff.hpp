#pragma once

// The file type from the content: the reader this system uses does not look
// at signatures itself, so the choice of parser is made here.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "scanner/tags/tag.hpp"

namespace scanner::tags {

// Reads up to n bytes at an offset (fewer at the end of the file).
using ReadAt = std::function<std::vector<std::uint8_t>(std::uint64_t offset, std::size_t n)>;

// Signatures first (after a leading ID3v2 tag when there is one): FLAC,
// Ogg Vorbis/Opus/Speex, RIFF WAVE, AIFF/AIFC, Monkey's Audio, Musepack,
// WavPack, MP4 "ftyp", ADTS AAC and MPEG audio frames. Nothing when none fits.
std::optional<FileType> sniff_content(const ReadAt& read);

// The type an extension suggests (compared without regard to case), for
// content that has no signature of its own.
std::optional<FileType> type_from_extension(std::string_view extension);

// Where the audio starts: after a leading ID3v2 tag (its footer included), else 0.
std::uint64_t skip_id3v2(const ReadAt& read);

}  // namespace scanner::tags
