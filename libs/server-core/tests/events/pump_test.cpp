// The pump between the bus and one subscriber, on a fake socket whose sends
// the test completes by hand (this program is also built under the thread
// sanitizer).

#include "server_core/events/pump.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <thread>

namespace ws = server_core::library::ws;
namespace events = server_core::library::events;
namespace http = server_core::http;
using List = std::vector<std::string>;

namespace {

// Holds each send until the test lets it through.
struct FakeSocket : http::WebSocket {
  std::mutex m;
  std::vector<std::string> sent;
  std::vector<std::function<void(bool)>> pending;
  std::vector<std::uint16_t> closes;
  bool refuse = false;

  bool send_text(std::string text, std::function<void(bool)> done) override {
    std::lock_guard l(m);
    if (refuse || !closes.empty()) return false;
    sent.push_back(std::move(text));
    pending.push_back(std::move(done));
    return true;
  }
  void close(std::uint16_t code, std::string = {}) override {
    std::lock_guard l(m);
    closes.push_back(code);
  }
  std::size_t queued_bytes() const override { return 0; }

  // Completes the oldest pending send; false when none is pending.
  bool complete(bool ok = true) {
    std::function<void(bool)> done;
    {
      std::lock_guard l(m);
      if (pending.empty()) return false;
      done = std::move(pending.front());
      pending.erase(pending.begin());
    }
    done(ok);
    return true;
  }
  std::size_t count() {
    std::lock_guard l(m);
    return sent.size();
  }
};

struct Opened {
  events::EventBus bus;
  std::shared_ptr<FakeSocket> socket = std::make_shared<FakeSocket>();
  std::shared_ptr<ws::EventPump> pump;
  explicit Opened(List topics) : pump(std::make_shared<ws::EventPump>(bus, std::move(topics))) {
    pump->on_open(socket);
  }
  void drain() {
    while (socket->complete()) {
    }
  }
};

}  // namespace

TEST(EventPump, SubscribesAtOpenAndForwardsTheChosenTopics) {
  events::EventBus bus;
  bus.publish("library.updated", 0);  // before the pump exists: never delivered
  auto socket = std::make_shared<FakeSocket>();
  auto pump = std::make_shared<ws::EventPump>(bus, List{"library.updated"});
  bus.publish("library.updated", 1);  // before the connection opened: never delivered
  pump->on_open(socket);
  bus.publish("zone.updated", 2);
  bus.publish("library.updated", server_core::dto::JsonValue::object());
  bus.publish("Library.updated", 3);
  bus.publish("library.updated", 4);
  EXPECT_EQ(socket->count(), 1u);  // one message in flight at a time
  while (socket->complete()) {
  }
  ASSERT_EQ(socket->sent.size(), 2u);
  EXPECT_NE(socket->sent[0].find(R"("topic":"library.updated","payload":{}})"), std::string::npos) << socket->sent[0];
  EXPECT_NE(socket->sent[1].find(R"("payload":4})"), std::string::npos);
  EXPECT_TRUE(socket->closes.empty());
  pump->on_close(1000, "");
  bus.publish("library.updated", 5);
  EXPECT_EQ(socket->count(), 2u);
  EXPECT_TRUE(socket->closes.empty());  // the client closed: nothing more goes out
}

TEST(EventPump, ASlowClientIsClosedOnLag) {
  Opened o({});
  o.bus.publish("queue.updated", 0);  // taken, its send stalls
  for (int i = 1; i <= 300; ++i) o.bus.publish("queue.updated", i);
  EXPECT_EQ(o.socket->count(), 1u);
  EXPECT_TRUE(o.socket->closes.empty());
  o.drain();  // the stalled send completes: the pump learns of the lag
  EXPECT_EQ(o.socket->count(), 1u);
  EXPECT_EQ(o.socket->closes, std::vector<std::uint16_t>{0});
  o.bus.publish("queue.updated", 301);
  EXPECT_EQ(o.socket->count(), 1u);
}

TEST(EventPump, AFailedSendOrAClosedBusEndsIt) {
  {
    Opened o({});
    o.bus.publish("fs.updated", 1);
    o.bus.publish("fs.updated", 2);
    o.socket->complete(false);
    EXPECT_EQ(o.socket->closes, std::vector<std::uint16_t>{0});
    EXPECT_EQ(o.socket->count(), 1u);
  }
  {
    Opened o({});
    o.socket->refuse = true;
    o.bus.publish("fs.updated", 1);
    EXPECT_EQ(o.socket->closes, std::vector<std::uint16_t>{0});
  }
}

TEST(EventPump, PublishersOnManyThreads) {
  Opened o({});
  std::atomic<bool> done{false};
  std::thread client([&] {
    while (!done.load()) o.socket->complete();
    o.drain();
  });
  std::vector<std::thread> publishers;
  for (int p = 0; p < 8; ++p)
    publishers.emplace_back([&] {
      for (int i = 0; i < 200; ++i) o.bus.publish("playback.state.updated", i);
    });
  for (auto& t : publishers) t.join();
  done = true;
  client.join();
  // Either every event went out, or the pump fell behind and closed.
  const auto closes = o.socket->closes;
  EXPECT_TRUE(o.socket->count() == 1600u || closes == std::vector<std::uint16_t>{0}) << o.socket->count();
}
