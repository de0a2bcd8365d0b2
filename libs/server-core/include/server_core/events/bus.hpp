#pragma once

// The server-wide broadcast of change notifications. A ring of 256 shared
// events; every receiver keeps its own read position, so a slow one loses
// its oldest unread events (and is told how many) instead of holding up
// publishers or other receivers. Nothing is kept for later subscribers.
//
//   state.events.publish("library.updated", dto::JsonValue::object());
//
//   auto rx = state.events.subscribe();        // starts at the next event
//   for (;;) {
//     auto got = rx.recv();                     // or recv_for / try_recv
//     if (got.kind == Received::Kind::event) send(*got.event);
//     else break;                               // lagged (got.missed) or closed
//   }

#include "server_core/dto/json_value.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace server_core::library::events {

struct EventEnvelope {
  std::uint64_t seq = 0;
  std::string ts;          // UTC text of the publication, whole seconds
  std::string_view topic;  // a literal of the call site
  dto::JsonValue payload;
};

// The compact message of an event: {"seq":..,"ts":..,"topic":..,"payload":..},
// payload objects in key order.
std::string write_event(const EventEnvelope& event);

struct Received {
  enum class Kind { event, lagged, closed, timeout };
  Kind kind = Kind::timeout;
  std::shared_ptr<const EventEnvelope> event;  // Kind::event
  std::uint64_t missed = 0;                    // Kind::lagged
};

namespace detail {
struct Ring;
}

// One subscription. Move-only; dropping it unregisters it.
class EventReceiver {
 public:
  EventReceiver(EventReceiver&&) noexcept;
  EventReceiver& operator=(EventReceiver&&) noexcept;
  EventReceiver(const EventReceiver&) = delete;
  EventReceiver& operator=(const EventReceiver&) = delete;
  ~EventReceiver();

  // The next event, a lag notice (the position then moves to the oldest
  // event still held, which the next call returns), or closed once every
  // handle of the bus is gone. Blocks until one of them.
  Received recv();
  // The same, or timeout when nothing came within the wait.
  Received recv_for(std::chrono::milliseconds wait);
  // Without waiting: timeout when nothing is there yet.
  Received try_recv();

  // Called (from the publishing thread, without locks held) after each
  // event queued for this receiver and when the bus closes; for pumps that
  // do not block in recv. Replaces any earlier one; empty removes it.
  void set_wake(std::function<void()> wake);

 private:
  friend class EventBus;
  EventReceiver(std::shared_ptr<detail::Ring> ring, std::uint64_t id);
  std::shared_ptr<detail::Ring> ring_;
  std::uint64_t id_ = 0;
};

// A cheap handle; copies share one ring and one sequence counter.
class EventBus {
 public:
  static constexpr std::size_t kCapacity = 256;

  EventBus();

  // Numbers (seq starts at 1 and is used up even when nobody listens),
  // stamps and queues one event for every current receiver. Returns how
  // many it was queued for; never waits, never fails, any thread.
  std::size_t publish(std::string_view topic, dto::JsonValue payload) const;

  // A receiver whose first event is the next one published.
  EventReceiver subscribe() const;

  // How many receivers exist now; publishes nothing, any thread.
  std::size_t receivers() const;

 private:
  struct Sender;
  std::shared_ptr<Sender> sender_;
};

}  // namespace server_core::library::events
