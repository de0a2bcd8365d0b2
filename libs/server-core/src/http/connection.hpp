#pragma once

#include "wire.hpp"

#include "server_core/http/body.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace server_core::http {

struct ServerOptions;
struct WsConn;

struct Connection {
  Connection(tcp::socket socket, tcp protocol)
      : fd(socket.native_handle()), protocol(protocol), stream(std::move(socket)), park_timer(stream.get_executor()) {}
  ~Connection() {
    if (detached && !closed) ::close(fd);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // The socket's descriptor, also while the socket object has let go of it
  // (detached); a WebSocket takes the socket object with it.
  const int fd;
  const tcp protocol;
  beast::tcp_stream stream;
  // Written on the connection's strand; read by the accept loop too.
  std::atomic<bool> busy{false};
  // When the connection last began waiting for a request (steady clock).
  std::atomic<std::int64_t> idle_since{0};
  // Chosen to be closed for room (guarded by Server::Impl::mutex).
  bool evicted = false;
  std::optional<CancelSource> cancel;  // the current request's
  std::shared_ptr<bool> watching;      // the client-gone watch in flight
  std::shared_ptr<WsConn> ws;          // after an upgrade: owns the socket
  // A file answer begun on the handler thread (written there, read on the
  // strand once the handler's result is back).
  struct EarlySend {
    bool started = false;   // the head was built and sent (perhaps in part) there
    std::string head_rest;  // head bytes the socket did not take
    std::uint64_t body_sent = 0;
    bool failed = false;
    bool complete = false;  // the whole answer went out there
  } early;
  // A handler thread writing an answer early and a close from the strand
  // meet here. A close while that thread writes only shuts the socket down
  // (the client sees the cut at once) and leaves the descriptor to the
  // writer, which closes it when done: closed under it, its number could be
  // handed to the next open and the answer written there.
  std::mutex send_mutex;
  bool sending = false;        // a handler thread writes on the socket
  bool close_pending = false;  // closed meanwhile: the writer closes when done
  bool closed = false;
  // An answer sent whole from the handler thread does not wake the strand:
  // the handler parks the session's resumption here and the client-gone
  // watch runs it when the next request (or the end) arrives, so that a
  // request costs one wake-up of each thread instead of two of the strand.
  // Under send_mutex; the idle timer bounds the wait like a read's timeout.
  bool watch_live = false;
  std::function<void()> parked;
  asio::steady_timer park_timer;
  // The timer is armed once and moved on lazily: arming it at every park
  // cost a timer change (a system call) a request.
  std::chrono::steady_clock::time_point park_deadline;
  bool park_timer_armed = false;
  bool nonblocking = false;  // handler thread only: asio has made the socket non-blocking
  bool cut = false;          // strand only: close at the next turn instead of reading
  bool next_ready = false;   // strand only: the watch saw the next request's bytes
  // The next request is read already (pipelined): the watch would not see
  // it, so the answer must not park. Set on the strand before the handler.
  bool next_buffered = false;
  std::shared_ptr<void> keep;  // Request::keep
  // What has been read of the next request (strand only; the watch reads
  // into it while the session waits on a handler).
  beast::flat_buffer buffer;
  // The request asks for a WebSocket: the watch leaves the next bytes in the
  // socket, where the session's WebSocket reads them.
  bool peek_only = false;
  std::string peer;  // "ip:port", for the requests read on a handler thread
  // Parked in the handler pool's set (see Server::Impl::pool_ready), under
  // send_mutex. While pooled or pool_serving the session stays suspended in
  // its handler call and `parked` is its resumption; whoever ends that
  // state takes `parked` and runs it, once. in_set: the socket is in the
  // pool's set (taken out before the socket closes).
  int pool_set = -1;
  std::uint64_t pool_id = 0;
  bool in_set = false;
  // In the pool's set of sockets watched for their end (see HandlerPool),
  // and whether that end was seen while a handler thread served a request.
  int gone_set = -1;
  bool client_left = false;
  // Out of the network thread's reactor (the socket object released its
  // descriptor) while the pool's set has it: there, a request woke the
  // network thread too, for nothing, as the socket stays ready for reading
  // in its edge-triggered set. Under send_mutex; the socket object is used
  // only under it meanwhile, and attached again before the session resumes.
  bool detached = false;
  bool pooled = false;                      // waits there for the next request
  bool pool_serving = false;                // a handler thread reads or answers a request
  std::optional<CancelSource> pool_cancel;  // that request's
  // What a handler thread hands back to the session with its resumption: a
  // request whose answer the session carries on (not sent whole, deferred,
  // produced), with its token.
  std::optional<Request> handed_request;
  std::optional<Response> handed_response;
  std::optional<CancelSource> handed_cancel;
};

// The descriptor while it is open: the socket object's, or the one it
// released. Not c.fd alone: a read's timeout closes the socket object, and
// the number may then be another connection's.
inline int live_fd(Connection& c) { return c.detached ? c.fd : c.stream.socket().native_handle(); }

// Under send_mutex: the socket leaves the pool's set, before it closes or
// goes back to the session.
void leave_set_locked(Connection& c);
// Under send_mutex: the socket leaves the network thread's reactor. A wait
// of the session's on it ends with operation_aborted.
void detach_locked(Connection& c);
// Under send_mutex: back in the reactor, before the session uses the socket.
// When that fails the descriptor closes, and the session's next use of the
// socket fails too.
void attach_locked(Connection& c);
// Under send_mutex.
void close_socket_locked(Connection& c);
// Wakes the session from a wait on the socket. Nothing while the socket is
// detached: the session is then parked, and not waiting on it.
void cancel_waits(Connection& c);

}  // namespace server_core::http
