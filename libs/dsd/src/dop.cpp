/*
 * Packs DSD audio into a 24-bit PCM WAV as DoP and recognises DoP markers in decoded samples. A
 * conversion opens the source, reduces either header type to a Source, checks rate, channel count
 * and output size, and only then creates the destination. The planes are then read piece by piece,
 * put into most-significant-bit-first order, interleaved with alternating marker bytes and written
 * through the buffered writer. Detection is separate and works on 32-bit integers already in
 * memory.
 */
#include "dsd/dop.hpp"

#include "file.hpp"

#include "shared_types/dsd_rate.hpp"
#include "platform/path_text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace dsd {

std::string_view to_string(DopPair pair) noexcept { return pair == DopPair::V1_0 ? "1.0" : "1.1"; }

// The two markers alternate frame by frame, and detect_marker_pair repeats these values as
// literals, so a change here must be made there too.
DopMarkers markers_of(DopPair pair) noexcept {
  return pair == DopPair::V1_0 ? DopMarkers{0x05, 0xFA} : DopMarkers{0x06, 0xF9};
}

std::string DopError::message() const {
  switch (kind) {
    case Kind::Dsd: return dsd ? dsd->message() : std::string();
    case Kind::ChannelCount: return fmt::format("DoP определён для одного или двух каналов, а их {}", values[0]);
    case Kind::NotDsdRate:
      return fmt::format("частота {} Гц — не часы DSD: темп DoP-контейнера вывести нечем", values[0]);
    case Kind::TooLarge:
      return fmt::format("контейнер требует {} байт, а canonical WAV описывает не больше {}", values[0], values[1]);
    case Kind::Io: return fmt::format("{} не удался ({}): {}", operation, path, text);
  }
  return {};
}

namespace dop {
namespace {

constexpr std::uint64_t kMaxRiff = 4294967295u;

// Bit b of the index moves to bit 7 - b: 0x01 becomes 0x80 and 0x05 becomes 0xA0.
std::array<std::uint8_t, 256> make_reversal() {
  std::array<std::uint8_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned r = 0;
    for (unsigned b = 0; b < 8; ++b) r |= ((i >> b) & 1u) << (7 - b);
    t[i] = static_cast<std::uint8_t>(r);
  }
  return t;
}

const std::array<std::uint8_t, 256> kReversed = make_reversal();

DopError dsd_error(DsdOpenError e) { return DopError{DopError::Kind::Dsd, std::move(e), {}, {}, {}, {}}; }

// The facts of either source kind that the conversion needs.
struct Source {
  std::uint32_t channels = 0;
  std::uint32_t rate = 0;
  std::uint64_t plane = 0;
  bool lsb_first = false;
};

// Only a DSF header carries a bit-order flag; DSDIFF data is taken as most significant bit first.
Source describe(const DsdHeader& header) {
  if (const auto* dsf = std::get_if<DsfInfo>(&header))
    return {dsf->channels, dsf->sample_rate, dsf->plane_len(), !dsf->msb_first};
  const auto& dff = std::get<DffInfo>(header);
  return {dff.channels, dff.sample_rate, dff.plane_len(), false};
}

tl::expected<std::vector<std::vector<std::uint8_t>>, DopError> read_piece(const DsdHeader& header,
                                                                          const std::filesystem::path& path,
                                                                          std::uint64_t start, std::uint64_t len) {
  if (const auto* dsf = std::get_if<DsfInfo>(&header)) {
    auto planes = dsf::read_planes(*dsf, path, start, len);
    if (!planes) return tl::unexpected(dsd_error(DsdOpenError{planes.error()}));
    return std::move(*planes);
  }
  auto planes = dff::read_planes(std::get<DffInfo>(header), path, start, len);
  if (!planes) return tl::unexpected(dsd_error(DsdOpenError{planes.error()}));
  return std::move(*planes);
}

std::array<std::uint8_t, 44> wav_header(std::uint32_t channels, std::uint32_t pcm_rate, std::uint32_t data_size) {
  std::array<std::uint8_t, 44> h{};
  std::size_t at = 0;
  auto text = [&](const char* s) {
    for (int i = 0; i < 4; ++i) h[at++] = static_cast<std::uint8_t>(s[i]);
  };
  auto num = [&](std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) h[at++] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  text("RIFF");
  // The RIFF size counts everything after its own 8 bytes: 36 header bytes plus the samples. num
  // drops higher bits silently, so the caller must keep data_size + 36 within 32 bits.
  num(std::uint64_t{data_size} + 36, 4);
  text("WAVE");
  text("fmt ");
  num(16, 4);
  num(1, 2);
  num(channels, 2);
  num(pcm_rate, 4);
  // Three bytes per sample: 176400 Hz stereo gives 176400 * 2 * 3 = 1058400 bytes per second.
  num(std::uint64_t{pcm_rate} * channels * 3, 4);
  num(channels * 3, 2);
  num(24, 2);
  text("data");
  num(data_size, 4);
  return h;
}

}  // namespace

