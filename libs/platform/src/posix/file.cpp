#include "platform/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "errors.hpp"
#include "stat.hpp"

namespace platform {

using posix::last_error;

tl::expected<Handle, Error> open_file(const std::filesystem::path& path, OpenMode mode, Visibility visibility) {
  int flags = O_CLOEXEC | O_NOCTTY;
  switch (mode) {
    case OpenMode::read: flags |= O_RDONLY | O_NONBLOCK; break;
    case OpenMode::read_write: flags |= O_RDWR | O_CREAT; break;
    case OpenMode::create_new: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
    case OpenMode::create_or_truncate: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case OpenMode::append: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
  }
  const mode_t bits = visibility == Visibility::owner_only ? 0600 : 0644;
  int fd;
  do {
    fd = ::open(path.c_str(), flags, bits);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return tl::unexpected(last_error());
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

}  // namespace platform
