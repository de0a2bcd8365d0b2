#include "scanner/tags/opening.hpp"

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <aifffile.h>
#include <apefile.h>
#include <flacfile.h>
#include <id3v2framefactory.h>
#include <mp4file.h>
#include <mpcfile.h>
#include <mpegfile.h>
#include <opusfile.h>
#include <speexfile.h>
#include <tbytevectorstream.h>
#include <vorbisfile.h>
#include <wavfile.h>
#include <wavpackfile.h>

#include <fmt/core.h>

#include "dsd/id3_block.hpp"
#include "scanner/tags/sniff.hpp"
#include "tags/adts.hpp"
#include "tags/chunks.hpp"
#include "tags/fd_stream.hpp"
#include "tags/taglib.hpp"

namespace scanner::opening {
namespace {

using tags::FileType;
using tags::Tag;
using tags::TaggedFile;
using Error = TagOpenError;

tl::unexpected<Error> unreadable(int code) {
  return tl::unexpected(Error{Error::Kind::Unreadable, fmt::format("файл не читается: {}", std::strerror(code))});
}

tl::unexpected<Error> malformed() {
  return tl::unexpected(Error{Error::Kind::Malformed, "читатель тегов не принял содержимое файла"});
}

template <typename Props>
void fill_properties(tags::AudioProperties& out, const Props* p) {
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
  add(f, file.hasID3v2Tag(), file.ID3v2Tag(), tags::taglib::from_id3v2);
  add(f, file.hasAPETag(), file.APETag(), tags::taglib::from_ape);
  add(f, file.hasID3v1Tag(), file.ID3v1Tag(), tags::taglib::from_id3v1);
  return f;
}

template <typename File>
TaggedFile ape_like(File& file, FileType type) {
  TaggedFile f{type, {}, {}};
  add(f, file.hasAPETag(), file.APETag(), tags::taglib::from_ape);
  add(f, file.hasID3v1Tag(), file.ID3v1Tag(), tags::taglib::from_id3v1);
  return f;
}

template <typename File>
TaggedFile ogg_like(File& file, FileType type) {
  TaggedFile f{type, {}, {}};
  add(f, file.tag() != nullptr, file.tag(), tags::taglib::from_xiph);
  return f;
}

tl::expected<TaggedFile, Error> read_typed(FileType type, tags::FdStream& stream) {
  auto* frames = TagLib::ID3v2::FrameFactory::instance();
  const auto read = [&](auto& file, auto build) -> tl::expected<TaggedFile, Error> {
    if (!file.isValid()) return malformed();
    TaggedFile f = build(file);
    fill_properties(f.properties, file.audioProperties());
    return f;
  };
  switch (type) {
    case FileType::Mpeg: {
      TagLib::MPEG::File file(&stream, frames, true);
      return read(file, [](auto& x) { return mpeg_like(x, FileType::Mpeg); });
    }
    case FileType::Aac: {
      // ADTS has no parser of its own in this reader: its tags are where an
      // MP3's would be, its properties come from the frame headers.
      TagLib::MPEG::File file(&stream, frames, false);
      if (!file.isValid()) return malformed();
      auto f = mpeg_like(file, FileType::Aac);
      const auto audio = tags::skip_id3v2([&](std::uint64_t at, std::size_t n) { return stream.read_at(at, n); });
      f.properties = tags::adts_properties(stream, audio);
      return f;
    }
    case FileType::Flac: {
      TagLib::FLAC::File file(&stream, frames, true);
      return read(file, [](auto& x) {
        TaggedFile f{FileType::Flac, {}, {}};
        add(f, x.hasID3v2Tag(), x.ID3v2Tag(), tags::taglib::from_id3v2);
        if (x.hasXiphComment() || !x.pictureList().isEmpty()) {
          Tag vorbis = x.hasXiphComment() ? tags::taglib::from_xiph(*x.xiphComment()) : Tag{tags::TagKind::Vorbis, {}, {}};
          for (const auto* p : x.pictureList()) vorbis.pictures.push_back(tags::taglib::from_flac_picture(*p));
          f.tags.push_back(std::move(vorbis));
        }
        add(f, x.hasID3v1Tag(), x.ID3v1Tag(), tags::taglib::from_id3v1);
        return f;
      });
    }
    case FileType::Vorbis: {
      TagLib::Ogg::Vorbis::File file(&stream, true);
      return read(file, [](auto& x) { return ogg_like(x, FileType::Vorbis); });
    }
    case FileType::Opus: {
      TagLib::Ogg::Opus::File file(&stream, true);
      return read(file, [](auto& x) { return ogg_like(x, FileType::Opus); });
    }
    case FileType::Speex: {
      TagLib::Ogg::Speex::File file(&stream, true);
      return read(file, [](auto& x) { return ogg_like(x, FileType::Speex); });
    }
    case FileType::Mp4: {
      TagLib::MP4::File file(&stream, true);
      return read(file, [](auto& x) {
        TaggedFile f{FileType::Mp4, {}, {}};
        add(f, x.hasMP4Tag(), x.tag(), tags::taglib::from_mp4);
        return f;
      });
    }
    case FileType::Wav: {
      TagLib::RIFF::WAV::File file(&stream, true);
      return read(file, [&](auto& x) {
        TaggedFile f{FileType::Wav, {}, {}};
        add(f, x.hasID3v2Tag(), x.ID3v2Tag(), tags::taglib::from_id3v2);
        if (auto info = tags::read_riff_info(stream)) f.tags.push_back(std::move(*info));
        return f;
      });
    }
    case FileType::Aiff: {
      TagLib::RIFF::AIFF::File file(&stream, true);
      return read(file, [&](auto& x) {
        TaggedFile f{FileType::Aiff, {}, {}};
        add(f, x.hasID3v2Tag(), x.tag(), tags::taglib::from_id3v2);
        if (auto text = tags::read_aiff_text(stream)) f.tags.push_back(std::move(*text));
        return f;
      });
    }
    case FileType::Ape: {
      TagLib::APE::File file(&stream, true);
      return read(file, [](auto& x) { return ape_like(x, FileType::Ape); });
    }
    case FileType::Mpc: {
      TagLib::MPC::File file(&stream, true);
      return read(file, [](auto& x) { return ape_like(x, FileType::Mpc); });
    }
    case FileType::WavPack: {
      TagLib::WavPack::File file(&stream, true);
      return read(file, [](auto& x) { return ape_like(x, FileType::WavPack); });
    }
  }
  return malformed();
}

// The DSF route: the ID3 block when the head is a DSF head and reads.
std::optional<TaggedFile> dsf_route(const std::filesystem::path& path, const std::vector<std::uint8_t>& head) {
  if (!dsd::dsf::looks_like_dsf(head)) return std::nullopt;
  const auto info = dsd::dsf::read_header(path);
  if (!info) return std::nullopt;
  return read_dsd_tags(path, *info);
}

}  // namespace

tl::expected<TaggedFile, Error> open_tagged_checked(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return unreadable(errno);
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int code = S_ISDIR(st.st_mode) ? EISDIR : (errno ? errno : EINVAL);
    ::close(fd);
    return unreadable(code);
  }
  tags::FdStream stream(fd, path.string());
  const auto read_at = [&](std::uint64_t at, std::size_t n) { return stream.read_at(at, n); };
  const auto head = stream.read_at(0, 12);
  if (stream.error() != 0) return unreadable(stream.error());

