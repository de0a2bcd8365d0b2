#pragma once

// A blocking WebSocket client on loopback for the tests: one connection,
// the handshake's answer, messages both ways and the close frame the server
// sent. Beast stays in ws_client.cpp, out of the test files.
//
//   server_test::WsClient c;
//   ASSERT_FALSE(c.open(port, "/api/v1/ws?token=" + token));
//   auto message = c.read();  // nothing once the connection closed

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace server_test {

class WsClient {
 public:
  WsClient();
  ~WsClient();
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  // Connects to 127.0.0.1:port and makes the handshake for target; the
  // failure's message, or nothing when the connection is open.
  std::optional<std::string> open(std::uint16_t port, const std::string& target);

  // The handshake's answer: its status and a header's value ("" when absent).
  int status() const;
  std::string header(std::string_view name) const;

  // Sends one message, text or binary; the failure's message, or nothing.
  std::optional<std::string> write(std::string_view payload, bool text = true);
  // The next message, or nothing once the connection closed or failed
  // (error() and closed() then say how).
  std::optional<std::string> read();
  // The last read's failure message ("" after a message).
  const std::string& error() const { return error_; }
  // Whether the last read ended with the server's close frame.
  bool closed() const { return closed_; }
  // The code and reason of the server's close frame (0 and "" for a close
  // without a status code).
  std::uint16_t close_code() const;
  std::string close_reason() const;

  // Sends a close frame with this code and reason and waits for the answer;
  // without a code, a close frame without status. The failure's message, or
  // nothing.
  std::optional<std::string> close(std::uint16_t code, const std::string& reason = "");
  std::optional<std::string> close_without_code();
  // Closes the socket without a close frame.
  void drop();
  // Shuts the socket down both ways, which ends a read blocked on another
  // thread.
  void shutdown();

  // Sends a ping; on_pong runs on the reading thread for each pong.
  std::optional<std::string> ping(std::function<void()> on_pong);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string error_;
  bool closed_ = false;
};

}  // namespace server_test
