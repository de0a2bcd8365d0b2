#pragma once

// The few TCP sockets the tree runs outside Asio: the endpoint's loopback
// control channel and its controller, the client's probe of a server port.
// Blocking calls, close-on-exec, no SIGPIPE on a peer gone mid-send.

#include <tl/expected.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/error.hpp"

namespace platform::net {

#ifdef _WIN32
using NativeSocket = std::uintptr_t;  // SOCKET
#else
using NativeSocket = int;
#endif

class Socket {
 public:
  Socket() noexcept;
  explicit Socket(NativeSocket native) noexcept : native_(native) {}
  Socket(Socket&& other) noexcept : native_(other.release()) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { reset(); }

  bool valid() const noexcept;
  NativeSocket native() const noexcept { return native_; }
  NativeSocket release() noexcept;
  void reset() noexcept;

 private:
  NativeSocket native_;
};

// A listener on 127.0.0.1; port 0 lets the system pick (see local_port).
tl::expected<Socket, Error> listen_loopback(std::uint16_t port = 0);
tl::expected<std::uint16_t, Error> local_port(const Socket& socket);
tl::expected<Socket, Error> accept(const Socket& listener);

// Connects to `host` (a name or an address) and `port`, trying each address
// the name has in turn.
tl::expected<Socket, Error> connect(const std::string& host, std::uint16_t port);

// Time limits of blocking receives and sends; zero is none. A receive that
// runs out fails with ErrorKind::timed_out.
tl::expected<void, Error> set_timeouts(Socket& socket, std::chrono::milliseconds receive,
                                       std::chrono::milliseconds send);

// What arrived, at most out.size() bytes; 0 once the peer has closed.
tl::expected<std::size_t, Error> receive(Socket& socket, std::span<std::uint8_t> out);
tl::expected<void, Error> send_all(Socket& socket, std::span<const std::uint8_t> bytes);

// Waits until at least one of `sockets` can be read (a listener: accepted;
// a connection: data or its end), or `timeout` ran out (negative: no limit).
// One flag per socket, in order; all false when the time ran out.
tl::expected<std::vector<bool>, Error> wait_readable(std::span<const Socket* const> sockets,
                                                     std::chrono::milliseconds timeout);

// The machine's network name, as UTF-8; empty when the system gives none.
std::string host_name();

}  // namespace platform::net
