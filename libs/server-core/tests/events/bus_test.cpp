// The event bus: numbering, late subscribers, lag, release of read events
// and many publishers at once (this program is also built under the thread
// sanitizer).

#include "server_core/events/bus.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

using server_core::dto::JsonValue;
using server_core::library::events::EventBus;
using server_core::library::events::EventEnvelope;
using server_core::library::events::Received;
using server_core::library::events::write_event;
using Kind = Received::Kind;

TEST(EventBus, NumbersEveryPublicationAndStartsReceiversAtTheNext) {
  EventBus bus;
  // The return value is the number of receivers reached. A publication that reaches none still
  // uses up a sequence number, which is why early starts at 2.
  EXPECT_EQ(bus.publish("library.updated", 1), 0u);  // seq 1, nobody listens
  auto early = bus.subscribe();
  for (int i = 2; i <= 10; ++i) bus.publish("library.updated", i);
  auto late = bus.subscribe();
  // Ten events precede this one, so it gets number 11. It is the first that late can see, while
  // early still has 2 to 10 queued ahead of it.
  EXPECT_EQ(bus.publish("zone.updated", 11), 2u);

  auto first = early.try_recv();
  ASSERT_EQ(first.kind, Kind::event);
  EXPECT_EQ(first.event->seq, 2u);
  auto got = late.try_recv();
  ASSERT_EQ(got.kind, Kind::event);
  EXPECT_EQ(got.event->seq, 11u);
  EXPECT_EQ(got.event->topic, "zone.updated");
  EXPECT_EQ(late.try_recv().kind, Kind::timeout);
  EXPECT_EQ(late.recv_for(std::chrono::milliseconds(1)).kind, Kind::timeout);
  std::shared_ptr<const EventEnvelope> last;
  // early has read 2 already; draining 3 to 11 leaves last on the event that late received, ready
  // for the pointer comparison.
  for (std::uint64_t s = 3; s <= 11; ++s) {
    last = early.try_recv().event;
    EXPECT_EQ(last->seq, s);
  }
  EXPECT_EQ(last.get(), got.event.get());  // one shared event, not a copy each
}

TEST(EventBus, LaggingReceiverIsToldHowManyItMissed) {
  EventBus bus;
  auto slow = bus.subscribe();
  auto fast = bus.subscribe();
  // slow reads nothing during the loop. With 300 published and 44 reported missed, the newest 256
  // remain, so its reading resumes at 45 and runs to 300 without a gap.
  for (int i = 1; i <= 300; ++i) {
    bus.publish("queue.updated", i);
    ASSERT_EQ(fast.try_recv().kind, Kind::event);  // one slow receiver holds up nobody
  }
  // The lag is reported once, in place of an event, and the receiver stays usable afterwards.
  auto lag = slow.try_recv();
  ASSERT_EQ(lag.kind, Kind::lagged);
  EXPECT_EQ(lag.missed, 44u);
  for (std::uint64_t s = 45; s <= 300; ++s) {
    auto r = slow.try_recv();
    ASSERT_EQ(r.kind, Kind::event);
    EXPECT_EQ(r.event->seq, s);
  }
  EXPECT_EQ(slow.try_recv().kind, Kind::timeout);
}

TEST(EventBus, ReadEventsAreReleased) {
  EventBus bus;
  // A weak pointer observes the event's lifetime without prolonging it, so expired() tells whether
  // the bus or a receiver still keeps it.
  std::weak_ptr<const EventEnvelope> held;
  {
    auto a = bus.subscribe();
    auto b = bus.subscribe();
    bus.publish("fs.updated", JsonValue::object());
    auto got = a.try_recv();
    held = got.event;
    // got owns a share as well; unless it is dropped, the event would outlive b's read and the
    // later check would fail.
    got.event.reset();
    EXPECT_FALSE(held.expired());  // b has not read it
    b.try_recv();
    EXPECT_TRUE(held.expired());

    bus.publish("fs.updated", JsonValue::object());
    // The temporary result dies at the end of this statement, so what keeps the event alive is
    // that b has yet to read it.
    held = a.try_recv().event;
    EXPECT_FALSE(held.expired());
  }
  EXPECT_TRUE(held.expired());  // b left without reading it
}

