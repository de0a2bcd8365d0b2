#pragma once

// Listing a folder, and opening its subfolders relative to it, so that a
// walk reaches folders whose full path is longer than the system takes
// (POSIX PATH_MAX; Windows' 260 characters, passed by the "\\?\" form).

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/file.hpp"

namespace platform {

// What a listing may carry beside the name and kind.
struct ListedFacts {
  std::uint64_t size = 0;
  std::int64_t modified_unix_ns = 0;  // last write, nanoseconds since 1970 UTC
};

struct DirectoryEntry {
  std::string name;  // UTF-8, never "." or ".."
  // What the listing says; unknown where the file system does not tell
  // (then ask Directory::info).
  FileKind kind = FileKind::unknown;
  // Where the system's listing carries them (Windows' does, POSIX's does
  // not), for Directory::info(entry) to serve without asking again.
  std::optional<ListedFacts> facts;
};

// One open folder, read once from start to end. Not copyable.
class Directory {
 public:
  struct State;  // each system's own
  // A link at `path` itself is followed.
  static tl::expected<Directory, Error> open(const std::filesystem::path& path);

  Directory(Directory&& other) noexcept;
  Directory& operator=(Directory&& other) noexcept;
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  ~Directory();

  // The subfolder `name`, opened from this one; a link is not followed (it
  // fails as not_a_directory).
  tl::expected<Directory, Error> open_child(std::string_view name) const;
  // The next entry; none at the end.
  tl::expected<std::optional<DirectoryEntry>, Error> next();
  // What an entry of this listing is: kind, size and last write, a link
  // described, not followed. Served from the entry's facts where it has them
  // (Windows), else asked of the system (POSIX). Its `id` is left empty on
  // both systems: on Windows it takes opening the file, which for every
  // entry of a scan costs more than the listing itself.
  tl::expected<FileInfo, Error> info(const DirectoryEntry& entry) const;
  // What `name` in this folder is, `id` included; a link is described, not
  // followed. On Windows this opens the file.
  tl::expected<FileInfo, Error> info(std::string_view name) const;

  // The folder's path as opened (may be longer than the system takes).
  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  explicit Directory(State* state, std::filesystem::path path) noexcept : state_(state), path_(std::move(path)) {}
  State* state_ = nullptr;
  std::filesystem::path path_;
};

}  // namespace platform
