#pragma once

// Whether a server address names this PC. Decides if the supervisor may start
// a server for it and if the native folder picker may be offered.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvantique_client_lib::server {

inline constexpr std::uint16_t kDefaultPort = 22050;

struct LocalAddress {
  std::string host;  // lower-cased
  std::uint16_t port = kDefaultPort;
  bool operator==(const LocalAddress&) const = default;
};

// The host and port of an address of the form "http://host[:port][/...]"
// (white space around it allowed, the scheme in lower case only), when the
// host is "localhost" or a dotted text of digits after "127."; nothing for
// every other address: https, another host, a bracketed IPv6 literal, a port
// that is empty, signed with "-", not decimal or above 65535.
std::optional<LocalAddress> parse_host_port(std::string_view url);

}  // namespace corvantique_client_lib::server
