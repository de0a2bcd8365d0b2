#pragma once

// The source of a WavPack stream (first bytes "wvpk"), decoded with
// libwavpack as it plays, from the start of the item's window: lossless one-
// and two-channel streams of 16, 24 or 32-bit integers or 32-bit floats.

#include "audio_engine/byte_stream.hpp"
#include "audio_engine/source.hpp"

#include <cstdint>
#include <memory>
#include <optional>

namespace audio_engine::wavpack {

// Takes the stream over. The first block's header is checked by hand:
// "decoder.wavpack_empty" (no bytes, no "wvpk" at the start),
// "decoder.wavpack_truncated" (a header or block cut off),
// "decoder.wavpack_block" (a size field below 24). The library's refusals are
// "decoder.wavpack|{text}", among them DSD, hybrid (lossy) and 8-bit streams;
// other channel counts "decoder.wavpack_channels|{n}", other sample layouts
// "decoder.wavpack_bits|{bits}" (FormatNotSupported); offsets that leave
// nothing "decoder.range_empty|...". A read failure is "decoder.wavpack_read|{text}".
tl::expected<std::unique_ptr<AudioSource>, EngineError> open_wavpack(std::unique_ptr<ByteStream> stream,
                                                                     std::optional<std::int64_t> start_ms,
                                                                     std::optional<std::int64_t> end_ms);

}  // namespace audio_engine::wavpack
