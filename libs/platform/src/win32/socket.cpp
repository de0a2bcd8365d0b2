/*
 * Wraps Winsock sockets for blocking TCP use: listening on loopback, accepting, connecting,
 * sending, receiving and polling. A Socket has one owner and closes through reset. New sockets
 * come from new_socket, which makes sure that Winsock is ready first, and from accept, which works
 * on a listener already made that way. Failures are read from Winsock's per-thread last error
 * straight after the failing call and returned as an Error.
 */
#include "platform/socket.hpp"

#include "windows.hpp"

#include <ws2tcpip.h>

namespace platform::net {
namespace {

Error socket_error() { return win32::error_from(static_cast<DWORD>(::WSAGetLastError())); }

SOCKET new_socket(int family, int type, int protocol) {
  // Creating a socket fails until Winsock has been started, so each creation goes through this
  // check.
  if (!win32::winsock_ready()) return INVALID_SOCKET;
  return ::WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

}  // namespace

Socket::Socket() noexcept : native_(INVALID_SOCKET) {}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    // Closes the old socket before taking the other's; without the self-check, a self-move would
    // close the socket and lose it.
    reset();
    native_ = other.release();
  }
  return *this;
}

bool Socket::valid() const noexcept { return native_ != INVALID_SOCKET; }

NativeSocket Socket::release() noexcept {
  const NativeSocket s = native_;
  native_ = INVALID_SOCKET;
  return s;
}

void Socket::reset() noexcept {
  if (valid()) ::closesocket(native_);
  native_ = INVALID_SOCKET;
}

tl::expected<Socket, Error> listen_loopback(std::uint16_t port) {
  Socket listener(new_socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  // The error is read before the listener's destructor runs, as closing a socket can change the
  // last error.
  if (!listener.valid()) return tl::unexpected(socket_error());
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port; local_port then tells which.
  addr.sin_port = htons(port);
  if (::bind(listener.native(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener.native(), SOMAXCONN) != 0)
    return tl::unexpected(socket_error());
  return listener;
}

tl::expected<std::uint16_t, Error> local_port(const Socket& socket) {
  sockaddr_storage addr{};
  int len = sizeof addr;
  if (::getsockname(socket.native(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return tl::unexpected(socket_error());
  // The port is in network byte order, and its field is read through the structure that fits the
  // family.
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
}

tl::expected<Socket, Error> accept(const Socket& listener) {
  // The listener was opened as non-inheritable, but that is not relied on for the accepted socket:
  // the flag is cleared below, so child processes do not get it.
  Socket s(::accept(listener.native(), nullptr, nullptr));
  if (!s.valid()) return tl::unexpected(socket_error());
  ::SetHandleInformation(reinterpret_cast<HANDLE>(s.native()), HANDLE_FLAG_INHERIT, 0);
  return s;
}

tl::expected<Socket, Error> connect(const std::string& host, std::uint16_t port) {
  if (!win32::winsock_ready()) return tl::unexpected(socket_error());
  addrinfoW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfoW* found = nullptr;
  const std::wstring service = std::to_wstring(port);
  // This call returns its error code directly, so rc is used rather than the last error.
  if (const int rc = ::GetAddrInfoW(win32::widen(host).c_str(), service.c_str(), &hints, &found); rc != 0)
    return tl::unexpected(win32::error_from(static_cast<DWORD>(rc)));
  // Returned as it is only if the list has no entries; otherwise the failure of the last address
  // tried replaces it.
  Error failure{ErrorKind::not_found, 0, "no address"};
  // Addresses are tried in the order given, each with a new socket of its own family, until one
  // connects. One that fails does not end the search.
  for (addrinfoW* a = found; a != nullptr; a = a->ai_next) {
    Socket s(new_socket(a->ai_family, a->ai_socktype, a->ai_protocol));
    if (!s.valid()) {
      failure = socket_error();
      continue;
    }
    if (::connect(s.native(), a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0) {
      ::FreeAddrInfoW(found);
      return s;
    }
    failure = socket_error();
  }
  ::FreeAddrInfoW(found);
  return tl::unexpected(std::move(failure));
}

tl::expected<void, Error> set_timeouts(Socket& socket, std::chrono::milliseconds receive,
                                       std::chrono::milliseconds send) {
  // Winsock takes these as milliseconds in a DWORD, where 0 means no time limit.
  const DWORD rcv = static_cast<DWORD>(receive.count());
  const DWORD snd = static_cast<DWORD>(send.count());
  if (::setsockopt(socket.native(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&rcv), sizeof rcv) != 0 ||
      ::setsockopt(socket.native(), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&snd), sizeof snd) != 0)
    return tl::unexpected(socket_error());
  return {};
}

tl::expected<std::size_t, Error> receive(Socket& socket, std::span<std::uint8_t> out) {
  const int want = static_cast<int>(std::min<std::size_t>(out.size(), 1u << 30));
  const int n = ::recv(socket.native(), reinterpret_cast<char*>(out.data()), want, 0);
  if (n == SOCKET_ERROR) return tl::unexpected(socket_error());
  // With a non-empty out, 0 means that the peer has closed its sending side.
  return static_cast<std::size_t>(n);
}

tl::expected<void, Error> send_all(Socket& socket, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const int want = static_cast<int>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    const int n = ::send(socket.native(), reinterpret_cast<const char*>(bytes.data() + done), want, 0);
    if (n == SOCKET_ERROR) return tl::unexpected(socket_error());
    // send may take less than asked, so the rest is sent from where it stopped. After an error,
    // the caller cannot tell how much had gone out.
    done += static_cast<std::size_t>(n);
  }
  return {};
}

tl::expected<std::vector<bool>, Error> wait_readable(std::span<const Socket* const> sockets,
                                                     std::chrono::milliseconds timeout) {
  std::vector<WSAPOLLFD> watched;
  watched.reserve(sockets.size());
  for (const Socket* s : sockets) watched.push_back({s->native(), POLLRDNORM, 0});
  // Any negative timeout waits without limit; 0 looks once and returns.
  const int wait = timeout.count() < 0 ? -1 : static_cast<int>(timeout.count());
  if (::WSAPoll(watched.data(), static_cast<ULONG>(watched.size()), wait) == SOCKET_ERROR)
    return tl::unexpected(socket_error());
  std::vector<bool> flags;
  flags.reserve(watched.size());
  // A hang-up or an error also sets revents, so true means that a receive will not block, not that
  // data is there. The flags stand in the order of sockets, and all are false after a timeout.
  for (const auto& p : watched) flags.push_back(p.revents != 0);
  return flags;
}

// Winsock's gethostname answers in the ANSI code page; this is the same
// name in UTF-16, given on as UTF-8.
std::string host_name() {
  wchar_t name[256] = {};
  DWORD size = 255;
  if (!::GetComputerNameExW(ComputerNameDnsHostname, name, &size)) return {};
  // On success size is the length without the terminating null.
  return win32::narrow(std::wstring_view(name, size));
}

}  // namespace platform::net
