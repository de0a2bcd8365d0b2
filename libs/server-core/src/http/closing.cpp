/*
 * Ends a connection's activity on demand, by closing its socket or by cancelling the pooled call
 * it is serving.
 */
#include "impl.hpp"

namespace server_core::http {

void Server::Impl::close_now(Connection& c) {
  if (c.ws) {
    c.ws->abort_socket();
    return;
  }
  std::lock_guard lock(c.send_mutex);
  if (c.closed) return;
  ::shutdown(live_fd(c), SHUT_RDWR);
  // Closing during a send could give the descriptor number to a new connection while the sender
  // still uses it, so the sender closes it when done.
  if (c.sending) {
    c.close_pending = true;
    return;
  }
  close_socket_locked(c);
}

bool Server::Impl::cancel_pooled_call(Connection& c) {
  std::optional<CancelSource> cancel;
  {
    std::lock_guard lock(c.send_mutex);
    if (!c.pool_serving) return false;
    cancel = c.pool_cancel;
  }
  if (cancel) cancel->cancel();  // its callbacks may take the lock
  return true;
}

}  // namespace server_core::http
