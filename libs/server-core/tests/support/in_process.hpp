#pragma once

// An HTTP server in the test's own process over a router the test fills:
// loopback, a port chosen at run time, small thread counts.

#include "server_core/http/router.hpp"
#include "server_core/http/server.hpp"

#include <chrono>
#include <memory>
#include <thread>

namespace server_test {

struct InProcessServer {
  std::shared_ptr<server_core::http::Router> router = std::make_shared<server_core::http::Router>();
  std::unique_ptr<server_core::http::Server> server;
  std::uint16_t port = 0;
  std::thread runner;
  // When run() returned.
  std::chrono::steady_clock::time_point returned;

  // Binds and starts serving on a thread of its own.
  void start(std::chrono::milliseconds drain = std::chrono::milliseconds(2000));
  // Stops and waits for run() (nothing when it already returned).
  void finish();
  ~InProcessServer() { finish(); }
};

}  // namespace server_test
