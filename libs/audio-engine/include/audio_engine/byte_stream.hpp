#pragma once

// A readable, seekable byte stream: what the decoders read. The HTTP pull and
// local files implement it.

#include "audio_engine/error.hpp"

#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

namespace audio_engine {

class ByteStream {
 public:
  enum class Whence { Start, Current, End };

  ByteStream() = default;
  ByteStream(const ByteStream&) = delete;
  ByteStream& operator=(const ByteStream&) = delete;
  virtual ~ByteStream() = default;

  // Reads at most out.size() bytes; 0 only at the end of the stream (or for an
  // empty out). Fails with an Io error.
  virtual tl::expected<std::size_t, EngineError> read(std::span<std::uint8_t> out) = 0;
  // Moves to offset from whence; returns the new position from the start. A
  // position before the start fails; a stream of unknown length may refuse End.
  virtual tl::expected<std::uint64_t, EngineError> seek(std::int64_t offset, Whence whence) = 0;

  // Repeats read until out is full or the stream ends; returns the count read.
  tl::expected<std::size_t, EngineError> read_up_to(std::span<std::uint8_t> out);
  // Exactly out.size() bytes; an early end is an Io error "unexpected end of file".
  tl::expected<void, EngineError> read_exact(std::span<std::uint8_t> out);
  tl::expected<std::uint64_t, EngineError> position() { return seek(0, Whence::Current); }
  // Seeks to the end and back; fails where the end cannot be reached.
  tl::expected<std::uint64_t, EngineError> length();
};

// A local file opened for reading; Io error when it cannot be opened.
tl::expected<std::unique_ptr<ByteStream>, EngineError> open_file_stream(const std::filesystem::path& path);

}  // namespace audio_engine
