#include "server_core/http/server.hpp"

#include "../asio.hpp"
#include "wire_date.hpp"

#include "shared_types/id.hpp"
#include "shared_types/log.hpp"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <fmt/core.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <sstream>
#include <thread>
#include <unordered_map>

namespace server_core::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace bws = boost::beast::websocket;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
namespace log = shared_types::log;

constexpr std::string_view kTarget = "server_core::http";
constexpr std::size_t kHeaderLimit = 16 * 1024;
constexpr std::size_t kReadChunk = 262144;
constexpr std::size_t kSendfileStep = 4u << 20;
// Descriptors kept for everything but connections: the database and its
// read pool, library files and covers being read, children's pipes, logs.
constexpr std::size_t kDescriptorReserve = 128;
// Kept free below the descriptor count at which accepting first failed.
constexpr std::size_t kLearnedMargin = 32;

std::string os_error_debug(const error_code& ec) {
  return fmt::format("Os {{ code: {}, message: \"{}\" }}", ec.value(), ec.message());
}

asio::ip::address to_asio(const config::SocketAddress& a) {
  if (a.v6) {
    asio::ip::address_v6::bytes_type b;
    std::copy(a.bytes.begin(), a.bytes.end(), b.begin());
    return asio::ip::address_v6(b);
  }
  return asio::ip::address_v4({a.bytes[0], a.bytes[1], a.bytes[2], a.bytes[3]});
}

config::SocketAddress from_asio(const tcp::endpoint& ep) {
  config::SocketAddress a;
  a.port = ep.port();
  if (ep.address().is_v6()) {
    a.v6 = true;
    auto b = ep.address().to_v6().to_bytes();
    std::copy(b.begin(), b.end(), a.bytes.begin());
  } else {
    auto b = ep.address().to_v4().to_bytes();
    std::copy(b.begin(), b.end(), a.bytes.begin());
  }
  return a;
}

// Holds back partial segments while it lives (TCP_CORK).
class Cork {
 public:
  explicit Cork(int fd) : fd_(fd) { set(1); }
  ~Cork() { set(0); }
  Cork(const Cork&) = delete;
  Cork& operator=(const Cork&) = delete;

 private:
  void set(int on) {
    if (fd_ >= 0) ::setsockopt(fd_, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
  }
  int fd_;
};

// Asio opens and accepts without close-on-exec; children close what they do
// not need anyway, but nothing of ours is left open across an exec.
void set_cloexec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

bool bodiless_status(unsigned s) { return (s >= 100 && s < 200) || s == 204 || s == 304; }

std::optional<std::uint64_t> parse_length(std::string_view v) {
  if (v.empty() || v.size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (char ch : v) {
    if (ch < '0' || ch > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(ch - '0');
  }
  return n;
}

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// An HTTP/1.1 request whose head says "Expect: 100-continue".
bool wants_continue(const bhttp::request<bhttp::string_body>& head) {
  if (head.version() < 11) return false;
  auto it = head.find(bhttp::field::expect);
  return it != head.end() && beast::iequals(it->value(), "100-continue");
}

// A parse failure of the request head (as opposed to the peer going away).
bool malformed_request(const error_code& ec) {
  if (ec.category() != bhttp::make_error_code(bhttp::error::bad_method).category()) return false;
  return ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
}

// Room for the next read of a request: what the buffer has spare, at least
// 512 bytes, so that an idle connection's buffer stays small.
beast::flat_buffer::mutable_buffers_type room_in(beast::flat_buffer& buffer) {
  return buffer.prepare(std::max<std::size_t>(512, std::min<std::size_t>(65536, buffer.capacity() - buffer.size())));
}

// Handler threads that wake the one idle the shortest time first. A plain
// pool wakes its threads in turn, so on a single connection each request
// ran on a thread gone cold (its caches, its stack) and every thread of the
// pool woke in turn.
//
// Idle threads wait in one epoll set of the pool's: an eventfd for posted
// jobs and the sockets of kept-alive connections parked there (see
// Server::Impl::pool_ready), so that the next request on such a connection
// wakes a handler thread directly instead of a network thread that then
// wakes a handler thread. epoll wakes its waiters last in, first out, which
// keeps the warm thread in use.
//
// A second set, itself in the first, holds those sockets for their end
// alone (EPOLLRDHUP, edge-triggered), from their first park on: the end of
// a client whose request a handler thread serves is seen there, without
// arming the first set for it at every request.
class HandlerPool {
 public:
  // ready(id, events): a socket added with id as its data is ready.
  using Ready = std::function<void(std::uint64_t id, std::uint32_t events)>;
  HandlerPool(std::size_t n, Ready ready) : ready_(std::move(ready)) {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    gone_ = ::epoll_create1(EPOLL_CLOEXEC);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epoll_ < 0 || gone_ < 0 || wake_ < 0)
      throw std::runtime_error(std::string("handler pool: ") + std::strerror(errno));
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLET;  // each write wakes one waiter
    ev.data.u64 = kWakeId;
    epoll_event gone{};
    gone.events = EPOLLIN | EPOLLONESHOT;  // one waiter takes what is there
    gone.data.u64 = kGoneId;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, wake_, &ev) != 0 || ::epoll_ctl(epoll_, EPOLL_CTL_ADD, gone_, &gone) != 0)
      throw std::runtime_error(std::string("handler pool: ") + std::strerror(errno));
    for (std::size_t i = 0; i < n; ++i) threads_.emplace_back([this] { work(); });
  }
  ~HandlerPool() {
    join();
    ::close(wake_);
    ::close(gone_);
    ::close(epoll_);
  }
  HandlerPool(const HandlerPool&) = delete;
  HandlerPool& operator=(const HandlerPool&) = delete;

  // The set idle threads wait on; ids other than these go to ready.
  int epoll_fd() const noexcept { return epoll_; }
  // The set of sockets watched for their end: ready gets their events too.
  int gone_fd() const noexcept { return gone_; }
  static constexpr std::uint64_t kWakeId = 0;
  static constexpr std::uint64_t kGoneId = std::numeric_limits<std::uint64_t>::max();

  void post(std::function<void()> job) {
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(job));
      wake = idle_ > 0;
    }
    if (wake) signal();
  }

  // Runs what is queued, then ends the threads.
  void join() {
    {
      std::lock_guard lock(mutex_);
      if (stopping_ && threads_.empty()) return;
      stopping_ = true;
    }
    signal();
    for (auto& t : threads_)
      if (t.joinable()) t.join();
    threads_.clear();
  }

 private:
  void signal() noexcept {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
  }

  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!queue_.empty()) {
        auto job = std::move(queue_.front());
        queue_.pop_front();
        // One wake-up takes one job: the next idle thread takes the rest.
        const bool more = !queue_.empty() && idle_ > 0;
        lock.unlock();
        if (more) signal();
        job();
        job = nullptr;  // what it captured goes before the thread idles
        lock.lock();
        continue;
      }
      if (stopping_) {
        lock.unlock();
        signal();  // the next thread ends too
        return;
      }
      ++idle_;
      lock.unlock();
      epoll_event ev{};
      const int n = ::epoll_wait(epoll_, &ev, 1, -1);
      lock.lock();
      --idle_;
      if (n != 1) continue;
      if (ev.data.u64 == kWakeId) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t got = ::read(wake_, &count, sizeof count);
        continue;
      }
      lock.unlock();
      if (ev.data.u64 == kGoneId)
        take_gone();
      else
        ready_(ev.data.u64, ev.events);
      lock.lock();
    }
  }

  void take_gone() {
    epoll_event evs[32];
    int n = 0;
    do {
      n = ::epoll_wait(gone_, evs, 32, 0);
      for (int i = 0; i < n; ++i) ready_(evs[i].data.u64, evs[i].events | EPOLLRDHUP);
    } while (n == 32);
    // Armed again after the taking: an end that came meanwhile wakes a
    // waiter then.
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLONESHOT;
    ev.data.u64 = kGoneId;
    ::epoll_ctl(epoll_, EPOLL_CTL_MOD, gone_, &ev);
  }

  Ready ready_;
  int epoll_ = -1;
  int gone_ = -1;
  int wake_ = -1;
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  std::size_t idle_ = 0;  // threads in epoll_wait
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace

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

