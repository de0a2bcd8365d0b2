#pragma once

// Forwarding bus events to one subscriber's socket: the topic filter, the
// message of one event and the pump. Free of the HTTP layer, so that it can
// be tested on a fake socket and built alone under the thread sanitizer.

#include "server_core/http/websocket.hpp"
#include "server_core/events/bus.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server_core::library::ws {

// Empty list: every topic.
bool topic_matches(const std::vector<std::string>& topics, std::string_view topic) noexcept;

// The message of one event; {"error":"event unavailable"} (logged) when it
// cannot be written.
std::string serialize_event_or_fallback(const events::EventEnvelope& event);

// One subscription's session on the taken-over connection. Subscribes
// when the connection opens (never earlier) and sends each event of its
// topics as one text message, the next one only once the socket took the
// last: a client that reads too slowly lets its receiver fall behind, and
// the lag ends the subscription (it is never resynchronised). A failed send
// or the bus closing ends it too; it then sends a close without status
// code. Client messages are ignored (one past a small bound closes the
// socket); the client's close ends it.
class EventPump final : public http::WebSocketSession, public std::enable_shared_from_this<EventPump> {
 public:
  EventPump(events::EventBus bus, std::vector<std::string> topics);

  void on_open(std::shared_ptr<http::WebSocket> socket) override;
  void on_close(std::uint16_t code, std::string_view reason) override;
  // The channel reads nothing from its clients: a few KiB is plenty.
  std::size_t message_limit() const override { return kClientMessageLimit; }

  // The socket's credential was revoked: the subscription ends and the
  // socket closes with 1008, now or as soon as it opens.
  void revoke();

  static constexpr std::size_t kClientMessageLimit = 4096;

 private:
  // Sends what the receiver holds, one message at a time; any thread.
  void pump();
  void sent(bool ok);
  // Lock held: drops the subscription; the close goes out after unlocking.
  void end_locked();

  events::EventBus bus_;
  std::vector<std::string> topics_;
  std::mutex mutex_;
  std::shared_ptr<http::WebSocket> socket_;
  std::optional<events::EventReceiver> rx_;
  bool in_flight_ = false;
  bool ended_ = false;
  bool revoked_ = false;
};

}  // namespace server_core::library::ws
