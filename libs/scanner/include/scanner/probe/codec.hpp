#pragma once

// Codec names the tag reader does not give: the sample format of a WAV file's
// fmt chunk, the compression of an AIFF/AIFF-C COMM chunk and the layer of an
// MPEG audio file's first frame. Each test reads a small window and gives up
// quietly: any failure only leaves the codec unknown.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace scanner::probe {

inline constexpr std::size_t kCodecWindow = 512;

// Offset of the data of the "fmt " chunk in a buffer that starts with a RIFF
// header, or none (buffer under 20 bytes, no such chunk inside it).
std::optional<std::size_t> find_wav_fmt_chunk(std::span<const std::uint8_t> buffer);

// The codec of a WAV file from its fmt chunk within the first 512 bytes:
// "pcm_u8le", "pcm_s<bits>le" or "float_<bits>le" (extensible format
// resolved through its sub-format); none without a bit depth or for any other
// format code.
std::optional<std::string> wav_codec_name(const std::filesystem::path& path, std::optional<std::uint64_t> bit_depth);

// The codec of an AIFF ("pcm_s<bits>be") or AIFF-C file ("twos"/"none" big-,
// "sowt" little-endian; any other compression none) from its COMM chunk
// within the first 512 bytes.
std::optional<std::string> aiff_codec_name(const std::filesystem::path& path);

// "mp3", "mp2" or "mp1" from the layer bits of the frame header that follows
// the ID3v2 tag (or starts the file); none when no header is there. Only that
// one position is examined.
std::optional<std::string> mpeg_codec_name(const std::filesystem::path& path);

}  // namespace scanner::probe