namespace {

// The descriptor while it is open: the socket object's, or the one it
// released. Not c.fd alone: a read's timeout closes the socket object, and
// the number may then be another connection's.
int live_fd(Connection& c) { return c.detached ? c.fd : c.stream.socket().native_handle(); }

// Under send_mutex: the socket leaves the pool's set, before it closes or
// goes back to the session.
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

// The request of a parsed head, as the handler sees it.
Request make_request(const bhttp::request_parser<bhttp::string_body>& parser, Connection& c,
                     const ServerOptions& options) {
  Request req;
  const auto& head = parser.get();
  req.method = std::string(head.method_string());
  req.target = std::string(head.target());
  auto q = req.target.find('?');
  req.path = req.target.substr(0, q);
  if (q != std::string::npos) req.query = req.target.substr(q + 1);
  for (const auto& f : head) req.headers.append(f.name_string(), f.value());
  req.peer = c.peer;
  req.keep = &c.keep;
  req.version = head.version();
  // The route's limit matters only to a body still to come: finding it
  // matches the route, once more than a request without a body needs.
  if (options.body_limit && !parser.is_done()) req.body_limit = options.body_limit(req.method, req.path);
  return req;
}

}  // namespace

// The layer's end of one WebSocket. Sends are queued under the mutex from any
// thread and written one at a time on the connection's strand.
struct WsConn final : WebSocket, std::enable_shared_from_this<WsConn> {
  explicit WsConn(beast::tcp_stream s) : ws(std::move(s)) {}

  bws::stream<beast::tcp_stream> ws;

  mutable std::mutex mutex;
  std::deque<std::pair<std::string, std::function<void(bool)>>> out;
  std::size_t queued = 0;
  bool close_requested = false;
  std::uint16_t close_code = 0;
  std::string close_reason;
  bool ended = false;
  // Strand only.
  bool writing = false;
  bool close_sent = false;
  bool close_done = false;  // our close frame was answered

  bool send_text(std::string text, std::function<void(bool)> done) override {
    {
      std::lock_guard lock(mutex);
      if (close_requested || ended) return false;
      queued += text.size();
      out.emplace_back(std::move(text), std::move(done));
    }
    asio::post(ws.get_executor(), [self = shared_from_this()] { self->pump(); });
    return true;
  }

  void close(std::uint16_t code, std::string reason) override {
    {
      std::lock_guard lock(mutex);
      if (close_requested || ended) return;
      close_requested = true;
      close_code = code;
      close_reason = std::move(reason);
    }
    asio::post(ws.get_executor(), [self = shared_from_this()] { self->pump(); });
  }

  std::size_t queued_bytes() const override {
    std::lock_guard lock(mutex);
    return queued;
  }

  void pump() {
    if (writing || close_sent) return;
    std::unique_lock lock(mutex);
    if (ended) return;
    if (!out.empty()) {
      auto msg = std::make_shared<std::pair<std::string, std::function<void(bool)>>>(std::move(out.front()));
      out.pop_front();
      lock.unlock();
      writing = true;
      ws.text(true);
      ws.async_write(asio::buffer(msg->first), [self = shared_from_this(), msg](error_code ec, std::size_t) {
        self->writing = false;
        {
          std::lock_guard l(self->mutex);
          self->queued -= msg->first.size();
        }
        if (msg->second) msg->second(!ec);
        if (ec) {
          self->abort_socket();
          return;
        }
        self->pump();
      });
      return;
    }
    if (close_requested) {
      bws::close_reason reason;
      reason.code = close_code;
      reason.reason = close_reason;
      lock.unlock();
      close_sent = true;
      writing = true;
      ws.async_close(reason, [self = shared_from_this()](error_code ec) {
        self->writing = false;
        self->close_done = !ec;
        if (ec) self->abort_socket();
      });
    }
  }

  // Strand only: the read side has ended; sends are refused from now on.
  void finish() {
    std::deque<std::pair<std::string, std::function<void(bool)>>> dropped;
    {
      std::lock_guard lock(mutex);
      ended = true;
      dropped.swap(out);
      queued = 0;
    }
    for (auto& m : dropped)
      if (m.second) m.second(false);
  }

  void abort_socket() {
    error_code ignored;
    auto& s = beast::get_lowest_layer(ws).socket();
    s.shutdown(tcp::socket::shutdown_both, ignored);
    s.close(ignored);
  }
};

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
  Impl(Service s, ServerOptions o)
      : service(std::move(s)),
        options(std::move(o)),
        acceptor(io),
        drain_timer(io),
        room_timer(io),
        guard(asio::make_work_guard(io)),
        handlers(options.blocking_threads ? options.blocking_threads : 1,
                 [this](std::uint64_t id, std::uint32_t events) { pool_ready(id, events); }),
        bodies(options.body_threads ? options.body_threads : 1) {
    const std::size_t n = options.network_threads ? options.network_threads
                                                  : std::max(1u, std::thread::hardware_concurrency());
    for (std::size_t i = 0; i < n; ++i) {
      loops.push_back(std::make_unique<asio::io_context>(1));
      loop_guards.push_back(asio::make_work_guard(*loops.back()));
    }
  }
  ~Impl() {
    handlers.join();
    bodies.join();
  }

  Service service;
  ServerOptions options;
  // The listener, the drain and stop(): nothing per request runs here.
  asio::io_context io;
  // One event loop per network thread, each connection on one of them for
  // its whole life. One context shared by every thread made each wake-up a
  // fight for its lock: about 50 futex calls and 20 thread switches a
  // request on a single connection.
  std::vector<std::unique_ptr<asio::io_context>> loops;
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> loop_guards;
  std::atomic<std::size_t> next_loop{0};
  tcp::acceptor acceptor;
  asio::steady_timer drain_timer;
  // The accept loop waits here for a closed connection's descriptor after
  // the system refused one; forget() wakes it.
  asio::steady_timer room_timer;
  std::atomic<bool> awaiting_room{false};
  asio::executor_work_guard<asio::io_context::executor_type> guard;
  void release_loops() {
    guard.reset();
    for (auto& g : loop_guards) g.reset();
  }
  void stop_loops() {
    io.stop();
    for (auto& l : loops) l->stop();
  }

  std::atomic<bool> stopping{false};
  std::mutex mutex;
  std::set<std::shared_ptr<Connection>> connections;
  // Handler calls in progress: what to log when they outlive the drain.
  std::map<std::uint64_t, std::string> running;
  std::uint64_t next_call = 0;
  // Connections that have been parked in the handler pool's set, by the id
  // their events carry: an event taken before the socket left the set finds
  // no connection rather than a destroyed one.
  std::mutex pool_mutex;
  std::unordered_map<std::uint64_t, std::weak_ptr<Connection>> pool_members;
  std::uint64_t next_pool_id = 1;

  // Last, so that their threads stop before anything above goes.
  HandlerPool handlers;
  asio::thread_pool bodies;

  asio::awaitable<void> accept_loop();
  asio::awaitable<void> session(std::shared_ptr<Connection> c);
  asio::awaitable<Response> call_service(const std::shared_ptr<Connection>& c, Request& request, bool keep_alive);
  Response run_service(Request& request);
  void pool_ready(std::uint64_t id, std::uint32_t events);
  void serve_pooled(const std::shared_ptr<Connection>& c, std::uint32_t events);
  bool enter_set_locked(const std::shared_ptr<Connection>& c, std::uint32_t events);
  void watch_end_locked(const std::shared_ptr<Connection>& c);
  void hand_back(const std::shared_ptr<Connection>& c, std::optional<Request> request, std::optional<Response> answer,
                 std::optional<CancelSource> cancel);
  void send_early(Connection& c, const Request& req, Response& resp, bool keep_alive);
  asio::awaitable<bool> write_response(const std::shared_ptr<Connection>& c, Request& req, Response& resp,
                                       bool keep_alive);
  asio::awaitable<bool> send_file(const std::shared_ptr<Connection>& c, const Request& req, const FileRange& f,
                                  std::uint64_t already_sent);
  asio::awaitable<bool> send_produced(const std::shared_ptr<Connection>& c, const Request& req, const Producer& p,
                                      std::optional<std::uint64_t> length, bool chunked);
  asio::awaitable<Chunk> pull_blocking(const Producer& p, const CancelToken& token);
  asio::awaitable<Chunk> pull_async(const asio::any_io_executor& ex, const Producer& p, const CancelToken& token);
  asio::awaitable<std::optional<Response>> await_later(const asio::any_io_executor& ex,
                                                       const std::shared_ptr<const Later>& later,
                                                       const CancelToken& token);
  asio::awaitable<void> run_websocket(const std::shared_ptr<Connection>& c,
                                      const bhttp::request<bhttp::string_body>& head, Response& resp);
  asio::awaitable<void> answer_unparsed(Connection& c, unsigned status, const error_code& cause,
                                        const std::string& peer);

  // Every argument of a co_await-ed call is an lvalue or trivially
  // destructible: GCC 12 destroys non-trivial temporaries there twice.
  template <class R, class F>
  asio::awaitable<R> on_pool(asio::thread_pool& pool, F& f);

  void begin_stop();
  // Near the descriptor limit: closes the connections that have waited
  // longest for a request until at most `keep` are left that are not being
  // closed, logging the first time.
  void make_room(std::size_t keep);
  std::size_t connection_limit = 0;
  std::atomic<bool> limit_logged{false};
  void forget(const std::shared_ptr<Connection>& c);
  bool park(const std::shared_ptr<Connection>& c, std::function<void()>& go);
  void wait_idle_locked(const std::shared_ptr<Connection>& c);
  static void arm_park_timer(const std::shared_ptr<Connection>& c);
  static std::function<void()> take_parked(Connection& c);
  static std::function<void()> take_parked_locked(Connection& c);
  static void start_watch(const std::shared_ptr<Connection>& c);
  static void stop_watch(const std::shared_ptr<Connection>& c);
  static void close_now(Connection& c);
  // Fires the token of a request served from the pool's set; false when
  // none is served there.
  static bool cancel_pooled_call(Connection& c);
};

