#pragma once

// The source of every stream that is not DSF or DSDIFF: FLAC, WAV, AIFF, MP3,
// AAC and ALAC in MP4, Vorbis in Ogg and whatever else libavformat knows.

#include "audio_engine/byte_stream.hpp"
#include "audio_engine/source.hpp"

#include <memory>
#include <optional>
#include <string>

namespace audio_engine::decode {

class ContainerSource;

// Probes the stream (the hint, lower-cased, helps only when it is one of the
// known extensions), takes the default audio track and opens its decoder.
// Fails with the "decoder.*" codes: format_rejected, no_audio_track,
// rate_unknown, channels_unknown, channels_too_many, bit_depth_unsupported,
// codec_unavailable. The stream is released on failure.
tl::expected<std::unique_ptr<ContainerSource>, EngineError> open_container_source(
    std::optional<std::string> extension_hint, std::unique_ptr<ByteStream> stream);

class ContainerSource final : public AudioSource {
 public:
  struct State;
  explicit ContainerSource(std::unique_ptr<State> state);
  ~ContainerSource() override;

  // Applies the item's offsets as a window (see window_for); the source is
  // destroyed on failure.
  static tl::expected<std::unique_ptr<ContainerSource>, EngineError> apply_window(
      std::unique_ptr<ContainerSource> source, std::optional<std::int64_t> start_ms,
      std::optional<std::int64_t> end_ms);

  format::EngineFormat format() const override;
  std::optional<std::uint64_t> length_frames() const override;
  // One decoded packet, trimmed after a seek and at the window's end. A read
  // failure other than the end is "decoder.read_failed|..." and the next call
  // reads on; a packet that does not decode is "decoder.decode_failed|...".
  NextBlock next_block() override;
  tl::expected<void, EngineError> seek(std::uint64_t frame) override;

 private:
  std::unique_ptr<State> s_;
};

}  // namespace audio_engine::decode
