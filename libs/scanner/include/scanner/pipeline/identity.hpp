#pragma once

// File identity: the `pid` of a media file, which does not depend on the
// folder the file lies in, and the modification-time text of the walk state.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace scanner::pipeline {

// "local:" and the SHA-256 of "corvantique-file-v1", NUL, the lower-cased
// name (full Unicode mapping, final sigma included), NUL, the size in
// decimal, NUL and, when known, the duration in decimal. 70 characters.
// The name is passed as it is; the lower-casing happens inside.
std::string file_pid(std::string_view name, std::int64_t size_bytes, std::optional<std::int64_t> duration_ms);

// What a file holds, to know it again under another name or in another
// folder: "f" and the MD5 of the decoded audio that a FLAC file stores,
// else "e" and the first half of the SHA-256 of its first and last 64 KiB,
// in hexadecimal; then ":" and the size in decimal. None when the file
// cannot be read.
std::optional<std::string> content_key(const std::filesystem::path& path, std::int64_t size_bytes);

// The file name lower-cased as file_pid does it (the basename_key column).
std::string name_key(std::string_view name);

// 100-nanosecond ticks since 1601-01-01 UTC.
using FileTime = std::uint64_t;

// A host file time (nanoseconds since 1970 UTC) as a file time.
FileTime file_time_from_unix_ns(std::int64_t unix_ns) noexcept;

// UTC text of the whole seconds of a file time; fractions drop towards zero,
// so a time before 1970 gives a text before 1970-01-01T00:00:00Z.
std::string file_time_text(FileTime time);

}  // namespace scanner::pipeline
