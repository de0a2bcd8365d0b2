/*
 * Recovers audio properties from bare FLAC frames. flac_frame_header parses and checks one header;
 * flac_frame_properties applies it to the first frame, then scans backwards from the end for the
 * last one, and the difference of their sample positions gives the duration. The codes of the
 * first header serve as a filter on candidates, and the CRC-16 settles which one is real. If no
 * last frame is found, rate, channels and depth are still returned.
 */
#include "tags/flac_frames.hpp"

#include <vector>

namespace scanner::tags {
namespace {

// Indexed by the header's rate code. Code 0 names no rate and is refused before the lookup; codes
// 12 to 14 carry the rate in extra bytes.
constexpr std::uint32_t kRates[12] = {0, 88200, 176400, 192000, 8000, 16000, 22050, 24000, 32000, 44100, 48000, 96000};
constexpr std::uint32_t kDepths[8] = {0, 8, 12, 0, 16, 20, 24, 32};
// How far from the end the last frame is looked for: several times the
// largest frame an encoder writes at its usual block sizes.
constexpr std::size_t kTailWindow = 1024 * 1024;

std::uint8_t crc8(std::span<const std::uint8_t> bytes) {
  std::uint8_t crc = 0;
  for (const std::uint8_t b : bytes) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = static_cast<std::uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return crc;
}

std::uint16_t crc16(std::span<const std::uint8_t> bytes) {
  std::uint16_t crc = 0;
  for (const std::uint8_t b : bytes) {
    crc ^= static_cast<std::uint16_t>(b << 8);
    for (int i = 0; i < 8; ++i) crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1);
  }
  return crc;
}

}  // namespace

std::optional<FlacFrameHeader> flac_frame_header(std::span<const std::uint8_t> b) {
  if (b.size() < 6 || b[0] != 0xFF || (b[1] & 0xFE) != 0xF8) return std::nullopt;
  FlacFrameHeader h;
  h.variable = (b[1] & 0x01) != 0;
  const unsigned size_bits = b[2] >> 4;
  h.rate_code = b[2] & 0x0F;
  h.channel_code = b[3] >> 4;
  h.size_code = (b[3] >> 1) & 0x07;
  // These values are reserved or invalid in a frame header; refusing them early spares most chance
  // matches the CRC work.
  if (size_bits == 0 || h.rate_code == 15 || h.channel_code > 10 || h.size_code == 3 || (b[3] & 0x01) != 0)
    return std::nullopt;
  // The frame or sample number, coded like UTF-8 (up to 7 bytes for 36 bits).
  std::size_t at = 4;
  const std::uint8_t lead = b[at++];
  int more = 0;
  if (lead < 0x80) {
    h.number = lead;
  } else if (lead >= 0xC0 && lead < 0xFF) {
    while ((lead << (more + 1)) & 0x80) ++more;
    // The count of continuation bytes decides how many low bits of the lead are data. Lead 0xC2
    // gives more = 1 and the mask 0x1F, so number starts at 2; a following 0x80 makes it 2 * 64 +
    // 0 = 128.
    h.number = lead & (0x3Fu >> more);
  } else {
    return std::nullopt;
  }
  // Room for the continuation bytes and at least the CRC-8 byte after them.
  if (b.size() < at + more + 1) return std::nullopt;
  for (int i = 0; i < more; ++i) {
    if ((b[at] & 0xC0) != 0x80) return std::nullopt;
    h.number = (h.number << 6) | (b[at++] & 0x3Fu);
  }
  auto take = [&](std::size_t n) -> std::optional<std::uint32_t> {
    if (b.size() < at + n) return std::nullopt;
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | b[at++];
    return v;
  };
  if (size_bits == 1) {
    h.block_size = 192;
  } else if (size_bits <= 5) {
    h.block_size = 576u << (size_bits - 2);
  } else if (size_bits <= 7) {
    // The extra bytes hold the block size minus one: 0x0F 0xFF is 4095, a block of 4096. They come
    // before the extra rate bytes, so this take has to run before the one for the rate.
    const auto v = take(size_bits == 6 ? 1 : 2);
    if (!v) return std::nullopt;
    h.block_size = *v + 1;
  } else {
    h.block_size = 256u << (size_bits - 8);
  }
  if (h.rate_code == 0) return std::nullopt;
  if (h.rate_code < 12) {
    h.sample_rate = kRates[h.rate_code];
  } else {
    const auto v = take(h.rate_code == 12 ? 1 : 2);
    if (!v) return std::nullopt;
    // Code 12 counts in kHz, 13 in Hz and 14 in tens of Hz, so 4410 under code 14 is 44100 Hz.
    h.sample_rate = h.rate_code == 12 ? *v * 1000 : h.rate_code == 13 ? *v : *v * 10;
  }
  if (b.size() < at + 1 || crc8(b.first(at)) != b[at]) return std::nullopt;
  if (h.sample_rate == 0) return std::nullopt;
  // Codes 8 to 10 are stereo pairs in which a side channel replaces one or both of the originals.
  h.channels = h.channel_code < 8 ? h.channel_code + 1u : 2u;
  h.bit_depth = kDepths[h.size_code];
  return h;
}