TEST(EventBus, ReceiversLearnWhenTheBusCloses) {
  std::optional<EventBus> bus(std::in_place);
  auto rx = bus->subscribe();
  bus->publish("power.off", nullptr);
  std::atomic<int> woken{0};
  // An event is already waiting when the handler is installed, yet the final count is exactly one.
  rx.set_wake([&] { ++woken; });
  // Closing does not discard what was queued: the waiter gets the event first and closed second,
  // whether the reset below happens before or after its first recv.
  std::thread waiter([&] {
    EXPECT_EQ(rx.recv().kind, Kind::event);
    EXPECT_EQ(rx.recv().kind, Kind::closed);
  });
  bus.reset();
  waiter.join();
  EXPECT_EQ(woken.load(), 1);
}

TEST(EventBus, MessageForm) {
  // zone is inserted first but added is written first, so the payload's keys come out sorted, not
  // in insertion order.
  JsonValue::Object payload;
  payload["zone"] = JsonValue("z1");
  payload["added"] = JsonValue(2);
  EventEnvelope e{7, "2026-12-17T01:02:03Z", "queue.updated", JsonValue(std::move(payload))};
  EXPECT_EQ(write_event(e),
            R"({"seq":7,"ts":"2026-12-17T01:02:03Z","topic":"queue.updated","payload":{"added":2,"zone":"z1"}})");
  EventBus bus;
  auto rx = bus.subscribe();
  bus.publish("x", nullptr);
  const std::string ts = rx.try_recv().event->ts;
  // Ten characters of date, the T, eight of time and the Z make 20, which rules out fractional
  // seconds.
  ASSERT_EQ(ts.size(), 20u);
  EXPECT_EQ(ts[10], 'T');
  EXPECT_EQ(ts.back(), 'Z');
}

TEST(EventBus, ManyPublishersManyReceivers) {
  EventBus bus;
  constexpr int kPublishers = 8, kEach = 2000;
  // Sized before the threads start, so the vectors never reallocate and each reader touches just
  // its own slot. The main thread looks at them after the joins, hence no lock.
  std::vector<std::set<std::uint64_t>> seen(3);
  std::vector<std::uint64_t> lagged(3, 0);
  std::vector<std::thread> readers;
  std::atomic<int> ready{0};
  for (int r = 0; r < 3; ++r)
    readers.emplace_back([&, r] {
      // Subscribing must come before the ready count. Publishing waits for all three, so each
      // reader's range starts at sequence 1 and the totals below can add up.
      auto rx = bus.subscribe();
      ++ready;
      for (;;) {
        auto got = rx.recv();
        if (got.kind == Kind::closed) return;
        if (got.kind == Kind::lagged) {
          lagged[r] += got.missed;
          continue;
        }
        if (!seen[r].insert(got.event->seq).second) ADD_FAILURE() << "seq twice: " << got.event->seq;
      }
    });
  while (ready.load() < 3) std::this_thread::yield();
  std::vector<std::thread> publishers;
  // A second handle to the same bus. Both this one and the original have to go before recv reports
  // closed; if either stayed alive, joining the readers would hang.
  std::optional<EventBus> copy(bus);
  for (int p = 0; p < kPublishers; ++p)
    publishers.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) copy->publish("playback.state.updated", i);
    });
  for (auto& t : publishers) t.join();
  const std::uint64_t total = std::uint64_t{kPublishers} * kEach;
  // The readers stop when the last handle of the bus goes.
  copy.reset();
  { EventBus gone = std::move(bus); }
  for (auto& t : readers) t.join();
  for (int r = 0; r < 3; ++r) {
    // With 8 publishers sending 2000 each, total is 16000. Every number was either seen once or
    // counted as missed, so the two must sum to that for each reader.
    EXPECT_EQ(seen[r].size() + lagged[r], total) << r;
    EXPECT_LE(*seen[r].rbegin(), total);
  }
}
