#pragma once

// One client connection: its socket, its phase and who may touch what.
//
// A connection's session runs on its network thread (the strand: one
// thread per loop). A handler thread runs the service for the session's
// request and may send the answer itself; in the epoll form it also reads
// and answers later requests of a kept-alive connection from the hand-off's
// set while the session stays suspended. So:
// - what several threads touch at once is in Shared, reached only through
//   Locked (the connection's mutex held);
// - what the session's runner touches is in SessionSide, reached through
//   session(): the strand, or the handler thread serving it while the
//   session waits on that thread (Phase::serving, Phase::pool_serving);
// - fd, protocol and peer do not change after the start.

#include "wire.hpp"

#include "server_core/http/body.hpp"

#include "platform/socket.hpp"

#include <atomic>
#include <cassert>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace server_core::http {

struct WsConn;
class HandOff;

// Where a connection is. Written through Locked::move_to, which checks the
// move against the allowed ones and ends the process on any other (a fault
// of the layer's own); read without the lock by the choice of whom to close
// for room, where a stale answer only picks another connection.
enum class Phase : std::uint8_t {
  reading,       // the session waits for a request's head (idle)
  serving,       // the session reads the request and a handler thread runs it
  parked,        // answered whole from the handler thread: the session's resumption waits in
                 // Shared::parked for the next request, which the session's watch sees (idle)
  pooled,        // parked, and the socket waits in the hand-off's set, out of the reactor (idle)
  pool_serving,  // a handler thread reads and answers requests from that set
  answering,     // the session writes the answer, or waits for a deferred one
  websocket,     // the session runs a WebSocket
  done,          // the session has ended
};

const char* phase_name(Phase p) noexcept;

// Whether a connection may be chosen to close for room: it waits for a request.
inline bool idle_phase(Phase p) noexcept { return p == Phase::reading || p == Phase::parked || p == Phase::pooled; }

// Who holds the socket's descriptor.
enum class Hold : std::uint8_t {
  reactor,   // the socket object: the session's waits on it work
  released,  // out of the reactor while the hand-off's set has it (fd); used only under the lock
  closed,
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // socket: accepted on loop's executor.
  Connection(tcp::socket socket, tcp protocol, asio::io_context& loop, HandOff& handoff);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The socket's descriptor, also while the socket object has let go of it
  // (Hold::released); a WebSocket takes the socket object with it.
  const platform::net::NativeSocket fd;
  const tcp protocol;
  // The connection's network thread (its strand: the loop has one thread).
  // Kept apart from the socket, which a WebSocket takes with it.
  const asio::io_context::executor_type loop;
  HandOff& handoff;
  // The platform's calls on the socket (the epoll form) rather than Asio's.
  const bool fast;
  std::string peer;  // "ip:port"; set once, before the first request
  // The socket object. Its waits are the session's; a handler thread uses
  // it only under the lock (sends, a cancel), never while released.
  beast::tcp_stream stream;
  asio::steady_timer park_timer;  // on the strand; its deadline in Shared

  // Under Server::Impl::mutex: chosen to be closed for room.
  bool evicted = false;
  // When the connection last began waiting for a request (steady clock).
  std::atomic<std::int64_t> idle_since{0};

  Phase phase_now() const noexcept { return phase_.load(std::memory_order_acquire); }

  // State of several threads, under the connection's mutex.
  struct Shared {
    Hold hold = Hold::reactor;
    bool sending = false;        // a handler thread writes on the socket
    bool close_pending = false;  // closed meanwhile (shut down): the writer closes when done
    // The session's watch waits on the socket (see Server::Impl::start_watch).
    bool watch_live = false;
    // An answer sent whole from the handler thread does not wake the strand:
    // the handler parks the session's resumption here and the watch (or the
    // hand-off's set) runs it when the next request (or the end) arrives, so
    // that a request costs one wake-up of each thread instead of two of the
    // strand. Whoever takes the connection out of parked/pooled takes it and
    // runs it, once. The idle timer bounds the wait like a read's timeout;
    // it is armed once and moved on lazily (arming it at every park cost a
    // timer change, a system call, a request).
    std::function<void()> parked;
    std::chrono::steady_clock::time_point park_deadline;
    bool park_timer_armed = false;
    // In the hand-off's set, and in its set of ends (for the socket's life).
    std::uint64_t pool_id = 0;  // set once; 0 until the first park there
    bool in_set = false;
    bool watching_end = false;
    // The end was seen while a handler thread served a request from the set.
    bool client_left = false;
    std::optional<CancelSource> pool_cancel;  // that request's
  };

  class Locked {
   public:
    explicit Locked(Connection& c) : c_(c), lock_(c.mutex_) {}
    Shared* operator->() noexcept { return &c_.shared_; }
    Connection& conn() noexcept { return c_; }
    Phase phase() const noexcept { return c_.phase_.load(std::memory_order_relaxed); }
    // Moves to next; a move the layer does not make ends the process.
    void move_to(Phase next);
    void unlock() { lock_.unlock(); }