AudioProperties flac_frame_properties(FdStream& stream, std::uint64_t offset) {
  AudioProperties out;
  // 16 bytes is the longest header: 4 fixed, 7 for the number, 2 for block size, 2 for rate and 1
  // for the CRC.
  const auto first = flac_frame_header(stream.read_at(offset, 16));
  if (!first) return out;
  out.sample_rate = first->sample_rate;
  out.channels = first->channels;
  if (first->bit_depth > 0) out.bit_depth = first->bit_depth;

  std::uint64_t end = static_cast<std::uint64_t>(std::max(stream.length(), 0L));
  // A closing 128-byte ID3v1 tag is left out, as the last frame's CRC must be the final two bytes
  // of the range.
  if (end >= offset + 128) {
    const auto v1 = stream.read_at(end - 128, 3);
    if (v1.size() == 3 && v1[0] == 'T' && v1[1] == 'A' && v1[2] == 'G') end -= 128;
  }
  const std::uint64_t from = end - offset > kTailWindow ? end - kTailWindow : offset;
  const auto tail = stream.read_at(from, static_cast<std::size_t>(end - from));
  if (tail.size() != end - from) return out;
  // The last frame runs to the end, its CRC-16 in the last two bytes.
  const std::span<const std::uint8_t> all(tail);
  // The first candidate leaves 8 bytes, the shortest header of 6 plus the CRC-16. Going backwards
  // matters: a frame followed by its own CRC brings the register back to 0, so a span starting at
  // an earlier frame would match as well.
  for (std::size_t at = tail.size() >= 7 ? tail.size() - 7 : 0; at-- > 0;) {
    if (tail[at] != 0xFF) continue;
    const auto h = flac_frame_header(all.subspan(at, std::min<std::size_t>(16, tail.size() - at)));
    if (!h || h->variable != first->variable || h->rate_code != first->rate_code ||
        h->channel_code != first->channel_code || h->size_code != first->size_code)
      continue;
    const auto frame = all.subspan(at, tail.size() - at - 2);
    if (crc16(frame) != ((std::uint16_t{tail[tail.size() - 2]} << 8) | tail.back())) continue;
    // Numbers count from the start of the whole stream; a stream cut out of
    // a larger one starts at its own first frame's number.
    const auto sample_of = [&](const FlacFrameHeader& f) {
      // The first frame's block size is the multiplier because the last block may be shorter. From
      // frame 0 to frame 99 with blocks of 4096 and a last block of 1000 there are 99 * 4096 +
      // 1000 = 406504 samples, 9217 ms at 44100 Hz.
      return f.variable ? f.number : f.number * first->block_size;
    };
    // Keeps the unsigned subtraction below from wrapping.
    if (sample_of(*h) < sample_of(*first)) continue;
    const std::uint64_t samples = sample_of(*h) - sample_of(*first) + h->block_size;
    out.duration_ms = samples * 1000 / first->sample_rate;
    if (*out.duration_ms > 0) out.bitrate_kbps = static_cast<std::uint32_t>((end - offset) * 8 / *out.duration_ms);
    break;
  }
  return out;
}

}  // namespace scanner::tags
