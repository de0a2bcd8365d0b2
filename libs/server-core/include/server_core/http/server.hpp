#pragma once

// HTTP/1.1 server: network threads read and write, each with an event loop
// of its own that a connection stays on; each request runs the service on a
// pool of handler threads, which also sends the answer as far as the socket
// takes it without waiting (and, in the epoll form, reads a kept-alive
// connection's next request itself); file bodies go out with sendfile where
// the system has it,
// producer bodies are pulled as the socket takes them, WebSocket sessions
// run on the network threads. stop() begins a bounded drain: no new
// connections, idle keep-alive connections close at once, every request's
// token fires, streamed bodies stop, WebSockets get a close frame (1001);
// what is still open at the drain deadline is cut. run() then returns even
// when handlers are still running: those are logged and left behind.

#include "server_core/config.hpp"
#include "server_core/http/message.hpp"

#include "platform/socket.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace server_core::http {

struct ServerOptions {
  std::size_t network_threads = 0;  // 0: one per logical processor
  // Handler threads. Keep this near the read pool's size: more threads only
  // queue up on the pool.
  std::size_t blocking_threads = 8;
  // Threads for blocking producers and for file reads where sendfile fails.
  std::size_t body_threads = 16;
  std::chrono::milliseconds drain_deadline{5000};
  // How long a keep-alive connection may wait for its next request, and a
  // write for the client to take more, before the connection is closed.
  std::chrono::milliseconds idle_timeout{60000};
  // Open connections beyond which the one longest idle between requests is
  // closed for each new one (logged once). 0: the descriptor limit less a
  // reserve for the database, files and children.
  std::size_t max_connections = 0;
  // The body limit of a request, from its method and path.
  std::function<std::uint64_t(std::string_view method, std::string_view path)> body_limit;
  // Tests only: runs on a handler thread that is about to write an answer
  // to the connection's socket early, before it writes anything.
  std::function<void(platform::net::NativeSocket socket)> before_early_send;
};

class Server {
 public:
  Server(Service service, ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds and listens; returns the address actually bound (port 0 gives the
  // port the system chose), or the system error as "Os { code, kind, message }".
  tl::expected<config::SocketAddress, std::string> bind(const config::SocketAddress& address);

  // Serves on the calling thread (plus the network threads) until stop()
  // was called and the drain has ended (all connections closed, or the drain
  // deadline passed). Handler calls still running then are logged ("обработчик
  // не закончил к сроку остановки — оставлен") and keep running detached;
  // they hold their own reference to the service, which therefore may
  // outlive the Server.
  void run();

  // Handler calls still running (after run(): the ones left behind).
  std::size_t abandoned() const;

  // Thread-safe; may be called before run() and more than once.
  void stop();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace server_core::http