// Runs f on the pool and resumes the coroutine on its own executor with the
// result. A call that outlives the drain (and run()) keeps the Impl alive:
// ~Server leaves it behind instead of destroying it under the call.
template <class R, class F>
asio::awaitable<R> Server::Impl::on_pool(asio::thread_pool& pool, F& f) {
  auto job = [&f]() -> asio::awaitable<R> { co_return f(); };
  R out = co_await asio::co_spawn(pool, job, asio::use_awaitable);
  co_return out;
}

asio::awaitable<void> Server::Impl::accept_loop() {
  for (;;) {
    error_code ec;
    // A connection's loop has one thread: it is the connection's strand.
    auto& loop = *loops[next_loop.fetch_add(1, std::memory_order_relaxed) % loops.size()];
    tcp::socket socket = co_await acceptor.async_accept(loop.get_executor(),
                                                        asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (stopping || ec == asio::error::operation_aborted) co_return;
      const auto pause = std::chrono::milliseconds(50);
      if (ec == asio::error::no_descriptors || ec.value() == ENFILE) {
        std::size_t open = 0;
        {
          std::lock_guard lock(mutex);
          open = connections.size();
        }
        // The rest of the process holds more descriptors than the reserve
        // assumed: what the connections have now, less a margin for the
        // files requests open, is their limit from here on. Room for one
        // descriptor at a time let a crowd of idle connections lock a
        // newcomer out for seconds.
        if (open > kLearnedMargin * 2) {
          const std::size_t learned = open - kLearnedMargin;
          if (connection_limit == 0 || learned < connection_limit) connection_limit = learned;
          make_room(connection_limit - 1);
          // The closes run on the connections' loops: the first that is
          // done frees a descriptor and ends this wait.
          awaiting_room = true;
        }
      }
      // Out of descriptors and the like: try again shortly instead of spinning.
      room_timer.expires_after(pause);
      co_await room_timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      awaiting_room = false;
      continue;
    }
    socket.set_option(tcp::no_delay(true), ec);
    set_cloexec(socket.native_handle());
    const auto local = socket.local_endpoint(ec);
    if (ec) continue;  // gone already
    auto c = std::make_shared<Connection>(std::move(socket), local.protocol());
    // Its session sets this too, later: until then it would pass for the
    // longest idle and be the first closed for room.
    c->idle_since = std::chrono::steady_clock::now().time_since_epoch().count();
    bool full = false;
    {
      std::lock_guard lock(mutex);
      if (stopping) co_return;
      connections.insert(c);
      full = connection_limit > 0 && connections.size() > connection_limit;
    }
    if (full) make_room(connection_limit);
    asio::co_spawn(c->stream.get_executor(), session(c), asio::detached);
  }
}

// On a handler thread: the service's answer, a failure of it as a 500.
Response Server::Impl::run_service(Request& request) {
  // The lock is shared by every handler thread: the text is made and the
  // entry freed outside it.
  std::string what = fmt::format("{} {} {}", request.method, request.path, request.peer);
  std::uint64_t id;
  {
    std::lock_guard lock(mutex);
    id = next_call++;
    running.emplace(id, std::move(what));
  }
  Response r;
  try {
    r = service(request);
  } catch (const std::exception& e) {
    log::error(kTarget, "обработчик упал", {{"error", e.what()}, {"path", request.path}});
    r = Response::text(500, "Internal failure");
  } catch (...) {
    log::error(kTarget, "обработчик упал", {{"error", "unknown exception"}, {"path", request.path}});
    r = Response::text(500, "Internal failure");
  }
  decltype(running)::node_type done;
  {
    std::lock_guard lock(mutex);
    done = running.extract(id);
  }
  return r;
}

asio::awaitable<Response> Server::Impl::call_service(const std::shared_ptr<Connection>& c, Request& request,
                                                     bool keep_alive) {
  c->early = Connection::EarlySend{};
  Request* req = &request;
  // Resumes the session on its strand with the answer: at once, or parked
  // when the answer went out whole (see Connection::parked).
  auto start = [this, c, req, keep_alive](auto handler) {
    auto resume = std::make_shared<decltype(handler)>(std::move(handler));
    handlers.post([this, c, req, keep_alive, resume] {
      Request& request = *req;
      auto r = std::make_shared<Response>(run_service(request));
      send_early(*c, request, *r, keep_alive);
      const bool whole = c->early.complete && keep_alive && !request.cancel.cancelled();
      if (whole) r->source = std::monostate{};  // the file is done with: close it here
      // A handler thread that served later requests from the pool's set may
      // resume the session with an answer of its own (Connection::handed_response).
      std::function<void()> go = [resume, r, conn = c.get()] {
        if (conn->handed_response) {
          *r = std::move(*conn->handed_response);
          conn->handed_response.reset();
        }
        (*resume)(std::move(*r));
      };
      if (!whole || !park(c, go)) asio::post(c->stream.get_executor(), std::move(go));
    });
  };
  Response out = co_await asio::async_initiate<const asio::use_awaitable_t<>, void(Response)>(start,
                                                                                              asio::use_awaitable);
  co_return out;
}

bool Server::Impl::park(const std::shared_ptr<Connection>& c, std::function<void()>& go) {
  std::lock_guard lock(c->send_mutex);
  if (stopping || c->next_buffered || !c->watch_live || c->closed || c->close_pending) return false;
  c->parked = std::move(go);
  wait_idle_locked(c);
  // The next request of a plain connection is read by a handler thread; a
  // WebSocket's next bytes stay for the session.
  if (!c->peek_only && enter_set_locked(c, EPOLLIN | EPOLLRDHUP | EPOLLONESHOT)) {
    c->pooled = true;
    detach_locked(*c);
    watch_end_locked(c);
  }
  return true;
}

// Under send_mutex: an answer went out whole and the connection waits for
// its next request, within the idle timeout.
void Server::Impl::wait_idle_locked(const std::shared_ptr<Connection>& c) {
  const auto now = std::chrono::steady_clock::now();
  c->idle_since = now.time_since_epoch().count();
  c->busy = false;
  c->park_deadline = now + options.idle_timeout;
  if (!c->park_timer_armed) arm_park_timer(c);
}

// Under send_mutex: the socket joins the pool's set of sockets watched for
// their end, for the rest of its life. Once a connection: its ends are
// edge-triggered and need no arming again.
void Server::Impl::watch_end_locked(const std::shared_ptr<Connection>& c) {
  if (c->gone_set >= 0 || c->closed || c->pool_id == 0) return;
  epoll_event ev{};
  ev.events = EPOLLRDHUP | EPOLLET;
  ev.data.u64 = c->pool_id;
  if (::epoll_ctl(handlers.gone_fd(), EPOLL_CTL_ADD, live_fd(*c), &ev) == 0) c->gone_set = handlers.gone_fd();
}