  if (auto dsf = dsf_route(path, head)) return std::move(*dsf);

  auto type = tags::sniff_content(read_at);
  if (!type) type = tags::type_from_extension(path.extension().string());
  if (stream.error() != 0) return unreadable(stream.error());
  if (!type) return tl::unexpected(Error{Error::Kind::UnknownType, "тип файла по содержимому не определён"});

  tl::expected<TaggedFile, Error> result = malformed();
  try {
    result = read_typed(*type, stream);
  } catch (const std::exception&) {
    // The reader does not throw by design; memory exhaustion on a damaged
    // size field is the case met in practice.
  }
  // A read that failed half-way looks like damaged content to the reader.
  if (stream.error() != 0) return unreadable(stream.error());
  return result;
}

std::optional<TaggedFile> open_tagged(const std::filesystem::path& path) {
  auto file = open_tagged_checked(path);
  if (!file) return std::nullopt;
  return std::move(*file);
}

std::optional<TaggedFile> read_dsd_tags(const std::filesystem::path& path, const dsd::DsfInfo& info) {
  const auto block = dsd::read_id3_block(path, info.metadata_offset);
  if (!block || !*block) return std::nullopt;
  return parse_id3_block(**block);
}

std::optional<TaggedFile> parse_id3_block(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 10 || std::memcmp(bytes.data(), "ID3", 3) != 0) return std::nullopt;
  TagLib::ByteVector data(reinterpret_cast<const char*>(bytes.data()), static_cast<unsigned int>(bytes.size()));
  TagLib::ByteVectorStream stream(data);
  TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
  if (!file.isValid() || !file.hasID3v2Tag()) return std::nullopt;
  TaggedFile f{FileType::Mpeg, {}, {}};
  f.tags.push_back(tags::taglib::from_id3v2(*file.ID3v2Tag()));
  return f;
}

}  // namespace scanner::opening
