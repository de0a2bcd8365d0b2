#include "tags/readers.hpp"

#include <algorithm>

#include <aifffile.h>
#include <apefile.h>
#include <asffile.h>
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
#include <id3v2header.h>
#include <id3v2tag.h>
#include <xingheader.h>

#include "scanner/tags/opening.hpp"
#include "scanner/tags/sniff.hpp"
#include "shared_types/bytes.hpp"
#include "shared_types/id3v2.hpp"
#include "shared_types/text.hpp"
#include "tags/adts.hpp"
#include "tags/chunks.hpp"
#include "tags/flac_frames.hpp"
#include "tags/id3_frames.hpp"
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

// The item names of an APE tag at the end of the file (before a trailing
// ID3v1, if any), from its footer.
std::vector<std::string> ape_order(FdStream& stream) {
  namespace bytes = shared_types::bytes;
  const auto size = static_cast<std::uint64_t>(std::max(stream.length(), 0L));
  std::uint64_t end = size;
  if (end >= 128) {
    const auto v1 = stream.read_at(end - 128, 3);
    if (v1.size() == 3 && bytes::tag_is(v1.data(), "TAG")) end -= 128;
  }
  if (end < 32) return {};
  const auto footer = stream.read_at(end - 32, 32);
  if (footer.size() < 32 || !bytes::tag_is(footer.data(), "APETAGEX")) return {};
  const std::uint64_t tag_size = bytes::le32(footer, 12);  // items and footer
  if (tag_size < 32 || tag_size > end) return {};
  return taglib::ape_item_order(stream.read_at(end - tag_size, static_cast<std::size_t>(tag_size - 32)));
}

void add_ape(TaggedFile& f, auto& file, FdStream& stream) {
  if (file.hasAPETag() && file.APETag() != nullptr)
    f.tags.push_back(taglib::from_ape(*file.APETag(), ape_order(stream)));
}

// Whether the tag reader stopped its walk of the leading tag at a frame of
// size 0 before the tag's end: the frames it read end short of the tag,
// and no padding follows them.
bool stopped_short(const TagLib::ID3v2::Tag& tag, FdStream& stream) {
  const auto* header = tag.header();
  if (header == nullptr || header->majorVersion() < 3) return false;
  if (header->extendedHeader()) return true;  // rare: the whole tag is looked at
  std::uint64_t at = shared_types::id3v2::kHeaderSize;
  for (const auto* frame : tag.frameList()) at += frame->size() + 10;
  if (at + 10 > shared_types::id3v2::kHeaderSize + header->tagSize()) return false;
  const auto next = stream.read_at(at, 10);
  return next.size() == 10 && next[0] != 0 && next[4] == 0 && next[5] == 0 && next[6] == 0 && next[7] == 0;
}

// The leading ID3v2 tag, read again without its empty frames when the tag
// reader stopped at one: a broken frame costs that frame alone.
void add_leading_id3v2(TaggedFile& f, bool present, const TagLib::ID3v2::Tag* tag, FdStream& stream) {
  if (!present || tag == nullptr) return;
  if (stopped_short(*tag, stream)) {
    const auto extent = shared_types::id3v2::extent(stream.read_at(0, 10), shared_types::id3v2::SizeRule::Masked);
    const auto raw = extent
                         ? stream.read_at(0, static_cast<std::size_t>(shared_types::id3v2::kHeaderSize + extent->body))
                         : std::vector<std::uint8_t>{};
    if (const auto clean = id3v2_without_empty_frames(raw)) {
      if (auto read = opening::parse_id3_block(*clean); read && !read->tags.empty()) {
        f.tags.push_back(std::move(read->tags.front()));
        return;
      }
    }
  }
  f.tags.push_back(taglib::from_id3v2(*tag));
}

// Tags in the order they stand in the file (a leading ID3v2 before the
// format's own, APE before a trailing ID3v1).
template <typename File>
TaggedFile mpeg_like(File& file, FileType type, FdStream& stream) {
  TaggedFile f{type, {}, {}};
  add_leading_id3v2(f, file.hasID3v2Tag(), file.ID3v2Tag(), stream);
  add_ape(f, file, stream);
  add(f, file.hasID3v1Tag(), file.ID3v1Tag(), taglib::from_id3v1);
  return f;
}

template <typename File>
TaggedFile ape_like(File& file, FileType type, FdStream& stream) {
  TaggedFile f{type, {}, {}};
  add_ape(f, file, stream);
  add(f, file.hasID3v1Tag(), file.ID3v1Tag(), taglib::from_id3v1);
  return f;
}

