/*
 * Keeps track of who owns a connection's socket and which phase the connection is in. The hold
 * state says whether the stream owns the descriptor (reactor), the connection holds the bare
 * number (released), or it is gone (closed); release_locked, attach_locked and close_socket_locked
 * move between these. Functions that take a Locked need the connection's lock held by the caller.
 * Sending marks a send in progress so that it can run without the lock, with a close postponed
 * until it ends.
 */
#include "connection.hpp"

#include "handoff.hpp"

#include "platform/socket_io.hpp"

#include <array>
#include <cstdlib>

namespace server_core::http {
namespace {

// Gives each phase its own bit, so that a set of allowed phases fits in one number: value 2
// becomes 4.
constexpr unsigned bit(Phase p) { return 1u << static_cast<unsigned>(p); }

// The moves the layer makes, by the phase moved from.
constexpr unsigned allowed_from(Phase from) {
  switch (from) {
    case Phase::reading: return bit(Phase::serving) | bit(Phase::done);
    // The handler's answer: resumed at once, or parked (waiting in the set).
    case Phase::serving: return bit(Phase::answering) | bit(Phase::parked) | bit(Phase::pooled);
    // Resumed: the next request, the end, the idle timeout, a stop, room.
    case Phase::parked: return bit(Phase::answering);
    case Phase::pooled: return bit(Phase::pool_serving) | bit(Phase::answering);
    // Waits in the set again, or hands the session back.
    case Phase::pool_serving: return bit(Phase::pooled) | bit(Phase::answering);
    // After an answer the connection reads its next request, becomes a websocket or ends.
    case Phase::answering: return bit(Phase::reading) | bit(Phase::websocket) | bit(Phase::done);
    case Phase::websocket: return bit(Phase::done);
    case Phase::done: return 0;
  }
  // Reached only for a value outside the enum; the empty set makes move_to refuse it.
  return 0;
}

}  // namespace

const char* phase_name(Phase p) noexcept {
  switch (p) {
    case Phase::reading: return "reading";
    case Phase::serving: return "serving";
    case Phase::parked: return "parked";
    case Phase::pooled: return "pooled";
    case Phase::pool_serving: return "pool_serving";
    case Phase::answering: return "answering";
    case Phase::websocket: return "websocket";
    case Phase::done: return "done";
  }
  return "?";
}

// A move missing from the table is a programming error: it is logged and the process stops, rather
// than go on with two parties believing they own the connection.
void Connection::Locked::move_to(Phase next) {
  const Phase from = phase();
  if (!(allowed_from(from) & bit(next))) {
    log::error("server_core::http", "соединение в недопустимом переходе",
               {{"from", phase_name(from)}, {"to", phase_name(next)}});
    std::abort();
  }
  // The release order lets a thread that loads the new phase with acquire also see what was
  // written before the move.
  c_.phase_.store(next, std::memory_order_release);
}

// fd has to be declared before stream in the class: members are initialised in declaration order,
// and the number must be read before the socket is moved away.
Connection::Connection(tcp::socket socket, tcp protocol, asio::io_context& l, HandOff& h)
    : fd(socket.native_handle()),
      protocol(protocol),
      loop(l.get_executor()),
      handoff(h),
      fast(h.form() == HandOffForm::epoll),
      stream(std::move(socket)),
      park_timer(l) {}

Connection::~Connection() {
  // In the reactor state the stream closes its own socket, and in the closed state the number may
  // already belong to another connection, so only a released descriptor is closed by hand.
  if (shared_.hold == Hold::released) platform::net::Socket(fd).reset();
}

bool Connection::on_strand() const noexcept { return loop.running_in_this_thread(); }

platform::net::NativeSocket live_fd(Locked& l) {
  auto& c = l.conn();
  // Once released, the stream no longer knows the descriptor, so the saved number is used.
  if (l->hold == Hold::released) return c.fd;
  return static_cast<platform::net::NativeSocket>(c.stream.socket().native_handle());
}

// Takes what has already arrived, without waiting. would_block means nothing is there yet, while 0
// for a non-empty buffer means that the peer has finished sending; with peek the bytes stay in the
// socket for the next read.
tl::expected<std::size_t, platform::ErrorKind> receive_now(Locked& l, asio::mutable_buffer into, bool peek) {
  auto& c = l.conn();
  if (l->hold == Hold::closed) return tl::unexpected(platform::ErrorKind::other);
  if (l->hold == Hold::released) {
    auto n = platform::net::receive_now(c.fd, {static_cast<std::uint8_t*>(into.data()), into.size()}, peek);
    if (!n) return tl::unexpected(n.error().kind);
    return *n;
  }
  // The socket is in non-blocking mode from its start: this does not wait.
  error_code ec;
  const std::size_t n = c.stream.socket().receive(asio::buffer(into), peek ? tcp::socket::message_peek : 0, ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again)
    return tl::unexpected(platform::ErrorKind::would_block);
  if (ec == asio::error::eof) return 0;
  if (ec) return tl::unexpected(platform::ErrorKind::other);
  return n;
}

void release_locked(Locked& l) {
  if (l->hold != Hold::reactor) return;
  error_code ec;
  // Detaches the descriptor without closing it, and operations still pending on the stream end as
  // aborted. If this fails, the hold stays with the stream.
  l.conn().stream.socket().release(ec);
  if (!ec) l->hold = Hold::released;
}

void attach_locked(Locked& l) {
  if (l->hold != Hold::released) return;
  auto& c = l.conn();
  error_code ec;
  c.stream.socket().assign(c.protocol, c.fd, ec);
  // Set again after the assignment because receive_now counts on a socket that does not wait.
  if (!ec) c.stream.socket().non_blocking(true, ec);
  if (ec) {
    // The descriptor must be closed exactly once. If assign worked and only the mode change
    // failed, the stream owns it and closes it; otherwise it is still ours to close.
    if (c.stream.socket().is_open()) {
      error_code ignored;
      c.stream.socket().close(ignored);
    } else {
      platform::net::Socket(c.fd).reset();
    }
    l->hold = Hold::closed;
    return;
  }
  l->hold = Hold::reactor;
}

void close_socket_locked(Locked& l) {
  auto& c = l.conn();
  if (l->hold == Hold::closed) return;
  const auto fd = live_fd(l);
  // Both registrations go before the close: afterwards the number can be reused, and removing it
  // would then hit another connection.
  if (l->in_set) c.handoff.leave(fd);
  if (l->watching_end) c.handoff.unwatch_end(fd);
  l->in_set = false;
  l->watching_end = false;
  if (l->hold == Hold::released) {
    platform::net::Socket(c.fd).reset();
  } else {
    error_code ignored;
    c.stream.socket().close(ignored);
  }
  l->hold = Hold::closed;
}

// Pending operations on the stream complete with an aborted error and their coroutines go on. A
// released or closed socket has none there to cancel.
void cancel_waits(Connection& c) {
  auto l = c.lock();
  if (l->hold != Hold::reactor) return;
  error_code ignored;
  c.stream.socket().cancel(ignored);
}

Sending::Sending(Connection& c) : c_(c) {
  auto l = c.lock();
  // The object then stays closed, and callers must test it before sending.
  if (l->hold == Hold::closed || l->close_pending) return;
  // Set under the lock, which is dropped when the constructor ends; from then on the flag alone
  // keeps close_now from closing the descriptor.
  l->sending = true;
  fd_ = live_fd(l);
  open_ = true;
}

Sending::~Sending() {
  if (!open_) return;
  auto l = c_.lock();
  l->sending = false;
  // Carries out a close that was asked for during the send.
  if (l->close_pending) close_socket_locked(l);
}

tl::expected<std::size_t, platform::ErrorKind> Sending::send(std::string_view head, std::string_view body, bool more) {
  if (c_.fast) {
    // Head, then body, each as far as the socket takes it.
    auto bytes_of = [](std::string_view v) {
      return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(v.data()), v.size());
    };
    std::size_t put = 0;
    while (put < head.size() + body.size()) {
      const bool in_head = put < head.size();
      const auto rest = in_head ? head.substr(put) : body.substr(put - head.size());
      // While the head is being sent and a body follows, the system is told that more is coming,
      // so the head need not leave in a segment of its own.
      auto n = platform::net::send_now(fd_, bytes_of(rest), more || (in_head && !body.empty()));
      if (!n) {
        // Partial progress counts as success. With a head of 200 and a body of 1000, if the socket
        // takes 200, then 300, then no more, the result is 500 and the caller works out that 300
        // body bytes left. would_block is returned only when nothing was taken.
        if (n.error().kind == platform::ErrorKind::would_block && put > 0) return put;
        return tl::unexpected(n.error().kind);
      }
      put += *n;
    }
    return put;
  }
  // One call passes both buffers, so head and body can share a segment; the result may again be
  // less than their sum.
  const std::array<asio::const_buffer, 2> parts{asio::buffer(head), asio::buffer(body)};
  error_code ec;
  const std::size_t n = c_.stream.socket().send(parts, 0, ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again)
    return tl::unexpected(platform::ErrorKind::would_block);
  if (ec) return tl::unexpected(platform::ErrorKind::other);
  return n;
}

tl::expected<std::size_t, platform::ErrorKind> Sending::send_file(const FileRange& file, std::uint64_t offset,
                                                                  std::size_t count) {
  auto n = platform::net::send_file(fd_, file.handle(), offset, count);
  if (n) return *n;
  // A full socket gives 0, the same as an early end of the file, so a caller must stop at 0 and
  // not try again in a loop.
  if (n.error().kind == platform::ErrorKind::would_block) return 0;
  return tl::unexpected(n.error().kind);
}

HeldSegments::HeldSegments(Connection& c, bool wanted) {
  if (!wanted || !c.fast) return;
  const auto s = c.stream.socket().native_handle();
  // Remembered only if the hold took effect, so the destructor releases just what was held.
  if (platform::net::hold_segments(s, true)) socket_ = s;
}

HeldSegments::~HeldSegments() {
  // Releasing also lets a last partial segment go out, so it must happen on error paths as well,
  // which the destructor ensures.
  if (socket_) [[maybe_unused]]
    auto released = platform::net::hold_segments(*socket_, false);
}

}  // namespace server_core::http
