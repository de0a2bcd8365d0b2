/*
 * Discards audio but counts its frames, and reports that count as progress when the format is DSD.
 */
#include "audio_engine/output/backend.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace audio_engine::output {

std::optional<DsdProgress> NullOutput::dsd_progress() const {
  if (!format_.is_dsd()) return std::nullopt;
  return DsdProgress{written_frames_, 0, 0};
}

tl::expected<std::uint64_t, EngineError> NullOutput::write(const format::Block& block) {
  const std::uint64_t channels = format_.channels();
  std::uint64_t frames = 0;
  if (block.is_dsd()) {
    frames = block.dsd.shortest();
  } else {
    const std::uint64_t samples = block.pcm.size();
    // Five samples for two channels are refused before anything is counted.
    if (samples % channels != 0)
      return tl::unexpected(
          EngineError::format_not_supported(fmt::format("output.block_not_multiple|{} / {}", samples, channels)));
    frames = samples / channels;
  }
  // One call takes at most kMaxFrames; the caller has to offer the rest again.
  const std::uint64_t n = std::min(frames, kMaxFrames);
  written_frames_ += n;
  return n;
}

}  // namespace audio_engine::output
