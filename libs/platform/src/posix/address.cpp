/*
 * Asks the system for addresses: those of a host name as text, and this machine's own IPv4 ones as
 * bytes. Both functions walk a linked list the system allocated, copy out each distinct address
 * and then free the list.
 */
#include "platform/address.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "../address_text.hpp"

namespace platform::net {

tl::expected<std::vector<std::string>, Error> resolve_tcp(const std::string& host, const std::string& service) {
  addrinfo hints{};
  // Without a socket type, getaddrinfo may list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0)
    return tl::unexpected(Error{rc == EAI_NONAME ? ErrorKind::not_found : ErrorKind::other, rc, ::gai_strerror(rc)});
  std::vector<std::string> out;
  for (const addrinfo* a = found; a != nullptr; a = a->ai_next) add_address_text(a->ai_addr, out);
  ::freeaddrinfo(found);
  return out;
}

std::vector<Ipv4> interface_addresses_v4() {
  std::vector<Ipv4> out;
  ifaddrs* list = nullptr;
  // A failure looks the same to the caller as having no address.
  if (::getifaddrs(&list) != 0) return out;
  for (const ifaddrs* i = list; i; i = i->ifa_next) {
    // ifa_addr is null for an interface without an address, so it is tested before the family.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    if (!(i->ifa_flags & IFF_UP) || !(i->ifa_flags & IFF_RUNNING)) continue;
    Ipv4 address{};
    std::memcpy(address.data(), &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, address.size());
    if (address[0] == 127) continue;
    if (std::find(out.begin(), out.end(), address) == out.end()) out.push_back(address);
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace platform::net
