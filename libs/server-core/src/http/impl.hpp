#pragma once

// The server's state and the members of its parts, each part in a file of
// its own: server.cpp (listening, room, the drain), session.cpp (a
// connection's requests), parking.cpp (the hand-off of kept-alive
// connections), answer.cpp (writing answers), bodies.cpp (file and produced
// bodies), websocket.cpp, connection.cpp (the connection's socket and phase).

#include "connection.hpp"
#include "handoff.hpp"
#include "ws_conn.hpp"

#include "server_core/http/server.hpp"

#include <map>
#include <set>
#include <unordered_map>

namespace server_core::http {

// The request of a parsed head, as the handler sees it.
Request make_request(const bhttp::request_parser<bhttp::string_body>& parser, Connection& c,
                     const ServerOptions& options);

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
  Impl(Service s, ServerOptions o)
      : service(std::move(s)),
        options(std::move(o)),
        acceptor(io),
        drain_timer(io),
        room_timer(io),
        guard(asio::make_work_guard(io)),
        handlers(HandOff::make(handoff_form_wanted(), options.blocking_threads ? options.blocking_threads : 1,
                               [this](std::uint64_t id, bool ended) { pool_ready(id, ended); })),
        bodies(options.body_threads ? options.body_threads : 1) {
    const std::size_t n = options.network_threads ? options.network_threads
                                                  : std::max(1u, std::thread::hardware_concurrency());
    for (std::size_t i = 0; i < n; ++i) {
      loops.push_back(std::make_unique<asio::io_context>(1));
      loop_guards.push_back(asio::make_work_guard(*loops.back()));
    }
    log::info(kTarget, "потоки обработчиков запущены",
              {{"handoff", handlers->form() == HandOffForm::epoll ? "epoll" : "asio"},
               {"threads", static_cast<std::uint64_t>(options.blocking_threads ? options.blocking_threads : 1)}});
  }
  ~Impl() {
    handlers->join();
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
  std::unique_ptr<HandOff> handlers;
  asio::thread_pool bodies;

  asio::awaitable<void> accept_loop();
  asio::awaitable<void> session(std::shared_ptr<Connection> c);
  asio::awaitable<Response> call_service(const std::shared_ptr<Connection>& c, Request& request, bool keep_alive);
  Response run_service(Request& request);
  void pool_ready(std::uint64_t id, bool ended);
  void serve_pooled(const std::shared_ptr<Connection>& c, bool ended);
  bool enter_set_locked(Locked& l, bool request);
  void watch_end_locked(Locked& l);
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
  void wait_idle_locked(const std::shared_ptr<Connection>& c, Locked& l);
  static void arm_park_timer(const std::shared_ptr<Connection>& c, Locked& l);
  static std::function<void()> take_parked(Connection& c);
  static std::function<void()> take_parked_locked(Locked& l);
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

}  // namespace server_core::http
