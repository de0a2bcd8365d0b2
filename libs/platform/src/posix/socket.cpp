/*
 * Makes TCP sockets and moves bytes through them with calls that block, turning errno into Error
 * values. A Socket holds one descriptor, or -1 when empty, and passes it on by move or release. A
 * server goes from listen_loopback through accept, a client starts at connect, and both then use
 * receive and send_all, bounded by set_timeouts if it was called. Interrupted system calls are
 * retried here, so callers do not see EINTR from accepting, receiving, sending or polling.
 */
#include "platform/socket.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "errors.hpp"

namespace platform::net {
namespace {

using posix::last_error;

// Splits the span into whole seconds and the rest in microseconds: 1500 ms becomes 1 s and 500000
// us. A zero span gives a zero timeval, which the socket options take as no timeout at all.
timeval as_timeval(std::chrono::milliseconds span) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(span.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((span.count() % 1000) * 1000);
  return tv;
}

}  // namespace

Socket::Socket() noexcept : native_(-1) {}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed first, or overwriting native_ would leak it.
    reset();
    native_ = other.release();
  }
  return *this;
}

bool Socket::valid() const noexcept { return native_ >= 0; }

// The caller owns the returned descriptor and must close it; this object is empty afterwards.
NativeSocket Socket::release() noexcept {
  const int fd = native_;
  native_ = -1;
  return fd;
}

void Socket::reset() noexcept {
  if (native_ >= 0) ::close(native_);
  native_ = -1;
}

tl::expected<Socket, Error> listen_loopback(std::uint16_t port) {
  Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener.valid()) return tl::unexpected(last_error());
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Bound to the loopback address, so only programs on this machine can connect.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, which local_port can then read back.
  addr.sin_port = htons(port);
  if (::bind(listener.native(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener.native(), SOMAXCONN) != 0)
    return tl::unexpected(last_error());
  return listener;
}

tl::expected<std::uint16_t, Error> local_port(const Socket& socket) {
  // Large enough for either address family; the family filled in decides which layout the port is
  // read from.
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(socket.native(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return tl::unexpected(last_error());
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(addr).sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in&>(addr).sin_port);
}

tl::expected<Socket, Error> accept(const Socket& listener) {
  for (;;) {
    Socket s(::accept4(listener.native(), nullptr, nullptr, SOCK_CLOEXEC));
    if (s.valid()) return s;
    if (errno != EINTR) return tl::unexpected(last_error());
  }
}

tl::expected<Socket, Error> connect(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  // The resolver returns its own codes rather than setting errno, so they are mapped here and not
  // through last_error.
  if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0)
    return tl::unexpected(Error{rc == EAI_NONAME ? ErrorKind::not_found : ErrorKind::other, rc, ::gai_strerror(rc)});
  // Returned as it stands only if the address list is empty; otherwise the failure of the last
  // address tried replaces it.
  Error failure{ErrorKind::not_found, 0, "no address"};
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    Socket s(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
    if (!s.valid()) {
      failure = last_error();
      continue;
    }
    int rc;
    do {
      rc = ::connect(s.native(), a->ai_addr, a->ai_addrlen);
    } while (rc != 0 && errno == EINTR);
    // The first address that accepts wins and the later ones are not tried.
    if (rc == 0) {
      ::freeaddrinfo(found);
      return s;
    }
    failure = last_error();
  }
  ::freeaddrinfo(found);
  return tl::unexpected(std::move(failure));
}

tl::expected<void, Error> set_timeouts(Socket& socket, std::chrono::milliseconds receive,
                                       std::chrono::milliseconds send) {
  const timeval rcv = as_timeval(receive);
  const timeval snd = as_timeval(send);
  if (::setsockopt(socket.native(), SOL_SOCKET, SO_RCVTIMEO, &rcv, sizeof rcv) != 0 ||
      ::setsockopt(socket.native(), SOL_SOCKET, SO_SNDTIMEO, &snd, sizeof snd) != 0)
    return tl::unexpected(last_error());
  return {};
}

tl::expected<std::size_t, Error> receive(Socket& socket, std::span<std::uint8_t> out) {
  for (;;) {
    const ssize_t n = ::recv(socket.native(), out.data(), out.size(), 0);
    // Zero is a success: the peer has closed its side, or out was empty.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return tl::unexpected(last_error());
  }
}

tl::expected<void, Error> send_all(Socket& socket, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // The kernel may take only part of the bytes, so each round sends what is left after done.
    // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE.
    const ssize_t n = ::send(socket.native(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      // How much had already gone out is not reported, so the stream cannot be resumed from here.
      return tl::unexpected(last_error());
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

tl::expected<std::vector<bool>, Error> wait_readable(std::span<const Socket* const> sockets,
                                                     std::chrono::milliseconds timeout) {
  std::vector<pollfd> watched;
  watched.reserve(sockets.size());
  for (const Socket* s : sockets) watched.push_back({s->native(), POLLIN, 0});
  // Fixed once, so that a poll restarted after a signal waits only for the time left. A negative
  // timeout leaves it unused and waits without limit.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int wait = -1;
    if (timeout.count() >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                              std::chrono::steady_clock::now());
      // Held at zero or above, since poll would take a negative wait as forever.
      wait = static_cast<int>(std::max<std::int64_t>(0, left.count()));
    }
    const int ready = ::poll(watched.data(), watched.size(), wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return tl::unexpected(last_error());
    std::vector<bool> flags;
    flags.reserve(watched.size());
    // Errors and hang-ups count as readable too, because the next receive will report them without
    // blocking. Flags keep the order of sockets, and a timeout gives all false.
    for (const auto& p : watched) flags.push_back(p.revents != 0);
    return flags;
  }
}

std::string host_name() {
  char name[256] = {};
  // The last byte is kept back so that a name cut short still ends in a null.
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace platform::net
