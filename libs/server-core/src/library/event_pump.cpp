/*
 * Forwards bus events to one socket until stop is called, the bus closes, the subscriber lags or a
 * send fails. run blocks its thread; stop may come from another thread and shares stopped_ with it
 * under mutex_.
 */
#include "server_core/library/event_pump.hpp"

#include "shared_types/log.hpp"

#include <exception>

namespace server_core::library::ws {
namespace {

constexpr std::string_view kTarget = "server_core::library::ws";

}  // namespace

// An empty topic list means no filter; otherwise the match is exact, with no prefixes or
// wildcards.
bool topic_matches(const std::vector<std::string>& topics, std::string_view topic) noexcept {
  if (topics.empty()) return true;
  for (const auto& t : topics)
    if (t == topic) return true;
  return false;
}

// An event that cannot be written is replaced by a fixed error text, so one bad event does not end
// the connection.
std::string serialize_event_or_fallback(const events::EventEnvelope& event) {
  try {
    return events::write_event(event);
  } catch (const std::exception& e) {
    shared_types::log::error(kTarget, "событие не сериализуется", {{"error", e.what()}});
  }
  return R"({"error":"event unavailable"})";
}

EventPump::EventPump(events::EventBus bus, std::vector<std::string> topics)
    : bus_(std::move(bus)), topics_(std::move(topics)) {}

// The flag is set under the lock, so run cannot miss it between its check and its wait.
void EventPump::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  wake_.notify_all();
}

void EventPump::run(EventSocket& socket) {
  auto rx = bus_.subscribe();
  rx.set_wake([this] {
    // Taking the lock orders the wake after the waiter's last look.
    { std::lock_guard lock(mutex_); }
    wake_.notify_all();
  });
  for (;;) {
    events::Received got;
    {
      std::unique_lock lock(mutex_);
      // The predicate itself takes the next event. stopped_ is tested first, so a stop leaves
      // queued events unread.
      wake_.wait(lock, [&] { return stopped_ || (got = rx.try_recv()).kind != events::Received::Kind::timeout; });
      if (got.kind == events::Received::Kind::timeout) break;  // stopped
    }
    if (got.kind == events::Received::Kind::closed) break;
    // A lagging subscriber has already lost events, so the connection is closed instead of going
    // on with a gap.
    if (got.kind == events::Received::Kind::lagged) {
      shared_types::log::debug(kTarget, "подписчик отстал — соединение закрывается", {{"missed", got.missed}});
      break;
    }
    if (!topic_matches(topics_, got.event->topic)) continue;
    if (!socket.send_text(serialize_event_or_fallback(*got.event))) break;
  }
  // The callback captures this, so it is removed before run returns.
  rx.set_wake({});
  socket.close();
}

}  // namespace server_core::library::ws
