#include "platform/socket_io.hpp"

#include "windows.hpp"

namespace platform::net {
namespace {

// The non-waiting calls would change the socket's mode under its runtime
// (Asio's overlapped I/O), and TransmitFile is not a partial send: the
// callers write through their runtime here.
Error unsupported() { return Error{ErrorKind::unsupported, ERROR_NOT_SUPPORTED, "not available on this system"}; }

}  // namespace

tl::expected<std::size_t, Error> send_now(NativeSocket, std::span<const std::uint8_t>, bool) {
  return tl::unexpected(unsupported());
}

tl::expected<std::size_t, Error> receive_now(NativeSocket, std::span<std::uint8_t>, bool) {
  return tl::unexpected(unsupported());
}

tl::expected<std::size_t, Error> send_file(NativeSocket, const Handle&, std::uint64_t, std::size_t) {
  return tl::unexpected(unsupported());
}

tl::expected<void, Error> hold_segments(NativeSocket, bool) { return tl::unexpected(unsupported()); }

tl::expected<void, Error> keep_from_children(NativeSocket socket) {
  if (!::SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0))
    return tl::unexpected(win32::error_from(::GetLastError()));
  return {};
}

void shutdown_both(NativeSocket socket) noexcept { ::shutdown(static_cast<SOCKET>(socket), SD_BOTH); }

}  // namespace platform::net
