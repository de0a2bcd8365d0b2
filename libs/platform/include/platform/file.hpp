#pragma once

// Opening files by path, and what the system knows of a file. Paths are
// UTF-8 (on Windows std::filesystem::path converts them to UTF-16).

#include <tl/expected.hpp>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

#include "platform/error.hpp"
#include "platform/handle.hpp"
#include "platform/path_text.hpp"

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

// Folders for the owner alone (the data folder and the logs hold the signing
// secret, user names, client addresses, library paths). Creates `folder` and
// every missing parent, each for the owner alone (POSIX 0700; on Windows
// the access inherited from the user's profile is the owner's already).
// With `tighten_existing`, `folder` itself, when it was there already open to
// others, is made the owner's alone; parents already there keep theirs.
// not_a_directory when something else is at `folder`.
tl::expected<void, Error> make_private_folder(const std::filesystem::path& folder, bool tighten_existing = true);
// Takes group and other access off an open file (a log of an older run);
// nothing to do on Windows, where the folder's inherited access decides.
tl::expected<void, Error> make_private(const Handle& file);

// A path that may be longer than the system takes, held in a form that
// opens, in this process and in the programs it starts (ffprobe). POSIX: the
// folder is opened part by part and the file named below that handle's
// entry in /proc; Windows: the "\\?\" long form. A path within the limit is
// held as it is. What it holds open stays open while the object lives.
class OpenablePath {
 public:
  // An error when a folder on the way does not open.
  static tl::expected<OpenablePath, Error> of(const std::filesystem::path& path);

  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  OpenablePath(std::filesystem::path path, Handle folder) noexcept
      : path_(std::move(path)), folder_(std::move(folder)) {}
  std::filesystem::path path_;
  Handle folder_;
};

}  // namespace platform
