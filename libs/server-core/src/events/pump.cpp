/*
 * Carries events from the bus to one WebSocket, one message at a time, and closes sockets whose
 * credential is withdrawn. on_open() subscribes and starts pump(), which sends a matching event
 * and stops; the completion callback sent() starts it again, and a wake from the bus does so when
 * the socket was idle. mutex_ guards the pump's state, and ended_ is final. CredentialSockets
 * finds the pumps of a token or a user through weak pointers and revokes them.
 */
#include "server_core/events/pump.hpp"

#include "server_core/events/credential_sockets.hpp"

#include "shared_types/log.hpp"

#include <exception>

namespace server_core::library::ws {
namespace {

constexpr std::string_view kTarget = "server_core::library::ws";
constexpr std::uint16_t kClosePolicy = 1008;

}  // namespace

bool topic_matches(const std::vector<std::string>& topics, std::string_view topic) noexcept {
  // No topics means all events. Otherwise names must be equal: "fs" does not match "fs.updated".
  if (topics.empty()) return true;
  for (const auto& t : topics)
    if (t == topic) return true;
  return false;
}

std::string serialize_event_or_fallback(const events::EventEnvelope& event) {
  try {
    return events::write_event(event);
  } catch (const std::exception& e) {
    shared_types::log::error(kTarget, "событие не сериализуется", {{"error", e.what()}});
  }
  // A fixed text takes the place of the event, so one bad payload does not break the chain of
  // sends.
  return R"({"error":"event unavailable"})";
}

EventPump::EventPump(events::EventBus bus, std::vector<std::string> topics)
    : bus_(std::move(bus)), topics_(std::move(topics)) {}

void EventPump::on_open(std::shared_ptr<http::WebSocket> socket) {
  {
    std::lock_guard lock(mutex_);
    // revoke() may come before the socket exists; it then has nothing to close, and the refusal
    // happens here.
    if (revoked_) {
      socket->close(kClosePolicy, "credential revoked");
      return;
    }
    if (ended_) return;
    socket_ = std::move(socket);
    rx_.emplace(bus_.subscribe());
    // Weak, because the ring stores the callback and the pump keeps the ring through rx_: a shared
    // pointer would make a cycle. weak_from_this() needs the pump to be owned by a shared_ptr.
    std::weak_ptr<EventPump> self = weak_from_this();
    rx_->set_wake([self] {
      if (auto pump = self.lock()) pump->pump();
    });
  }
  // Picks up events queued between subscribe() and set_wake(), for which no wake came.
  pump();
}

void EventPump::revoke() {
  std::unique_lock lock(mutex_);
  if (revoked_) return;
  revoked_ = true;
  end_locked();
  auto socket = socket_;
  lock.unlock();
  if (socket) socket->close(kClosePolicy, "credential revoked");
}

void CredentialSockets::add(std::string token_id, std::string user_id, bool session,
                            const std::shared_ptr<EventPump>& pump) {
  std::lock_guard lock(mutex_);
  // Entries of finished connections are dropped here and in close_where(); closing a socket does
  // not remove its entry.
  std::erase_if(entries_, [](const Entry& e) { return e.pump.expired(); });
  entries_.push_back(Entry{std::move(token_id), std::move(user_id), session, pump});
}

template <class Match>
void CredentialSockets::close_where(Match match) {
  std::vector<std::shared_ptr<EventPump>> closing;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const Entry& e) {
      // Entries that do not match are still dropped if their pump is gone.
      if (!match(e)) return e.pump.expired();
      if (auto p = e.pump.lock()) closing.push_back(std::move(p));
      return true;
    });
  }
  // Revoking takes each pump's own mutex and closes its socket, so it runs outside the registry
  // lock. The shared pointers keep the pumps alive until then.
  for (auto& p : closing) p->revoke();
}

void CredentialSockets::close_token(std::string_view token_id) {
  close_where([&](const Entry& e) { return e.token_id == token_id; });
}

void CredentialSockets::close_sessions_of(std::string_view user_id) {
  // Sockets the user opened with another kind of token stay open.
  close_where([&](const Entry& e) { return e.session && e.user_id == user_id; });
}

void EventPump::on_close(std::uint16_t, std::string_view) {
  std::lock_guard lock(mutex_);
  end_locked();
}

void EventPump::end_locked() {
  ended_ = true;
  // Unsubscribes, which takes the ring's mutex while mutex_ is held. That order, pump before ring,
  // must hold everywhere.
  rx_.reset();
}

void EventPump::pump() {
  for (;;) {
    std::unique_lock lock(mutex_);
    // A wake during a send can return at once: the event stays in the ring, and sent() calls
    // pump() again.
    if (ended_ || in_flight_ || !rx_) return;
    events::Received got = rx_->try_recv();
    switch (got.kind) {
      case events::Received::Kind::timeout: return;
      case events::Received::Kind::lagged:
        shared_types::log::debug(kTarget, "подписчик отстал — соединение закрывается", {{"missed", got.missed}});
        [[fallthrough]];
      case events::Received::Kind::closed: {
        // A subscriber that lagged is cut off rather than sent a stream with a hole in it.
        end_locked();
        auto socket = socket_;
        lock.unlock();
        socket->close(0);
        return;
      }
      case events::Received::Kind::event: break;
    }
    if (!topic_matches(topics_, got.event->topic)) continue;
    in_flight_ = true;
    auto socket = socket_;
    // Released before sending because sent() locks mutex_ again, here directly when send_text()
    // refuses the message.
    lock.unlock();
    std::weak_ptr<EventPump> self = weak_from_this();
    if (!socket->send_text(serialize_event_or_fallback(*got.event), [self](bool ok) {
          if (auto pump = self.lock()) pump->sent(ok);
        }))
      sent(false);
    return;
  }
}

void EventPump::sent(bool ok) {
  std::unique_lock lock(mutex_);
  in_flight_ = false;
  if (ok) {
    lock.unlock();
    pump();
    return;
  }
  // The connection was already ended by on_close() or revoke(), so there is nothing left to close.
  if (ended_) return;
  end_locked();
  auto socket = socket_;
  lock.unlock();
  socket->close(0);
}

}  // namespace server_core::library::ws
