#pragma once

// HTTP/1.1 server: network threads read and write, each request runs the
// service on a pool of blocking threads. stop() begins a bounded drain: no
// new connections, idle keep-alive connections close at once, requests in
// progress get until the drain deadline to finish, then their sockets close.

#include "server_core/config.hpp"
#include "server_core/http/message.hpp"

#include <tl/expected.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace server_core::http {

struct ServerOptions {
  std::size_t network_threads = 0;   // 0: one per logical processor
  std::size_t blocking_threads = 64;
  std::chrono::milliseconds drain_deadline{5000};
  // The body limit of a request, from its method and path.
  std::function<std::uint64_t(std::string_view method, std::string_view path)> body_limit;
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
  // was called and the drain has ended; the blocking pool is joined before
  // it returns, so no service call outlives it.
  void run();

  // Thread-safe; may be called before run() and more than once.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace server_core::http
