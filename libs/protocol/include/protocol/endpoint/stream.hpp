#pragma once

// The byte stream a connection brings (a socket of the daemon or of the
// client), and frame reading and writing over it. The library itself opens
// nothing.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>

#include <tl/expected.hpp>

#include "protocol/endpoint/frame.hpp"

namespace protocol::endpoint {

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // Some bytes into buffer: their count, 0 at the end of the stream, or the
  // system's error text.
  virtual tl::expected<std::size_t, std::string> read_some(std::span<std::uint8_t> buffer) = 0;
  // All of bytes, or the system's error text.
  virtual tl::expected<void, std::string> write_all(std::span<const std::uint8_t> bytes) = 0;
};

// One frame, written whole.
tl::expected<void, std::string> send_frame(ByteStream& stream, const Frame& frame);

struct ReceiveError {
  enum class Kind : std::uint8_t { closed, io, frame };
  Kind kind = Kind::closed;
  std::string io_text;  // Kind::io
  FrameError frame;     // Kind::frame

  // "connection closed", the system's text, or the frame error's text.
  std::string text() const;
};

// Frames read one at a time from a stream, in pieces of at most 8192 bytes.
// After a failure the reader is spent, like its decoder.
class FrameReader {
 public:
  static constexpr std::size_t READ_PIECE = 8192;

  explicit FrameReader(ByteStream& stream) : stream_(stream) {}

  // The next frame, reading as much as it takes.
  tl::expected<Frame, ReceiveError> next();

 private:
  ByteStream& stream_;
  FrameDecoder decoder_;
  std::deque<Frame> ready_;
};

}  // namespace protocol::endpoint
