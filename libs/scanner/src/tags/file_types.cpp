#include "scanner/tags/file_types.hpp"

#include <array>
#include <cstring>

#include "tags/flac_frames.hpp"
#include "tags/readers.hpp"

namespace scanner::tags {
namespace {

using Head = std::span<const std::uint8_t>;

bool starts(Head b, std::size_t at, std::string_view magic) {
  return b.size() >= at + magic.size() && std::memcmp(b.data() + at, magic.data(), magic.size()) == 0;
}

// The first packet of an Ogg stream, which names its codec.
bool ogg_packet(Head b, std::string_view magic) {
  if (b.size() < 28 || !starts(b, 0, "OggS")) return false;
  return starts(b, 27 + std::size_t{b[26]}, magic);
}

bool is_vorbis(Head b) { return ogg_packet(b, "\x01vorbis"); }
bool is_opus(Head b) { return ogg_packet(b, "OpusHead"); }
bool is_speex(Head b) { return ogg_packet(b, "Speex   "); }
bool is_wav(Head b) { return starts(b, 0, "RIFF") && starts(b, 8, "WAVE"); }
bool is_aiff(Head b) { return starts(b, 0, "FORM") && (starts(b, 8, "AIFF") || starts(b, 8, "AIFC")); }
bool is_mp4(Head b) { return starts(b, 4, "ftyp"); }
// The stream mark, or a stream that starts at a frame (whose sync the ADTS
// test below would take for its own: this row comes first).
bool is_flac(Head b) { return starts(b, 0, "fLaC") || flac_frame_header(b).has_value(); }
bool is_ape(Head b) { return starts(b, 0, "MAC "); }
bool is_mpc(Head b) { return starts(b, 0, "MPCK") || starts(b, 0, "MP+"); }
bool is_wavpack(Head b) { return starts(b, 0, "wvpk"); }
// The header object's GUID.
bool is_asf(Head b) { return starts(b, 0, "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C"); }

bool is_adts(Head b) { return b.size() >= 7 && b[0] == 0xFF && (b[1] & 0xF6) == 0xF0 && ((b[2] >> 2) & 0x0F) < 13; }

// An MPEG audio frame header with no reserved field.
bool is_mpeg_frame(Head b) {
  if (b.size() < 4 || b[0] != 0xFF || (b[1] & 0xE0) != 0xE0) return false;
  const int version = (b[1] >> 3) & 0x03;
  const int layer = (b[1] >> 1) & 0x03;
  const int bitrate = b[2] >> 4;
  const int rate = (b[2] >> 2) & 0x03;
  return version != 1 && layer != 0 && bitrate != 15 && rate != 3;
}

constexpr std::string_view kAac[] = {"aac"};
constexpr std::string_view kAiff[] = {"aif", "aifc", "aiff"};
constexpr std::string_view kApe[] = {"ape"};
constexpr std::string_view kAsf[] = {"wma", "asf"};
constexpr std::string_view kFlac[] = {"flac"};
constexpr std::string_view kMpeg[] = {"mp1", "mp2", "mp3"};
constexpr std::string_view kMp4[] = {"m4a", "m4b", "mp4"};
constexpr std::string_view kMpc[] = {"mpc"};
constexpr std::string_view kOpus[] = {"opus"};
constexpr std::string_view kVorbis[] = {"ogg", "oga"};
constexpr std::string_view kSpeex[] = {"spx"};
constexpr std::string_view kWav[] = {"wav", "wave"};
constexpr std::string_view kWavPack[] = {"wv"};

using enum FileType;
using C = CodecRule;

// Containers with a signature of their own come first; the ones an ID3v2 tag
// may precede follow, the loosest (ADTS, MPEG frames) last.
constexpr std::array<FileTypeInfo, 13> kTypes{{
    {Vorbis, "Vorbis", kVorbis, is_vorbis, false, TagKind::Vorbis, "ogg", C::Fixed, "vorbis", readers::vorbis},
    {Opus, "Opus", kOpus, is_opus, false, TagKind::Vorbis, "opus", C::Fixed, "opus", readers::opus},
    {Speex, "Speex", kSpeex, is_speex, false, TagKind::Vorbis, "speex", C::Fixed, "speex", readers::speex},
    {Wav, "Wav", kWav, is_wav, false, TagKind::Id3v2, "wav", C::Wav, {}, readers::wav},
    {Aiff, "Aiff", kAiff, is_aiff, false, TagKind::Id3v2, "aiff", C::Aiff, {}, readers::aiff},
    {Mp4, "Mp4", kMp4, is_mp4, false, TagKind::Ilst, "mp4", C::Reader, {}, readers::mp4},
    {Asf, "Asf", kAsf, is_asf, false, TagKind::Asf, "asf", C::Reader, {}, readers::asf},
    {Flac, "Flac", kFlac, is_flac, true, TagKind::Vorbis, "flac", C::Fixed, "flac", readers::flac},
    {Ape, "Ape", kApe, is_ape, true, TagKind::Ape, "ape", C::Fixed, "ape", readers::ape},
    {Mpc, "Mpc", kMpc, is_mpc, true, TagKind::Ape, "mpc", C::Fixed, "musepack", readers::mpc},
    {WavPack, "WavPack", kWavPack, is_wavpack, true, TagKind::Ape, "wv", C::Fixed, "wavpack", readers::wavpack},
    {Aac, "Aac", kAac, is_adts, true, TagKind::Id3v2, "aac", C::Fixed, "aac", readers::aac},
    {Mpeg, "Mpeg", kMpeg, is_mpeg_frame, true, TagKind::Id3v2, "mp3", C::Mpeg, {}, readers::mpeg},
}};

}  // namespace

std::span<const FileTypeInfo> file_types() noexcept { return kTypes; }

const FileTypeInfo& file_type_info(FileType type) noexcept {
  for (const auto& row : kTypes)
    if (row.type == type) return row;
  return kTypes.back();  // every enumerator has a row
}

}  // namespace scanner::tags
