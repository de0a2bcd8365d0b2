/*
 * Serves the router on loopback with the blocking run() on a thread of its own, which notes the
 * time run() came back; read that time only after finish() has joined the thread.
 */
#include "support/in_process.hpp"

#include <gtest/gtest.h>

namespace server_test {

void InProcessServer::start(std::chrono::milliseconds drain) {
  server_core::http::ServerOptions o;
  o.network_threads = 2;
  o.blocking_threads = 4;
  o.body_threads = 4;
  o.drain_deadline = drain;
  // The handler holds its own shared pointer, so the router lives as long as the server needs it.
  auto r = router;
  server = std::make_unique<server_core::http::Server>([r](server_core::http::Request& req) { return r->handle(req); },
                                                       std::move(o));
  auto bound = server->bind(*server_core::config::SocketAddress::parse("127.0.0.1:0"));
  ASSERT_TRUE(bound);
  port = bound->port;
  runner = std::thread([this] {
    server->run();
    returned = std::chrono::steady_clock::now();
  });
}

void InProcessServer::finish() {
  // Not joinable means never started or already joined, so the destructor may call this again
  // after a test did.
  if (!runner.joinable()) return;
  server->stop();
  runner.join();
}

}  // namespace server_test
