#pragma once

// The WebSocket side of a route. A handler checks the request (credentials,
// query), then answers Response::websocket(session); once the handshake
// answer has gone out, the layer runs the session on its network threads.
//
//   if (!http::is_websocket_upgrade(request)) return not_websocket_error();
//   return http::Response::websocket(std::make_shared<MySession>(...));

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace server_core::http {

struct Request;

// The opening handshake test, in this order: method GET; Connection,
// lower-cased, contains "upgrade"; Upgrade equals "websocket" (case ignored); Sec-WebSocket-Key
// present; Sec-WebSocket-Version equals "13"; HTTP/1.1 or later (the
// connection can be taken over).
bool is_websocket_upgrade(const Request& request);

// Close codes the layer uses by itself.
inline constexpr std::uint16_t kCloseNoStatus = 1005;   // the peer's close frame had no code
inline constexpr std::uint16_t kCloseAbnormal = 1006;   // the connection ended without a close frame
inline constexpr std::uint16_t kCloseGoingAway = 1001;  // sent on shutdown

// The layer's end of an open WebSocket, handed to the session. Thread-safe;
// no call blocks.
class WebSocket {
 public:
  virtual ~WebSocket() = default;

  // Queues one text message; messages go out in the order queued, each as
  // one frame. done (optional) runs once on a network thread: true when the
  // socket took the message, false when the connection ended first. Returns
  // false, without queuing or calling done, once close() was called or the
  // connection has ended. A pump that must not run ahead of a slow client
  // sends the next message from done.
  virtual bool send_text(std::string text, std::function<void(bool)> done = {}) = 0;

  // Sends a close frame after the messages already queued; code 0 sends one
  // without a status code. The session then ends when the client answers
  // (or at shutdown's cut). Later calls do nothing.
  virtual void close(std::uint16_t code, std::string reason = {}) = 0;

  // Bytes queued and not yet taken by the socket.
  virtual std::size_t queued_bytes() const = 0;
};

// Implemented by the route. Every call comes on a network thread and must
// return quickly (hand long work to a thread of the route's own). Calls for
// one session never overlap.
class WebSocketSession {
 public:
  virtual ~WebSocketSession() = default;

  // Once, right after the handshake; keep socket to send. Not called when
  // the handshake itself fails (the session is then simply dropped).
  virtual void on_open(std::shared_ptr<WebSocket> socket) = 0;

  // The largest message the client may send; a larger one closes the
  // socket (1009) before it is held.
  virtual std::size_t message_limit() const { return std::size_t{64} << 20; }

  // Each complete message of the client (text or binary; pings are answered
  // by the layer and not shown). Up to message_limit() per message; a larger
  // one ends the session.
  virtual void on_message(std::string_view payload, bool text) {
    (void)payload;
    (void)text;
  }

  // Once, last, whatever ended the session: the client's close code and
  // reason when it closed (kCloseNoStatus without a code), the code of our
  // own close() once the client answered it, kCloseGoingAway after shutdown
  // closed it, kCloseAbnormal when the connection broke. socket refuses
  // sends from here on.
  virtual void on_close(std::uint16_t code, std::string_view reason) {
    (void)code;
    (void)reason;
  }
};

}  // namespace server_core::http
