/*
 * Fans each published event out to the current subscribers through one ring of slots that they
 * share. publish() stores an event once, and every receiver walks the ring with a position of its
 * own, so a slow reader never holds up the publisher but learns how many events it lost. Receivers
 * own the ring and not the Sender, so the bus closes when its last handle goes, even with readers
 * left. One mutex guards the ring's state, and wake callbacks run only after it is released.
 */
#include "server_core/events/bus.hpp"

#include "server_core/dto/json_writer.hpp"
#include "shared_types/time.hpp"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace server_core::library::events {
namespace detail {

struct Ring {
  struct Slot {
    std::shared_ptr<const EventEnvelope> event;
    std::uint64_t position = 0;  // which publication the slot holds
    std::size_t unread = 0;      // receivers that have not read it yet
  };
  struct Subscriber {
    // Position of the next event to read. It never passes tail, and it may fall behind the oldest
    // event still kept, which take() reports as a lag.
    std::uint64_t next = 0;
    std::function<void()> wake;
  };

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Slot> slots = std::vector<Slot>(EventBus::kCapacity);
  std::uint64_t tail = 0;  // position of the next event queued
  bool closed = false;
  // Starts at 1 so that 0, the id left in a moved-from receiver, never names a subscriber.
  std::uint64_t next_id = 1;
  std::map<std::uint64_t, Subscriber> subscribers;

  // Lock held. One receive step for a subscriber, or nothing to read yet.
  std::optional<Received> take(Subscriber& s) {
    // Oldest position still in the ring; the test keeps the unsigned subtraction from wrapping
    // while the ring fills. With a capacity of 4 and tail at 10 it is 6: a subscriber at 3 gets
    // lagged with missed = 3 and goes on from 6 at its next step.
    const std::uint64_t oldest = tail > EventBus::kCapacity ? tail - EventBus::kCapacity : 0;
    if (s.next < oldest) {
      Received r;
      r.kind = Received::Kind::lagged;
      r.missed = oldest - s.next;
      s.next = oldest;
      return r;
    }
    if (s.next < tail) {
      Slot& slot = slots[s.next % EventBus::kCapacity];
      Received r;
      r.kind = Received::Kind::event;
      r.event = slot.event;
      ++s.next;
      // The last reader lets the ring drop its reference.
      if (slot.unread > 0 && --slot.unread == 0) slot.event.reset();
      return r;
    }
    // Checked last, so a receiver drains what was queued before it learns of the end.
    if (closed) return Received{Received::Kind::closed, nullptr, 0};
    return std::nullopt;
  }

  // Gives up the subscriber's claim on the events it has not read; otherwise their unread counts
  // would not reach zero and the ring would hold them until the slots are reused. An unknown id is
  // ignored.
  void leave(std::uint64_t id) {
    std::lock_guard lock(mutex);
    auto it = subscribers.find(id);
    if (it == subscribers.end()) return;
    const std::uint64_t oldest = tail > EventBus::kCapacity ? tail - EventBus::kCapacity : 0;
    // Positions before oldest are skipped because their slots now hold later events, which the
    // loop reaches under their own positions.
    for (std::uint64_t p = std::max(it->second.next, oldest); p < tail; ++p) {
      Slot& slot = slots[p % EventBus::kCapacity];
      if (slot.position == p && slot.unread > 0 && --slot.unread == 0) slot.event.reset();
    }
    subscribers.erase(it);
  }
};

}  // namespace detail

struct EventBus::Sender {
  std::shared_ptr<detail::Ring> ring = std::make_shared<detail::Ring>();
  std::atomic<std::uint64_t> seq{0};

  Sender() = default;
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  // The last handle of the bus is gone: waiting receivers learn it.
  ~Sender() {
    // Callbacks are copied under the lock and run after it: one that calls try_recv() takes the
    // same mutex and would deadlock.
    std::vector<std::function<void()>> wakes;
    {
      std::lock_guard lock(ring->mutex);
      // Set under the mutex, so a receiver cannot miss it between testing its condition and going
      // to sleep.
      ring->closed = true;
      for (auto& [id, s] : ring->subscribers)
        if (s.wake) wakes.push_back(s.wake);
    }
    ring->changed.notify_all();
    for (auto& w : wakes) w();
  }
};

