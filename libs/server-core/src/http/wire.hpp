#pragma once

// What the files of the HTTP server share: the wire library's names, the
// layer's limits and small helpers of the wire.

#include "server_core/config.hpp"
#include "server_core/http/message.hpp"

#include "../asio.hpp"

#include "shared_types/log.hpp"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <fmt/core.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace server_core::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace bws = boost::beast::websocket;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;
namespace log = shared_types::log;

constexpr std::string_view kTarget = "server_core::http";
constexpr std::size_t kHeaderLimit = 16 * 1024;
constexpr std::size_t kReadChunk = 262144;
constexpr std::size_t kSendfileStep = 4u << 20;
// Descriptors kept for everything but connections: the database and its
// read pool, library files and covers being read, children's pipes, logs.
constexpr std::size_t kDescriptorReserve = 128;
// Kept free below the descriptor count at which accepting first failed.
constexpr std::size_t kLearnedMargin = 32;

inline std::string os_error_debug(const error_code& ec) {
  return fmt::format("Os {{ code: {}, message: \"{}\" }}", ec.value(), ec.message());
}

inline asio::ip::address to_asio(const config::SocketAddress& a) {
  if (a.v6) {
    asio::ip::address_v6::bytes_type b;
    std::copy(a.bytes.begin(), a.bytes.end(), b.begin());
    return asio::ip::address_v6(b);
  }
  return asio::ip::address_v4({a.bytes[0], a.bytes[1], a.bytes[2], a.bytes[3]});
}

inline config::SocketAddress from_asio(const tcp::endpoint& ep) {
  config::SocketAddress a;
  a.port = ep.port();
  if (ep.address().is_v6()) {
    a.v6 = true;
    auto b = ep.address().to_v6().to_bytes();
    std::copy(b.begin(), b.end(), a.bytes.begin());
  } else {
    auto b = ep.address().to_v4().to_bytes();
    std::copy(b.begin(), b.end(), a.bytes.begin());
  }
  return a;
}

inline bool bodiless_status(unsigned s) { return (s >= 100 && s < 200) || s == 204 || s == 304; }

inline std::optional<std::uint64_t> parse_length(std::string_view v) {
  if (v.empty() || v.size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (char ch : v) {
    if (ch < '0' || ch > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(ch - '0');
  }
  return n;
}

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// An HTTP/1.1 request whose head says "Expect: 100-continue".
inline bool wants_continue(const bhttp::request<bhttp::string_body>& head) {
  if (head.version() < 11) return false;
  auto it = head.find(bhttp::field::expect);
  return it != head.end() && beast::iequals(it->value(), "100-continue");
}

// A parse failure of the request head (as opposed to the peer going away).
inline bool malformed_request(const error_code& ec) {
  if (ec.category() != bhttp::make_error_code(bhttp::error::bad_method).category()) return false;
  return ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
}

// Room for the next read of a request: what the buffer has spare, at least
// 512 bytes, so that an idle connection's buffer stays small.
inline beast::flat_buffer::mutable_buffers_type room_in(beast::flat_buffer& buffer) {
  return buffer.prepare(std::max<std::size_t>(512, std::min<std::size_t>(65536, buffer.capacity() - buffer.size())));
}

}  // namespace server_core::http
