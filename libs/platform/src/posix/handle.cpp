/*
 * Owns a file descriptor and does the reads, writes, resizes and waits on it. A native value of -1
 * marks an empty Handle: release empties it without closing, reset closes first. Calls cut short
 * by a signal are repeated, except for closing. read_some returns what a single read gives, while
 * read_at, write_at and write_all go on after short transfers. The two that take an offset leave
 * the file position alone.
 */
#include "platform/handle.hpp"

#include <poll.h>
#include <unistd.h>

#include "errors.hpp"

namespace platform {

using posix::last_error;

Handle::Handle() noexcept : native_(-1) {}

Handle& Handle::operator=(Handle&& other) noexcept {
  // Without this test, assigning a Handle to itself would close its descriptor.
  if (this != &other) {
    reset();
    native_ = other.release();
  }
  return *this;
}

bool Handle::valid() const noexcept { return native_ >= 0; }

NativeHandle Handle::release() noexcept {
  const int fd = native_;
  native_ = -1;
  return fd;
}

void Handle::reset() noexcept {
  // No retry on EINTR: Linux has closed the descriptor either way.
  if (native_ >= 0) ::close(native_);
  native_ = -1;
}

NativeHandle standard_output() noexcept { return STDOUT_FILENO; }

// Unlike reset, this reports a failed close, which can be the first news of a failed write. The
// Handle is emptied beforehand, so the number, which may be reused at once, is not closed twice.
tl::expected<void, Error> close(Handle& handle) {
  const int fd = handle.release();
  if (fd < 0) return tl::unexpected(posix::error_from(EBADF));
  // EINTR: Linux has closed the descriptor all the same, and no write failed.
  if (::close(fd) != 0 && errno != EINTR) return tl::unexpected(last_error());
  return {};
}

tl::expected<std::size_t, Error> read_some(Handle& handle, std::span<std::uint8_t> out) {
  for (;;) {
    const ssize_t n = ::read(handle.native(), out.data(), out.size());
    // Zero means the end of the input, or an empty span.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return tl::unexpected(last_error());
  }
}

tl::expected<void, Error> write_all(Handle& handle, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(handle.native(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Bytes already written stay written, and the caller is not told how many.
      return tl::unexpected(last_error());
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

tl::expected<std::size_t, Error> read_at(const Handle& file, std::span<std::uint8_t> out, std::uint64_t offset) {
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::pread(file.native(), out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(last_error());
    }
    // The end of the file is no error: 50 bytes asked for at offset 80 of a 100-byte file return
    // 20, so callers must compare the count.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

tl::expected<void, Error> write_at(const Handle& file, std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(file.native(), bytes.data() + done, bytes.size() - done,
                               static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return tl::unexpected(last_error());
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

tl::expected<void, Error> resize(const Handle& file, std::uint64_t size) {
  // Growing adds zero bytes, shrinking drops the tail.
  while (::ftruncate(file.native(), static_cast<off_t>(size)) != 0) {
    if (errno != EINTR) return tl::unexpected(last_error());
  }
  return {};
}

tl::expected<bool, Error> wait_readable(const Handle& pipe, std::chrono::milliseconds timeout) {
  // Fixed once, so that repeated signals cannot stretch the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                            std::chrono::steady_clock::now());
    pollfd p{pipe.native(), POLLIN, 0};
    // poll takes a negative timeout as no limit: 3 ms past the deadline, -3 would wait forever, so
    // it becomes 0.
    const int ready = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
    // A hang-up or an error on the pipe counts as ready too, so the next read may find the end.
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return tl::unexpected(last_error());
  }
}

}  // namespace platform
