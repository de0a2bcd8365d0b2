#pragma once

// Frames of the control channel: a 4-byte big-endian payload length N, then
// N bytes of compact JSON holding one message of either direction. Nothing
// marks the direction; the tag sets of the two families are disjoint.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "protocol/endpoint/controller.hpp"
#include "protocol/endpoint/endpoint.hpp"

namespace protocol::endpoint {

// The largest payload a decoder accepts; 65537 and more are refused.
inline constexpr std::uint32_t MAX_FRAME_LEN = 65536;

class Frame {
 public:
  Frame(FromEndpoint m) : message_(std::move(m)) {}
  Frame(FromController m) : message_(std::move(m)) {}
  template <class M>
  requires std::is_constructible_v<FromEndpoint, M> &&(!std::is_constructible_v<FromController, M>)Frame(M m)
      : message_(FromEndpoint(std::move(m))) {}
  template <class M>
  requires std::is_constructible_v<FromController, M> &&(!std::is_constructible_v<FromEndpoint, M>)Frame(M m)
      : message_(FromController(std::move(m))) {}

  const std::variant<FromEndpoint, FromController>& message() const noexcept { return message_; }
  const FromEndpoint* endpoint() const noexcept { return std::get_if<FromEndpoint>(&message_); }
  const FromController* controller() const noexcept { return std::get_if<FromController>(&message_); }

  // The whole frame, header and payload, exactly N + 4 bytes. The length is
  // not checked against MAX_FRAME_LEN: a longer frame is the receiver's to
  // refuse. Never fails.
  std::vector<std::uint8_t> to_wire() const;
  // The payload alone.
  std::string json() const;

  friend bool operator==(const Frame&, const Frame&) = default;

 private:
  std::variant<FromEndpoint, FromController> message_;
};

// The mismatch text of a payload that is JSON but no message.
inline constexpr const char* NO_VARIANT_TEXT = "data did not match any variant of untagged enum Frame";

struct FrameError {
  enum class Kind : std::uint8_t { TooLong, Json };
  Kind kind = Kind::Json;
  std::uint32_t announced = 0;  // TooLong: N as announced
  std::string json;             // Json: the reader's error, or NO_VARIANT_TEXT

  static FrameError too_long(std::uint32_t n) { return {Kind::TooLong, n, {}}; }
  static FrameError json_error(std::string text) { return {Kind::Json, 0, std::move(text)}; }

  // "frame too large: 65537 bytes" or "malformed frame: <reader's text>".
  std::string text() const;
  friend bool operator==(const FrameError&, const FrameError&) = default;
};

// One payload's JSON as a Frame: FromEndpoint tried first, then
// FromController. Syntax errors give the reader's text with its line and
// column; a valid JSON text that is no message gives NO_VARIANT_TEXT.
tl::expected<Frame, FrameError> decode_payload(std::string_view json);

// Turns a byte stream into frames. One per connection, one thread at a time.
// The buffer holds at most one incomplete frame between calls: an announced
// length above MAX_FRAME_LEN fails as soon as the header is in, so memory
// stays bounded by MAX_FRAME_LEN + 3 plus one push whatever the peer sends.
class FrameDecoder {
 public:
  FrameDecoder() = default;

  // Every frame the bytes complete, in stream order (empty when none). A
  // failure discards the frames decoded in the same call; the decoder is not
  // to be used after it (no resynchronisation).
  tl::expected<std::vector<Frame>, FrameError> push(std::span<const std::uint8_t> bytes);
  tl::expected<std::vector<Frame>, FrameError> push(std::string_view bytes);

  std::size_t buffered() const noexcept { return buffer_.size(); }

 private:
  std::vector<std::uint8_t> buffer_;
};

}  // namespace protocol::endpoint
