/*
 * Owns native handles and does blocking reads and writes on them, in sequence or at a given
 * offset. A Handle has one owner: moving takes the value out through release, and reset closes it.
 * The transfer functions split large buffers into chunks and report the end of a file or pipe as a
 * short or zero count, while other failures come back as an Error.
 */
#include "platform/handle.hpp"

#include <thread>

#include "windows.hpp"

namespace platform {
namespace {

using win32::last_error;

// The end of a pipe or a file, told apart from failures.
bool at_end(DWORD code) { return code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF; }

// Keeps a request within a DWORD: a plain cast of 4 GiB would give 0. For 5 GiB left, this asks
// for 1 GiB and the caller loops or returns a short count.
DWORD chunk(std::size_t n) { return static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30)); }

// The casts keep the low half and the shift the high half: 0x200000010 gives Offset 0x10 and
// OffsetHigh 2.
OVERLAPPED at_offset(std::uint64_t pos) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(pos);
  at.OffsetHigh = static_cast<DWORD>(pos >> 32);
  return at;
}

}  // namespace

Handle::Handle() noexcept : native_(INVALID_HANDLE_VALUE) {}

Handle& Handle::operator=(Handle&& other) noexcept {
  if (this != &other) {
    // The old handle is closed before the new one is taken. The self-check keeps a self-move from
    // closing the handle it should keep.
    reset();
    native_ = other.release();
  }
  return *this;
}

// Both values mean "none", since CreateFileW fails with INVALID_HANDLE_VALUE and other calls fail
// with null.
bool Handle::valid() const noexcept { return native_ != INVALID_HANDLE_VALUE && native_ != nullptr; }

NativeHandle Handle::release() noexcept {
  NativeHandle h = native_;
  native_ = INVALID_HANDLE_VALUE;
  return h;
}

void Handle::reset() noexcept {
  if (valid()) ::CloseHandle(native_);
  native_ = INVALID_HANDLE_VALUE;
}

NativeHandle standard_output() noexcept { return ::GetStdHandle(STD_OUTPUT_HANDLE); }

tl::expected<void, Error> close(Handle& handle) {
  // Released first, so that the destructor does not close it a second time, even when CloseHandle
  // fails. Unlike reset, this reports the failure.
  void* native = handle.release();
  if (native == nullptr || native == INVALID_HANDLE_VALUE)
    return tl::unexpected(win32::error_from(ERROR_INVALID_HANDLE));
  if (!::CloseHandle(native)) return tl::unexpected(last_error());
  return {};
}

tl::expected<std::size_t, Error> read_some(Handle& handle, std::span<std::uint8_t> out) {
  DWORD got = 0;
  if (!::ReadFile(handle.native(), out.data(), chunk(out.size()), &got, nullptr)) {
    const DWORD code = ::GetLastError();
    // A pipe whose writer has gone reads as the end of input, not as an error.
    if (at_end(code)) return 0;
    return tl::unexpected(win32::error_from(code));
  }
  return got;
}

tl::expected<void, Error> write_all(Handle& handle, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD wrote = 0;
    if (!::WriteFile(handle.native(), bytes.data() + done, chunk(bytes.size() - done), &wrote, nullptr))
      return tl::unexpected(last_error());
    done += wrote;
  }
  return {};
}

// Positioned through OVERLAPPED offsets; on a handle opened for synchronous
// use Windows moves the file pointer too, so one handle is read either by
// position or in sequence, never both.
tl::expected<std::size_t, Error> read_at(const Handle& file, std::span<std::uint8_t> out, std::uint64_t offset) {
  std::size_t got = 0;
  while (got < out.size()) {
    OVERLAPPED at = at_offset(offset + got);
    DWORD n = 0;
    if (!::ReadFile(file.native(), out.data() + got, chunk(out.size() - got), &n, &at)) {
      const DWORD code = ::GetLastError();
      if (at_end(code)) break;
      return tl::unexpected(win32::error_from(code));
    }
    if (n == 0) break;
    got += n;
  }
  // Less than out.size() means that the end was reached; an offset at or past the end gives 0.
  return got;
}

tl::expected<void, Error> write_at(const Handle& file, std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    OVERLAPPED at = at_offset(offset + done);
    DWORD n = 0;
    if (!::WriteFile(file.native(), bytes.data() + done, chunk(bytes.size() - done), &n, &at))
      return tl::unexpected(last_error());
    done += n;
  }
  return {};
}

tl::expected<void, Error> resize(const Handle& file, std::uint64_t size) {
  FILE_END_OF_FILE_INFO end{};
  // Cuts or extends the file without moving its file pointer.
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  if (!::SetFileInformationByHandle(file.native(), FileEndOfFileInfo, &end, sizeof end))
    return tl::unexpected(last_error());
  return {};
}

tl::expected<bool, Error> wait_readable(const Handle& pipe, std::chrono::milliseconds timeout) {
  // An anonymous pipe cannot be waited on: it is looked at until something
  // is there, its writer is gone, or the time is up.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    DWORD available = 0;
    if (!::PeekNamedPipe(pipe.native(), nullptr, 0, nullptr, &available, nullptr)) {
      const DWORD code = ::GetLastError();
      // A gone writer counts as readable: the next read_some returns 0 at once.
      if (at_end(code)) return true;
      return tl::unexpected(win32::error_from(code));
    }
    if (available > 0) return true;
    // Checked after the look, so a timeout of zero still looks once.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace platform
