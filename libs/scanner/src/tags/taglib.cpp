/*
 * Turns the tags TagLib has parsed into the program's own Tag: a list of keyed items plus
 * pictures. Each converter looks its format's names up in constant tables, drops what they do not
 * list, and sends the text through push or push_mapped to Tag::add, which applies the size cap.
 * TagLib's maps are sorted by name, so the APE, MP4 and Vorbis converters also take an order or
 * field list read from the raw bytes. A flag per thread, set through TagsOnly, decides whether
 * pictures are copied.
 */
#include "tags/taglib.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "shared_types/bytes.hpp"
#include "shared_types/text.hpp"

#include <attachedpictureframe.h>
#include <tpropertymap.h>
#include <commentsframe.h>
#include <id3v1genres.h>
#include <textidentificationframe.h>
#include <uniquefileidentifierframe.h>
#include <unsynchronizedlyricsframe.h>
#include <urllinkframe.h>

namespace scanner::tags::taglib {
namespace {

using K = ItemKey;

// One row of a lookup table. Several keys may lead to one item (DISCTOTAL and TOTALDISCS both give
// DiscTotal), but the search stops at the first match, so a key written twice in a table only
// counts where it stands first.
struct KeyRow {
  std::string_view key;
  ItemKey item;
};

using shared_types::text::ascii_lower;
using shared_types::text::equal_ascii_nocase;

// For names people and programs write freely: TXXX descriptions, Vorbis and APE keys, MP4 freeform
// names.
template <std::size_t N>
std::optional<ItemKey> find_nocase(const KeyRow (&rows)[N], std::string_view key) {
  for (const auto& r : rows)
    if (equal_ascii_nocase(r.key, key)) return r.item;
  return std::nullopt;
}

// For fixed codes such as frame ids, atom names and involvement roles, where case is part of the
// code.
template <std::size_t N>
std::optional<ItemKey> find_exact(const KeyRow (&rows)[N], std::string_view key) {
  for (const auto& r : rows)
    if (r.key == key) return r.item;
  return std::nullopt;
}

// The result of Tag::add is ignored: an item refused because the tag is full is dropped without a
// sign to the caller.
void push(Tag& tag, ItemKey key, std::string text, TagItem::Value value = TagItem::Value::Text) {
  tag.add(TagItem{key, value, std::move(text), {}});
}

// "3/12" as two items; the parts are kept as written (the facts judge them).
void push_pair(Tag& tag, ItemKey number, ItemKey total, const std::string& text) {
  const auto slash = text.find('/');
  if (slash == std::string::npos) {
    push(tag, number, text);
    return;
  }
  // The number is pushed even when it is empty, the total only when something follows the slash:
  // "3/" gives the number "3" alone, "/12" an empty number and the total "12". Only the first
  // slash splits, so "1/2/3" gives "1" and "2/3".
  push(tag, number, text.substr(0, slash));
  if (slash + 1 < text.size()) push(tag, total, text.substr(slash + 1));
}

// Keys that carry a number and its total in one text.
struct PairKey {
  ItemKey number;
  ItemKey total;
};
// Movement numbers are not listed, so a movement text that goes through push_mapped stays whole;
// from_id3v2 calls push_pair itself for MVIN.
std::optional<PairKey> pair_of(ItemKey key) {
  if (key == K::TrackNumber) return PairKey{K::TrackNumber, K::TrackTotal};
  if (key == K::DiscNumber) return PairKey{K::DiscNumber, K::DiscTotal};
  return std::nullopt;
}

// Splits text for track and disc numbers and leaves other keys alone, so a genre "Rock/Pop" stays
// one item. A value marked as a locator is not split whatever its key is.
void push_mapped(Tag& tag, ItemKey key, const std::string& text, TagItem::Value value = TagItem::Value::Text) {
  if (const auto pair = pair_of(key); pair && value == TagItem::Value::Text)
    push_pair(tag, pair->number, pair->total, text);
  else
    push(tag, key, text, value);
}

// A copy, so that the picture outlives the TagLib file whose buffer `v` may share.
std::vector<std::uint8_t> bytes_of(const TagLib::ByteVector& v) {
  return std::vector<std::uint8_t>(reinterpret_cast<const std::uint8_t*>(v.data()),
                                   reinterpret_cast<const std::uint8_t*>(v.data()) + v.size());
}

// Stands in where the container does not state a picture's type: APE covers, and MP4 covers whose
// format is neither PNG nor JPEG. Each size test comes before the bytes are indexed, so short or
// empty data gives an empty type.
std::string mime_from_data(const std::vector<std::uint8_t>& data) {
  if (data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return "image/jpeg";
  if (data.size() >= 8 && data[0] == 0x89 && data[1] == 'P' && data[2] == 'N' && data[3] == 'G') return "image/png";
  if (data.size() >= 4 && data[0] == 'G' && data[1] == 'I' && data[2] == 'F') return "image/gif";
  return {};
}

// --- ID3v2 -------------------------------------------------------------

constexpr KeyRow kId3Text[] = {
    {"TALB", K::AlbumTitle},
    {"TSST", K::SetSubtitle},
    {"TIT1", K::ContentGroup},
    {"GRP1", K::AppleId3v2ContentGroup},
    {"TIT2", K::TrackTitle},
    {"TIT3", K::TrackSubtitle},
    {"TOAL", K::OriginalAlbumTitle},
    {"TOPE", K::OriginalArtist},
    {"TOLY", K::OriginalLyricist},
    {"TSOA", K::AlbumTitleSortOrder},
    {"TSO2", K::AlbumArtistSortOrder},
    {"TSOT", K::TrackTitleSortOrder},
    {"TSOP", K::TrackArtistSortOrder},
    {"TSOC", K::ComposerSortOrder},
    {"TPE2", K::AlbumArtist},
    {"TPE1", K::TrackArtist},
    {"TCOM", K::Composer},
    {"TPE3", K::Conductor},
    {"TEXT", K::Lyricist},
    {"TPE4", K::Remixer},
    {"TRSN", K::InternetRadioStationName},
    {"TRSO", K::InternetRadioStationOwner},
    {"TPOS", K::DiscNumber},
    {"TRCK", K::TrackNumber},
    {"TDRC", K::RecordingDate},
    {"TYER", K::Year},
    {"TDRL", K::ReleaseDate},
    {"TDOR", K::OriginalReleaseDate},
    {"TSRC", K::Isrc},
    {"TBPM", K::Bpm},
    {"TKEY", K::InitialKey},
    {"TMOO", K::Mood},
    {"TCOP", K::CopyrightMessage},
    {"TCON", K::Genre},
    {"TENC", K::EncodedBy},
    {"TSSE", K::EncoderSettings},
    {"TDEN", K::EncodingTime},
    {"TDTG", K::TaggingTime},
    {"TLEN", K::Length},
    {"TOFN", K::OriginalFileName},
    {"TMED", K::OriginalMediaType},
    {"TOWN", K::FileOwner},
    {"TLAN", K::Language},
    {"TCMP", K::FlagCompilation},
    {"PCST", K::FlagPodcast},
    {"TDES", K::PodcastDescription},
    {"TCAT", K::PodcastSeriesCategory},
    {"TKWD", K::PodcastKeywords},
    {"TGID", K::PodcastGlobalUniqueId},
    {"MVNM", K::Movement},
};

// The values of these frames become locators, not text.
constexpr KeyRow kId3Url[] = {
    {"WOAF", K::AudioFileUrl}, {"WOAS", K::AudioSourceUrl}, {"WCOM", K::CommercialInformationUrl},
    {"WCOP", K::CopyrightUrl}, {"WOAR", K::TrackArtistUrl}, {"WORS", K::RadioStationUrl},
    {"WPAY", K::PaymentUrl},   {"WPUB", K::PublisherUrl},   {"WFED", K::PodcastUrl},
};

// TXXX descriptions (and MP4 freeform names), compared without regard to case.
constexpr KeyRow kUserText[] = {
    {"CATALOGNUMBER", K::CatalogNumber},
    {"WORK", K::Work},
    {"LABEL", K::Label},
    {"BARCODE", K::Barcode},
    {"ISRC", K::Isrc},
    {"ARTISTS", K::TrackArtists},
    {"SCRIPT", K::Script},
    {"LANGUAGE", K::Language},
    {"MOOD", K::Mood},
    {"CONDUCTOR", K::Conductor},
    {"LYRICIST", K::Lyricist},
    {"ENGINEER", K::Engineer},
    {"PRODUCER", K::Producer},
    {"MIXER", K::MixEngineer},
    {"DJMIXER", K::MixDj},
    {"REMIXER", K::Remixer},
    {"ARRANGER", K::Arranger},
    {"SUBTITLE", K::TrackSubtitle},
    {"DISCSUBTITLE", K::SetSubtitle},
    {"ORIGINALDATE", K::OriginalReleaseDate},
    {"RELEASEDATE", K::ReleaseDate},
    {"initialkey", K::InitialKey},
    {"Acoustid Id", K::AcoustId},
    {"Acoustid Fingerprint", K::AcoustIdFingerprint},
    {"MusicBrainz Track Id", K::MusicBrainzRecordingId},
    {"MusicBrainz Release Track Id", K::MusicBrainzTrackId},
    {"MusicBrainz Album Id", K::MusicBrainzReleaseId},
    {"MusicBrainz Release Group Id", K::MusicBrainzReleaseGroupId},
    {"MusicBrainz Artist Id", K::MusicBrainzArtistId},
    {"MusicBrainz Album Artist Id", K::MusicBrainzReleaseArtistId},
    {"MusicBrainz Work Id", K::MusicBrainzWorkId},
    {"MusicBrainz Album Type", K::MusicBrainzReleaseType},
    {"MusicBrainz Album Release Country", K::ReleaseCountry},
    {"REPLAYGAIN_TRACK_GAIN", K::ReplayGainTrackGain},
    {"REPLAYGAIN_TRACK_PEAK", K::ReplayGainTrackPeak},
    {"REPLAYGAIN_ALBUM_GAIN", K::ReplayGainAlbumGain},
    {"REPLAYGAIN_ALBUM_PEAK", K::ReplayGainAlbumPeak},
};

// Matched with case, as written here. A role outside this list is dropped together with its name.
constexpr KeyRow kInvolvedRoles[] = {
    {"arranger", K::Arranger}, {"engineer", K::Engineer}, {"producer", K::Producer},
    {"mix", K::MixEngineer},   {"DJ-mix", K::MixDj},
};

// A genre written as an ID3v1 number: "17", "(17)", "(17)Rock" (the text wins).
std::string genre_text(const std::string& text) {
  // "(17)Rock" returns "Rock" at once. "(17)" leaves number as "17", which the ID3v1 list turns
  // into "Rock". "(RX)" is not all digits and comes back unchanged, brackets included.
  std::string_view t = text;
  std::string_view number = t;
  if (t.size() > 2 && t.front() == '(') {
    const auto close = t.find(')');
    if (close != std::string_view::npos) {
      if (close + 1 < t.size()) return std::string(t.substr(close + 1));
      number = t.substr(1, close - 1);
    }
  }
  // At most three digits pass, which keeps std::stoi in range: "2000" is returned as text.
  if (number.empty() || number.size() > 3 ||
      !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return text;
  const auto name = TagLib::ID3v1::genre(std::stoi(std::string(number)));
  // A number without an ID3v1 genre, such as "255", is kept as it was written.
  return name.isEmpty() ? text : utf8(name);
}

void id3_text_frame(Tag& tag, const TagLib::ID3v2::TextIdentificationFrame& frame, std::string_view id) {
  const auto fields = frame.fieldList();
  if (id == "TIPL" || id == "TMCL" || id == "IPLS") {
    // The fields run role, name, role, name. Testing i + 1 against the size leaves out a last role
    // without a name, and is also right for an empty list, where size() - 1 would wrap around.
    for (unsigned i = 0; i + 1 < fields.size(); i += 2)
      if (const auto key = find_exact(kInvolvedRoles, utf8(fields[i]))) push(tag, *key, utf8(fields[i + 1]));
    return;
  }
  const auto key = find_exact(kId3Text, id);
  if (!key) return;
  // A frame may hold several values, and each becomes an item of its own. Genres are resolved from
  // their numbers before they are pushed; "3/12" in TRCK is split by push_mapped.
  for (const auto& field : fields) {
    auto text = utf8(field);
    if (*key == K::Genre) text = genre_text(text);
    push_mapped(tag, *key, text);
  }
}

}  // namespace

// The argument asks TagLib for UTF-8; without it to8Bit gives Latin-1, which cannot hold most
// scripts.
std::string utf8(const TagLib::String& s) { return s.to8Bit(true); }

namespace {
// One flag per thread, so a TagsOnly scope on one thread does not take the pictures from files
// being read on another.
thread_local bool t_pictures_wanted = true;
}  // namespace

bool pictures_wanted() noexcept { return t_pictures_wanted; }
// Remembers the value it found instead of assuming true, so scopes nest: an inner TagsOnly saves
// false and puts false back, and pictures return when the outer one ends. A scope must end on the
// thread that began it, and inner before outer.
TagsOnly::TagsOnly() noexcept : before_(t_pictures_wanted) { t_pictures_wanted = false; }
TagsOnly::~TagsOnly() { t_pictures_wanted = before_; }

// Walks the frames in the tag's order and picks a branch by the frame's TagLib class, then by its
// id where one class serves many ids. A frame that no branch or table knows leaves nothing behind.
Tag from_id3v2(const TagLib::ID3v2::Tag& id3) {
  Tag tag{TagKind::Id3v2, {}, {}};
  for (const auto* frame : id3.frameList()) {
    const auto id_bytes = frame->frameID();
    const std::string id(id_bytes.data(), id_bytes.size());
    // The user text class derives from TextIdentificationFrame, so it has to be tested first. In
    // the other order a TXXX frame would enter the branch for plain text frames, whose table has
    // no TXXX row, and be lost.
    if (const auto* user = dynamic_cast<const TagLib::ID3v2::UserTextIdentificationFrame*>(frame)) {
      const auto key = find_nocase(kUserText, utf8(user->description()));
      if (!key) continue;
      const auto fields = user->fieldList();
      // TagLib puts the description in field 0 of a user text frame; the values start at 1.
      for (unsigned i = 1; i < fields.size(); ++i) push(tag, *key, utf8(fields[i]));
    } else if (const auto* text = dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame*>(frame)) {
      if (id == "MVIN" || id == "TPUB") {
        for (const auto& field : text->fieldList()) {
          const auto value = utf8(field);
          if (id == "MVIN") {
            // "2/4" becomes movement 2 of 4. The split is asked for here because pair_of does not
            // cover movements.
            push_pair(tag, K::MovementNumber, K::MovementTotal, value);
          } else {
            push(tag, K::Publisher, value);
            push(tag, K::Label, value);  // one key for both in ID3v2
          }
        }
      } else {
        id3_text_frame(tag, *text, id);
      }
    } else if (const auto* url = dynamic_cast<const TagLib::ID3v2::UrlLinkFrame*>(frame)) {
      // A WXXX frame also lands here, as its class derives from UrlLinkFrame, and is dropped
      // because its id is not in kId3Url.
      if (const auto key = find_exact(kId3Url, id)) push(tag, *key, utf8(url->url()), TagItem::Value::Locator);
    } else if (const auto* comment = dynamic_cast<const TagLib::ID3v2::CommentsFrame*>(frame)) {
      // A comment frame with a description is skipped, so text stored under a special label does
      // not pass for the plain comment.
      if (comment->description().isEmpty()) push(tag, K::Comment, utf8(comment->text()));
    } else if (const auto* lyrics = dynamic_cast<const TagLib::ID3v2::UnsynchronizedLyricsFrame*>(frame)) {
      push(tag, K::UnsyncLyrics, utf8(lyrics->text()));
    } else if (const auto* ufid = dynamic_cast<const TagLib::ID3v2::UniqueFileIdentifierFrame*>(frame)) {
      // Identifiers of other owners are ignored. The identifier is raw bytes, copied by length and
      // not as a TagLib string.
      if (utf8(ufid->owner()) == "http://musicbrainz.org") {
        const auto id_value = ufid->identifier();
        push(tag, K::MusicBrainzRecordingId, std::string(id_value.data(), id_value.size()));
      }
    } else if (const auto* pic = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(frame)) {
      if (pictures_wanted())
        tag.pictures.push_back(Picture{utf8(pic->mimeType()), static_cast<std::uint8_t>(pic->type()),
                                       utf8(pic->description()), bytes_of(pic->picture())});
    }
  }
  return tag;
}

// ID3v1 has fixed fields and no way to mark one as absent, so empty text and a year or track of 0
// are taken as not set and give no item.
Tag from_id3v1(const TagLib::ID3v1::Tag& id3) {
  Tag tag{TagKind::Id3v1, {}, {}};
  const auto text = [&](ItemKey key, const TagLib::String& s) {
    if (!s.isEmpty()) push(tag, key, utf8(s));
  };
  text(K::TrackTitle, id3.title());
  text(K::TrackArtist, id3.artist());
  text(K::AlbumTitle, id3.album());
  if (id3.year() != 0) push(tag, K::Year, std::to_string(id3.year()));
  text(K::Comment, id3.comment());
  if (id3.track() != 0) push(tag, K::TrackNumber, std::to_string(id3.track()));
  text(K::Genre, id3.genre());
  return tag;
}

// --- APE and Vorbis comments: the same kind of free keys -------------------

namespace {

// Shared by four paths: Vorbis comments, APE keys missing from kApeOwn, ASF properties and
// tag_from_fields. A row added or changed here takes effect in all of them. MOVEMENT is the
// number; the movement's title is MOVEMENTNAME.
constexpr KeyRow kVorbis[] = {
    {"ALBUM", K::AlbumTitle},
    {"DISCSUBTITLE", K::SetSubtitle},
    {"GROUPING", K::ContentGroup},
    {"TITLE", K::TrackTitle},
    {"SUBTITLE", K::TrackSubtitle},
    {"ALBUMSORT", K::AlbumTitleSortOrder},
    {"ALBUMARTISTSORT", K::AlbumArtistSortOrder},
    {"TITLESORT", K::TrackTitleSortOrder},
    {"ARTISTSORT", K::TrackArtistSortOrder},
    {"COMPOSERSORT", K::ComposerSortOrder},
    {"ALBUMARTIST", K::AlbumArtist},
    {"ALBUM ARTIST", K::AlbumArtist},
    {"ARTIST", K::TrackArtist},
    {"ARTISTS", K::TrackArtists},
    {"ARRANGER", K::Arranger},
    {"AUTHOR", K::Writer},
    {"WRITER", K::Writer},
    {"COMPOSER", K::Composer},
    {"CONDUCTOR", K::Conductor},
    {"DIRECTOR", K::Director},
    {"ENGINEER", K::Engineer},
    {"LYRICIST", K::Lyricist},
    {"DJMIXER", K::MixDj},
    {"MIXER", K::MixEngineer},
    {"PERFORMER", K::Performer},
    {"PRODUCER", K::Producer},
    {"PUBLISHER", K::Publisher},
    {"LABEL", K::Label},
    {"ORGANIZATION", K::Label},
    {"REMIXER", K::Remixer},
    {"DISCNUMBER", K::DiscNumber},
    {"DISCTOTAL", K::DiscTotal},
    {"TOTALDISCS", K::DiscTotal},
    {"TRACKNUMBER", K::TrackNumber},
    {"TRACKTOTAL", K::TrackTotal},
    {"TOTALTRACKS", K::TrackTotal},
    {"DATE", K::RecordingDate},
    {"YEAR", K::Year},
    {"RELEASEDATE", K::ReleaseDate},
    {"ORIGINALDATE", K::OriginalReleaseDate},
    {"ORIGINALYEAR", K::OriginalReleaseDate},
    {"ISRC", K::Isrc},
    {"BARCODE", K::Barcode},
    {"ACOUSTID_ID", K::AcoustId},
    {"ACOUSTID_FINGERPRINT", K::AcoustIdFingerprint},
    {"CATALOGNUMBER", K::CatalogNumber},
    {"WORK", K::Work},
    {"MOVEMENTNAME", K::Movement},
    {"MOVEMENT", K::MovementNumber},
    {"MOVEMENTTOTAL", K::MovementTotal},
    {"RELEASECOUNTRY", K::ReleaseCountry},
    {"MUSICBRAINZ_TRACKID", K::MusicBrainzRecordingId},
    {"MUSICBRAINZ_RELEASETRACKID", K::MusicBrainzTrackId},
    {"MUSICBRAINZ_ALBUMID", K::MusicBrainzReleaseId},
    {"MUSICBRAINZ_RELEASEGROUPID", K::MusicBrainzReleaseGroupId},
    {"MUSICBRAINZ_ARTISTID", K::MusicBrainzArtistId},
    {"MUSICBRAINZ_ALBUMARTISTID", K::MusicBrainzReleaseArtistId},
    {"MUSICBRAINZ_WORKID", K::MusicBrainzWorkId},
    {"RELEASETYPE", K::MusicBrainzReleaseType},
    {"COMPILATION", K::FlagCompilation},
    {"ENCODEDBY", K::EncodedBy},
    {"ENCODED-BY", K::EncodedBy},
    {"ENCODER", K::EncoderSoftware},
    {"ENCODING", K::EncoderSettings},
    {"REPLAYGAIN_TRACK_GAIN", K::ReplayGainTrackGain},
    {"REPLAYGAIN_TRACK_PEAK", K::ReplayGainTrackPeak},
    {"REPLAYGAIN_ALBUM_GAIN", K::ReplayGainAlbumGain},
    {"REPLAYGAIN_ALBUM_PEAK", K::ReplayGainAlbumPeak},
    {"GENRE", K::Genre},
    {"KEY", K::InitialKey},
    {"COLOR", K::Color},
    {"MOOD", K::Mood},
    {"BPM", K::Bpm},
    {"COPYRIGHT", K::CopyrightMessage},
    {"LICENSE", K::License},
    {"COMMENT", K::Comment},
    {"DESCRIPTION", K::Description},
    {"LANGUAGE", K::Language},
    {"SCRIPT", K::Script},
    {"LYRICS", K::Lyrics},
    {"UNSYNCEDLYRICS", K::UnsyncLyrics},
};

// ffmpeg's own metadata names, where they differ from the Vorbis names.
constexpr KeyRow kFfmpegOwn[] = {
    {"track", K::TrackNumber},
    {"disc", K::DiscNumber},
    {"album_artist", K::AlbumArtist},
};

// APE keys that differ from the Vorbis names; the rest are looked up there.
constexpr KeyRow kApeOwn[] = {
    {"Track", K::TrackNumber},
    {"Disc", K::DiscNumber},
    {"Year", K::Year},
    {"Album Artist", K::AlbumArtist},
    {"album_artist", K::AlbumArtist} /* as ffmpeg writes it */,
    {"MixArtist", K::Remixer},
    {"Debut Album", K::OriginalAlbumTitle},
    {"Copyright", K::CopyrightMessage},
    {"File", K::AudioFileUrl},
    {"Related", K::AudioSourceUrl},
    {"Publicationright", K::CopyrightUrl},
    {"Abstract", K::Description},
};

}  // namespace

// TagLib keeps items sorted by name: walk them as the file has them, then
// any the order did not name. Names meet through a hash of their lowered
// form, so a tag of many items costs a linear walk, not a quadratic one.
template <typename Map, typename Take>
void in_file_order(const Map& items, std::span<const std::string> file_order, Take take) {
  // Iterators are kept so that an item can be reached by its position; they stay valid because the
  // map is not changed during the walk.
  std::vector<typename Map::ConstIterator> all;
  all.reserve(items.size());
  std::unordered_map<std::string, std::vector<std::size_t>> by_name;  // positions, last first
  for (auto it = items.begin(); it != items.end(); ++it) all.push_back(it);
  // Filled from the end so that back() gives the lowest position left. With "Foo" at 0 and "foo"
  // at 1 the list for "foo" is {1, 0}: the first mention in the file takes 0, the second takes 1.
  for (std::size_t at = all.size(); at-- > 0;) by_name[ascii_lower(utf8(all[at]->first))].push_back(at);
  std::vector<bool> taken(all.size(), false);
  for (const auto& wanted : file_order) {
    const auto found = by_name.find(ascii_lower(wanted));
    // The file names something TagLib does not have, or names it more often than TagLib kept it.
    if (found == by_name.end() || found->second.empty()) continue;
    const std::size_t at = found->second.back();
    found->second.pop_back();
    taken[at] = true;
    take(all[at]->first, all[at]->second);
  }
  // What the order did not mention follows in TagLib's sorted order; with an empty order that is
  // the whole map. Either way each item is handed over exactly once.
  for (std::size_t at = 0; at < all.size(); ++at)
    if (!taken[at]) take(all[at]->first, all[at]->second);
}

Tag from_ape(const TagLib::APE::Tag& ape, std::span<const std::string> file_order) {
  Tag tag{TagKind::Ape, {}, {}};
  in_file_order(ape.itemListMap(), file_order, [&](const TagLib::String&, const TagLib::APE::Item& item) {
    const auto key_text = utf8(item.key());
    if (item.type() == TagLib::APE::Item::Binary) {
      if (pictures_wanted() && key_text.size() >= 9 &&
          equal_ascii_nocase(std::string_view(key_text).substr(0, 9), "Cover Art")) {
        // "Cover Art (Front)": a file name, a zero byte, the image.
        const auto data = item.binaryData();
        const auto zero = data.find('\0');
        Picture p;
        p.picture_type = equal_ascii_nocase(key_text, "Cover Art (Back)") ? 4 : 3;
        // Without a zero byte there is no file name, and the whole value is taken as the image.
        if (zero >= 0) {
          p.description = std::string(data.data(), static_cast<std::size_t>(zero));
          p.data = bytes_of(data.mid(static_cast<unsigned>(zero) + 1));
        } else {
          p.data = bytes_of(data);
        }
        p.mime_type = mime_from_data(p.data);
        tag.pictures.push_back(std::move(p));
      }
      // Binary items end here, picture or not, so their bytes do not reach the text lookup below.
      return;
    }
    auto key = find_nocase(kApeOwn, key_text);
    if (!key) key = find_nocase(kVorbis, key_text);
    if (!key) return;
    const auto value = item.type() == TagLib::APE::Item::Locator ? TagItem::Value::Locator : TagItem::Value::Text;
    for (const auto& v : item.values()) push_mapped(tag, *key, utf8(v), value);
  });
  return tag;
}

// Reads the item area without the footer. An item is a 4-byte value size, 4 bytes of flags, the
// key, a zero byte and the value: "Title" with a 4-byte value takes 8 + 5 + 1 + 4 = 18 bytes, so
// the next item starts at 18. Damage ends the walk, and the names found so far are still returned.
std::vector<std::string> ape_item_order(std::span<const std::uint8_t> items) {
  std::vector<std::string> names;
  std::unordered_set<std::string> seen;
  std::size_t at = 0;
  while (at + 8 < items.size()) {
    const std::size_t length = shared_types::bytes::le32(items, at);
    at += 8;  // value size, flags
    const auto* start = items.data() + at;
    const auto* end = std::find(start, items.data() + items.size(), std::uint8_t{0});
    if (end == items.data() + items.size()) break;
    const std::string_view name(reinterpret_cast<const char*>(start), static_cast<std::size_t>(end - start));
    // A key repeated in another case is listed once, at its first place.
    if (seen.insert(ascii_lower(name)).second) names.emplace_back(name);
    at += name.size() + 1;
    // Compared by subtraction, which cannot overflow since `at` is within the items here. The name
    // is already in the list, so a last item with a cut value still has its place.
    if (length > items.size() - at) break;
    at += length;
  }
  return names;
}

Tag from_xiph(const TagLib::Ogg::XiphComment& xiph, std::span<const VorbisField> fields) {
  Tag tag{TagKind::Vorbis, {}, {}};
  const auto take = [&](const std::string& name, const auto& values) {
    const auto key = find_nocase(kVorbis, name);
    if (!key) return;
    for (const auto& v : values) push_mapped(tag, *key, v);
  };
  // Fields read from the raw block keep the file's order. When there are none, TagLib's map is
  // used, which holds the same kind of names sorted.
  if (!fields.empty()) {
    for (const auto& field : fields) take(field.name, field.values);
  } else {
    for (const auto& [name, values] : xiph.fieldListMap()) {
      std::vector<std::string> texts;
      for (const auto& v : values) texts.push_back(utf8(v));
      take(utf8(name), texts);
    }
  }
  if (pictures_wanted()) {
    // TagLib's pictureList() is not const; the cast is for reading alone, nothing is changed
    // through it.
    for (const auto* picture : const_cast<TagLib::Ogg::XiphComment&>(xiph).pictureList())
      tag.pictures.push_back(from_flac_picture(*picture));
  }
  return tag;
}

// Parses a Vorbis comment block: vendor text, a count, then "NAME=value" entries, each text led by
// its 4-byte little-endian length. Values of one name are gathered under its first appearance:
// ARTIST, TITLE, artist gives two fields, the first with two values. A broken length ends the
// parse and keeps the fields read before it.
std::vector<VorbisField> vorbis_fields(std::span<const std::uint8_t> block) {
  namespace bytes = shared_types::bytes;
  std::vector<VorbisField> fields;
  std::unordered_map<std::string, std::size_t> by_name;  // folded name -> index
  // Subtracts instead of adding, so that a huge length cannot wrap around and seem to fit.
  auto fits = [&](std::size_t at, std::size_t n) { return at <= block.size() && n <= block.size() - at; };
  if (!fits(0, 4)) return fields;
  // A vendor text of 7 bytes puts the count at offset 11.
  std::size_t at = 4 + std::size_t{bytes::le32(block, 0)};  // past the vendor text
  if (!fits(at, 4)) return fields;
  const std::uint32_t count = bytes::le32(block, at);
  at += 4;
  // The count is an upper bound only: one larger than the entries present stops where the block
  // ends.
  for (std::uint32_t i = 0; i < count && fits(at, 4); ++i) {
    const std::size_t length = bytes::le32(block, at);
    at += 4;
    if (!fits(at, length)) break;
    const std::string_view field(reinterpret_cast<const char*>(block.data() + at), length);
    at += length;
    const auto equals = field.find('=');
    // An entry without a name is passed over; `at` already stands at the next one.
    if (equals == std::string_view::npos || equals == 0) continue;
    const auto name = field.substr(0, equals);
    // The index stored for a new name is that of the field pushed on the next line, so the two
    // steps must stay together.
    const auto [found, added] = by_name.try_emplace(ascii_lower(name), fields.size());
    if (added) fields.push_back({std::string(name), {}});
    auto& values = fields[found->second].values;
    // The text is cut at the first equals sign, so "KEY=a=b" keeps "a=b". Past kMaxTagItems
    // further values of a field are dropped, which bounds what one name can hold.
    if (values.size() < kMaxTagItems) values.push_back(shared_types::text::lossy_utf8(field.substr(equals + 1)));
  }
  return fields;
}

namespace {

// The ffmpeg names are tried first, then the Vorbis table; both ignore case.
std::optional<ItemKey> item_key_of_field(std::string_view field) noexcept {
  if (const auto own = find_nocase(kFfmpegOwn, field)) return own;
  return find_nocase(kVorbis, field);
}

}  // namespace

}  // namespace scanner::tags::taglib

namespace scanner::tags {

// Builds a tag from plain name and text pairs, in the order given. The kind is only recorded and
// does not change the lookup. A pair "track", "3/12" gives a track number and a track total;
// unknown names are skipped.
Tag tag_from_fields(TagKind kind, const std::vector<std::pair<std::string, std::string>>& fields) {
  Tag tag{kind, {}, {}};
  for (const auto& [name, text] : fields)
    if (const auto key = taglib::item_key_of_field(name)) taglib::push_mapped(tag, *key, text);
  return tag;
}

}  // namespace scanner::tags

namespace scanner::tags::taglib {

Tag from_asf(TagLib::ASF::Tag& asf) {
  Tag tag{TagKind::Asf, {}, {}};
  // The property map carries TagLib's common names (ALBUM for WM/AlbumTitle), which is why the
  // Vorbis table can serve ASF. It is sorted by name, so the items do not follow the file's order.
  for (const auto& [name, values] : asf.properties()) {
    const auto key = item_key_of_field(utf8(name));
    if (!key) continue;
    for (const auto& v : values) push_mapped(tag, *key, utf8(v));
  }
  return tag;
}

// Also used for the pictures of Ogg files, which TagLib hands out as FLAC pictures. The type and
// MIME text are passed on as stored, without a look at the data.
Picture from_flac_picture(const TagLib::FLAC::Picture& picture) {
  return Picture{utf8(picture.mimeType()), static_cast<std::uint8_t>(picture.type()), utf8(picture.description()),
                 bytes_of(picture.data())};
}

// --- MP4 -----------------------------------------------------------------

namespace {

constexpr KeyRow kMp4Text[] = {
    {"\xC2\xA9nam", K::TrackTitle},
    {"\xC2\xA9"
     "ART",
     K::TrackArtist},
    {"\xC2\xA9"
     "alb",
     K::AlbumTitle},
    {"aART", K::AlbumArtist},
    {"\xC2\xA9gen", K::Genre},
    {"\xC2\xA9"
     "day",
     K::RecordingDate},
    {"\xC2\xA9wrt", K::Composer},
    {"\xC2\xA9grp", K::ContentGroup},
    {"\xC2\xA9lyr", K::Lyrics},
    {"\xC2\xA9"
     "cmt",
     K::Comment},
    {"\xC2\xA9too", K::EncoderSoftware},
    {"\xC2\xA9"
     "enc",
     K::EncodedBy},
    {"cprt", K::CopyrightMessage},
    {"desc", K::Description},
    {"ldes", K::PodcastDescription},
    {"catg", K::PodcastSeriesCategory},
    {"keyw", K::PodcastKeywords},
    {"purl", K::PodcastUrl},
    {"egid", K::PodcastGlobalUniqueId},
    {"\xC2\xA9wrk", K::Work},
    {"\xC2\xA9mvn", K::Movement},
    {"soal", K::AlbumTitleSortOrder},
    {"soaa", K::AlbumArtistSortOrder},
    {"sonm", K::TrackTitleSortOrder},
    {"soar", K::TrackArtistSortOrder},
    {"soco", K::ComposerSortOrder},
    {"sosn", K::ShowNameSortOrder},
    {"tvsh", K::ShowName},
    {"xid ", K::AppleXid},
};

}  // namespace

// Converts the atoms in file order, choosing by name how each value is read: number pair, flag,
// integer, byte, cover list or text. Reading an item as the wrong type would not give its value,
// so an atom that is not text needs a branch before the table lookup at the end.
Tag from_mp4(const TagLib::MP4::Tag& mp4, std::span<const std::string> file_order) {
  Tag tag{TagKind::Ilst, {}, {}};
  in_file_order(mp4.itemMap(), file_order, [&](const TagLib::String& name, const TagLib::MP4::Item& item) {
    // Atom names are Latin-1 (the copyright sign is one byte there).
    const auto key = name.to8Bit(true);
    if (key == "trkn" || key == "disk") {
      const auto pair = item.toIntPair();
      const auto number = key == "trkn" ? K::TrackNumber : K::DiscNumber;
      const auto total = key == "trkn" ? K::TrackTotal : K::DiscTotal;
      // A zero stands for "not given": the pair (3, 0) yields track 3 and no total.
      if (pair.first > 0) push(tag, number, std::to_string(pair.first));
      if (pair.second > 0) push(tag, total, std::to_string(pair.second));
    } else if (key == "cpil" || key == "pcst") {
      // A flag stored as false is pushed as "0", which keeps it apart from a file that has no such
      // atom.
      push(tag, key == "cpil" ? K::FlagCompilation : K::FlagPodcast, item.toBool() ? "1" : "0");
    } else if (key == "tmpo") {
      push(tag, K::IntegerBpm, std::to_string(item.toInt()));
    } else if (key == "\xC2\xA9mvi" || key == "\xC2\xA9mvc") {
      push(tag, key == "\xC2\xA9mvi" ? K::MovementNumber : K::MovementTotal, std::to_string(item.toInt()));
    } else if (key == "gnre") {
      // The atom counts genres from 1 and the ID3v1 list from 0: a stored 18 looks up 17, "Rock".
      // A stored 0 looks up -1, which has no name, and adds nothing.
      const auto genre = TagLib::ID3v1::genre(item.toInt() - 1);
      if (!genre.isEmpty()) push(tag, K::Genre, utf8(genre));
    } else if (key == "rtng") {
      push(tag, K::ParentalAdvisory, std::to_string(item.toByte()));
    } else if (key == "covr") {
      // Leaves the lambda for this atom only; the walk goes on with the next.
      if (!pictures_wanted()) return;
      for (const auto& art : item.toCoverArtList()) {
        Picture p;
        p.picture_type = 3;
        p.data = bytes_of(art.data());
        p.mime_type = art.format() == TagLib::MP4::CoverArt::PNG    ? "image/png"
                      : art.format() == TagLib::MP4::CoverArt::JPEG ? "image/jpeg"
                                                                    : mime_from_data(p.data);
        tag.pictures.push_back(std::move(p));
      }
    } else if (key.rfind("----:", 0) == 0) {
      // "----:mean:name"; the name decides.
      const auto colon = key.find(':', 5);
      if (colon == std::string::npos) return;
      // In "----:mean:LABEL" the search from 5 finds the colon at 9, and the name starts at 10.
      // The middle part is not compared, so the same name from different writers maps alike.
      const auto mapped = find_nocase(kUserText, std::string_view(key).substr(colon + 1));
      if (!mapped) return;
      const auto strings = item.toStringList();
      for (const auto& s : strings) push_mapped(tag, *mapped, utf8(s));
      // An item without strings may hold raw data; it is kept as a binary item with empty text.
      if (strings.isEmpty())
        for (const auto& data : item.toByteVectorList())
          tag.add(TagItem{*mapped, TagItem::Value::Binary, {}, bytes_of(data)});
    } else if (const auto mapped = find_exact(kMp4Text, key)) {
      for (const auto& s : item.toStringList()) push(tag, *mapped, utf8(s));
    }
  });
  return tag;
}

}  // namespace scanner::tags::taglib
