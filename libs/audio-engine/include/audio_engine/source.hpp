#pragma once

// The interface of a decoded source: the container adapter, the DSF and
// DSDIFF reader and the prefetching supply implement it.

#include "audio_engine/error.hpp"
#include "audio_engine/format.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <memory>
#include <optional>

namespace audio_engine {

// A block, or nothing at the end of the stream.
using NextBlock = tl::expected<std::optional<format::Block>, EngineError>;

class AudioSource {
 public:
  AudioSource() = default;
  AudioSource(const AudioSource&) = delete;
  AudioSource& operator=(const AudioSource&) = delete;
  virtual ~AudioSource() = default;

  // Fixed for the life of the source.
  virtual format::EngineFormat format() const = 0;
  // The whole length in frames from the source's own start; nothing when unknown.
  virtual std::optional<std::uint64_t> length_frames() const = 0;
  // The next block; an empty one when nothing is ready yet (the transport
  // ends the period there and asks again next time). An error does not end the source: the next call goes on
  // as each source says. After the end it keeps reporting the end until a
  // seek moves it back inside its length.
  virtual NextBlock next_block() = 0;
  // Records frame (from the source's start) as a pending seek; the next
  // next_block repositions and reports any failure. A newer seek replaces it.
  virtual tl::expected<void, EngineError> seek(std::uint64_t frame) = 0;
  // After the end: a stream that goes on in another format (a rate or
  // channel change inside a file) hands the rest over as a new source, once;
  // nothing otherwise.
  virtual std::unique_ptr<AudioSource> take_continuation() { return nullptr; }
};

}  // namespace audio_engine
