/*
 * Derives the caller's agent text and address from a request, and decides whether the peer is a
 * loopback one. A peer text that does not parse leaves the address unset and counts as not
 * loopback.
 */
#include "server_core/auth/client_info.hpp"

#include "server_core/config.hpp"

namespace server_core::extract {
namespace {

bool agent_bytes(std::string_view v) {
  for (char c : v) {
    const auto b = static_cast<unsigned char>(c);
    if (b != 0x09 && (b < 0x20 || b > 0x7E)) return false;
  }
  return true;
}

}  // namespace

std::string truncate_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < text.size() && count < n; ++count) {
    const auto b = static_cast<unsigned char>(text[i]);
    // The lead byte gives the UTF-8 length, so well-formed text is never cut inside a character; a
    // sequence broken off by the end can push i past it, hence the min below.
    i += b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  }
  return std::string(text.substr(0, std::min(i, text.size())));
}

ClientInfo client_info(const http::Request& request) {
  ClientInfo info;
  if (auto ua = request.headers.get("user-agent"); ua && agent_bytes(*ua)) info.agent = truncate_chars(*ua, 200);
  if (auto peer = config::SocketAddress::parse(request.peer)) info.address = peer->ip_text();
  return info;
}

bool peer_is_loopback(const http::Request& request) {
  auto peer = config::SocketAddress::parse(request.peer);
  if (!peer) return false;
  if (peer->is_loopback()) return true;
  if (!peer->v6) return false;
  // An IPv4 loopback peer may appear mapped into IPv6: ten zero bytes, two of 0xFF, then the IPv4
  // address starting with 127.
  for (int i = 0; i < 10; ++i)
    if (peer->bytes[static_cast<std::size_t>(i)] != 0) return false;
  return peer->bytes[10] == 0xFF && peer->bytes[11] == 0xFF && peer->bytes[12] == 127;
}

}  // namespace server_core::extract
