/*
 * Measures an AAC stream by hopping from header to header: the length in one leads to the next,
 * and the summed samples and bytes become duration and bitrate. The walk ends at the first
 * position without a usable header, and what came before it still counts.
 */
#include "tags/adts.hpp"

namespace scanner::tags {
namespace {

constexpr std::uint32_t kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                      22050, 16000, 12000, 11025, 8000,  7350};
// A bound on the walk; a longer stream is measured by its first part.
constexpr std::uint64_t kMaxFrames = 1u << 20;

}  // namespace

AudioProperties adts_properties(FdStream& stream, std::uint64_t offset) {
  AudioProperties out;
  std::uint64_t at = offset;
  std::uint64_t frames = 0;
  std::uint64_t samples = 0;
  std::uint64_t bytes = 0;
  std::uint32_t rate = 0;
  while (frames < kMaxFrames) {
    const auto h = stream.read_at(at, 7);
    if (h.size() < 7 || h[0] != 0xFF || (h[1] & 0xF6) != 0xF0) break;
    const unsigned rate_index = (h[2] >> 2) & 0x0F;
    const std::uint64_t length = ((h[3] & 0x03u) << 11) | (std::uint64_t{h[4]} << 3) | (h[5] >> 5);
    // Indexes from 13 up have no entry in kRates. A length below the 7 header bytes is refused, so
    // the walk moves forward at every step.
    if (rate_index >= 13 || length < 7) break;
    if (frames == 0) {
      rate = kRates[rate_index];
      const unsigned channels = ((h[2] & 0x01u) << 2) | (h[3] >> 6);
      out.sample_rate = rate;
      if (channels > 0) out.channels = channels == 7 ? 8 : channels;
    }
    ++frames;
    samples += 1024u * ((h[6] & 0x03u) + 1);
    bytes += length;
    at += length;
  }
  if (frames == 0 || rate == 0) return out;
  out.duration_ms = samples * 1000 / rate;
  // Bits per millisecond are kilobits per second; a duration of 0 ms leaves the bitrate unset.
  if (*out.duration_ms > 0) out.bitrate_kbps = static_cast<std::uint32_t>(bytes * 8 / *out.duration_ms);
  return out;
}

}  // namespace scanner::tags
