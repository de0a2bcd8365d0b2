#include "platform/socket.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace net = platform::net;

namespace {

std::span<const std::uint8_t> socket_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct Pair {
  net::Socket listener;
  net::Socket client;
  net::Socket server;
};

Pair connected_pair() {
  Pair p;
  auto listener = net::listen_loopback();
  EXPECT_TRUE(listener);
  p.listener = std::move(*listener);
  const auto port = net::local_port(p.listener);
  EXPECT_TRUE(port && *port != 0);
  auto client = net::connect("127.0.0.1", *port);
  EXPECT_TRUE(client) << (client ? "" : client.error().message);
  p.client = std::move(*client);
  auto server = net::accept(p.listener);
  EXPECT_TRUE(server);
  p.server = std::move(*server);
  return p;
}

}  // namespace

TEST(PlatformSocket, LoopbackListenerConnectAndBytesBothWays) {
  auto p = connected_pair();
  ASSERT_TRUE(net::send_all(p.client, socket_bytes("hello")));
  ASSERT_TRUE(net::send_all(p.server, socket_bytes("back")));
  std::uint8_t buffer[16];
  std::string got;
  while (got.size() < 5) {
    auto n = net::receive(p.server, buffer);
    ASSERT_TRUE(n && *n > 0);
    got.append(reinterpret_cast<char*>(buffer), *n);
  }
  EXPECT_EQ(got, "hello");
  got.clear();
  while (got.size() < 4) {
    auto n = net::receive(p.client, buffer);
    ASSERT_TRUE(n && *n > 0);
    got.append(reinterpret_cast<char*>(buffer), *n);
  }
  EXPECT_EQ(got, "back");
  p.client.reset();
  EXPECT_EQ(net::receive(p.server, buffer).value_or(99), 0u);  // the peer's close
}

TEST(PlatformSocket, AReceiveTimeoutRunsOutAsTimedOut) {
  auto p = connected_pair();
  ASSERT_TRUE(net::set_timeouts(p.server, std::chrono::milliseconds(20), std::chrono::milliseconds(0)));
  std::uint8_t buffer[4];
  auto n = net::receive(p.server, buffer);  // nothing is ever sent
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().kind, platform::ErrorKind::timed_out);
}

TEST(PlatformSocket, WaitsForTheFirstReadableOfSeveral) {
  auto p = connected_pair();
  const net::Socket* watched[] = {&p.listener, &p.server};
  EXPECT_EQ(net::wait_readable(watched, std::chrono::milliseconds(0)).value(), (std::vector<bool>{false, false}));
  ASSERT_TRUE(net::send_all(p.client, socket_bytes("x")));
  EXPECT_EQ(net::wait_readable(watched, std::chrono::milliseconds(-1)).value(), (std::vector<bool>{false, true}));
  auto second = net::connect("127.0.0.1", *net::local_port(p.listener));
  ASSERT_TRUE(second);
  auto ready = net::wait_readable(watched, std::chrono::minutes(1));
  ASSERT_TRUE(ready);
  EXPECT_TRUE((*ready)[0]);
}

TEST(PlatformSocket, SendingToAPeerGoneFailsWithoutEndingTheProcess) {
  auto p = connected_pair();
  p.server.reset();
  p.listener.reset();
  const std::string chunk(65536, 'x');
  // The first sends may still be taken; a later one meets the reset.
  tl::expected<void, platform::Error> sent;
  for (int i = 0; i < 1000 && sent; ++i) sent = net::send_all(p.client, socket_bytes(chunk));
  EXPECT_FALSE(sent);
}
