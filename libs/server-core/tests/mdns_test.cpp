/*
 * Checks the mDNS announcement from its parts up to the wire: the service description built from a
 * bind address, the skip for loopback, the log of a running server, and a real announcement inside
 * its own network namespace. The last test depends on root and on several system tools and skips
 * itself without them, so a passing run need not have covered it.
 */
#include "server_core/mdns.hpp"

#include "support/server_process.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdlib>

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

  // The wildcard address is replaced by the host's own IPv4 addresses, so the expectation is read
  // from the machine. The loop then checks that loopback was left out; with no interface up both
  // lists are empty and it checks nothing.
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

namespace {

// The name goes into the shell command unquoted, so pass plain literals only.
bool have(const char* program) {
  std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

}  // namespace

// The announcement for real, inside a network namespace made here: a veth
// pair, a private message bus and avahi-daemon, all gone with the namespace.
TEST(Mdns, AnnouncesTheBoundPortInsideANetworkNamespace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  for (const char* p : {"unshare", "ip", "avahi-daemon", "dbus-daemon", "dbus-send", "ss"})
    if (!have(p)) GTEST_SKIP() << p << " is missing";
  // Being root is not enough where a container forbids new namespaces, so one is tried first.
  if (std::system("unshare -n -m true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no namespaces here";
  server_test::TempDir dir;
  const std::string script = std::string(CORVANTIQUE_TEST_SOURCE_DIR) + "/fixtures/mdns_netns.sh";
  const auto out = dir.path() / "netns.out";
  std::string cmd = "timeout 90 unshare -n -m bash " + script + " " + server_test::server_binary().string() + " " +
                    dir.path().string() + " > " + out.string() + " 2>&1";
  std::system(cmd.c_str());
  const std::string text = server_test::read_file(out);
  auto at = text.find("port=");
  ASSERT_NE(at, std::string::npos) << text;
  // With "port=40123\n" the text starts at at + 5 and is 5 characters long, which gives "40123".
  const std::string port = text.substr(at + 5, text.find('\n', at) - at - 5);
  ASSERT_FALSE(port.empty()) << text;
  // Port 0 asks the kernel to choose, so seeing it here would mean the requested port was
  // announced and not the bound one.
  EXPECT_NE(port, "0");
  EXPECT_NE(text.find("string \"Corvantique@" + port + "\""), std::string::npos) << text;
  EXPECT_NE(text.find("string \"corvantique.local\""), std::string::npos) << text;
  EXPECT_NE(text.find("string \"10.77.0.1\""), std::string::npos) << text;
  EXPECT_NE(text.find("uint16 " + port), std::string::npos) << text;
  auto api = text.find("\"api=v1\"");
  auto version = text.find("\"version=0.2.1\"");
  auto transport = text.find("\"transport=http\"");
  ASSERT_NE(api, std::string::npos) << text;
  EXPECT_LT(api, version);
  EXPECT_LT(version, transport);
  EXPECT_NE(text.find("сервер объявлен в LAN (mDNS) service_type=\"_corvantique._tcp.local.\""), std::string::npos);
}
