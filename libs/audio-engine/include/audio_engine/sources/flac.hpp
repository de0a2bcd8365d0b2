#pragma once

// The source of a native FLAC stream (first bytes "fLaC"), decoded with
// libFLAC as it plays: one or two channels of any depth up to 32 bits
// (FFmpeg's decoder stops at 24), from the start of the item's window.

#include "audio_engine/byte_stream.hpp"
#include "audio_engine/source.hpp"

#include <cstdint>
#include <memory>
#include <optional>

namespace audio_engine::flac {

// Takes the stream over and reads the metadata and the first frame, so a
// stream that cannot be decoded fails here and not as an empty track:
// "decoder.flac|{state}" (Decoder) when the metadata or the first frame do
// not decode, "decoder.channels_too_many|{n}" and
// "decoder.bit_depth_unsupported|{bits}" (FormatNotSupported), offsets that
// leave nothing "decoder.range_empty|...". While playing, a frame that does
// not decode is "decoder.decode_failed|{status}" and the next call reads on;
// a frame of another rate, channel count or depth than the stream began with
// ends the source there, and take_continuation() gives the rest as a source
// of the new format; a new format the engine cannot play (more than two
// channels) is "decoder.format_changed|{from} -> {to}" (FormatNotSupported),
// repeated by every later call: the stream never plays in the wrong format.
tl::expected<std::unique_ptr<AudioSource>, EngineError> open_flac(std::unique_ptr<ByteStream> stream,
                                                                  std::optional<std::int64_t> start_ms,
                                                                  std::optional<std::int64_t> end_ms);

}  // namespace audio_engine::flac