// The comment packet: a codec's own header, then the Vorbis comment block.
template <typename File>
TaggedFile ogg_like(File& file, FileType type, std::string_view header) {
  TaggedFile f{type, {}, {}};
  if (file.tag() == nullptr) return f;
  const TagLib::ByteVector packet = file.packet(1);
  std::vector<taglib::VorbisField> fields;
  if (packet.size() >= header.size() && packet.startsWith(TagLib::ByteVector(header.data(), header.size()))) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(packet.data());
    fields = taglib::vorbis_fields(std::span(data + header.size(), packet.size() - header.size()));
  }
  f.tags.push_back(taglib::from_xiph(*file.tag(), fields));
  return f;
}

// The fields of a FLAC file's comment block, walking its metadata blocks
// from the "fLaC" mark (after a leading ID3v2, if any).
std::vector<taglib::VorbisField> flac_comment_fields(FdStream& stream) {
  namespace bytes = shared_types::bytes;
  std::uint64_t at = skip_id3v2([&](std::uint64_t offset, std::size_t n) { return stream.read_at(offset, n); });
  const auto mark = stream.read_at(at, 4);
  if (mark.size() < 4 || !bytes::tag_is(mark.data(), "fLaC")) return {};
  at += 4;
  for (;;) {
    const auto head = stream.read_at(at, 4);
    if (head.size() < 4) return {};
    const std::size_t length = static_cast<std::size_t>(bytes::be(head.data() + 1, 3));
    at += 4;
    if ((head[0] & 0x7F) == 4) return taglib::vorbis_fields(stream.read_at(at, length));
    if ((head[0] & 0x80) != 0) return {};
    at += length;
  }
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

// A VBR header announces the stream's length; a file cut short (an
// interrupted copy) holds less: the duration shrinks with the bytes held.
void shorten_to_what_is_held(TagLib::MPEG::File& file, AudioProperties& properties) {
  const auto* props = file.audioProperties();
  const auto* xing = props != nullptr ? props->xingHeader() : nullptr;
  if (xing == nullptr || xing->totalSize() == 0 || !properties.duration_ms) return;
  const long first = file.firstFrameOffset();
  const long last = file.lastFrameOffset();
  if (first < 0 || last <= first) return;
  const auto held = static_cast<std::uint64_t>(last - first);
  const std::uint64_t announced = xing->totalSize();
  if (held * 100 >= announced * 95) return;  // whole, give or take the last frame and padding
  properties.duration_ms = *properties.duration_ms * held / announced;
}

std::optional<TaggedFile> mpeg(FdStream& stream) {
  TagLib::MPEG::File file(&stream, frames(), true);
  auto f = read(file, [&](auto& x) { return mpeg_like(x, FileType::Mpeg, stream); });
  if (f) shorten_to_what_is_held(file, f->properties);
  return f;
}

// ADTS has no parser of its own in TagLib: its tags are where an MP3's would
// be, its properties come from the frame headers.
std::optional<TaggedFile> aac(FdStream& stream) {
  TagLib::MPEG::File file(&stream, frames(), false);
  if (!file.isValid()) return std::nullopt;
  auto f = mpeg_like(file, FileType::Aac, stream);
  const auto audio = skip_id3v2([&](std::uint64_t at, std::size_t n) { return stream.read_at(at, n); });
  f.properties = adts_properties(stream, audio);
  return f;
}

// Frames without the stream's mark and STREAMINFO: the facts come from the
// frame headers, tags only from an ID3v2 before them or an ID3v1 after.
std::optional<TaggedFile> flac_frames_only(FdStream& stream) {
  const auto audio = skip_id3v2([&](std::uint64_t at, std::size_t n) { return stream.read_at(at, n); });
  auto properties = flac_frame_properties(stream, audio);
  if (!properties.sample_rate) return std::nullopt;
  TagLib::MPEG::File file(&stream, frames(), false);
  TaggedFile f = file.isValid() ? mpeg_like(file, FileType::Flac, stream) : TaggedFile{FileType::Flac, {}, {}};
  f.properties = properties;
  return f;
}

std::optional<TaggedFile> flac(FdStream& stream) {
  TagLib::FLAC::File file(&stream, frames(), true);
  if (!file.isValid()) return flac_frames_only(stream);
  return read(file, [&](auto& x) {
    TaggedFile f{FileType::Flac, {}, {}};
    add_leading_id3v2(f, x.hasID3v2Tag(), x.ID3v2Tag(), stream);
    if (x.hasXiphComment() || !x.pictureList().isEmpty()) {
      Tag vorbis = x.hasXiphComment() ? taglib::from_xiph(*x.xiphComment(), flac_comment_fields(stream))
                                      : Tag{TagKind::Vorbis, {}, {}};
      if (taglib::pictures_wanted())
        for (const auto* p : x.pictureList()) vorbis.pictures.push_back(taglib::from_flac_picture(*p));
      f.tags.push_back(std::move(vorbis));
    }
    add(f, x.hasID3v1Tag(), x.ID3v1Tag(), taglib::from_id3v1);
    return f;
  });
}

std::optional<TaggedFile> vorbis(FdStream& stream) {
  TagLib::Ogg::Vorbis::File file(&stream, true);
  return read(file, [](auto& x) { return ogg_like(x, FileType::Vorbis, "\x03vorbis"); });
}

std::optional<TaggedFile> opus(FdStream& stream) {
  TagLib::Ogg::Opus::File file(&stream, true);
  return read(file, [](auto& x) { return ogg_like(x, FileType::Opus, "OpusTags"); });
}

std::optional<TaggedFile> speex(FdStream& stream) {
  TagLib::Ogg::Speex::File file(&stream, true);
  return read(file, [](auto& x) { return ogg_like(x, FileType::Speex, ""); });
}

namespace {

// One box: where its content starts and ends, and its type.
struct Box {
  std::uint64_t content = 0;
  std::uint64_t end = 0;
  std::string type;
};

// The boxes from `at` to `end`, in order; a box that does not fit ends the
// list. At most `limit` of them.
std::vector<Box> boxes(FdStream& stream, std::uint64_t at, std::uint64_t end, std::size_t limit = 4096) {
  namespace bytes = shared_types::bytes;
  std::vector<Box> out;
  while (at + 8 <= end && out.size() < limit) {
    const auto head = stream.read_at(at, 16);
    if (head.size() < 8) break;
    std::uint64_t size = bytes::be32(head, 0);
    std::uint64_t content = at + 8;
    if (size == 1) {
      if (head.size() < 16) break;
      size = bytes::be(head.data() + 8, 8);
      content = at + 16;
    } else if (size == 0) {
      size = end - at;
    }
    if (size < content - at || size > end - at) break;
    out.push_back({content, at + size, std::string(reinterpret_cast<const char*>(head.data()) + 4, 4)});
    at += size;
  }
  return out;
}

std::optional<Box> child(FdStream& stream, const Box& parent, std::string_view type, std::uint64_t skip = 0) {
  for (const auto& b : boxes(stream, parent.content + skip, parent.end))
    if (b.type == type) return b;
  return std::nullopt;
}

// The item names of moov/udta/meta/ilst in file order, named as TagLib keys
// them: the atom type (Latin-1), or "----:mean:name" for a freeform item.
std::vector<std::string> mp4_item_order(FdStream& stream) {
  const Box file{0, static_cast<std::uint64_t>(std::max(stream.length(), 0L)), {}};
  const auto moov = child(stream, file, "moov");
  const auto udta = moov ? child(stream, *moov, "udta") : std::nullopt;
  const auto meta = udta ? child(stream, *udta, "meta") : std::nullopt;
  const auto ilst = meta ? child(stream, *meta, "ilst", 4) : std::nullopt;  // meta is a full box
  if (!ilst) return {};
  std::vector<std::string> names;
  for (const auto& item : boxes(stream, ilst->content, ilst->end)) {
    const auto type = item.type;
    std::string name = shared_types::text::latin1_to_utf8(
        std::span(reinterpret_cast<const std::uint8_t*>(type.data()), type.size()));
    if (type == "----") {
      const auto text_of = [&](std::string_view part) -> std::string {
        const auto box = child(stream, item, part);
        if (!box || box->end < box->content + 4 || box->end - box->content > 1024) return {};
        const auto body = stream.read_at(box->content + 4, static_cast<std::size_t>(box->end - box->content - 4));
        return std::string(body.begin(), body.end());
      };
      name += ":" + text_of("mean") + ":" + text_of("name");
    }
    names.push_back(std::move(name));
  }
  return names;
}

// An MPEG-4 descriptor's length: up to four bytes of seven bits each.
std::optional<std::size_t> descriptor_length(const std::vector<std::uint8_t>& b, std::size_t& at) {
  std::size_t length = 0;
  for (int i = 0; i < 4; ++i) {
    if (at >= b.size()) return std::nullopt;
    const std::uint8_t byte = b[at++];
    length = (length << 7) | (byte & 0x7Fu);
    if ((byte & 0x80) == 0) return length;
  }
  return length;
}

// The channel configuration of the first AAC track's AudioSpecificConfig
// (moov/trak/mdia/minf/stbl/stsd/mp4a/esds). An MP4 sample entry says 2
// channels whatever the stream holds, so a mono file read as stereo.
std::optional<std::uint32_t> aac_channels(FdStream& stream) {
  const Box file{0, static_cast<std::uint64_t>(std::max(stream.length(), 0L)), {}};
  const auto moov = child(stream, file, "moov");
  if (!moov) return std::nullopt;
  for (const auto& trak : boxes(stream, moov->content, moov->end)) {
    if (trak.type != "trak") continue;
    std::optional<Box> at = trak;
    for (const char* type : {"mdia", "minf", "stbl"}) at = at ? child(stream, *at, type) : std::nullopt;
    const auto stsd = at ? child(stream, *at, "stsd") : std::nullopt;
    const auto mp4a = stsd ? child(stream, *stsd, "mp4a", 8) : std::nullopt;   // full box and entry count
    const auto esds = mp4a ? child(stream, *mp4a, "esds", 28) : std::nullopt;  // the audio sample entry's fields
    if (!esds || esds->end - esds->content > 4096) continue;
    const auto b = stream.read_at(esds->content + 4, static_cast<std::size_t>(esds->end - esds->content - 4));
    std::size_t i = 0;
    // ES_Descriptor, then DecoderConfigDescriptor, then DecoderSpecificInfo.
    if (i >= b.size() || b[i++] != 0x03 || !descriptor_length(b, i) || i + 3 > b.size()) continue;
    const std::uint8_t flags = b[i + 2];
    i += 3;
    if (flags & 0x80) i += 2;
    if ((flags & 0x40) && i < b.size()) i += 1 + b[i];
    if (flags & 0x20) i += 2;
    if (i >= b.size() || b[i++] != 0x04 || !descriptor_length(b, i)) continue;
    i += 13;
    if (i >= b.size() || b[i++] != 0x05 || !descriptor_length(b, i) || i + 2 > b.size()) continue;
    // Object type (5 bits, 31 escapes to 6 more), rate index (4 bits, 15
    // adds a 24-bit rate), then the channel configuration's 4 bits.
    std::uint64_t bits = 0;
    int have = 0;
    std::size_t next = i;
    auto take = [&](int n) -> std::optional<std::uint32_t> {
      while (have < n) {
        if (next >= b.size()) return std::nullopt;
        bits = (bits << 8) | b[next++];
        have += 8;
      }
      have -= n;
      return static_cast<std::uint32_t>((bits >> have) & ((1u << n) - 1));
    };
    const auto object = take(5);
    if (!object || (*object == 31 && !take(6))) continue;
    const auto rate = take(4);
    if (!rate || (*rate == 15 && !take(24))) continue;
    const auto config = take(4);
    if (!config || *config == 0 || *config > 7) return std::nullopt;
    // Parametric stereo (HE-AAC v2) plays a mono core as two channels.
    if (*object == 29 && *config == 1) return 2u;
    return *config == 7 ? 8u : *config;
  }
  return std::nullopt;
}

}  // namespace

std::optional<TaggedFile> mp4(FdStream& stream) {
  TagLib::MP4::File file(&stream, true);
  auto f = read(file, [&](auto& x) {
    TaggedFile out{FileType::Mp4, {}, {}};
    if (x.hasMP4Tag() && x.tag() != nullptr) out.tags.push_back(taglib::from_mp4(*x.tag(), mp4_item_order(stream)));
    return out;
  });
  if (f && file.audioProperties() != nullptr) {
    switch (file.audioProperties()->codec()) {
      case TagLib::MP4::Properties::AAC:
        f->properties.codec = "aac";
        if (const auto channels = aac_channels(stream)) f->properties.channels = *channels;
        break;
      case TagLib::MP4::Properties::ALAC: f->properties.codec = "alac"; break;
      default: break;
    }
  }
  return f;
}

std::optional<TaggedFile> asf(FdStream& stream) {
  TagLib::ASF::File file(&stream, true);
  auto f = read(file, [](auto& x) {
    TaggedFile out{FileType::Asf, {}, {}};
    if (x.tag() != nullptr) out.tags.push_back(taglib::from_asf(*x.tag()));
    return out;
  });
  if (f && file.audioProperties() != nullptr) {
    switch (file.audioProperties()->codec()) {
      case TagLib::ASF::Properties::WMA1: f->properties.codec = "wmav1"; break;
      case TagLib::ASF::Properties::WMA2: f->properties.codec = "wmav2"; break;
      case TagLib::ASF::Properties::WMA9Pro: f->properties.codec = "wmapro"; break;
      case TagLib::ASF::Properties::WMA9Lossless: f->properties.codec = "wmalossless"; break;
      default: break;
    }
  }
  return f;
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
  return read(file, [&](auto& x) { return ape_like(x, FileType::Ape, stream); });
}

std::optional<TaggedFile> mpc(FdStream& stream) {
  TagLib::MPC::File file(&stream, true);
  return read(file, [&](auto& x) { return ape_like(x, FileType::Mpc, stream); });
}

std::optional<TaggedFile> wavpack(FdStream& stream) {
  TagLib::WavPack::File file(&stream, true);
  return read(file, [&](auto& x) { return ape_like(x, FileType::WavPack, stream); });
}

}  // namespace scanner::tags::readers
