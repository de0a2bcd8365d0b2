#pragma once

// The event channel's side that needs no socket: its query, the checks
// before the upgrade, the topic filter and the message of one event.

#include "server_core/http/message.hpp"
#include "server_core/library/events.hpp"
#include "server_core/state.hpp"

#include "json_decode/query.hpp"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server_core::library::ws {

struct EventsQuery {
  std::optional<std::string> token;
  std::optional<std::string> topics;
  std::optional<std::int64_t> since;  // accepted and logged only: no history is kept
};

// Split at commas, each piece trimmed of white space, empty pieces and
// repeats (byte for byte) dropped, first appearances in order. Never fails.
std::vector<std::string> parse_topics(std::string_view text);

// Empty list: every topic.
bool topic_matches(const std::vector<std::string>& topics, std::string_view topic) noexcept;

// The message of one event; {"error":"event unavailable"} (logged) when it
// cannot be written.
std::string serialize_event_or_fallback(const events::EventEnvelope& event);

// Method GET, Connection containing "upgrade", Upgrade "websocket" (any
// case), Sec-WebSocket-Key present, Sec-WebSocket-Version "13".
bool is_upgrade_handshake(const http::Request& request);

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

struct Subscription {
  std::string user_id;
  std::vector<std::string> topics;
};

// Steps before the upgrade, in order: the query (plain-text 400 on
// failure), the token's presence (auth.required), its authentication as a
// bearer header of a head built here, the handshake (validation.not_websocket),
// then the topic list. The failure is the finished answer.
tl::expected<Subscription, http::Response> check_subscription(const state::AppState& state,
                                                              const http::Request& request, bool handshake);

}  // namespace server_core::library::ws

template <>
struct json_decode::Record<server_core::library::ws::EventsQuery> {
  using T = server_core::library::ws::EventsQuery;
  static constexpr std::string_view name = "EventsQuery";
  static constexpr auto members = json_decode::members(json_decode::optional("token", &T::token),
                                                       json_decode::optional("topics", &T::topics),
                                                       json_decode::optional("since", &T::since));
};
