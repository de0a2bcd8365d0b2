#include "scanner/tags/sniff.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "shared_types/id3v2.hpp"

namespace scanner::tags {
namespace {

using Bytes = std::vector<std::uint8_t>;

bool starts(const Bytes& b, std::size_t at, std::string_view magic) {
  return b.size() >= at + magic.size() && std::memcmp(b.data() + at, magic.data(), magic.size()) == 0;
}

bool is_adts(const Bytes& b) {
  return b.size() >= 7 && b[0] == 0xFF && (b[1] & 0xF6) == 0xF0 && ((b[2] >> 2) & 0x0F) < 13;
}

// An MPEG audio frame header with no reserved field.
bool is_mpeg_frame(const Bytes& b) {
  if (b.size() < 4 || b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return false;
  const int version = (b[1] >> 3) & 0x03;
  const int layer = (b[1] >> 1) & 0x03;
  const int bitrate = b[2] >> 4;
  const int rate = (b[2] >> 2) & 0x03;
  return version != 1 && layer != 0 && bitrate != 15 && rate != 3;
}

std::optional<FileType> ogg_kind(const Bytes& b) {
  if (b.size() < 28) return std::nullopt;
  const std::size_t data = 27 + b[26];
  if (starts(b, data, "\x01vorbis")) return FileType::Vorbis;
  if (starts(b, data, "OpusHead")) return FileType::Opus;
  if (starts(b, data, "Speex   ")) return FileType::Speex;
  return std::nullopt;
}

// Formats that may follow an ID3v2 tag.
std::optional<FileType> after_id3(const Bytes& b) {
  if (starts(b, 0, "fLaC")) return FileType::Flac;
  if (starts(b, 0, "MAC ")) return FileType::Ape;
  if (starts(b, 0, "MPCK") || starts(b, 0, "MP+")) return FileType::Mpc;
  if (starts(b, 0, "wvpk")) return FileType::WavPack;
  if (is_adts(b)) return FileType::Aac;
  if (is_mpeg_frame(b)) return FileType::Mpeg;
  return std::nullopt;
}

}  // namespace

std::uint64_t skip_id3v2(const ReadAt& read) {
  const auto tag = shared_types::id3v2::extent(read(0, 10), shared_types::id3v2::SizeRule::Strict);
  return tag ? tag->total() : 0;
}

std::optional<FileType> sniff_content(const ReadAt& read) {
  const auto head = read(0, 64);
  if (starts(head, 0, "ID3")) {
    const auto offset = skip_id3v2(read);
    if (offset == 0) return std::nullopt;
    return after_id3(read(offset, 64));
  }
  if (starts(head, 0, "OggS")) return ogg_kind(head);
  if (starts(head, 0, "RIFF") && starts(head, 8, "WAVE")) return FileType::Wav;
  if (starts(head, 0, "FORM") && (starts(head, 8, "AIFF") || starts(head, 8, "AIFC"))) return FileType::Aiff;
  if (starts(head, 4, "ftyp")) return FileType::Mp4;
  return after_id3(head);
}

std::optional<FileType> type_from_extension(std::string_view extension) {
  std::string e(extension);
  if (!e.empty() && e.front() == '.') e.erase(0, 1);
  std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  struct Row {
    const char* ext;
    FileType type;
  };
  static constexpr Row rows[] = {
      {"aac", FileType::Aac},  {"aif", FileType::Aiff},   {"aifc", FileType::Aiff},  {"aiff", FileType::Aiff},
      {"ape", FileType::Ape},  {"flac", FileType::Flac},  {"mp1", FileType::Mpeg},   {"mp2", FileType::Mpeg},
      {"mp3", FileType::Mpeg}, {"m4a", FileType::Mp4},    {"m4b", FileType::Mp4},    {"mp4", FileType::Mp4},
      {"mpc", FileType::Mpc},  {"opus", FileType::Opus},  {"ogg", FileType::Vorbis}, {"oga", FileType::Vorbis},
      {"spx", FileType::Speex}, {"wav", FileType::Wav},   {"wave", FileType::Wav},   {"wv", FileType::WavPack},
  };
  for (const auto& r : rows)
    if (e == r.ext) return r.type;
  return std::nullopt;
}

}  // namespace scanner::tags
