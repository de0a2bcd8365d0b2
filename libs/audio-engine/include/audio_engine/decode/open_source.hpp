#pragma once

// The decoder front: picks a decoder by the first bytes of a stream and turns
// an item's start and end offsets into a frame window.

#include "audio_engine/byte_stream.hpp"
#include "audio_engine/source.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace audio_engine::decode {

// DSF and DSDIFF by their first 16 bytes (offsets ignored), APE ("MAC "),
// WavPack ("wvpk") and native FLAC ("fLaC") by their first four with the
// offsets as a window; everything else
// through the container adapter with the offsets as a window. The hint never
// chooses the decoder. The stream is consumed in every case. Sniffing read
// and seek failures are Io errors.
tl::expected<std::unique_ptr<AudioSource>, EngineError> open_source(std::unique_ptr<ByteStream> stream,
                                                                    std::optional<std::string> extension_hint,
                                                                    std::optional<std::int64_t> start_offset_ms,
                                                                    std::optional<std::int64_t> end_offset_ms);

// A frame window [start, end) of a source.
struct Window {
  std::uint64_t start = 0;
  std::uint64_t end = 0;

  // Where a seek to frame (counted from the window's start) lands in the
  // source: start + frame, saturating, never past end.
  std::uint64_t seek_target(std::uint64_t frame) const noexcept;
};

// The window rule: nothing when neither offset is given; otherwise offsets
// become frames (negative counts as 0, products saturate), the end defaults to
// the total (or 2^64 - 1 unknown) and is capped by it. An empty window is
// "decoder.range_empty|..." (FormatNotSupported).
tl::expected<std::optional<Window>, EngineError> window_for(std::optional<std::int64_t> start_ms,
                                                            std::optional<std::int64_t> end_ms, std::uint32_t rate,
                                                            std::optional<std::uint64_t> total_frames);

// 0: DoP markers 0x05/0xFA; 1: 0x06/0xF9; 2: none or not applicable.
std::uint8_t sniff_dop(const format::Block& block, std::uint32_t rate, std::uint64_t channels);

enum class CodecKind : std::uint8_t { Flac, Pcm, Vorbis, Mp3, Aiff, Aac, Alac, Wavpack, Ape };
std::vector<CodecKind> supported_codecs();
std::vector<std::string> codec_names(const std::vector<CodecKind>& kinds);

}  // namespace audio_engine::decode
