#include "tags/readers.hpp"

#include <aifffile.h>
#include <apefile.h>
#include <flacfile.h>
#include <id3v2framefactory.h>
#include <mp4file.h>
#include <mpcfile.h>
#include <mpegfile.h>
#include <opusfile.h>
#include <speexfile.h>
#include <vorbisfile.h>
#include <wavfile.h>
#include <wavpackfile.h>

#include "scanner/tags/sniff.hpp"
#include "tags/adts.hpp"
#include "tags/chunks.hpp"
#include "tags/taglib.hpp"

namespace scanner::tags::readers {
namespace {

template <typename Props>
void fill_properties(AudioProperties& out, const Props* p) {
  if (p == nullptr) return;
  if (p->lengthInMilliseconds() > 0) out.duration_ms = static_cast<std::uint64_t>(p->lengthInMilliseconds());
  if (p->sampleRate() > 0) out.sample_rate = static_cast<std::uint32_t>(p->sampleRate());
  if (p->channels() > 0) out.channels = static_cast<std::uint32_t>(p->channels());
  if (p->bitrate() > 0) out.bitrate_kbps = static_cast<std::uint32_t>(p->bitrate());
  if constexpr (requires { p->bitsPerSample(); }) {
    if (p->bitsPerSample() > 0) out.bit_depth = static_cast<std::uint32_t>(p->bitsPerSample());
  }
}

void add(TaggedFile& f, bool present, auto* tag, auto convert) {
  if (present && tag != nullptr) f.tags.push_back(convert(*tag));
}

// Tags in the order they stand in the file (a leading ID3v2 before the
// format's own, APE before a trailing ID3v1).
template <typename File>
TaggedFile mpeg_like(File& file, FileType type) {
  TaggedFile f{type, {}, {}};
  add(f, file.hasID3v2Tag(), file.ID3v2Tag(), taglib::from_id3v2);
  add(f, file.hasAPETag(), file.APETag(), taglib::from_ape);
  add(f, file.hasID3v1Tag(), file.ID3v1Tag(), taglib::from_id3v1);
  return f;
}

template <typename File>
TaggedFile ape_like(File& file, FileType type) {
  TaggedFile f{type, {}, {}};
  add(f, file.hasAPETag(), file.APETag(), taglib::from_ape);
  add(f, file.hasID3v1Tag(), file.ID3v1Tag(), taglib::from_id3v1);
  return f;
}

template <typename File>
TaggedFile ogg_like(File& file, FileType type) {
  TaggedFile f{type, {}, {}};
  add(f, file.tag() != nullptr, file.tag(), taglib::from_xiph);
  return f;
}

// The common way: a valid file, its tags by `build`, its properties.
template <typename File, typename Build>
std::optional<TaggedFile> read(File& file, Build build) {
  if (!file.isValid()) return std::nullopt;
  TaggedFile f = build(file);
  fill_properties(f.properties, file.audioProperties());
  return f;
}

TagLib::ID3v2::FrameFactory* frames() { return TagLib::ID3v2::FrameFactory::instance(); }

}  // namespace

std::optional<TaggedFile> mpeg(FdStream& stream) {
  TagLib::MPEG::File file(&stream, frames(), true);
  return read(file, [](auto& x) { return mpeg_like(x, FileType::Mpeg); });
}

// ADTS has no parser of its own in TagLib: its tags are where an MP3's would
// be, its properties come from the frame headers.
std::optional<TaggedFile> aac(FdStream& stream) {
  TagLib::MPEG::File file(&stream, frames(), false);
  if (!file.isValid()) return std::nullopt;
  auto f = mpeg_like(file, FileType::Aac);
  const auto audio = skip_id3v2([&](std::uint64_t at, std::size_t n) { return stream.read_at(at, n); });
  f.properties = adts_properties(stream, audio);
  return f;
}

std::optional<TaggedFile> flac(FdStream& stream) {
  TagLib::FLAC::File file(&stream, frames(), true);
  return read(file, [](auto& x) {
    TaggedFile f{FileType::Flac, {}, {}};
    add(f, x.hasID3v2Tag(), x.ID3v2Tag(), taglib::from_id3v2);
    if (x.hasXiphComment() || !x.pictureList().isEmpty()) {
      Tag vorbis = x.hasXiphComment() ? taglib::from_xiph(*x.xiphComment()) : Tag{TagKind::Vorbis, {}, {}};
      for (const auto* p : x.pictureList()) vorbis.pictures.push_back(taglib::from_flac_picture(*p));
      f.tags.push_back(std::move(vorbis));
    }
    add(f, x.hasID3v1Tag(), x.ID3v1Tag(), taglib::from_id3v1);
    return f;
  });
}

std::optional<TaggedFile> vorbis(FdStream& stream) {
  TagLib::Ogg::Vorbis::File file(&stream, true);
  return read(file, [](auto& x) { return ogg_like(x, FileType::Vorbis); });
}

std::optional<TaggedFile> opus(FdStream& stream) {
  TagLib::Ogg::Opus::File file(&stream, true);
  return read(file, [](auto& x) { return ogg_like(x, FileType::Opus); });
}

std::optional<TaggedFile> speex(FdStream& stream) {
  TagLib::Ogg::Speex::File file(&stream, true);
  return read(file, [](auto& x) { return ogg_like(x, FileType::Speex); });
}

std::optional<TaggedFile> mp4(FdStream& stream) {
  TagLib::MP4::File file(&stream, true);
  return read(file, [](auto& x) {
    TaggedFile f{FileType::Mp4, {}, {}};
    add(f, x.hasMP4Tag(), x.tag(), taglib::from_mp4);
    return f;
  });
}

std::optional<TaggedFile> wav(FdStream& stream) {
  TagLib::RIFF::WAV::File file(&stream, true);
  return read(file, [&](auto& x) {
    TaggedFile f{FileType::Wav, {}, {}};
    add(f, x.hasID3v2Tag(), x.ID3v2Tag(), taglib::from_id3v2);
    if (auto info = read_riff_info(stream)) f.tags.push_back(std::move(*info));
    return f;
  });
}

std::optional<TaggedFile> aiff(FdStream& stream) {
  TagLib::RIFF::AIFF::File file(&stream, true);
  return read(file, [&](auto& x) {
    TaggedFile f{FileType::Aiff, {}, {}};
    add(f, x.hasID3v2Tag(), x.tag(), taglib::from_id3v2);
    if (auto text = read_aiff_text(stream)) f.tags.push_back(std::move(*text));
    return f;
  });
}

std::optional<TaggedFile> ape(FdStream& stream) {
  TagLib::APE::File file(&stream, true);
  return read(file, [](auto& x) { return ape_like(x, FileType::Ape); });
}

std::optional<TaggedFile> mpc(FdStream& stream) {
  TagLib::MPC::File file(&stream, true);
  return read(file, [](auto& x) { return ape_like(x, FileType::Mpc); });
}

std::optional<TaggedFile> wavpack(FdStream& stream) {
  TagLib::WavPack::File file(&stream, true);
  return read(file, [](auto& x) { return ape_like(x, FileType::WavPack); });
}

}  // namespace scanner::tags::readers
