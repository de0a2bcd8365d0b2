/*
 * Opens files, describes them, limits them to their owner and copes with paths too long for a
 * system call. open_file turns a mode into open flags and returns an owning Handle.
 * make_private_folder creates a folder along with its parents and can pass it on to make_private.
 * OpenablePath::of gives short paths back unchanged and reaches long ones through an open parent
 * folder.
 */
#include "platform/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "errors.hpp"
#include "stat.hpp"

namespace platform {

using posix::last_error;

tl::expected<Handle, Error> open_file(const std::filesystem::path& path, OpenMode mode, Visibility visibility) {
  int flags = O_CLOEXEC | O_NOCTTY;
  switch (mode) {
    case OpenMode::read: flags |= O_RDONLY | O_NONBLOCK; break;
    case OpenMode::read_write: flags |= O_RDWR | O_CREAT; break;
    // O_EXCL makes the open fail with EEXIST when the name is taken, even by a dangling link.
    case OpenMode::create_new: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
    case OpenMode::create_or_truncate: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case OpenMode::append: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
  }
  // These bits count only when the open creates the file, and the umask may narrow them; an
  // existing file keeps its mode.
  const mode_t bits = visibility == Visibility::owner_only ? 0600 : 0644;
  int fd;
  do {
    fd = ::open(path.c_str(), flags, bits);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return tl::unexpected(last_error());
  // Owned from here on, so a failed fcntl below closes it, after last_error has read errno.
  Handle handle(fd);
  // Non-blocking only so that a FIFO cannot hold the open; reads of what
  // was opened block as usual.
  if (mode == OpenMode::read && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
    return tl::unexpected(last_error());
  return handle;
}

tl::expected<FileInfo, Error> info_of(const Handle& file) {
  struct stat st {};
  if (::fstat(file.native(), &st) != 0) return tl::unexpected(last_error());
  return posix::info_from(st);
}

tl::expected<FileInfo, Error> info_of(const std::filesystem::path& path, bool follow_links) {
  struct stat st {};
  const int rc = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return tl::unexpected(last_error());
  return posix::info_from(st);
}

tl::expected<void, Error> make_private(const Handle& file) {
  struct stat st {};
  if (::fstat(file.native(), &st) != 0) return tl::unexpected(last_error());
  if ((st.st_mode & 077) == 0) return {};
  // Drops the group and other bits and keeps the owner's and the special ones: 0644 becomes 0600.
  if (::fchmod(file.native(), st.st_mode & 07700) != 0) return tl::unexpected(last_error());
  return {};
}

tl::expected<void, Error> make_private_folder(const std::filesystem::path& folder, bool tighten_existing) {
  // Parent by parent, each made 0700 itself: create_directories would leave
  // them to the umask.
  std::filesystem::path built;
  for (const auto& part : folder) {
    built /= part;
    // For /a/b this tries /, /a and /a/b. EEXIST is passed over whatever holds the name, so the
    // stat below must check that the result is a folder.
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) return tl::unexpected(last_error());
  }
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return tl::unexpected(last_error());
  if (!S_ISDIR(st.st_mode)) return tl::unexpected(posix::error_from(ENOTDIR));
  if (!tighten_existing) return {};
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(last_error());
  return make_private(Handle(fd));
}

tl::expected<OpenablePath, Error> OpenablePath::of(const std::filesystem::path& path) {
  // PATH_MAX counts the terminator, so with 4096 a path of 4095 bytes still goes through as it is.
  if (path.native().size() < PATH_MAX || !path.has_parent_path()) return OpenablePath(path, Handle());
  // The walk starts at the root, so a long path is taken as absolute.
  Handle at(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!at.valid()) return tl::unexpected(last_error());
  for (const auto& part : path.parent_path().relative_path()) {
    if (part.empty() || part == ".") continue;
    Handle next(::openat(at.native(), part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!next.valid()) return tl::unexpected(last_error());
    // The assignment closes the folder above, so the walk holds two descriptors at most.
    at = std::move(next);
  }
  // With process 12, descriptor 5 and file x this is /proc/12/fd/5/x. It works only while the
  // descriptor is open, so the Handle goes into the result with it.
  auto held = std::filesystem::path("/proc") / std::to_string(::getpid()) / "fd" / std::to_string(at.native()) /
              path.filename();
  return OpenablePath(std::move(held), std::move(at));
}

}  // namespace platform
