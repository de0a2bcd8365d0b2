#pragma once

// Who calls from where: read from the request head only, never fails.

#include "server_core/http/message.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace server_core::extract {

struct ClientInfo {
  // User-Agent: absent when missing or when any byte is not a tab or 0x20 to
  // 0x7E; otherwise its first 200 characters.
  std::optional<std::string> agent;
  // The peer's IP address without the port; absent when unknown.
  std::optional<std::string> address;
};

ClientInfo client_info(const http::Request& request);

// The first n Unicode scalar values of valid UTF-8 text (all of it when
// shorter).
std::string truncate_chars(std::string_view text, std::size_t n);

// The peer is this machine: 127.0.0.0/8, ::1 or an IPv4-mapped 127.x.
bool peer_is_loopback(const http::Request& request);

}  // namespace server_core::extract
