#include "server_core/mdns.hpp"

#include "support/server_process.hpp"

#include <gtest/gtest.h>

#include <csignal>

using server_core::config::SocketAddress;
namespace mdns = server_core::main;

TEST(Mdns, WhatIsAnnounced) {
  auto loopback = mdns::describe_service(*SocketAddress::parse("127.0.0.1:22050"), "v1", "0.2.1");
  EXPECT_TRUE(loopback.addresses.empty());
  EXPECT_TRUE(mdns::describe_service(*SocketAddress::parse("[::1]:22050"), "v1", "0.2.1").addresses.empty());

  auto one = mdns::describe_service(*SocketAddress::parse("192.168.1.20:8080"), "v1", "0.2.1");
  EXPECT_EQ(one.instance_name, "Corvantique@8080");
  EXPECT_EQ(one.port, 8080);
  EXPECT_EQ(one.addresses, std::vector<std::string>{"192.168.1.20"});
  EXPECT_EQ(one.txt, (std::vector<std::string>{"api=v1", "version=0.2.1", "transport=http"}));

  auto any = mdns::describe_service(*SocketAddress::parse("0.0.0.0:22050"), "v1", "0.2.1");
  EXPECT_EQ(any.addresses, mdns::interface_addresses_v4());
  for (const auto& a : any.addresses) EXPECT_NE(a.rfind("127.", 0), 0u) << a;
}

TEST(Mdns, LoopbackIsSkippedWithoutAResponder) {
  auto outcome = mdns::mdns_service_info(*SocketAddress::parse("127.0.0.1:22050"), "v1", "0.2.1");
  EXPECT_TRUE(std::holds_alternative<mdns::Skipped>(outcome));
}

TEST(Mdns, DiscoveryOnWithLoopbackLogsNothing) {
  server_test::TempDir dir;
  server_test::ServerProcess s(dir.path(), {{"CORVANTIQUE_DISCOVERY", "1"}});
  ASSERT_TRUE(s.wait_ready());
  s.signal(SIGINT);
  ASSERT_EQ(s.wait_exit(), 0);
  EXPECT_EQ(s.out().find("mDNS"), std::string::npos);
}
