/*
 * Converts IPv4 and IPv6 addresses between text and raw bytes with inet_pton and inet_ntop. The
 * parsers take numeric forms only and give none for what inet_pton refuses, so no name is looked
 * up here. add_address_text takes a socket address through text_of into a list that keeps
 * first-seen order.
 */
#include "platform/address.hpp"

// The address forms are the same calls on both systems; only their headers
// differ.
#ifdef _WIN32
#include "win32/windows.hpp"

#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <algorithm>
#include <cstring>

#include "address_text.hpp"

namespace platform::net {

std::optional<Ipv4> parse_ipv4(std::string_view text) {
  // inet_pton reads up to a terminating zero, which a string_view need not have, hence the copy.
  const std::string s(text);
  Ipv4 out{};
  if (::inet_pton(AF_INET, s.c_str(), out.data()) != 1) return std::nullopt;
  return out;
}

std::optional<Ipv6> parse_ipv6(std::string_view text) {
  const std::string s(text);
  Ipv6 out{};
  if (::inet_pton(AF_INET6, s.c_str(), out.data()) != 1) return std::nullopt;
  return out;
}

std::string text_of(const Ipv4& address) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, address.data(), text, sizeof text);
  return text;
}

std::string text_of(const Ipv6& address) {
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET6, address.data(), text, sizeof text);
  return text;
}

void add_address_text(const sockaddr* address, std::vector<std::string>& out) {
  std::string text;
  if (address->sa_family == AF_INET) {
    Ipv4 v4{};
    std::memcpy(v4.data(), &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, v4.size());
    text = text_of(v4);
  } else if (address->sa_family == AF_INET6) {
    Ipv6 v6{};
    std::memcpy(v6.data(), &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, v6.size());
    text = text_of(v6);
  } else {
    return;
  }
  if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(std::move(text));
}

}  // namespace platform::net
