#include "scanner/probe/codec.hpp"

#include "probe/chunks.hpp"
#include "scanner/probe/head.hpp"

namespace scanner::probe {

std::optional<std::size_t> find_wav_fmt_chunk(std::span<const std::uint8_t> b) {
  if (b.size() < 20) return std::nullopt;
  const auto header = chunks::find_chunk<false>(b, "fmt ");
  if (!header) return std::nullopt;
  return *header + 8;
}

std::optional<std::string> wav_codec_name(const std::filesystem::path& path,
                                          std::optional<std::uint64_t> bit_depth) {
  if (!bit_depth) return std::nullopt;
  const auto window = read_window(path, kCodecWindow);
  if (!window || window->size() < 12) return std::nullopt;
  const std::span<const std::uint8_t> b(*window);
  if (!chunks::has_id(b, 0, "RIFF") || !chunks::has_id(b, 8, "WAVE")) return std::nullopt;
  const auto data = find_wav_fmt_chunk(b);
  if (!data || *data + 2 > b.size()) return std::nullopt;
  unsigned format = b[*data] | b[*data + 1] << 8;
  if (format == 0xFFFE) {
    const std::size_t sub = *data + 24;
    if (sub + 2 > b.size()) return std::nullopt;
    format = b[sub] | b[sub + 1] << 8;
  }
  const std::string bits = std::to_string(*bit_depth);
  if (format == 1) return *bit_depth == 8 ? "pcm_u8le" : "pcm_s" + bits + "le";
  if (format == 3) return "float_" + bits + "le";
  return std::nullopt;
}

std::optional<std::string> aiff_codec_name(const std::filesystem::path& path) {
  const auto window = read_window(path, kCodecWindow);
  if (!window || window->size() < 20) return std::nullopt;
  const std::span<const std::uint8_t> b(*window);
  if (!chunks::has_id(b, 0, "FORM")) return std::nullopt;
  const bool compressed = chunks::has_id(b, 8, "AIFC");
  if (!compressed && !chunks::has_id(b, 8, "AIFF")) return std::nullopt;
  const auto header = chunks::find_chunk<true>(b, "COMM");
  if (!header) return std::nullopt;
  const std::size_t data = *header + 8;
  if (data + 8 > b.size()) return std::nullopt;
  const std::string bits = std::to_string(b[data + 7]);
  if (!compressed) return "pcm_s" + bits + "be";
  if (data + 22 > b.size()) return std::nullopt;
  if (chunks::has_id(b, data + 18, "twos") || chunks::has_id(b, data + 18, "none")) return "pcm_s" + bits + "be";
  if (chunks::has_id(b, data + 18, "sowt")) return "pcm_s" + bits + "le";
  return std::nullopt;
}

std::optional<std::string> mpeg_codec_name(const std::filesystem::path& path) {
  const auto start = read_window(path, 10);
  if (!start) return std::nullopt;
  std::uint64_t audio = 0;
  const std::span<const std::uint8_t> s(*start);
  if (s.size() == 10 && chunks::has_id(s, 0, "ID3")) {
    audio = 10 + (static_cast<std::uint64_t>(s[6] & 0x7F) << 21 |
                  static_cast<std::uint64_t>(s[7] & 0x7F) << 14 |
                  static_cast<std::uint64_t>(s[8] & 0x7F) << 7 | (s[9] & 0x7F));
  }
  const auto frame = read_window(path, 4, audio);
  if (!frame || frame->size() != 4) return std::nullopt;
  const auto& h = *frame;
  if (h[0] != 0xFF || h[1] < 0xE0) return std::nullopt;
  switch ((h[1] >> 1) & 0x3) {
    case 1: return "mp3";
    case 2: return "mp2";
    case 3: return "mp1";
    default: return std::nullopt;
  }
}

}  // namespace scanner::probe
