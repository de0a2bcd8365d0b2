#pragma once

// The handler threads, and how a kept-alive connection's next request
// reaches one of them. Two forms behind one interface:
//
// - epoll (Linux): idle threads wait in one readiness set of the pool's, on
//   a waker for posted jobs and on the sockets of kept-alive connections
//   parked there (see Server::Impl::pool_ready), so that the next request on
//   such a connection wakes a handler thread directly instead of a network
//   thread that then wakes a handler thread. A second set, itself in the
//   first, holds those sockets for their end alone (edge-triggered), from
//   their first park on: the end of a client whose request a handler thread
//   serves is seen there, without arming the first set at every request.
// - asio (everywhere): the threads wait on the pool's own queue and keep no
//   sockets; the session's watch on its network thread waits for the next
//   request, and a request costs one more thread switch.
//
// Both wake the thread idle the shortest time first. A plain pool wakes its
// threads in turn, so on a single connection each request ran on a thread
// gone cold (its caches, its stack) and every thread of the pool woke in turn.

#include "platform/socket.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace server_core::http {

enum class HandOffForm { epoll, asio };

// The build's choice (CORVANTIQUE_HTTP_HANDOFF), unless the environment
// variable of that name says "asio" (read once per server, at its start):
// tests run the portable form on Linux so. epoll where the system has none
// falls back to asio.
HandOffForm handoff_form_wanted();

class HandOff {
 public:
  // A socket kept in the set is ready: ended when its peer has gone (or it
  // failed), else the next request's bytes are there. On a handler thread.
  using Ready = std::function<void(std::uint64_t id, bool ended)>;

  static std::unique_ptr<HandOff> make(HandOffForm form, std::size_t threads, Ready ready);
  virtual ~HandOff() = default;

  virtual HandOffForm form() const noexcept = 0;

  // Runs job on a handler thread; what is queued still runs after join().
  virtual void post(std::function<void()> job) = 0;
  // Runs what is queued, then ends the threads. Idempotent.
  virtual void join() = 0;

  // Whether sockets wait in the set (the epoll form); the calls below then
  // work, and fail (false) in a form that keeps none.
  virtual bool keeps_sockets() const noexcept = 0;
  // Arms the socket in the set, once, for its next request and its end
  // (request) or its end alone; `added` says it is in the set already.
  virtual bool arm(platform::net::NativeSocket socket, std::uint64_t id, bool added, bool request) = 0;
  // Out of the set, before the socket closes or goes back to the session.
  virtual void leave(platform::net::NativeSocket socket) noexcept = 0;
  // For the rest of the socket's life, its end is reported (edge-triggered)
  // even while a handler thread serves it and the set has it disarmed.
  virtual bool watch_end(platform::net::NativeSocket socket, std::uint64_t id) = 0;
  virtual void unwatch_end(platform::net::NativeSocket socket) noexcept = 0;
};

}  // namespace server_core::http