// Under send_mutex: arms the socket in the pool's set for events (one shot).
bool Server::Impl::enter_set_locked(const std::shared_ptr<Connection>& c, std::uint32_t events) {
  if (c->closed || c->close_pending) return false;
  if (c->pool_id == 0) {
    std::lock_guard lock(pool_mutex);
    c->pool_id = next_pool_id++;
    pool_members.emplace(c->pool_id, c);
    c->pool_set = handlers.epoll_fd();
  }
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = c->pool_id;
  if (::epoll_ctl(c->pool_set, c->in_set ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, live_fd(*c), &ev) != 0) {
    leave_set_locked(*c);
    return false;
  }
  c->in_set = true;
  return true;
}

// A handler thread: a socket of the pool's set is ready. While a request of
// it is served, only its end is watched (the token fires).
void Server::Impl::pool_ready(std::uint64_t id, std::uint32_t events) {
  std::shared_ptr<Connection> c;
  {
    std::lock_guard lock(pool_mutex);
    auto it = pool_members.find(id);
    if (it != pool_members.end()) c = it->second.lock();
  }
  if (!c) return;
  {
    std::unique_lock lock(c->send_mutex);
    if (c->pool_serving) {
      if (!(events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR))) return;
      c->client_left = true;  // for a request whose token is still to come
      lock.unlock();
      cancel_pooled_call(*c);  // the client went away
      return;
    }
    if (!c->pooled) return;  // taken back meanwhile
    c->pooled = false;
    c->pool_serving = true;
    c->busy = true;
  }
  serve_pooled(c, events);
}