std::string write_event(const EventEnvelope& event) {
  dto::JsonWriter w;
  w.begin_object()
      .member("seq", event.seq)
      .member("ts", event.ts)
      .member("topic", event.topic)
      .key("payload")
      .value(event.payload)
      .end_object();
  return std::move(w).str();
}

EventBus::EventBus() : sender_(std::make_shared<Sender>()) {}

std::size_t EventBus::publish(std::string_view topic, dto::JsonValue payload) const {
  // Numbers start at 1 and are used up even when nobody listens, so a subscriber can see gaps in
  // seq that are not lost events. Ring positions count queued events only.
  const std::uint64_t seq = sender_->seq.fetch_add(1, std::memory_order_seq_cst) + 1;
  auto event = std::make_shared<const EventEnvelope>(
      EventEnvelope{seq, shared_types::now_utc(), topic, std::move(payload)});
  detail::Ring& ring = *sender_->ring;
  std::vector<std::function<void()>> wakes;
  std::size_t receivers = 0;
  {
    std::lock_guard lock(ring.mutex);
    receivers = ring.subscribers.size();
    if (receivers == 0) return 0;
    const std::uint64_t position = ring.tail++;
    auto& slot = ring.slots[position % kCapacity];
    // Replaces whatever the slot held, read or not; a subscriber that still needed the old event
    // finds out through the lag check in take().
    slot.event = std::move(event);
    slot.position = position;
    // With three subscribers the count starts at 3, and the third take() or leave() to lower it
    // frees the event.
    slot.unread = receivers;
    for (auto& [id, s] : ring.subscribers)
      if (s.wake) wakes.push_back(s.wake);
  }
  ring.changed.notify_all();
  for (auto& w : wakes) w();
  return receivers;
}

std::size_t EventBus::receivers() const {
  detail::Ring& ring = *sender_->ring;
  std::lock_guard lock(ring.mutex);
  return ring.subscribers.size();
}

EventReceiver EventBus::subscribe() const {
  detail::Ring& ring = *sender_->ring;
  std::lock_guard lock(ring.mutex);
  const std::uint64_t id = ring.next_id++;
  // Starting at tail means only events published from now on are seen.
  ring.subscribers[id].next = ring.tail;
  return EventReceiver(sender_->ring, id);
}

EventReceiver::EventReceiver(std::shared_ptr<detail::Ring> ring, std::uint64_t id) : ring_(std::move(ring)), id_(id) {}

EventReceiver::EventReceiver(EventReceiver&& other) noexcept
    : ring_(std::move(other.ring_)), id_(std::exchange(other.id_, 0)) {}

EventReceiver& EventReceiver::operator=(EventReceiver&& other) noexcept {
  if (this != &other) {
    // The old subscription is left before its ring and id are overwritten; after that nothing
    // could remove it.
    if (ring_) ring_->leave(id_);
    ring_ = std::move(other.ring_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

EventReceiver::~EventReceiver() {
  if (ring_) ring_->leave(id_);
}

Received EventReceiver::recv() {
  std::unique_lock lock(ring_->mutex);
  // The reference outlives the unlocked wait because std::map keeps its elements in place while
  // others subscribe or leave. A moved-from receiver has no ring and must not be read.
  auto& s = ring_->subscribers.at(id_);
  std::optional<Received> got;
  // The condition itself consumes: take() advances the position, and the result is kept in got. A
  // true condition ends the wait, so no event is taken twice.
  ring_->changed.wait(lock, [&] { return (got = ring_->take(s)).has_value(); });
  return std::move(*got);
}

Received EventReceiver::recv_for(std::chrono::milliseconds wait) {
  std::unique_lock lock(ring_->mutex);
  auto& s = ring_->subscribers.at(id_);
  std::optional<Received> got;
  if (!ring_->changed.wait_for(lock, wait, [&] { return (got = ring_->take(s)).has_value(); })) return Received{};
  return std::move(*got);
}

Received EventReceiver::try_recv() {
  std::lock_guard lock(ring_->mutex);
  auto got = ring_->take(ring_->subscribers.at(id_));
  return got ? std::move(*got) : Received{};
}

// Does not call wake for events already queued, so the caller reads once after setting it. A copy
// collected by publish() can still run after the receiver is gone, and the callback must allow for
// that.
void EventReceiver::set_wake(std::function<void()> wake) {
  std::lock_guard lock(ring_->mutex);
  ring_->subscribers.at(id_).wake = std::move(wake);
}

}  // namespace server_core::library::events
