#pragma once

// One reader a file type: its TagLib class (and our own chunk and frame
// readers where that class misses something), giving the tags in file order
// and the audio properties. None when the class does not take the content.
// They do not throw by design; memory exhaustion on a damaged size field can.

#include <optional>

#include "scanner/tags/tag.hpp"
#include "tags/fd_stream.hpp"

namespace scanner::tags::readers {

std::optional<TaggedFile> mpeg(FdStream& stream);
std::optional<TaggedFile> aac(FdStream& stream);
std::optional<TaggedFile> flac(FdStream& stream);
std::optional<TaggedFile> vorbis(FdStream& stream);
std::optional<TaggedFile> opus(FdStream& stream);
std::optional<TaggedFile> speex(FdStream& stream);
std::optional<TaggedFile> mp4(FdStream& stream);
std::optional<TaggedFile> asf(FdStream& stream);
std::optional<TaggedFile> wav(FdStream& stream);
std::optional<TaggedFile> aiff(FdStream& stream);
std::optional<TaggedFile> ape(FdStream& stream);
std::optional<TaggedFile> mpc(FdStream& stream);
std::optional<TaggedFile> wavpack(FdStream& stream);

}  // namespace scanner::tags::readers
