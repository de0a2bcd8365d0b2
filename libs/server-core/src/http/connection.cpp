#include "connection.hpp"

namespace server_core::http {

void leave_set_locked(Connection& c) {
  if (!c.in_set) return;
  ::epoll_ctl(c.pool_set, EPOLL_CTL_DEL, live_fd(c), nullptr);
  c.in_set = false;
}

// Under send_mutex: the socket leaves the network thread's reactor. A wait
// of the session's on it ends with operation_aborted.
void detach_locked(Connection& c) {
  if (c.detached || c.closed) return;
  boost::system::error_code ec;
  c.stream.socket().release(ec);
  c.detached = !ec;
}

// Under send_mutex: back in the reactor, before the session uses the socket.
// When that fails the descriptor closes, and the session's next use of the
// socket fails too.
void attach_locked(Connection& c) {
  if (!c.detached || c.closed) return;
  boost::system::error_code ec;
  c.stream.socket().assign(c.protocol, c.fd, ec);
  if (ec) {
    ::close(c.fd);
    c.closed = true;
    return;
  }
  c.detached = false;
}

// Under send_mutex.
void close_socket_locked(Connection& c) {
  leave_set_locked(c);
  if (c.gone_set >= 0) ::epoll_ctl(c.gone_set, EPOLL_CTL_DEL, live_fd(c), nullptr);
  c.gone_set = -1;
  c.closed = true;
  if (c.detached) {
    ::close(c.fd);
    return;
  }
  boost::system::error_code ignored;
  c.stream.socket().close(ignored);
}

// Wakes the session from a wait on the socket. Nothing while the socket is
// detached: the session is then parked, and not waiting on it.
void cancel_waits(Connection& c) {
  std::lock_guard lock(c.send_mutex);
  if (c.detached || c.closed) return;
  boost::system::error_code ignored;
  c.stream.socket().cancel(ignored);
}

}  // namespace server_core::http
