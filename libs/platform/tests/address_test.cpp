/*
 * Checks the reading of IPv4 and IPv6 literals, the resolving of a host and service to addresses,
 * and the listing of the machine's IPv4 interface addresses. Literals are compared as text after a
 * round trip through the parser and the formatter. The tests share no state, and what the last two
 * see depends on the machine they run on.
 */
#include "platform/address.hpp"

#include <gtest/gtest.h>

#include "temp_dir.hpp"

#include <algorithm>
#include <optional>
#include <string>

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <netdb.h>
#endif

namespace {

// The resolver's own text for a failure, as the system gives it.
std::string resolver_text(int code) {
#ifdef _WIN32
  std::string text = ::gai_strerrorA(code);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
#else
  return ::gai_strerror(code);
#endif
}

}  // namespace

TEST(PlatformAddress, LiteralsAreReadAsTheSystemReadsThem) {
  struct Case {
    const char* text;
    std::optional<std::string> v4;  // the text of the address read, none when refused
    std::optional<std::string> v6;
  };
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1", std::nullopt},
      {"192.168.001.020", std::nullopt, std::nullopt},  // no leading zeros
      {"2130706433", std::nullopt, std::nullopt},       // one number is no address
      {"1.2.3", std::nullopt, std::nullopt},
      {"256.1.1.1", std::nullopt, std::nullopt},
      {" 1.2.3.4", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"::1", std::nullopt, "::1"},
      {"0:0:0:0:0:0:0:1", std::nullopt, "::1"},
      {"FE80::1", std::nullopt, "fe80::1"},
      {"::ffff:1.2.3.4", std::nullopt, "::ffff:1.2.3.4"},
      {"fe80::1%eth0", std::nullopt, std::nullopt},  // a zone id is not part of it
      {"[::1]", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto v4 = platform::net::parse_ipv4(c.text);
    const auto v6 = platform::net::parse_ipv6(c.text);
    // A refused literal becomes an empty optional, so one comparison covers both outcomes. For
    // "FE80::1" the IPv4 side must be empty and the IPv6 side must read "fe80::1", in lower case.
    EXPECT_EQ(v4 ? std::optional(platform::net::text_of(*v4)) : std::nullopt, c.v4) << c.text;
    EXPECT_EQ(v6 ? std::optional(platform::net::text_of(*v6)) : std::nullopt, c.v6) << c.text;
  }
  // The table compares text only; this pins the order of the bytes, first number first.
  EXPECT_EQ(platform::net::parse_ipv4("10.1.2.3"), (platform::net::Ipv4{10, 1, 2, 3}));
}

// Only names the host answers itself: nothing leaves the machine.
TEST(PlatformAddress, ResolvedEachOnceOrTheResolversOwnText) {
  auto literal = platform::net::resolve_tcp("127.0.0.1", "80");
  ASSERT_TRUE(literal) << literal.error().message;
  EXPECT_EQ(*literal, std::vector<std::string>{"127.0.0.1"});

  auto local = platform::net::resolve_tcp("localhost", "80");
  ASSERT_TRUE(local) << local.error().message;
  ASSERT_FALSE(local->empty());
  for (const auto& a : *local) EXPECT_EQ(std::count(local->begin(), local->end(), a), 1) << a;

  // The host is numeric, so the service name alone makes this fail.
  auto unknown = platform::net::resolve_tcp("127.0.0.1", "no-such-service");
  ASSERT_FALSE(unknown);
  if (under_wine() && resolver_text(unknown.error().code).empty())
    GTEST_SKIP()
        << "wine's system messages have no text for WSATYPE_NOT_FOUND (an unknown service), so neither has the failure";
  EXPECT_EQ(unknown.error().message, resolver_text(unknown.error().code));
  EXPECT_FALSE(unknown.error().message.empty());
}

TEST(PlatformAddress, InterfacesUpLeaveOutLoopbackAndRepeats) {
  const auto addresses = platform::net::interface_addresses_v4();
  // A machine with no interface up gives an empty list, and the test passes without a check.
  for (const auto& a : addresses) {
    EXPECT_NE(a[0], 127) << platform::net::text_of(a);
    EXPECT_EQ(std::count(addresses.begin(), addresses.end(), a), 1) << platform::net::text_of(a);
  }
}
