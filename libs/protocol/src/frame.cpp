/*
 * Converts messages to length-prefixed wire bytes and cuts a byte stream back into messages.
 * Writing runs from json() into to_wire(); reading runs from push(), which finds frame boundaries
 * by the length prefix and passes each payload to decode_payload(). The one state kept between
 * calls is buffer_: it is empty at a frame boundary, otherwise it starts with the first header
 * byte of the frame in progress.
 */
#include "protocol/endpoint/frame.hpp"

#include <algorithm>

#include "json_out.hpp"
#include "shared_types/expected.hpp"

namespace protocol::endpoint {
namespace {

// Each byte is widened before its shift, so a high first byte cannot overflow a signed int. Bytes
// 00 01 00 01 give 65537, the first length refused.
std::uint32_t read_be32(const std::uint8_t* p) noexcept {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

// A view, not a copy: the bytes under p must outlive the decoding, which is why push() clears
// buffer_ only afterwards.
std::string_view as_text(const std::uint8_t* p, std::size_t n) noexcept {
  return {reinterpret_cast<const char*>(p), n};
}

}  // namespace

std::string Frame::json() const {
  std::string out;
  out.reserve(128);
  std::visit([&](const auto& family) { detail::put(out, family); }, message_);
  return out;
}

std::vector<std::uint8_t> Frame::to_wire() const {
  const std::string payload = json();
  const auto n = static_cast<std::uint32_t>(payload.size());
  std::vector<std::uint8_t> wire(payload.size() + 4);
  // Shifting gives big-endian order on any host: a 300-byte payload gets the header 00 00 01 2C.
  wire[0] = static_cast<std::uint8_t>(n >> 24);
  wire[1] = static_cast<std::uint8_t>(n >> 16);
  wire[2] = static_cast<std::uint8_t>(n >> 8);
  wire[3] = static_cast<std::uint8_t>(n);
  std::copy(payload.begin(), payload.end(), wire.begin() + 4);
  return wire;
}

std::string FrameError::text() const {
  if (kind == Kind::TooLong) return "frame too large: " + std::to_string(announced) + " bytes";
  return "malformed frame: " + json;
}

tl::expected<std::vector<Frame>, FrameError> FrameDecoder::push(std::string_view bytes) {
  return push(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Whole frames are decoded straight from the input; only an incomplete tail
// is copied, and the copy is sized by a length already checked against the
// limit, so neither the prefix nor the size of one push decides how much the
// decoder keeps.
tl::expected<std::vector<Frame>, FrameError> FrameDecoder::push(std::span<const std::uint8_t> bytes) {
  std::vector<Frame> frames;
  std::size_t at = 0;
  // Moves up to want bytes from the input to buffer_ and advances at. It may deliver fewer when
  // the input runs out, so callers check buffer_.size() again.
  auto take = [&](std::size_t want) {
    const std::size_t n = std::min(want, bytes.size() - at);
    buffer_.insert(buffer_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                   bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  };
  for (;;) {
    if (buffer_.empty()) {
      const std::size_t left = bytes.size() - at;
      if (left == 0) break;
      if (left >= 4) {
        const std::uint32_t n = read_be32(bytes.data() + at);
        if (n > MAX_FRAME_LEN) {
          take(4);  // the offending header stays at the head
          return tl::unexpected(FrameError::too_long(n));
        }
        if (left >= std::size_t{n} + 4) {
          auto frame = decode_payload(as_text(bytes.data() + at + 4, n));
          if (!frame) {
            // The refused frame is kept whole, leaving the same buffer contents as when it had
            // arrived in pieces.
            take(std::size_t{n} + 4);
            return shared_types::forward_error(frame);
          }
          frames.push_back(std::move(*frame));
          at += std::size_t{n} + 4;
          continue;
        }
        buffer_.reserve(std::size_t{n} + 4);
      }
      take(left);
      break;
    }
    // A header can itself be split: with 2 bytes held this asks for 2 more, and if only 1 arrives
    // the 3 bytes wait for the next push.
    if (buffer_.size() < 4) take(4 - buffer_.size());
    if (buffer_.size() < 4) break;
    const std::uint32_t n = read_be32(buffer_.data());
    if (n > MAX_FRAME_LEN) return tl::unexpected(FrameError::too_long(n));
    buffer_.reserve(std::size_t{n} + 4);
    // Takes no more than this frame lacks: with N = 10 and 6 bytes held, 8. Bytes of the next
    // frame stay in the input and are decoded from there.
    take(std::size_t{n} + 4 - buffer_.size());
    if (buffer_.size() < std::size_t{n} + 4) break;
    auto frame = decode_payload(as_text(buffer_.data() + 4, n));
    if (!frame) return shared_types::forward_error(frame);
    frames.push_back(std::move(*frame));
    buffer_.clear();
  }
  return frames;
}

}  // namespace protocol::endpoint
