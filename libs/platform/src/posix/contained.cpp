#include "platform/contained.hpp"

#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "errors.hpp"
#include "stat.hpp"

namespace platform {
namespace {

namespace fs = std::filesystem;
using posix::error_from;
using posix::last_error;

// Non-blocking: a FIFO where the file was must not hold the thread in open.
constexpr int kOpenFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// The parts of `relative` without empty and "." ones, joined by "/": a
// leading "/" is no way out.
std::string cleaned(std::string_view relative) {
  std::string clean;
  while (true) {
    const auto slash = relative.find('/');
    const std::string_view piece = relative.substr(0, slash);
    if (!piece.empty() && piece != ".") {
      if (!clean.empty()) clean += '/';
      clean += piece;
    }
    if (slash == std::string_view::npos) break;
    relative.remove_prefix(slash + 1);
  }
  return clean;
}

// Where the kernel reached an open file, links resolved; none when it cannot
// tell (no /proc, the file deleted meanwhile).
std::optional<fs::path> path_of(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  char buf[PATH_MAX];
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf || buf[0] != '/') return std::nullopt;
  const std::string_view text(buf, static_cast<std::size_t>(n));
  if (text.ends_with(" (deleted)")) return std::nullopt;
  return fs::path(std::string(text));
}

bool under(const fs::path& path, const fs::path& root) {
  const auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return r == root.end();
}

// The kernel refuses every step out of the root. -1 with errno: EXDEV or
// ELOOP for a path that may be inside after all, ENOSYS without the call.
int open_beneath(int root_fd, const std::string& clean) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(kOpenFlags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(::syscall(SYS_openat2, root_fd, clean.c_str(), &how, sizeof how));
}

bool worth_the_other_way(int code) {
  return code == EXDEV || code == ELOOP || code == ENOSYS || code == EPERM || code == EINVAL || code == E2BIG ||
         code == EAGAIN;
}

tl::expected<Handle, Error> blocking(Handle handle) {
  const int flags = ::fcntl(handle.native(), F_GETFL);
  if (flags < 0 || ::fcntl(handle.native(), F_SETFL, flags & ~O_NONBLOCK) != 0) return tl::unexpected(last_error());
  return handle;
}

}  // namespace

tl::expected<Root, Error> Root::open(const fs::path& root, Method method) {
  Root r;
  r.path_ = root;
  r.method_ = method;
  r.handle_ = Handle(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!r.handle_.valid()) return tl::unexpected(last_error());
  struct stat st {};
  if (::fstat(r.handle_.native(), &st) != 0) return tl::unexpected(last_error());
  r.id_ = posix::info_from(st).id;
  return r;
}

tl::expected<Handle, Error> Root::open_file(std::string_view relative) const {
  const std::string clean = cleaned(relative);
  if (clean.empty()) return tl::unexpected(error_from(EISDIR));
  if (method_ == Method::beneath) {
    Handle file(open_beneath(handle_.native(), clean));
    if (file.valid()) return blocking(std::move(file));
    if (!worth_the_other_way(errno)) return tl::unexpected(last_error());
  }
  // Where the root is now: a root renamed since it was opened still holds.
  const auto root_now = path_of(handle_.native());
  if (!root_now) return tl::unexpected(Error{ErrorKind::other, 0, "the root's path cannot be read back"});
  Handle file(::open((*root_now / clean).c_str(), kOpenFlags));
  if (!file.valid()) return tl::unexpected(last_error());
  const auto reached = path_of(file.native());
  if (!reached) return tl::unexpected(Error{ErrorKind::other, 0, "the file's path cannot be read back"});
  if (!under(*reached, *root_now))
    return tl::unexpected(Error{ErrorKind::outside_root, EXDEV, "the path leads outside its root"});
  return blocking(std::move(file));
}

bool Root::still_at(const fs::path& path) const {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && posix::info_from(st).id == id_;
}

}  // namespace platform