tl::expected<std::uint32_t, DopError> write_dop_segment(const std::filesystem::path& source,
                                                        const std::filesystem::path& dest, DopPair pair) {
  using K = DopError::Kind;
  auto header = open_dsd(source);
  if (!header) return tl::unexpected(dsd_error(header.error()));
  const Source src = describe(*header);
  if (!shared_types::dsd::is_dsd_rate(src.rate))
    return tl::unexpected(DopError{K::NotDsdRate, {}, {src.rate, 0}, {}, {}, {}});
  if (src.channels > 2) return tl::unexpected(DopError{K::ChannelCount, {}, {src.channels, 0}, {}, {}, {}});

  const std::uint64_t c = src.channels;
  // Each frame takes two DSD bytes per channel, rounded up: a 5-byte plane needs 3 frames.
  const std::uint64_t frames = src.plane / 2 + src.plane % 2;
  // Dividing the limit tests the product without computing it. On overflow the error reports
  // UINT64_MAX as the required size, since the real one does not fit.
  const bool overflow = frames > UINT64_MAX / (c * 3);
  const std::uint64_t data = overflow ? 0 : frames * c * 3;
  if (overflow || data > kMaxRiff - 36)
    return tl::unexpected(DopError{K::TooLarge, {}, {overflow ? UINT64_MAX : data + 36, kMaxRiff}, {}, {}, {}});

  auto io = [&](std::string text) {
    return tl::unexpected(DopError{K::Io, {}, {}, "запись DoP-сегмента", platform::utf8_of(dest), std::move(text)});
  };
  // The checks above run before this call because it truncates an existing file, so a refused
  // source leaves the destination untouched.
  auto out = file::Writer::create(dest);
  if (!out) return io(out.error());
  // A 24-bit sample holds 16 DSD bits and 8 marker bits, so DSD at 2822400 Hz becomes PCM at
  // 176400 Hz.
  const std::uint32_t pcm_rate = src.rate / 16;
  const auto head = wav_header(src.channels, pcm_rate, static_cast<std::uint32_t>(data));
  if (auto w = out->write(head); !w) return io(w.error());

  const DopMarkers m = markers_of(pair);
  std::vector<std::uint8_t> samples;
  samples.reserve(static_cast<std::size_t>((std::min(src.plane, kPieceBytes) / 2 + 1) * c * 3));
  for (std::uint64_t h = 0; h < src.plane;) {
    const std::uint64_t p = std::min(src.plane - h, kPieceBytes);
    auto planes = read_piece(*header, source, h, p);
    if (!planes) return tl::unexpected(planes.error());
    // The DSD bytes must go out with the earliest bit on top, so least-significant-first planes
    // are reversed byte by byte.
    if (src.lsb_first)
      for (auto& plane : *planes)
        for (auto& byte : plane) byte = kReversed[byte];

    // Pieces are even in length except the last, so frame numbers run on unbroken.
    const std::uint64_t first_frame = h / 2;
    const std::uint64_t piece_frames = p / 2 + p % 2;
    samples.resize(static_cast<std::size_t>(piece_frames * c * 3));
    std::uint8_t* s = samples.data();
    for (std::uint64_t j = 0; j < piece_frames; ++j) {
      // Parity comes from the frame number in the whole segment, not in the piece; otherwise the
      // alternation could break at a piece boundary.
      const std::uint8_t marker = (first_frame + j) % 2 == 0 ? m.even : m.odd;
      // WAV samples are little-endian, so the later DSD byte goes first, the earlier one in the
      // middle and the marker on top. Bytes A, B with marker 0x05 are stored as B, A, 05. An odd
      // last byte is paired with kDsdIdle.
      for (const auto& plane : *planes) {
        *s++ = 2 * j + 1 < p ? plane[2 * j + 1] : kDsdIdle;
        *s++ = plane[2 * j];
        *s++ = marker;
      }
    }
    if (auto w = out->write(samples); !w) return io(w.error());
    h += p;
  }
  // Samples may still sit in the writer's buffer, and a failed close also counts as a failed
  // write, so success is reported only after this.
  if (auto f = out->finish(); !f) return io(f.error());
  return pcm_rate;
}

// Needs at least two whole frames and inspects no more than 32. Every channel of each inspected
// frame must carry the expected marker, so one mismatch rejects that pair.
std::optional<DopPair> detect_marker_pair(std::span<const std::int32_t> samples, std::uint32_t channels) noexcept {
  if (channels != 1 && channels != 2) return std::nullopt;
  const std::size_t frames = samples.size() / channels;
  if (frames < 2) return std::nullopt;
  const std::size_t n = std::min<std::size_t>(frames, 32);
  auto matches = [&](std::uint8_t even, std::uint8_t odd) {
    for (std::size_t k = 0; k < n; ++k)
      for (std::uint32_t ch = 0; ch < channels; ++ch) {
        // The marker is in bits 16 to 23, as for right-aligned 24-bit samples; masking discards
        // sign extension, so 0xFFFA1234 yields 0xFA.
        const auto top = static_cast<std::uint8_t>((static_cast<std::uint32_t>(samples[k * channels + ch]) >> 16) &
                                                   0xFF);
        if (top != (k % 2 == 0 ? even : odd)) return false;
      }
    return true;
  };
  // Both phases are accepted because the samples may begin on an odd frame of the stream.
  if (matches(0x05, 0xFA) || matches(0xFA, 0x05)) return DopPair::V1_0;
  if (matches(0x06, 0xF9) || matches(0xF9, 0x06)) return DopPair::V1_1;
  return std::nullopt;
}

}  // namespace dop
}  // namespace dsd
