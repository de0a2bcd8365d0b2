#pragma once

// Opening files by path, and what the system knows of a file. Paths are
// UTF-8 (on Windows std::filesystem::path converts them to UTF-16).

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>

#include "platform/error.hpp"
#include "platform/handle.hpp"

namespace platform {

enum class OpenMode {
  read,                // an existing file; a FIFO there does not block the open
  read_write,          // created when missing
  create_new,          // write; fails with ErrorKind::exists when it is there
  create_or_truncate,  // write, from empty
  append,              // write at the end, created when missing
};

// Who may read a file this call creates (POSIX 0600 or 0644; on Windows the
// folder's inherited access decides either way).
enum class Visibility { owner_only, everyone_reads };

enum class FileKind { file, directory, symlink, other, unknown };

// Tells one file from another: while a handle is held, no other file gets
// its identity.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  bool operator==(const FileId&) const = default;
};

struct FileInfo {
  FileKind kind = FileKind::unknown;
  std::uint64_t size = 0;
  std::int64_t modified_unix_ns = 0;  // last write, nanoseconds since 1970 UTC
  FileId id;
};

tl::expected<Handle, Error> open_file(const std::filesystem::path& path, OpenMode mode,
                                      Visibility visibility = Visibility::owner_only);

tl::expected<FileInfo, Error> info_of(const Handle& file);
// `follow_links` false describes a link itself (a symlink, a junction).
tl::expected<FileInfo, Error> info_of(const std::filesystem::path& path, bool follow_links = true);

}  // namespace platform
