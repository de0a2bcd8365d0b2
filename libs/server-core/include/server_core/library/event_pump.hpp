#pragma once

// Forwarding bus events to one subscriber's socket: the topic filter, the
// message of one event and the pump. Free of the HTTP layer, so that it can
// be tested on a fake socket and built alone under the thread sanitizer.

#include "server_core/library/events.hpp"

#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace server_core::library::ws {

// Empty list: every topic.
bool topic_matches(const std::vector<std::string>& topics, std::string_view topic) noexcept;

// The message of one event; {"error":"event unavailable"} (logged) when it
// cannot be written.
std::string serialize_event_or_fallback(const events::EventEnvelope& event);

// The taken-over connection as a pump uses it.
class EventSocket {
 public:
  virtual ~EventSocket() = default;
  // One text message, flushed; false when the send failed.
  virtual bool send_text(const std::string& text) = 0;
  // A close message without status code or reason (the protocol's reply
  // when the client closed first); the outcome is not looked at.
  virtual void close() = 0;
};

// One subscription's forwarding: subscribes when run starts (never
// earlier), sends each event of the topics as one message, and ends on a
// lag (the subscriber is never resynchronised), a failed send, the bus
// closing or stop(); then closes the socket once.
class EventPump {
 public:
  EventPump(events::EventBus bus, std::vector<std::string> topics);
  EventPump(const EventPump&) = delete;
  EventPump& operator=(const EventPump&) = delete;

  void run(EventSocket& socket);
  // Any thread, any time (also before run): the client closed, its stream
  // ended or failed, or the server is stopping.
  void stop();

 private:
  events::EventBus bus_;
  std::vector<std::string> topics_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopped_ = false;
};

}  // namespace server_core::library::ws
