#pragma once

// The source of a DSF or DSDIFF stream: the file's one-bit data unchanged,
// one byte plane per channel, at most 32768 frames a block.

#include "audio_engine/byte_stream.hpp"
#include "audio_engine/source.hpp"

#include <memory>

namespace audio_engine::decode {

class DsdFileSource {
 public:
  // Header failures are "decoder.dsf_header|..." (not DSD, short or
  // unreadable head, data beyond the file) or "decoder.dsf_parse|..." (the
  // rest), three or more channels "decoder.dsd_channels|{}" and fewer payload
  // bytes than channels "decoder.dsf_empty_payload". A block that cannot be
  // read is "decoder.dsf_payload|..." and the same frames are tried again on
  // the next call. The stream is released on failure.
  static tl::expected<std::unique_ptr<AudioSource>, EngineError> open(std::unique_ptr<ByteStream> stream);
};

}  // namespace audio_engine::decode
