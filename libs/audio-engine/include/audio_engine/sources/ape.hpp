#pragma once

// The source of a Monkey's Audio stream (first bytes "MAC "): libavformat
// splits it into APE frames and libavcodec's decoder decodes them one at a
// time, from the APE frame that holds the start of the item's window.

#include "audio_engine/byte_stream.hpp"
#include "audio_engine/source.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace audio_engine::ape {

class ApeSource {
 public:
  // Takes the stream over (released on failure). "decoder.ape_open|{text}"
  // when the stream is refused (format versions below 3950 included),
  // "decoder.ape_channels|{n}", "decoder.ape_bits|{bits}", "decoder.ape_float"
  // (FormatNotSupported), "decoder.range_empty|..." for an empty window.
  static tl::expected<std::unique_ptr<AudioSource>, EngineError> open(std::unique_ptr<ByteStream> stream,
                                                                      std::optional<std::int64_t> start_ms,
                                                                      std::optional<std::int64_t> end_ms);
};

// Little-endian PCM bytes to 32-bit sample words: 8 bits unsigned (byte x
// 256 - 32768), 16 bits sign-extended, 24 bits in the top 24 bits, 32 bits as
// they are; a trailing partial sample is ignored. Other widths are
// "decoder.ape_bits|{bits}" (FormatNotSupported).
tl::expected<std::vector<std::int32_t>, EngineError> bytes_to_samples(std::span<const std::uint8_t> bytes,
                                                                      unsigned bits);

}  // namespace audio_engine::ape
