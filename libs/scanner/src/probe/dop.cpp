/*
 * Recognises DSD carried as DoP inside a 24-bit WAV file. detect_dop first rules out files by rate
 * and depth, which costs no reading, then has read_dop_samples fetch the first frames of the data
 * chunk. unpack_pcm24 turns those bytes into signed samples, in which the marker pair is sought.
 */
#include "scanner/probe/dop.hpp"

#include "dsd/dop.hpp"
#include "shared_types/bytes.hpp"
#include "shared_types/chunks.hpp"
#include "shared_types/dsd_rate.hpp"
#include "scanner/probe/codec.hpp"
#include "scanner/probe/head.hpp"

namespace scanner::probe {

namespace bytes = shared_types::bytes;
namespace chunks = shared_types::chunks;

std::vector<std::int32_t> unpack_pcm24(std::span<const std::uint8_t> bytes) {
  std::vector<std::int32_t> samples;
  samples.reserve(bytes.size() / 3);
  // One or two bytes left over at the end are dropped.
  for (std::size_t i = 0; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = bytes[i] | bytes[i + 1] << 8 | static_cast<std::uint32_t>(bytes[i + 2]) << 16;
    // Shifting up and back down copies bit 23 into the top byte: FF FF FF becomes 0xFFFFFF00 and
    // then -1.
    samples.push_back(static_cast<std::int32_t>(v << 8) >> 8);
  }
  return samples;
}

std::optional<std::vector<std::int32_t>> read_dop_samples(const std::filesystem::path& path, std::uint64_t channels) {
  constexpr std::uint64_t kFrames = 32;
  const auto window = read_window(path, kCodecWindow);
  if (!window || window->size() < 20) return std::nullopt;
  const std::span<const std::uint8_t> b(*window);
  if (!bytes::has_id(b, 0, "RIFF") || !bytes::has_id(b, 8, "WAVE")) return std::nullopt;
  const auto header = chunks::find_in(b, "data", chunks::Order::Little);
  // The channel limit bounds the read below: 1024 channels * 32 frames * 3 bytes are 98304 bytes.
  if (!header || channels == 0 || channels > 1024) return std::nullopt;
  // The samples are read from the file again, as the first window may end before 32 frames do.
  // They are taken as packed 24-bit without a look at the fmt chunk, so the depth must be checked
  // beforehand.
  const auto bytes = read_window(path, static_cast<std::size_t>(channels * kFrames * 3), header->data);
  if (!bytes) return std::nullopt;
  return unpack_pcm24(*bytes);
}

std::optional<DopFacts> detect_dop(const std::filesystem::path& path, std::optional<std::uint64_t> sample_rate,
                                   std::optional<std::uint64_t> bit_depth, std::optional<std::uint64_t> channels) {
  if (!sample_rate || *sample_rate < 1 || *sample_rate > 268435455) return std::nullopt;
  // Each 24-bit DoP sample holds 16 DSD bits, so 176400 Hz stands for 2822400 Hz. The bound above
  // keeps the product within 32 bits.
  const std::uint64_t dsd_rate = 16 * *sample_rate;
  if (!shared_types::dsd::is_dsd_rate(dsd_rate)) return std::nullopt;
  // An unknown depth also differs from 24 and ends here.
  if (bit_depth != 24u || !channels) return std::nullopt;
  const auto samples = read_dop_samples(path, *channels);
  if (!samples || *channels > 0xFFFFFFFFu) return std::nullopt;
  const auto pair = dsd::dop::detect_marker_pair(*samples, static_cast<std::uint32_t>(*channels));
  if (!pair) return std::nullopt;
  return DopFacts{dsd::to_string(*pair), dsd_rate, *sample_rate};
}

}  // namespace scanner::probe