   private:
    Connection& c_;
    std::unique_lock<std::mutex> lock_;
  };
  Locked lock() { return Locked(*this); }
  void move_to(Phase next) { lock().move_to(next); }

  // What the session's runner touches.
  struct SessionSide {
    // What has been read of the next request (the watch reads into it while
    // the session waits on a handler).
    beast::flat_buffer buffer;
    std::optional<CancelSource> cancel;  // the current request's
    std::shared_ptr<bool> watching;      // the client-gone watch in flight
    std::shared_ptr<WsConn> ws;          // after an upgrade: owns the socket
    std::shared_ptr<void> keep;          // Request::keep
    bool cut = false;                    // close at the next turn instead of reading
    bool next_ready = false;             // the watch saw the next request's bytes
    // The next request is read already (pipelined): the watch would not see
    // it, so the answer must not park.
    bool next_buffered = false;
    // The request asks for a WebSocket: the watch leaves the next bytes in
    // the socket, where the session's WebSocket reads them.
    bool peek_only = false;
    // A file or memory answer begun on the handler thread (read on the
    // strand once the handler's result is back).
    struct EarlySend {
      bool started = false;   // the head was built and sent (perhaps in part) there
      std::string head_rest;  // head bytes the socket did not take
      std::uint64_t body_sent = 0;
      bool failed = false;
      bool complete = false;  // the whole answer went out there
    } early;
    // What a handler thread hands back to the session with its resumption:
    // a request whose answer the session carries on, with its token.
    std::optional<Request> handed_request;
    std::optional<Response> handed_response;
    std::optional<CancelSource> handed_cancel;
  };
  SessionSide& session() noexcept {
    assert(on_strand() || phase_now() == Phase::serving || phase_now() == Phase::pool_serving);
    return session_;
  }
  bool on_strand() const noexcept;

 private:
  std::mutex mutex_;
  Shared shared_;
  std::atomic<Phase> phase_{Phase::reading};
  SessionSide session_;
};

using Locked = Connection::Locked;

// The descriptor while it is open: the socket object's, or the one it
// released. Not c.fd alone: a read's timeout closes the socket object, and
// the number may then be another connection's.
platform::net::NativeSocket live_fd(Locked& l);

// What the socket holds now, without waiting: the count (0: the peer
// ended), or nothing now (would_block), or an error.
tl::expected<std::size_t, platform::ErrorKind> receive_now(Locked& l, asio::mutable_buffer into, bool peek);

// The socket leaves the reactor (a wait of the session's on it ends with
// operation_aborted), and comes back before the session uses it; when that
// fails the descriptor closes, and the session's next use fails too.
void release_locked(Locked& l);
void attach_locked(Locked& l);
// Closes the descriptor (out of the hand-off's sets first).
void close_socket_locked(Locked& l);
// Wakes the session from a wait on the socket. Nothing while released: the
// session is then parked, and not waiting on it.
void cancel_waits(Connection& c);

// A handler thread's write on the socket, outside the lock. While it lasts
// a close only shuts the socket down (the client sees the cut at once) and
// leaves the descriptor to the writer, which closes it when done: closed
// under it, its number could be handed to the next open and the answer
// written there. The socket's hold does not change meanwhile: the session
// waits on this thread.
class Sending {
 public:
  explicit Sending(Connection& c);
  ~Sending();
  Sending(const Sending&) = delete;
  Sending& operator=(const Sending&) = delete;
  // False when the connection was closed already: nothing to send on.
  explicit operator bool() const noexcept { return open_; }
  platform::net::NativeSocket fd() const noexcept { return fd_; }

  // What the socket takes now of head then body, without waiting: the
  // count, or would_block when it takes nothing. more: further bytes follow.
  tl::expected<std::size_t, platform::ErrorKind> send(std::string_view head, std::string_view body, bool more);
  // The epoll form's sendfile: the count sent (0: the file ended or the
  // socket takes nothing now), unsupported where the file system has none.
  tl::expected<std::size_t, platform::ErrorKind> send_file(const FileRange& file, std::uint64_t offset,
                                                           std::size_t count);

 private:
  Connection& c_;
  bool open_ = false;
  platform::net::NativeSocket fd_{};
};

// On the strand: while it lives, partial segments are held back (the epoll
// form's TCP_CORK), so that a head and the first file bytes leave together.
class HeldSegments {
 public:
  HeldSegments(Connection& c, bool wanted);
  ~HeldSegments();
  HeldSegments(const HeldSegments&) = delete;
  HeldSegments& operator=(const HeldSegments&) = delete;

 private:
  std::optional<platform::net::NativeSocket> socket_;
};

}  // namespace server_core::http
