/*
 * Tries socket transfers once and reports would_block when the socket has no room or no data, so
 * an event loop can go back to waiting. Sending and receiving ask for this per call, whatever mode
 * the socket is in; send_file has no such flag and needs a socket that is already non-blocking.
 * Counts may be smaller than asked, and the caller continues from there.
 */
#include "platform/socket_io.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <fcntl.h>

#include "errors.hpp"

namespace platform::net {
namespace {

using posix::last_error;

Error would_block() { return Error{ErrorKind::would_block, EAGAIN, "nothing now"}; }

}  // namespace

tl::expected<std::size_t, Error> send_now(NativeSocket socket, std::span<const std::uint8_t> bytes, bool more) {
  for (;;) {
    // With more set, the kernel may hold back a partial segment to join it with the bytes that
    // follow.
    const ssize_t n = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT | (more ? MSG_MORE : 0));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return tl::unexpected(would_block());
    return tl::unexpected(last_error());
  }
}

tl::expected<std::size_t, Error> receive_now(NativeSocket socket, std::span<std::uint8_t> out, bool peek) {
  for (;;) {
    // A peek leaves the bytes queued, so the next call reads them again.
    const ssize_t n = ::recv(socket, out.data(), out.size(), MSG_DONTWAIT | (peek ? MSG_PEEK : 0));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return tl::unexpected(would_block());
    return tl::unexpected(last_error());
  }
}

tl::expected<std::size_t, Error> send_file(NativeSocket socket, const Handle& file, std::uint64_t offset,
                                           std::size_t count) {
  for (;;) {
    // The kernel advances this copy and leaves the file's own position alone, so each retry starts
    // again from offset.
    off_t at = static_cast<off_t>(offset);
    const ssize_t n = ::sendfile(socket, file.native(), &at, count);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return tl::unexpected(would_block());
    // Kept apart from other failures so that a caller can fall back to reading and sending.
    if (errno == EINVAL || errno == ENOSYS)
      return tl::unexpected(Error{ErrorKind::unsupported, errno, std::strerror(errno)});
    return tl::unexpected(last_error());
  }
}

tl::expected<void, Error> hold_segments(NativeSocket socket, bool on) {
  const int value = on ? 1 : 0;
  // Switching the cork off also pushes out a partial segment held until then.
  if (::setsockopt(socket, IPPROTO_TCP, TCP_CORK, &value, sizeof value) != 0) return tl::unexpected(last_error());
  return {};
}

tl::expected<void, Error> keep_from_children(NativeSocket socket) {
  // The present flags are read first so that setting close-on-exec keeps the others.
  const int flags = ::fcntl(socket, F_GETFD);
  if (flags < 0 || ::fcntl(socket, F_SETFD, flags | FD_CLOEXEC) != 0) return tl::unexpected(last_error());
  return {};
}

void shutdown_both(NativeSocket socket) noexcept { ::shutdown(socket, SHUT_RDWR); }

}  // namespace platform::net
