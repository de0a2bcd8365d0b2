/*
 * Picks a decoder for a stream from its first bytes and applies an optional millisecond range to
 * what it opens. DSD files open without the range; the APE, WavPack and FLAC openers receive it as
 * arguments, and the remaining streams go to the container source, which is windowed afterwards.
 * The range arithmetic saturates instead of wrapping, so huge times end up clamped or rejected.
 * Beside this stand a test for DSD carried inside PCM blocks and the list of codecs with their
 * names.
 */
#include "audio_engine/decode/open_source.hpp"

#include "audio_engine/decode/container_source.hpp"
#include "audio_engine/decode/dsd_file_source.hpp"
#include "audio_engine/sources/ape.hpp"
#include "audio_engine/sources/flac.hpp"
#include "audio_engine/sources/wavpack.hpp"

#include "dsd/dff.hpp"
#include "dsd/dop.hpp"
#include "dsd/dsf.hpp"
#include "shared_types/dsd_rate.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <limits>

namespace audio_engine::decode {

namespace {

// Negative times count as zero and fractions of a frame are dropped: 1500 ms at 44100 Hz gives
// 66150 frames, 1 ms gives 44. An overflowing product is pinned to the maximum before the
// division.
std::uint64_t ms_to_frames(std::int64_t ms, std::uint32_t rate) {
  const auto m = static_cast<std::uint64_t>(std::max<std::int64_t>(ms, 0));
  std::uint64_t product = 0;
  if (__builtin_mul_overflow(m, static_cast<std::uint64_t>(rate), &product))
    product = std::numeric_limits<std::uint64_t>::max();
  return product / 1000;
}

std::string ms_text(std::optional<std::int64_t> ms) { return ms ? fmt::format("Some({})", *ms) : std::string("None"); }

}  // namespace

// Maps a frame counted from the window's start to one of the whole source, never beyond the end.
// In a window of 1000..5000, frame 200 becomes 1200 and frame 4500 becomes 5000.
std::uint64_t Window::seek_target(std::uint64_t frame) const noexcept {
  std::uint64_t t = 0;
  if (__builtin_add_overflow(start, frame, &t)) t = std::numeric_limits<std::uint64_t>::max();
  return std::min(t, end);
}

tl::expected<std::optional<Window>, EngineError> window_for(std::optional<std::int64_t> start_ms,
                                                            std::optional<std::int64_t> end_ms, std::uint32_t rate,
                                                            std::optional<std::uint64_t> total) {
  // No bounds at all means no window, which differs from a window over the whole source.
  if (!start_ms && !end_ms) return std::optional<Window>{};
  const std::uint64_t start = start_ms ? ms_to_frames(*start_ms, rate) : 0;
  std::uint64_t end = end_ms ? ms_to_frames(*end_ms, rate) : total.value_or(std::numeric_limits<std::uint64_t>::max());
  if (total) end = std::min(end, *total);
  // A start at or past the end is an error, also when the end was cut to the total. At 48000 Hz
  // with 48000 frames, a start of 2000 ms gives 96000 against 48000 and fails.
  if (start < end) return std::optional<Window>{Window{start, end}};
  if (total)
    return tl::unexpected(EngineError::format_not_supported(
        fmt::format("decoder.range_empty|{}..{} ms / {} frames", ms_text(start_ms), ms_text(end_ms), *total)));
  return tl::unexpected(EngineError::format_not_supported(
      fmt::format("decoder.range_empty|{}..{} ms", ms_text(start_ms), ms_text(end_ms))));
}

tl::expected<std::unique_ptr<AudioSource>, EngineError> open_source(std::unique_ptr<ByteStream> stream,
                                                                    std::optional<std::string> hint,
                                                                    std::optional<std::int64_t> start_ms,
                                                                    std::optional<std::int64_t> end_ms) {
  std::array<std::uint8_t, 16> head{};
  auto got = stream->read_up_to(head);
  if (!got) return tl::unexpected(got.error());
  // The probe consumed bytes the decoders need, so the stream goes back to its start before it is
  // handed on.
  if (auto back = stream->seek(0, ByteStream::Whence::Start); !back) return tl::unexpected(back.error());
  // Limited to the bytes really read; for a file shorter than 16 bytes the zero padding takes no
  // part in the matching.
  const std::span<const std::uint8_t> bytes(head.data(), *got);
  if (dsd::dsf::looks_like_dsf(bytes) || dsd::dff::looks_like_dff(bytes)) return DsdFileSource::open(std::move(stream));
  const auto starts = [&](std::string_view magic) {
    return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
  };
  if (starts("MAC ")) return ape::ApeSource::open(std::move(stream), start_ms, end_ms);
  if (starts("wvpk")) return wavpack::open_wavpack(std::move(stream), start_ms, end_ms);
  if (starts("fLaC")) return flac::open_flac(std::move(stream), start_ms, end_ms);
  auto source = open_container_source(std::move(hint), std::move(stream));
  if (!source) return tl::unexpected(source.error());
  auto windowed = ContainerSource::apply_window(std::move(*source), start_ms, end_ms);
  if (!windowed) return tl::unexpected(windowed.error());
  return std::unique_ptr<AudioSource>(std::move(*windowed));
}

// Returns 0 for the V1_0 marker pair, 1 for the other pair, and 2 when the block is not recognised
// as DSD over PCM.
std::uint8_t sniff_dop(const format::Block& block, std::uint32_t rate, std::uint64_t channels) {
  // Keeps the product below within 32 bits: 2^28 * 16 would wrap to 0. A typical carrier passes as
  // 176400 * 16 = 2822400, the DSD64 rate.
  if (rate >= (1u << 28)) return 2;
  const std::uint32_t d = rate * 16;
  if (d == 0 || !shared_types::dsd::is_dsd_rate(d) || (channels != 1 && channels != 2)) return 2;
  if (block.is_dsd()) return 2;
  const auto& pcm = block.pcm;
  if (pcm.format != format::SampleFormat::I24 && pcm.format != format::SampleFormat::I32) return 2;
  const std::uint64_t n = pcm.size();
  if (n / channels < 2) return 2;
  // The detector looks at 32 frames at most; only those are rebuilt.
  std::array<std::int32_t, 64> words{};
  const std::uint64_t m = std::min<std::uint64_t>(n / channels, 32) * channels;
  // Samples sit at the top of the 32-bit word, so the marker is its highest byte. It moves to bits
  // 16 to 23, its place in a 24-bit word, and the payload bits are dropped: 0x05123400 becomes
  // 0x00050000.
  for (std::uint64_t i = 0; i < m; ++i)
    words[i] = static_cast<std::int32_t>(((static_cast<std::uint32_t>(pcm.i32[i]) >> 24) & 0xFF) << 16);
  const auto pair = dsd::dop::detect_marker_pair(std::span<const std::int32_t>(words.data(), m),
                                                 static_cast<std::uint32_t>(channels));
  if (!pair) return 2;
  return *pair == dsd::DopPair::V1_0 ? 0 : 1;
}

std::vector<CodecKind> supported_codecs() {
  return {CodecKind::Flac, CodecKind::Pcm,  CodecKind::Vorbis,  CodecKind::Mp3, CodecKind::Aiff,
          CodecKind::Aac,  CodecKind::Alac, CodecKind::Wavpack, CodecKind::Ape};
}

std::vector<std::string> codec_names(const std::vector<CodecKind>& kinds) {
  // Indexed by the enum's numeric value, so the order here has to follow the enum, and a new kind
  // needs its entry.
  static constexpr std::array<const char*, 9> kNames = {"flac", "pcm",  "vorbis",  "mp3", "aiff",
                                                        "aac",  "alac", "wavpack", "ape"};
  std::vector<std::string> out;
  out.reserve(kinds.size());
  for (auto k : kinds) out.emplace_back(kNames[static_cast<std::size_t>(k)]);
  return out;
}

}  // namespace audio_engine::decode
