#pragma once

#include "wire.hpp"

#include "server_core/http/websocket.hpp"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace server_core::http {

// The layer's end of one WebSocket. Sends are queued under the mutex from any
// thread and written one at a time on the connection's strand.
struct WsConn final : WebSocket, std::enable_shared_from_this<WsConn> {
  explicit WsConn(beast::tcp_stream s) : ws(std::move(s)) {}

  bws::stream<beast::tcp_stream> ws;

  // Under mutex.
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

  bool send_text(std::string text, std::function<void(bool)> done) override;
  void close(std::uint16_t code, std::string reason) override;
  std::size_t queued_bytes() const override;

  // Strand only: writes the next queued message, or the close frame.
  void pump();
  // Strand only: the read side has ended; sends are refused from now on.
  void finish();
  // Cuts the connection (shutdown and close of the socket).
  void abort_socket();
};

}  // namespace server_core::http