// The requests of a pooled connection, read and answered on this handler
// thread as the session would, while each is plain: a head with no body to
// come, keep-alive, no upgrade, an answer sent whole. Anything else goes
// back to the session, which carries on from the buffer or the answer.
void Server::Impl::serve_pooled(const std::shared_ptr<Connection>& c, std::uint32_t events) {
  // A client that has ended its side is the session's to answer.
  if (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
    hand_back(c, std::nullopt, std::nullopt, std::nullopt);
    return;
  }
  for (;;) {
    bhttp::request_parser<bhttp::string_body> parser;
    parser.header_limit(kHeaderLimit);
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    // The head is parsed from the buffer without taking it: a request that
    // goes back to the session is parsed there again, whole.
    std::size_t used = 0;
    bool ended = false;  // the client ended its side, or the socket failed
    for (;;) {
      error_code ec;
      if (c->buffer.size() > 0) used = parser.put(c->buffer.data(), ec);
      if (ec && ec != bhttp::error::need_more) {
        ended = true;  // the session answers what does not parse
        break;
      }
      if (parser.is_header_done()) break;
      std::lock_guard lock(c->send_mutex);
      if (c->closed || c->close_pending) {
        ended = true;
        break;
      }
      auto room = room_in(c->buffer);
      const ssize_t n = ::recv(live_fd(*c), room.data(), room.size(), MSG_DONTWAIT);
      if (n > 0) {
        c->buffer.commit(static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && c->buffer.size() == 0 && !stopping) {
        // Nothing yet (a wake-up without data): wait on in the set.
        if (enter_set_locked(c, EPOLLIN | EPOLLRDHUP | EPOLLONESHOT)) {
          c->pool_serving = false;
          c->pooled = true;
          c->busy = false;
          return;
        }
      }
      ended = true;  // the end, an error, a head still coming: the session's
      break;
    }
    if (ended || stopping || !parser.is_done() || !parser.get().keep_alive() || bws::is_upgrade(parser.get())) {
      hand_back(c, std::nullopt, std::nullopt, std::nullopt);
      return;
    }
    bool left = false;
    {
      // Without the set of ends the first set watches for it meanwhile.
      std::lock_guard lock(c->send_mutex);
      ended = c->gone_set < 0 && !enter_set_locked(c, EPOLLRDHUP | EPOLLONESHOT);
    }
    if (ended) {
      hand_back(c, std::nullopt, std::nullopt, std::nullopt);
      return;
    }
    c->buffer.consume(used);
    Request req = make_request(parser, *c, options);
    CancelSource cancel;
    req.cancel = cancel.token();
    {
      std::lock_guard lock(c->send_mutex);
      c->pool_cancel = cancel;
      left = c->client_left;
    }
    if (stopping || left) cancel.cancel();
    c->early = Connection::EarlySend{};
    Response r = run_service(req);
    send_early(*c, req, r, true);
    {
      std::lock_guard lock(c->send_mutex);
      c->pool_cancel.reset();
    }
    if (!c->early.complete || req.cancel.cancelled() || stopping) {
      hand_back(c, std::move(req), std::move(r), std::move(cancel));
      return;
    }
    r.source = std::monostate{};         // the file is done with: close it here
    if (c->buffer.size() > 0) continue;  // pipelined: the next is here already
    std::lock_guard lock(c->send_mutex);
    if (stopping || !enter_set_locked(c, EPOLLIN | EPOLLRDHUP | EPOLLONESHOT)) break;
    c->pool_serving = false;
    c->pooled = true;
    wait_idle_locked(c);
    return;
  }
  hand_back(c, std::nullopt, std::nullopt, std::nullopt);
}

// Ends pool_serving: the session resumes on its strand, with the request
// and answer still to write when there is one, else with the answer before
// already sent whole and what was read of the next request in the buffer.
void Server::Impl::hand_back(const std::shared_ptr<Connection>& c, std::optional<Request> request,
                             std::optional<Response> answer, std::optional<CancelSource> cancel) {
  std::function<void()> go;
  {
    std::lock_guard lock(c->send_mutex);
    leave_set_locked(*c);
    c->pool_serving = false;
    c->handed_request = std::move(request);
    c->handed_response = std::move(answer);
    c->handed_cancel = std::move(cancel);
    go = take_parked_locked(*c);
  }
  if (go) asio::post(c->stream.get_executor(), std::move(go));
}

// Under send_mutex.
void Server::Impl::arm_park_timer(const std::shared_ptr<Connection>& c) {
  c->park_timer_armed = true;
  c->park_timer.expires_at(c->park_deadline);
  c->park_timer.async_wait([c](const error_code& ec) {
    std::function<void()> go;
    {
      std::lock_guard lock(c->send_mutex);
      c->park_timer_armed = false;
      // A handler thread serving from the pool's set arms it again after.
      if (ec || !c->parked || c->pool_serving) return;
      if (std::chrono::steady_clock::now() < c->park_deadline) {
        arm_park_timer(c);  // parked again since: wait on
        return;
      }
      go = take_parked_locked(*c);
    }
    c->cut = true;
    go();
  });
}

std::function<void()> Server::Impl::take_parked(Connection& c) {
  std::lock_guard lock(c.send_mutex);
  return take_parked_locked(c);
}

// Nothing while a handler thread serves from the pool's set: that thread
// resumes the session.
std::function<void()> Server::Impl::take_parked_locked(Connection& c) {
  if (c.pool_serving) return nullptr;
  c.pooled = false;
  leave_set_locked(c);
  attach_locked(c);
  std::function<void()> go = std::move(c.parked);
  c.parked = nullptr;
  return go;
}

// Watches the socket while the connection waits on a handler or a producer:
// end of stream or a socket error means the client went away, which fires
// the request's token. Bytes of a pipelined request end the watch.
void Server::Impl::start_watch(const std::shared_ptr<Connection>& c) {
  auto flag = std::make_shared<bool>(true);
  c->watching = flag;
  // Under the lock: a handler thread parking the connection detaches the
  // socket under it. Detached, the pool's set watches it instead.
  std::lock_guard lock(c->send_mutex);
  if (c->detached) return;
  c->watch_live = true;
  c->stream.socket().async_wait(tcp::socket::wait_read, [c, flag](const error_code& ec) {
    if (!*flag) return;
    *flag = false;
    bool gone = false;
    bool rearm = false;
    std::function<void()> parked;
    {
      std::lock_guard lock(c->send_mutex);
      if (c->pooled || c->pool_serving) {
        c->watch_live = false;  // the pool's set watches it now
        return;
      }
      if (ec) {
        gone = ec != asio::error::operation_aborted;
      } else if (!c->closed) {
        // Read into the session's buffer rather than peeked: the session then
        // parses the next head without a read of its own.
        auto room = c->peek_only ? c->buffer.prepare(1) : room_in(c->buffer);
        const ssize_t n = ::recv(live_fd(*c), room.data(), room.size(), MSG_DONTWAIT | (c->peek_only ? MSG_PEEK : 0));
        const int err = errno;
        if (n > 0 && !c->peek_only) c->buffer.commit(static_cast<std::size_t>(n));
        gone = n == 0 || (n < 0 && err != EAGAIN && err != EWOULDBLOCK && err != EINTR);
        rearm = n < 0 && !gone;  // woke without data: watch on
        c->next_ready = n > 0;
      }
      if (!rearm) {
        c->watch_live = false;
        parked = take_parked_locked(*c);
      }
    }
    if (rearm) {
      start_watch(c);
      return;
    }
    if (gone && c->cancel) c->cancel->cancel();
    if (parked) parked();
  });
}

void Server::Impl::stop_watch(const std::shared_ptr<Connection>& c) {
  if (c->watching && *c->watching) {
    *c->watching = false;
    cancel_waits(*c);
  }
  c->watching.reset();
}

// Parses the request head from what is buffered and what the socket holds
// now, without waiting. After a parked answer the watch woke because the next
// request is there; the asynchronous read would cost another turn of the
// event loop and two changes of the read timer. True when the head is
// complete; false with ec clear when it has to wait (or the peer ended,
// which the asynchronous read then reports), with ec set when the head does
// not parse.
bool read_head_now(int fd, beast::flat_buffer& buffer, bhttp::request_parser<bhttp::string_body>& parser,
                   error_code& ec) {
  for (;;) {
    if (buffer.size() > 0) {
      buffer.consume(parser.put(buffer.data(), ec));
      if (ec == bhttp::error::need_more)
        ec = {};
      else if (ec)
        return false;
      if (parser.is_header_done()) return true;
    }
    auto room = room_in(buffer);
    const ssize_t n = ::recv(fd, room.data(), room.size(), MSG_DONTWAIT);
    if (n <= 0) return false;
    buffer.commit(static_cast<std::size_t>(n));
  }
}

// Reads what the client still sends before closing, so that closing with
// unread data does not reset the connection under the answer just written.
asio::awaitable<void> drain_input(Connection& c) {
  error_code ec;
  c.stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  c.stream.expires_after(std::chrono::seconds(1));
  std::vector<char> sink(8192);
  std::size_t drained = 0;
  while (drained < (1u << 20)) {
    std::size_t n = co_await c.stream.async_read_some(asio::buffer(sink),
                                                      asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    drained += n;
  }
}

asio::awaitable<void> Server::Impl::answer_unparsed(Connection& c, unsigned status, const error_code& cause,
                                                    const std::string& peer) {
  const std::string id = shared_types::new_id("req");
  log::warn(kTarget, "запрос не разобран — соединение закрывается",
            {{"status", static_cast<int>(status)}, {"error", cause.message()}, {"peer", peer}, {"request_id", id}});
  bhttp::response<bhttp::string_body> res;
  res.version(11);
  res.result(status);
  res.set(bhttp::field::content_type, "text/plain; charset=utf-8");
  res.set(bhttp::field::date, wire_date());
  res.set("x-request-id", id);
  res.body() = status == 431 ? "Request header fields too large" : "Bad request";
  res.keep_alive(false);
  res.prepare_payload();
  error_code ec;
  c.stream.expires_after(options.idle_timeout);
  co_await bhttp::async_write(c.stream, res, asio::redirect_error(asio::use_awaitable, ec));
  if (!ec) co_await drain_input(c);
}

asio::awaitable<void> Server::Impl::session(std::shared_ptr<Connection> c) {
  std::string peer;
  {
    error_code ec;
    auto ep = c->stream.socket().remote_endpoint(ec);
    if (!ec) peer = from_asio(ep).to_string();
    c->peer = peer;
  }
  // Set when the head did not parse: answered after the loop (GCC 12
  // mis-destroys loop locals around a co_await nested in if/else here).
  unsigned refuse = 0;
  error_code refused_for;
  for (;;) {
    if (stopping || c->cut) break;
    c->idle_since = std::chrono::steady_clock::now().time_since_epoch().count();
    c->busy = false;
    bhttp::request_parser<bhttp::string_body> parser;
    parser.header_limit(kHeaderLimit);
    // No limit while the head is read (the route decides it); Beast 1.74
    // compares a Content-Length against an empty limit as exceeded, so the
    // largest value stands for none.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    error_code ec;
    const bool ready = c->next_ready || c->buffer.size() > 0;
    c->next_ready = false;
    if (!ready || !read_head_now(c->stream.socket().native_handle(), c->buffer, parser, ec)) {
      if (!ec) {
        c->stream.expires_after(options.idle_timeout);
        co_await bhttp::async_read_header(c->stream, c->buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
      }
    }
    if (ec) {
      refuse = ec == bhttp::error::header_limit ? 431 : malformed_request(ec) ? 400 : 0;
      refused_for = ec;
      break;
    }
    c->busy = true;

    // No reference locals in coroutines: GCC 12 keeps them badly in the frame.
    Request req = make_request(parser, *c, options);
    c->cancel.emplace();
    req.cancel = c->cancel->token();
    if (stopping) c->cancel->cancel();

    bool close_after = false;
    if (auto len = parser.content_length(); len && *len > req.body_limit) {
      req.body_too_large = true;
      close_after = true;
    } else if (!parser.is_done()) {
      parser.body_limit(req.body_limit);
      // A client that waits to be asked for its body is asked, or it would
      // hang (or wait its own delay) before every upload.
      if (wants_continue(parser.get())) {
        co_await asio::async_write(c->stream, asio::buffer(kContinue), asio::redirect_error(asio::use_awaitable, ec));
        ec.clear();
      }
      co_await bhttp::async_read(c->stream, c->buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
      if (ec == bhttp::error::body_limit) {
        req.body_too_large = true;
        close_after = true;
      } else if (ec) {
        req.body_error = ec.message();
        close_after = true;
      }
    }
    if (!req.body_too_large && !req.body_error) req.body = std::move(parser.get().body());
    bool keep_alive = parser.get().keep_alive() && !close_after;
    c->stream.expires_never();

    c->next_buffered = c->buffer.size() > 0;
    c->peek_only = bws::is_upgrade(parser.get());
    start_watch(c);
    Response resp = co_await call_service(c, req, keep_alive);
    if (c->handed_request) {
      // Served from the pool's set and handed back: that request's answer is
      // the one to carry on.
      req = std::move(*c->handed_request);
      c->handed_request.reset();
      c->cancel = std::move(c->handed_cancel);
      c->handed_cancel.reset();
      if (!c->cancel) c->cancel.emplace();
      if (stopping) c->cancel->cancel();
      keep_alive = true;
      if (resp.later) {
        stop_watch(c);
        c->next_buffered = c->buffer.size() > 0;
        c->peek_only = false;
        start_watch(c);
      }
    }
    // A deferred answer waits here, on no handler thread.
    bool gone = false;
    while (resp.later && !gone) {
      const asio::any_io_executor ex = c->stream.get_executor();
      const std::shared_ptr<const Later> later = resp.later;
      std::optional<Response> got = co_await await_later(ex, later, req.cancel);
      if (got)
        resp = std::move(*got);
      else
        gone = true;
    }
    stop_watch(c);
    if (gone) break;

    if (resp.status == 101) {
      if (resp.websocket && bws::is_upgrade(parser.get()) && !stopping) {
        co_await run_websocket(c, parser.get(), resp);
        break;
      }
      log::error(kTarget, "ответ 101 без рукопожатия WebSocket", {{"path", req.path}});
      resp = Response::text(500, "Internal failure");
    }

    bool kept = co_await write_response(c, req, resp, keep_alive);
    c->cancel.reset();
    if (!kept) {
      if (close_after) co_await drain_input(*c);
      break;
    }
  }
  if (refuse) co_await answer_unparsed(*c, refuse, refused_for, peer);
  close_now(*c);
  {
    std::lock_guard lock(c->send_mutex);
    c->park_timer.cancel();  // it holds the connection and its loop's work
  }
  forget(c);
}

// The head of a body that is not in memory: content-length when the length
// is known, chunked otherwise (HTTP/1.1), else the connection's end.
bhttp::response<bhttp::empty_body> stream_head(const Request& req, const Response& resp,
                                               std::optional<std::uint64_t> length, bool head_only, bool& keep_alive,
                                               bool& chunked) {
  bhttp::response<bhttp::empty_body> res;
  res.version(req.version);
  res.result(resp.status);
  for (const auto& h : resp.headers.list())
    if (!iequals(h.name, "content-length") && !iequals(h.name, "transfer-encoding")) res.insert(h.name, h.value);
  if (res.find(bhttp::field::date) == res.end()) res.set(bhttp::field::date, wire_date());
  chunked = false;
  if (!bodiless_status(resp.status)) {
    if (length) {
      res.content_length(*length);
    } else if (req.version >= 11) {
      if (!head_only) chunked = true;
    } else {
      keep_alive = false;  // HTTP/1.0: the end of the body is the end of the connection
    }
  }
  res.keep_alive(keep_alive);
  if (chunked) res.chunked(true);
  return res;
}

// The head of a 200 or 206 file answer written as stream_head serialises
// it, byte for byte, without building the wire library's message and a
// stream for it: a tenth of a range request's processor time. False for
// what it does not cover (a Connection header of the handler's, another
// status), which then goes the long way.
bool file_head(const Request& req, const Response& resp, std::uint64_t length, bool keep_alive, std::string& out) {
  if ((resp.status != 200 && resp.status != 206) || req.version < 10 || req.version > 11) return false;
  const auto& headers = resp.headers.list();
  bool dated = false;
  std::size_t size = 96;
  for (const auto& h : headers) {
    if (iequals(h.name, "connection")) return false;
    dated = dated || iequals(h.name, "date");
    size += h.name.size() + h.value.size() + 4;
  }
  out.clear();
  out.reserve(size);
  out += req.version == 11 ? "HTTP/1.1 " : "HTTP/1.0 ";
  out += resp.status == 200 ? "200 OK\r\n" : "206 Partial Content\r\n";
  for (const auto& h : headers) {
    if (iequals(h.name, "content-length") || iequals(h.name, "transfer-encoding")) continue;
    out += h.name;
    out += ": ";
    out += h.value;
    out += "\r\n";
  }
  if (!dated) {
    out += "Date: ";
    out += wire_date();
    out += "\r\n";
  }
  out += "Content-Length: ";
  out += std::to_string(length);
  out += "\r\n";
  if (req.version == 11 && !keep_alive) out += "Connection: close\r\n";
  if (req.version == 10 && keep_alive) out += "Connection: keep-alive\r\n";
  out += "\r\n";
  return true;
}

// An answer in memory, whole, as it goes on the wire.
bhttp::response<bhttp::string_body> memory_message(const Request& req, Response& resp, bool keep_alive) {
  const bool head_only = req.method == "HEAD" || bodiless_status(resp.status);
  bhttp::response<bhttp::string_body> res;
  res.version(req.version);
  res.result(resp.status);
  for (const auto& h : resp.headers.list()) res.insert(h.name, h.value);
  if (res.find(bhttp::field::date) == res.end()) res.set(bhttp::field::date, wire_date());
  if (bodiless_status(resp.status)) {
    res.erase(bhttp::field::content_length);
  } else if (head_only) {
    res.content_length(resp.body.size());
  } else {
    res.body() = std::move(resp.body);
    res.prepare_payload();
  }
  res.keep_alive(keep_alive);
  return res;
}

// Sends what the socket takes now, without waiting; false on a hard error.
// What it did not take is left in rest.
bool send_now(int fd, std::string_view bytes, std::string& rest, int more) {
  std::size_t put = 0;
  while (put < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + put, bytes.size() - put, MSG_NOSIGNAL | MSG_DONTWAIT | more);
    if (n > 0) {
      put += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    return false;
  }
  rest.assign(bytes.substr(put));
  return true;
}

// An answer in memory or a file answer leaves from the handler's thread as
// far as the socket takes it without waiting (the head and body, or the head
// and sendfile), so that the client has it without waiting for a trip back
// to the network thread; the strand sends whatever is left. The socket is
// non-blocking here (asio made it so for its own waits), and the strand
// only waits for readability meanwhile.
void Server::Impl::send_early(Connection& c, const Request& req, Response& resp, bool keep_alive) {
  if (resp.later || resp.status == 101 || stopping || req.cancel.cancelled() || c.ws) return;
  const FileRange* file = std::get_if<FileRange>(&resp.source);
  const bool memory = resp.in_memory();
  if (!memory && (!file || file->length() == 0 || req.method == "HEAD" || bodiless_status(resp.status))) return;
  const int fd = live_fd(c);  // detached when read from the pool's set
  if (!c.nonblocking) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || !(flags & O_NONBLOCK)) return;
    c.nonblocking = true;
  }
  keep_alive = keep_alive && !stopping;
  auto& e = c.early;
  std::string message;
  if (memory || !file_head(req, resp, file->length(), keep_alive, message)) {
    std::ostringstream os;
    if (memory) {
      os << memory_message(req, resp, keep_alive);
    } else {
      bool chunked = false;
      os << stream_head(req, resp, file->length(), false, keep_alive, chunked).base();
    }
    message = os.str();
  }
  {
    std::lock_guard lock(c.send_mutex);
    if (c.closed || c.close_pending) return;
    c.sending = true;
  }
  struct Done {
    Connection& c;
    ~Done() {
      std::lock_guard lock(c.send_mutex);
      c.sending = false;
      if (c.close_pending) close_socket_locked(c);
    }
  } done{c};
  if (options.before_early_send) options.before_early_send(fd);
  e.started = true;
  if (!send_now(fd, message, e.head_rest, memory ? 0 : MSG_MORE)) {
    e.failed = true;
    return;
  }
  e.complete = memory && e.head_rest.empty();
  if (memory || !e.head_rest.empty()) return;
  off_t offset = static_cast<off_t>(file->start());
  while (e.body_sent < file->length()) {
    const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(file->length() - e.body_sent, kSendfileStep));
    ssize_t n = ::sendfile(fd, file->fd(), &offset, step);
    if (n > 0) {
      e.body_sent += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Waiting, an early end of the file, a file system without sendfile:
    // all are the strand's to handle.
    break;
  }
  e.complete = e.body_sent == file->length();
}

// Writes the answer; true when the connection may serve the next request.
asio::awaitable<bool> Server::Impl::write_response(const std::shared_ptr<Connection>& c, Request& req, Response& resp,
                                                   bool keep_alive) {
  const bool head_only = req.method == "HEAD" || bodiless_status(resp.status);
  keep_alive = keep_alive && !stopping;
  if (c->early.complete) co_return keep_alive;
  error_code ec;
  if (resp.in_memory()) {
    const auto early = c->early;
    if (early.failed) co_return false;
    c->stream.expires_after(options.idle_timeout);
    if (early.started) {
      if (!early.head_rest.empty())
        co_await asio::async_write(c->stream, asio::buffer(early.head_rest),
                                   asio::redirect_error(asio::use_awaitable, ec));
    } else {
      auto res = memory_message(req, resp, keep_alive);
      co_await bhttp::async_write(c->stream, res, asio::redirect_error(asio::use_awaitable, ec));
    }
    c->stream.expires_never();
    co_return !ec && keep_alive;
  }

  const FileRange* file = std::get_if<FileRange>(&resp.source);
  const Producer* producer = std::get_if<Producer>(&resp.source);
  std::optional<std::uint64_t> length;
  if (file) {
    length = file->length();
  } else if (auto v = resp.headers.get("content-length")) {
    length = parse_length(*v);
    if (!length) {
      log::error(kTarget, "content-length потока не число", {{"value", *v}, {"path", req.path}});
      co_return false;
    }
  }
  bool chunked = false;
  auto res = stream_head(req, resp, length, head_only, keep_alive, chunked);
  const auto early = c->early;
  if (early.failed) co_return false;
  // The head and the first file bytes leave in one segment, not the head alone.
  Cork cork(file && !head_only ? c->stream.socket().native_handle() : -1);
  if (file && early.started) {
    if (!early.head_rest.empty()) {
      c->stream.expires_after(options.idle_timeout);
      co_await asio::async_write(c->stream, asio::buffer(early.head_rest),
                                 asio::redirect_error(asio::use_awaitable, ec));
      c->stream.expires_never();
      if (ec) co_return false;
    }
  } else {
    bhttp::response_serializer<bhttp::empty_body> sr(res);
    c->stream.expires_after(options.idle_timeout);
    co_await bhttp::async_write_header(c->stream, sr, asio::redirect_error(asio::use_awaitable, ec));
    c->stream.expires_never();
    if (ec) co_return false;
  }
  if (head_only) co_return keep_alive;

  // Shutdown or a departed client cuts a body short: wake whatever waits.
  auto token = req.cancel;
  auto wake = token.on_cancel([c] {
    asio::post(c->stream.get_executor(), [c] {
      if (!c->ws) cancel_waits(*c);
    });
  });
  bool ok = false;
  const std::uint64_t already = file && early.started ? early.body_sent : 0;
  if (file) ok = co_await send_file(c, req, *file, already);
  if (producer) ok = co_await send_produced(c, req, *producer, length, chunked);
  co_return ok&& keep_alive;
}

asio::awaitable<bool> Server::Impl::send_file(const std::shared_ptr<Connection>& c, const Request& req,
                                              const FileRange& f, std::uint64_t already_sent) {
  error_code ec;
  c->stream.socket().native_non_blocking(true, ec);
  if (ec) co_return false;
  off_t offset = static_cast<off_t>(f.start() + already_sent);
  std::uint64_t remaining = f.length() - already_sent;
  bool use_sendfile = true;
  while (remaining > 0) {
    if (req.cancel.cancelled()) co_return false;
    if (use_sendfile) {
      std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kSendfileStep));
      ssize_t n = ::sendfile(c->stream.socket().native_handle(), f.fd(), &offset, step);
      if (n > 0) {
        remaining -= static_cast<std::uint64_t>(n);
        continue;
      }
      if (n == 0) break;  // the file ended early
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        co_await c->stream.socket().async_wait(tcp::socket::wait_write, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return false;
        continue;
      }
      if ((errno == EINVAL || errno == ENOSYS) && f.length() - remaining == already_sent) {
        use_sendfile = false;  // a file system without sendfile: read and write instead
        continue;
      }
      co_return false;
    }
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kReadChunk));
    const int fd = f.fd();
    const off_t at = offset;
    auto read = [fd, at, want]() {
      std::string buf(want, '\0');
      std::size_t filled = 0;
      while (filled < want) {
        ssize_t n = ::pread(fd, buf.data() + filled, want - filled, at + static_cast<off_t>(filled));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::pair<ssize_t, std::string>(-1, {});
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
      }
      buf.resize(filled);
      return std::pair<ssize_t, std::string>(static_cast<ssize_t>(filled), std::move(buf));
    };
    auto got = co_await on_pool<std::pair<ssize_t, std::string>>(bodies, read);
    if (got.first <= 0) break;
    co_await asio::async_write(c->stream, asio::buffer(got.second), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return false;
    offset += got.first;
    remaining -= static_cast<std::uint64_t>(got.first);
  }
  if (remaining > 0 && !req.cancel.cancelled()) {
    log::warn(kTarget, "файл кончился раньше обещанного диапазона",
              {{"expected", static_cast<std::uint64_t>(remaining)}, {"request_id", req.request_id.value_or("")}});
  }
  co_return remaining == 0;
}

