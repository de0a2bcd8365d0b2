#pragma once

// A connected pair of loopback sockets (and the listener they came from),
// and text as the bytes the socket calls take.

#include "platform/socket.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string_view>

namespace platform_test {

namespace net = platform::net;

inline std::span<const std::uint8_t> socket_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct Pair {
  net::Socket listener;
  net::Socket client;
  net::Socket server;
};

inline Pair connected_pair() {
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

}  // namespace platform_test
