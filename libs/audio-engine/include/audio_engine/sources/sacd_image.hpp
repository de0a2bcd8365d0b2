#pragma once

// One track of an SACD disc image played as native DSD: the image's
// catalogue gives the uncompressed stereo area, and the track's frames are
// read straight out of its sectors, one 1/75 s frame (4704 bytes a channel)
// per block.

#include "audio_engine/byte_stream.hpp"
#include "audio_engine/source.hpp"

#include <cstdint>
#include <memory>

namespace audio_engine::sacd_image {

class SacdImageSource {
 public:
  static constexpr std::uint64_t kFrameBytes = 4704;  // per channel

  // start_frame and frames must be exactly one track of the image's first
  // uncompressed two-channel area. Every failure, here and while reading, is
  // Coded "decoder.sacd_image" with the image reader's text as its detail;
  // a frame that cannot be read is tried again on the next call. The stream
  // is closed on failure.
  static tl::expected<std::unique_ptr<AudioSource>, EngineError> open(std::unique_ptr<ByteStream> stream,
                                                                      std::uint64_t start_frame, std::uint64_t frames);
};

}  // namespace audio_engine::sacd_image
