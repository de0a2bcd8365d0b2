#pragma once

// A set of sockets that several threads wait on at once, each woken for one
// ready socket: the HTTP server's handler threads wait on kept-alive
// connections this way, so that the next request wakes a handler thread
// directly. The most recent waiter wakes first, which keeps a warm thread in
// use. Linux has it (epoll); elsewhere create() fails with
// ErrorKind::unsupported and the caller takes its portable form.
//
//   auto set = platform::net::ReadySet::create();
//   set->add(socket, id, {.readable = true, .peer_closed = true, .once = true});
//   platform::net::Readiness got[1];
//   auto n = set->wait(got, std::chrono::milliseconds(-1));

#include <tl/expected.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/error.hpp"
#include "platform/handle.hpp"
#include "platform/socket.hpp"

namespace platform::net {

// What a member of a set is watched for, and how.
struct Interest {
  bool readable = false;     // bytes to read (or the peer's end)
  bool peer_closed = false;  // the peer ended its side
  bool once = false;         // reported once, then quiet until modified
  bool edge = false;         // reported at each change, not while it lasts
};

// One ready member: the id it was added with and what it is ready for.
struct Readiness {
  std::uint64_t id = 0;
  bool readable = false;
  bool peer_closed = false;
  bool failed = false;  // an error or a hang-up of the socket
};

// Wakes one waiter of the sets it is in per signal() (an event counter).
class Waker {
 public:
  static tl::expected<Waker, Error> create();
  // Never fails for want of room: the count only grows.
  void signal() noexcept;
  // Takes the signals counted so far.
  void drain() noexcept;
  const Handle& handle() const noexcept { return handle_; }

 private:
  Handle handle_;
};

class ReadySet {
 public:
  static tl::expected<ReadySet, Error> create();

  // A socket: add once, then modify (a `once` member is armed again so).
  // remove before the socket closes.
  tl::expected<void, Error> add(NativeSocket socket, std::uint64_t id, Interest interest);
  tl::expected<void, Error> modify(NativeSocket socket, std::uint64_t id, Interest interest);
  void remove(NativeSocket socket) noexcept;
  // Another set, ready when one of its members is (take them with its own
  // wait, timeout 0), or a waker.
  tl::expected<void, Error> add(const ReadySet& inner, std::uint64_t id, Interest interest);
  tl::expected<void, Error> modify(const ReadySet& inner, std::uint64_t id, Interest interest);
  tl::expected<void, Error> add(const Waker& waker, std::uint64_t id, Interest interest);

  // Waits until members are ready, or the timeout ran out (negative: no
  // limit; 0: only what is ready now), and fills `out` from the front:
  // how many were filled, 0 when the time ran out. A signal interrupting
  // the wait also returns 0.
  tl::expected<std::size_t, Error> wait(std::span<Readiness> out, std::chrono::milliseconds timeout) const;

 private:
  Handle handle_;
};

}  // namespace platform::net
