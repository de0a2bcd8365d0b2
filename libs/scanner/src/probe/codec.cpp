/*
 * Names the codec of WAV, AIFF and MPEG audio files from a few header bytes, without decoding any
 * sound. The three naming functions are independent: each opens the file through read_window,
 * checks its signature and answers none for whatever it does not recognise. Offsets come from the
 * file, so each is compared with the window size before the bytes are read.
 */
#include "scanner/probe/codec.hpp"

#include "shared_types/bytes.hpp"
#include "shared_types/chunks.hpp"
#include "shared_types/id3v2.hpp"
#include "scanner/probe/head.hpp"

namespace scanner::probe {

namespace bytes = shared_types::bytes;
namespace chunks = shared_types::chunks;

// Returns the offset of the chunk's body, not of its header. Twenty bytes are the 12 of the RIFF
// header plus one 8-byte chunk header.
std::optional<std::size_t> find_wav_fmt_chunk(std::span<const std::uint8_t> b) {
  if (b.size() < 20) return std::nullopt;
  const auto header = chunks::find_in(b, "fmt ", chunks::Order::Little);
  if (!header) return std::nullopt;
  return static_cast<std::size_t>(header->data);
}

// The depth in the name is the caller's; the one in the fmt chunk is not compared with it. Format
// 1 with depth 24 gives "pcm_s24le".
std::optional<std::string> wav_codec_name(const std::filesystem::path& path, std::optional<std::uint64_t> bit_depth) {
  if (!bit_depth) return std::nullopt;
  const auto window = read_window(path, kCodecWindow);
  if (!window || window->size() < 12) return std::nullopt;
  const std::span<const std::uint8_t> b(*window);
  if (!bytes::has_id(b, 0, "RIFF") || !bytes::has_id(b, 8, "WAVE")) return std::nullopt;
  const auto data = find_wav_fmt_chunk(b);
  if (!data || *data + 2 > b.size()) return std::nullopt;
  unsigned format = b[*data] | b[*data + 1] << 8;
  // 0xFFFE is the extensible form: the real format is the first two bytes of the sub-format GUID,
  // 24 bytes into the chunk.
  if (format == 0xFFFE) {
    const std::size_t sub = *data + 24;
    if (sub + 2 > b.size()) return std::nullopt;
    format = b[sub] | b[sub + 1] << 8;
  }
  const std::string bits = std::to_string(*bit_depth);
  // WAV stores 8-bit PCM unsigned and greater depths signed.
  if (format == 1) return *bit_depth == 8 ? "pcm_u8le" : "pcm_s" + bits + "le";
  if (format == 3) return "float_" + bits + "le";
  return std::nullopt;
}

std::optional<std::string> aiff_codec_name(const std::filesystem::path& path) {
  const auto window = read_window(path, kCodecWindow);
  if (!window || window->size() < 20) return std::nullopt;
  const std::span<const std::uint8_t> b(*window);
  if (!bytes::has_id(b, 0, "FORM")) return std::nullopt;
  const bool compressed = bytes::has_id(b, 8, "AIFC");
  if (!compressed && !bytes::has_id(b, 8, "AIFF")) return std::nullopt;
  const auto header = chunks::find_in(b, "COMM", chunks::Order::Big);
  if (!header) return std::nullopt;
  const auto data = static_cast<std::size_t>(header->data);
  if (data + 8 > b.size()) return std::nullopt;
  // The sample size is a 16-bit big-endian field at offset 6, and only its low byte is read: 00 18
  // gives 24.
  const std::string bits = std::to_string(b[data + 7]);
  if (!compressed) return "pcm_s" + bits + "be";
  // Only AIFC has a compression type, at offset 18 after the 10-byte sample rate, so its chunk
  // must reach 22 bytes.
  if (data + 22 > b.size()) return std::nullopt;
  if (bytes::has_id(b, data + 18, "twos") || bytes::has_id(b, data + 18, "none")) return "pcm_s" + bits + "be";
  // "sowt" is PCM with its bytes swapped, hence the little-endian name.
  if (bytes::has_id(b, data + 18, "sowt")) return "pcm_s" + bits + "le";
  return std::nullopt;
}

std::optional<std::string> mpeg_codec_name(const std::filesystem::path& path) {
  const auto start = read_window(path, 10);
  if (!start) return std::nullopt;
  std::uint64_t audio = 0;
  const std::span<const std::uint8_t> s(*start);
  if (const auto tag = shared_types::id3v2::extent(s, shared_types::id3v2::SizeRule::Masked))
    audio = shared_types::id3v2::kHeaderSize + tag->body;
  const auto frame = read_window(path, 4, audio);
  if (!frame || frame->size() != 4) return std::nullopt;
  const auto& h = *frame;
  // A frame opens with 11 set bits. It must start right at the end of the ID3v2 tag, or at offset
  // 0 without one; no search is made further on.
  if (h[0] != 0xFF || h[1] < 0xE0) return std::nullopt;
  // The layer bits count backwards: FF FB gives (0xFB >> 1) & 3 = 1, which is Layer III. 0 is
  // reserved.
  switch ((h[1] >> 1) & 0x3) {
    case 1: return "mp3";
    case 2: return "mp2";
    case 3: return "mp1";
    default: return std::nullopt;
  }
}

}  // namespace scanner::probe
