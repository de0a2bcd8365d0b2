/*
 * Exercises the socket calls over real loopback connections, with a fresh pair from
 * connected_pair() for each test. Both ends live on one thread, so data is sent before the receive
 * or wait that expects it and sits in the system's buffers meanwhile. Closing one end with reset()
 * is how a test makes the other see the end of the stream or a failed send.
 */
#include "platform/socket.hpp"

#include <gtest/gtest.h>

#include "socket_pair.hpp"

#include <string>
#include <thread>

namespace net = platform::net;
using platform_test::connected_pair;
using platform_test::socket_bytes;

TEST(PlatformSocket, LoopbackListenerConnectAndBytesBothWays) {
  auto p = connected_pair();
  ASSERT_TRUE(net::send_all(p.client, socket_bytes("hello")));
  ASSERT_TRUE(net::send_all(p.server, socket_bytes("back")));
  std::uint8_t buffer[16];
  std::string got;
  // A stream keeps no message bounds, so "hello" may arrive in pieces; the check for more than
  // zero bytes stops the loop if the peer ends early.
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
  // The fallback of 99 keeps an error from passing as the 0 that marks the end.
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
  // The flags follow the order of `watched`: listener first, then server.
  EXPECT_EQ(net::wait_readable(watched, std::chrono::milliseconds(-1)).value(), (std::vector<bool>{false, true}));
  auto second = net::connect("127.0.0.1", *net::local_port(p.listener));
  ASSERT_TRUE(second);
  auto ready = net::wait_readable(watched, std::chrono::minutes(1));
  ASSERT_TRUE(ready);
  // The "x" was never read, so only the listener's flag tells something new.
  EXPECT_TRUE((*ready)[0]);
}

TEST(PlatformSocket, SendingToAPeerGoneFailsWithoutEndingTheProcess) {
  auto p = connected_pair();
  p.server.reset();
  p.listener.reset();
  const std::string chunk(65536, 'x');
  // The first sends may still be taken; a later one meets the reset.
  tl::expected<void, platform::Error> sent;
  // A default-constructed `sent` holds success, so the loop starts, then stops at the first
  // failure or after 1000 chunks.
  for (int i = 0; i < 1000 && sent; ++i) sent = net::send_all(p.client, socket_bytes(chunk));
  EXPECT_FALSE(sent);
}
