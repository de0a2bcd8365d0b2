// The pump between the bus and one subscriber, on a fake socket (this
// program is also built under the thread sanitizer).

#include "server_core/library/event_pump.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <thread>

namespace ws = server_core::library::ws;
namespace events = server_core::library::events;
using List = std::vector<std::string>;

namespace {

struct FakeSocket : ws::EventSocket {
  std::mutex m;
  std::vector<std::string> sent;
  int closes = 0;
  int fail_after = -1;  // sends that succeed before one fails
  bool send_text(const std::string& text) override {
    std::lock_guard l(m);
    if (fail_after == 0) return false;
    if (fail_after > 0) --fail_after;
    sent.push_back(text);
    return true;
  }
  void close() override {
    std::lock_guard l(m);
    ++closes;
  }
};

// The pump on its own thread; returns once it has subscribed.
struct Running {
  ws::EventPump pump;
  FakeSocket socket;
  std::thread thread;
  Running(const events::EventBus& bus, List topics) : pump(bus, std::move(topics)) {
    thread = std::thread([this] { pump.run(socket); });
  }
  void join() {
    if (thread.joinable()) thread.join();
  }
  ~Running() {
    pump.stop();
    join();
  }
};

// Publishes until the pump has subscribed (the first event that reaches it
// is a marker on a topic it skips or keeps).
void wait_subscribed(const events::EventBus& bus) {
  while (bus.publish("warmup", nullptr) == 0) std::this_thread::yield();
}

}  // namespace

TEST(EventPump, ForwardsTheChosenTopicsUntilStopped) {
  events::EventBus bus;
  Running r(bus, {"library.updated"});
  wait_subscribed(bus);
  bus.publish("zone.updated", 1);
  bus.publish("library.updated", server_core::dto::JsonValue::object());
  bus.publish("Library.updated", 2);
  bus.publish("library.updated", 3);
  for (;;) {
    std::lock_guard l(r.socket.m);
    if (r.socket.sent.size() == 2) break;
  }
  r.pump.stop();
  r.join();
  ASSERT_EQ(r.socket.sent.size(), 2u);
  EXPECT_NE(r.socket.sent[0].find(R"("topic":"library.updated","payload":{}})"), std::string::npos) << r.socket.sent[0];
  EXPECT_NE(r.socket.sent[1].find(R"("payload":3})"), std::string::npos);
  EXPECT_EQ(r.socket.closes, 1);
}

TEST(EventPump, EndsOnLagFailedSendOrClosedBus) {
  {
    // A subscriber that cannot keep up is closed, not resynchronised.
    events::EventBus bus;
    Running r(bus, {});
    r.socket.m.lock();  // the first send stalls
    wait_subscribed(bus);
    for (int i = 0; i < 300; ++i) bus.publish("queue.updated", i);
    r.socket.m.unlock();
    r.join();
    EXPECT_EQ(r.socket.closes, 1);
    EXPECT_LE(r.socket.sent.size(), 1u);
  }
  {
    events::EventBus bus;
    Running r(bus, {});
    r.socket.fail_after = 1;
    wait_subscribed(bus);
    bus.publish("fs.updated", 1);
    bus.publish("fs.updated", 2);
    r.join();
    EXPECT_EQ(r.socket.sent.size(), 1u);
    EXPECT_EQ(r.socket.closes, 1);
  }
  {
    std::optional<events::EventBus> bus(std::in_place);
    std::optional<Running> r(std::in_place, *bus, List{});
    wait_subscribed(*bus);
    bus.reset();  // the pump holds a handle: the bus stays open
    r->pump.stop();
    r->join();
    EXPECT_EQ(r->socket.closes, 1);
  }
}
