#pragma once

// Helpers of the protocol tests: a payload framed by hand, and one payload
// decoded through a fresh decoder.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/endpoint/frame.hpp"

namespace protocol_test {

inline std::string framed(std::string_view payload) {
  const auto n = static_cast<std::uint32_t>(payload.size());
  std::string out;
  out += static_cast<char>(n >> 24);
  out += static_cast<char>((n >> 16) & 0xFF);
  out += static_cast<char>((n >> 8) & 0xFF);
  out += static_cast<char>(n & 0xFF);
  out += payload;
  return out;
}

inline tl::expected<protocol::endpoint::Frame, protocol::endpoint::FrameError> decode_one(std::string_view payload) {
  protocol::endpoint::FrameDecoder d;
  auto frames = d.push(framed(payload));
  if (!frames) return tl::unexpected(frames.error());
  if (frames->size() != 1) return tl::unexpected(protocol::endpoint::FrameError::json_error("no single frame"));
  return std::move(frames->front());
}

}  // namespace protocol_test
