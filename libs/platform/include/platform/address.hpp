#pragma once

// IP addresses as text, host names resolved, and this host's own addresses:
// what the server reads from its configuration and checks of a station's
// host before it connects, and what it announces on the local network.

#include <tl/expected.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

namespace platform::net {

using Ipv4 = std::array<std::uint8_t, 4>;
using Ipv6 = std::array<std::uint8_t, 16>;

// An address literal as the system reads it: IPv4 in dotted-decimal form
// only ("127.0.0.1", never "2130706433"), IPv6 in any of its forms without a
// zone id. None for anything else.
std::optional<Ipv4> parse_ipv4(std::string_view text);
std::optional<Ipv6> parse_ipv6(std::string_view text);

// The system's text of an address ("::1", "192.168.1.20").
std::string text_of(const Ipv4& address);
std::string text_of(const Ipv6& address);

// The addresses `host` has for a TCP connection to `service` (a port), as
// texts, in the resolver's order, each once. A failure's message is the
// resolver's own text for it.
tl::expected<std::vector<std::string>, Error> resolve_tcp(const std::string& host, const std::string& service);

// The IPv4 addresses of the interfaces that are up and running, each once,
// in the system's order, loopback (127.x) left out.
std::vector<Ipv4> interface_addresses_v4();

}  // namespace platform::net
