/*
 * Resolves host names to address texts and lists this machine's own IPv4 addresses. Both walk
 * linked lists that Windows builds: the resolver's list must be given back to the system, while
 * the adapter list lies inside a local buffer and goes with it.
 */
#include "platform/address.hpp"

#include "windows.hpp"

#include <iphlpapi.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "../address_text.hpp"

namespace platform::net {

tl::expected<std::vector<std::string>, Error> resolve_tcp(const std::string& host, const std::string& service) {
  if (!win32::winsock_ready()) return tl::unexpected(win32::error_from(static_cast<DWORD>(::WSAGetLastError())));
  ADDRINFOW hints{};
  // Without a socket type, the resolver could list an address once per type.
  hints.ai_socktype = SOCK_STREAM;
  ADDRINFOW* found = nullptr;
  if (const int rc = ::GetAddrInfoW(win32::widen(host).c_str(), win32::widen(service).c_str(), &hints, &found);
      rc != 0) {
    auto failure = win32::error_from(static_cast<DWORD>(rc));
    // Only an unknown host gets this kind; other failures keep the one error_from chose.
    if (rc == WSAHOST_NOT_FOUND) failure.kind = ErrorKind::not_found;
    return tl::unexpected(std::move(failure));
  }
  std::vector<std::string> out;
  for (const ADDRINFOW* a = found; a != nullptr; a = a->ai_next) add_address_text(a->ai_addr, out);
  ::FreeAddrInfoW(found);
  return out;
}

std::vector<Ipv4> interface_addresses_v4() {
  std::vector<Ipv4> out;
  constexpr ULONG kFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  // The list's size is known only by asking; it may grow between the calls.
  ULONG size = 16 * 1024;
  std::vector<unsigned char> buffer;
  // Starts as an overflow so that the loop makes its first call.
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  for (int attempt = 0; attempt < 3 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
    // After an overflow the call has put the needed size into size, so the next attempt has room
    // for it.
    buffer.resize(size);
    rc = ::GetAdaptersAddresses(AF_INET, kFlags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()),
                                &size);
  }
  // A failure, or a third overflow, gives an empty list rather than an error.
  if (rc != NO_ERROR) return out;
  for (auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter; adapter = adapter->Next) {
    if (adapter->OperStatus != IfOperStatusUp) continue;
    for (auto* u = adapter->FirstUnicastAddress; u; u = u->Next) {
      const sockaddr* sa = u->Address.lpSockaddr;
      if (!sa || sa->sa_family != AF_INET) continue;
      Ipv4 address{};
      std::memcpy(address.data(), &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, address.size());
      // The whole 127.x.x.x block is loopback, of no use to other machines.
      if (address[0] == 127) continue;
      // An address found on two adapters is listed once, at its first place.
      if (std::find(out.begin(), out.end(), address) == out.end()) out.push_back(address);
    }
  }
  return out;
}

}  // namespace platform::net