asio::awaitable<Chunk> Server::Impl::pull_blocking(const Producer& p, const CancelToken& token) {
  auto next = p.blocking_next();
  auto job = [next, token]() {
    try {
      return next(token);
    } catch (const std::exception& e) {
      return Chunk::failed(e.what());
    }
  };
  Chunk got = co_await on_pool<Chunk>(bodies, job);
  co_return got;
}

// No co_return of a local from an inner scope in these coroutines: GCC 12
// then destroys such locals twice.
asio::awaitable<Chunk> Server::Impl::pull_async(const asio::any_io_executor& ex, const Producer& p,
                                                const CancelToken& token) {
  // The sink may run on any thread: it parks the chunk and wakes this
  // coroutine through a timer on the connection's strand.
  struct Slot {
    explicit Slot(asio::any_io_executor e) : wake(e, asio::steady_timer::time_point::max()) {}
    asio::steady_timer wake;
    std::mutex m;
    std::optional<Chunk> chunk;
  };
  auto slot = std::make_shared<Slot>(ex);
  auto deliver = [slot](Chunk chunk) {
    {
      std::lock_guard lock(slot->m);
      if (slot->chunk) return;
      slot->chunk = std::move(chunk);
    }
    asio::post(slot->wake.get_executor(), [slot] { slot->wake.cancel(); });
  };
  auto on_cancel = token.on_cancel([deliver] { deliver(Chunk::failed("cancelled")); });
  if (!token.cancelled()) {
    try {
      p.async_next()(token, deliver);
    } catch (const std::exception& e) {
      deliver(Chunk::failed(e.what()));
    }
  }
  for (;;) {
    {
      std::lock_guard lock(slot->m);
      if (slot->chunk) break;
    }
    error_code ec;
    co_await slot->wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  Chunk got;
  {
    std::lock_guard lock(slot->m);
    got = std::move(*slot->chunk);
  }
  co_return got;
}

// Nothing when the token fired first: the connection then closes.
asio::awaitable<std::optional<Response>> Server::Impl::await_later(const asio::any_io_executor& ex,
                                                                   const std::shared_ptr<const Later>& later,
                                                                   const CancelToken& token) {
  struct Slot {
    explicit Slot(asio::any_io_executor e) : wake(e, asio::steady_timer::time_point::max()) {}
    asio::steady_timer wake;
    std::mutex m;
    bool done = false;
    std::optional<Response> answer;
  };
  auto slot = std::make_shared<Slot>(ex);
  auto settle = [slot](std::optional<Response> answer) {
    {
      std::lock_guard lock(slot->m);
      if (slot->done) return;
      slot->done = true;
      slot->answer = std::move(answer);
    }
    asio::post(slot->wake.get_executor(), [slot] { slot->wake.cancel(); });
  };
  auto on_cancel = token.on_cancel([settle] { settle(std::nullopt); });
  if (!token.cancelled()) {
    try {
      (*later)(token, [settle](Response r) { settle(std::move(r)); });
    } catch (const std::exception& e) {
      log::error(kTarget, "обработчик упал", {{"error", e.what()}});
      settle(Response::text(500, "Internal failure"));
    }
  }
  for (;;) {
    {
      std::lock_guard lock(slot->m);
      if (slot->done) break;
    }
    error_code ec;
    co_await slot->wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }
  std::optional<Response> got;
  {
    std::lock_guard lock(slot->m);
    got = std::move(slot->answer);
  }
  co_return got;
}

asio::awaitable<bool> Server::Impl::send_produced(const std::shared_ptr<Connection>& c, const Request& req,
                                                  const Producer& p, std::optional<std::uint64_t> length,
                                                  bool chunked) {
  std::uint64_t sent = 0;
  error_code ec;
  const asio::any_io_executor ex = c->stream.get_executor();
  start_watch(c);
  struct Unwatch {
    const std::shared_ptr<Connection>& c;
    ~Unwatch() { stop_watch(c); }
  } unwatch{c};
  for (;;) {
    if (req.cancel.cancelled()) co_return false;
    Chunk chunk;
    if (p.is_blocking())
      chunk = co_await pull_blocking(p, req.cancel);
    else
      chunk = co_await pull_async(ex, p, req.cancel);
    if (req.cancel.cancelled()) co_return false;
    if (chunk.kind == Chunk::Kind::failed) {
      log::warn(kTarget, "тело ответа оборвалось",
                {{"error", chunk.error}, {"request_id", req.request_id.value_or("")}});
      co_return false;
    }
    if (chunk.kind == Chunk::Kind::end) {
      if (length && sent != *length) {
        log::warn(kTarget, "тело ответа короче content-length",
                  {{"expected", *length}, {"sent", sent}, {"request_id", req.request_id.value_or("")}});
        co_return false;
      }
      if (chunked) {
        auto last = bhttp::make_chunk_last();
        co_await asio::async_write(c->stream, last, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return false;
      }
      co_return true;
    }
    if (chunk.bytes.empty()) continue;
    if (length && sent + chunk.bytes.size() > *length) {
      log::warn(kTarget, "тело ответа длиннее content-length",
                {{"expected", *length}, {"request_id", req.request_id.value_or("")}});
      co_return false;
    }
    if (chunked) {
      auto framed = bhttp::make_chunk(asio::buffer(chunk.bytes));
      co_await asio::async_write(c->stream, framed, asio::redirect_error(asio::use_awaitable, ec));
    } else {
      co_await asio::async_write(c->stream, asio::buffer(chunk.bytes), asio::redirect_error(asio::use_awaitable, ec));
    }
    if (ec) co_return false;
    sent += chunk.bytes.size();
  }
}

asio::awaitable<void> Server::Impl::run_websocket(const std::shared_ptr<Connection>& c,
                                                  const bhttp::request<bhttp::string_body>& head, Response& resp) {
  c->cancel.reset();
  auto conn = std::make_shared<WsConn>(std::move(c->stream));
  c->ws = conn;
  conn->ws.set_option(bws::stream_base::timeout::suggested(beast::role_type::server));
  conn->ws.read_message_max(resp.websocket->message_limit());
  auto headers = resp.headers;
  conn->ws.set_option(bws::stream_base::decorator([headers](bws::response_type& res) {
    for (const auto& h : headers.list()) res.insert(h.name, h.value);
    res.set(bhttp::field::date, wire_date());
  }));
  error_code ec;
  co_await conn->ws.async_accept(head, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  auto session = std::move(resp.websocket);
  session->on_open(conn);
  if (stopping) conn->close(kCloseGoingAway, {});
  beast::flat_buffer buffer;
  std::uint16_t code = kCloseAbnormal;
  std::string reason;
  for (;;) {
    co_await conn->ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      // After our own close frame the read may end with the socket's teardown
      // rather than "closed": the handshake still took place.
      if (ec == bws::error::closed || conn->close_sent) {
        const auto& got = conn->ws.reason();
        if (got.code != bws::close_code::none) {
          code = static_cast<std::uint16_t>(got.code);
          reason = std::string(got.reason.c_str());
        } else if (conn->close_done) {
          std::lock_guard lock(conn->mutex);
          code = conn->close_code ? conn->close_code : kCloseNoStatus;
          reason = conn->close_reason;
        } else if (ec == bws::error::closed) {
          code = kCloseNoStatus;
        }
      }
      break;
    }
    std::string payload = beast::buffers_to_string(buffer.data());
    buffer.consume(buffer.size());
    session->on_message(payload, conn->ws.got_text());
  }
  conn->finish();
  session->on_close(code, reason);
}

void Server::Impl::close_now(Connection& c) {
  if (c.ws) {
    c.ws->abort_socket();
    return;
  }
  std::lock_guard lock(c.send_mutex);
  if (c.closed) return;
  ::shutdown(live_fd(c), SHUT_RDWR);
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

void Server::Impl::make_room(std::size_t keep) {
  std::vector<std::shared_ptr<Connection>> chosen;
  std::size_t open = 0;
  {
    std::lock_guard lock(mutex);
    open = connections.size();
    std::size_t staying = 0;
    for (const auto& c : connections) {
      if (c->evicted) continue;
      ++staying;
      if (!c->busy) chosen.push_back(c);  // a WebSocket stays busy for its whole life
    }
    const std::size_t excess = std::min(staying > keep ? staying - keep : 0, chosen.size());
    if (excess > 0)
      std::nth_element(chosen.begin(), chosen.begin() + static_cast<std::ptrdiff_t>(excess - 1), chosen.end(),
                       [](const auto& a, const auto& b) { return a->idle_since < b->idle_since; });
    chosen.resize(excess);
    for (auto& c : chosen) c->evicted = true;
  }
  if (!limit_logged.exchange(true))
    log::warn(kTarget, "предел соединений достигнут — закрываю самые давние простаивающие",
              {{"limit", static_cast<std::uint64_t>(connection_limit)}, {"open", static_cast<std::uint64_t>(open)}});
  for (auto& oldest : chosen) {
    asio::post(oldest->stream.get_executor(), [this, oldest] {
      if (auto go = take_parked(*oldest)) {
        oldest->cut = true;
        go();
      } else if (!oldest->busy) {
        cancel_waits(*oldest);
      } else {
        std::lock_guard lock(mutex);
        oldest->evicted = false;  // a request came meanwhile: it stays
      }
    });
  }
}

void Server::Impl::forget(const std::shared_ptr<Connection>& c) {
  if (c->pool_id != 0) {
    std::lock_guard lock(pool_mutex);
    pool_members.erase(c->pool_id);
  }
  std::lock_guard lock(mutex);
  connections.erase(c);
  if (awaiting_room.exchange(false)) asio::post(io, [this] { room_timer.cancel(); });
  if (stopping && connections.empty()) asio::post(io, [this] { drain_timer.cancel(); });
}

void Server::Impl::begin_stop() {
  // Runs on the io context.
  error_code ec;
  acceptor.close(ec);
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard lock(mutex);
    open.assign(connections.begin(), connections.end());
  }
  for (auto& c : open) {
    asio::post(c->stream.get_executor(), [c] {
      if (c->ws) {
        c->ws->close(kCloseGoingAway, {});
      } else if (auto go = take_parked(*c)) {
        go();  // the session sees the stop and closes
      } else if (cancel_pooled_call(*c)) {
        // a handler thread serves it from the pool's set and hands it back
      } else if (!c->busy) {
        cancel_waits(*c);  // the session may have closed it meanwhile
      } else if (c->cancel) {
        c->cancel->cancel();
      }
    });
  }
  drain_timer.expires_after(options.drain_deadline);
  drain_timer.async_wait([this](const error_code&) {
    std::vector<std::shared_ptr<Connection>> left;
    {
      std::lock_guard lock(mutex);
      left.assign(connections.begin(), connections.end());
    }
    for (auto& c : left) {
      asio::post(c->stream.get_executor(), [c] {
        if (c->cancel) c->cancel->cancel();
        cancel_pooled_call(*c);
        close_now(*c);
      });
    }
    release_loops();
    if (left.empty()) return;
    // A connection whose handler still runs holds work on its loop until
    // the handler returns: stop them outright once the cuts went out.
    drain_timer.expires_after(std::chrono::milliseconds(100));
    drain_timer.async_wait([this](const error_code&) { stop_loops(); });
  });
  std::lock_guard lock(mutex);
  if (connections.empty()) drain_timer.cancel();
}

Server::Server(Service service, ServerOptions options)
    : impl_(std::make_shared<Impl>(std::move(service), std::move(options))) {}

Server::~Server() {
  stop();
  // Handler calls left running past the drain still use the Impl (service,
  // pools, io context): it stays, reachable, for the rest of the process.
  if (abandoned() > 0) {
    static auto* left_behind = new std::vector<std::shared_ptr<Impl>>();
    static std::mutex m;
    std::lock_guard lock(m);
    left_behind->push_back(std::move(impl_));
  }
}

tl::expected<config::SocketAddress, std::string> Server::bind(const config::SocketAddress& address) {
  error_code ec;
  tcp::endpoint ep(to_asio(address), address.port);
  auto& a = impl_->acceptor;
  a.open(ep.protocol(), ec);
  if (!ec) set_cloexec(a.native_handle());
  if (!ec) a.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec && address.v6) a.set_option(asio::ip::v6_only(true), ec);
  if (!ec) a.bind(ep, ec);
  if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    a.close();
    return tl::unexpected(os_error_debug(ec));
  }
  auto local = a.local_endpoint(ec);
  if (ec) return tl::unexpected(os_error_debug(ec));
  return from_asio(local);
}

void Server::run() {
  auto& im = *impl_;
  im.connection_limit = im.options.max_connections;
  if (im.connection_limit == 0) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
      im.connection_limit = limit.rlim_cur > kDescriptorReserve * 2 ? limit.rlim_cur - kDescriptorReserve
                                                                    : limit.rlim_cur / 2;
  }
  if (im.acceptor.is_open()) asio::co_spawn(im.io, im.accept_loop(), asio::detached);
  std::vector<std::thread> threads;
  for (auto& loop : im.loops) threads.emplace_back([l = loop.get()] { l->run(); });
  im.io.run();
  for (auto& t : threads) t.join();
  // Handlers still running past the drain are left behind: their tasks keep
  // what they use alive, and the process may exit without them.
  std::lock_guard lock(im.mutex);
  for (const auto& [id, what] : im.running)
    log::warn(kTarget, "обработчик не закончил к сроку остановки — оставлен", {{"request", what}});
}

std::size_t Server::abandoned() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->running.size();
}

void Server::stop() {
  auto& im = *impl_;
  bool expected = false;
  if (!im.stopping.compare_exchange_strong(expected, true)) return;
  asio::post(im.io, [&im] { im.begin_stop(); });
}

}  // namespace server_core::http
