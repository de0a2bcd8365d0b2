#include "protocol/endpoint/stream.hpp"

#include <array>

namespace protocol::endpoint {

tl::expected<void, std::string> send_frame(ByteStream& stream, const Frame& frame) {
  const auto wire = frame.to_wire();
  return stream.write_all(wire);
}

std::string ReceiveError::text() const {
  switch (kind) {
    case Kind::closed: return "connection closed";
    case Kind::io: return io_text;
    case Kind::frame: return frame.text();
  }
  return {};
}

tl::expected<Frame, ReceiveError> FrameReader::next() {
  std::array<std::uint8_t, READ_PIECE> piece;
  while (ready_.empty()) {
    auto n = stream_.read_some(piece);
    if (!n) return tl::unexpected(ReceiveError{ReceiveError::Kind::io, std::move(n.error()), {}});
    if (*n == 0) return tl::unexpected(ReceiveError{});
    auto frames = decoder_.push(std::span<const std::uint8_t>(piece.data(), *n));
    if (!frames) return tl::unexpected(ReceiveError{ReceiveError::Kind::frame, {}, std::move(frames.error())});
    for (auto& f : *frames) ready_.push_back(std::move(f));
  }
  Frame f = std::move(ready_.front());
  ready_.pop_front();
  return f;
}

}  // namespace protocol::endpoint
