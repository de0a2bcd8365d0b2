#pragma once

// The facts of each file type the tag reader opens, in one row a type: its
// name, its extensions, its signature, the tag kind it names first, the
// container and codec the probe stores for it, and the reader that opens it. The sniffer, the tag reader
// and the probe read these rows instead of keeping lists of their own.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "scanner/tags/tag.hpp"

namespace scanner::tags {

class FdStream;  // the tag reader's own stream over a descriptor

// How the probe settles the codec of a type.
enum class CodecRule {
  Fixed,   // always FileTypeInfo::codec
  Aiff,    // from the COMM chunk (PCM byte order or the compression type)
  Mpeg,    // from the layer of the first frame
  Wav,     // from the fmt chunk's format tag and the bit depth
  Reader,  // as the reader found it (AudioProperties::codec)
};

struct FileTypeInfo {
  FileType type;
  std::string_view name;                         // as probe data names it ("Flac")
  std::span<const std::string_view> extensions;  // lower case, without the dot
  // The signature at the start of `head` (at least the first 64 bytes, fewer
  // only at the end of the file).
  bool (*signature)(std::span<const std::uint8_t> head);
  bool after_id3;  // the signature may stand after a leading ID3v2 tag
  TagKind primary;
  std::string_view container;
  CodecRule codec_rule;
  std::string_view codec;  // with CodecRule::Fixed
  // The type's reader over an open stream: none when it does not take the
  // content (the tag reader calls it; it may throw on memory exhaustion).
  std::optional<TaggedFile> (*read)(FdStream& stream);
};

// Every type, in the order signatures are tried.
std::span<const FileTypeInfo> file_types() noexcept;

const FileTypeInfo& file_type_info(FileType type) noexcept;

}  // namespace scanner::tags
