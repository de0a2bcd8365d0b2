/*
 * Names the enums and holds the lookups on a read tag. Item names come from one array indexed by
 * ItemKey and searched backwards by item_key; file type names and the preferred tag kind come from
 * the file type table. Tag::add limits how far a tag grows, and leans on Tag::first to decide what
 * still gets in. TaggedFile::primary_tag picks the tag whose kind the file's type prefers.
 */
#include "scanner/tags/tag.hpp"

#include "scanner/tags/file_types.hpp"

#include <array>

namespace scanner::tags {
namespace {

// Indexed by ItemKey.
constexpr std::array<std::string_view, kItemKeyCount> kItemNames = {
    "AlbumTitle",
    "SetSubtitle",
    "ShowName",
    "ContentGroup",
    "TrackTitle",
    "TrackSubtitle",
    "OriginalAlbumTitle",
    "OriginalArtist",
    "OriginalLyricist",
    "AlbumTitleSortOrder",
    "AlbumArtistSortOrder",
    "TrackTitleSortOrder",
    "TrackArtistSortOrder",
    "ShowNameSortOrder",
    "ComposerSortOrder",
    "AlbumArtist",
    "AlbumArtists",
    "TrackArtist",
    "TrackArtists",
    "Arranger",
    "Writer",
    "Composer",
    "Conductor",
    "Director",
    "Engineer",
    "Lyricist",
    "MixDj",
    "MixEngineer",
    "Performer",
    "Producer",
    "Publisher",
    "Label",
    "InternetRadioStationName",
    "InternetRadioStationOwner",
    "Remixer",
    "DiscNumber",
    "DiscTotal",
    "TrackNumber",
    "TrackTotal",
    "Popularimeter",
    "ParentalAdvisory",
    "RecordingDate",
    "Year",
    "ReleaseDate",
    "OriginalReleaseDate",
    "Isrc",
    "Barcode",
    "AcoustId",
    "AcoustIdFingerprint",
    "CatalogNumber",
    "Work",
    "Movement",
    "MovementNumber",
    "MovementTotal",
    "ReleaseCountry",
    "MusicBrainzRecordingId",
    "MusicBrainzTrackId",
    "MusicBrainzReleaseId",
    "MusicBrainzReleaseGroupId",
    "MusicBrainzArtistId",
    "MusicBrainzReleaseArtistId",
    "MusicBrainzWorkId",
    "MusicBrainzReleaseType",
    "FlagCompilation",
    "FlagPodcast",
    "FileOwner",
    "TaggingTime",
    "Length",
    "OriginalFileName",
    "OriginalMediaType",
    "EncodedBy",
    "EncoderSoftware",
    "EncoderSettings",
    "EncodingTime",
    "ReplayGainAlbumGain",
    "ReplayGainAlbumPeak",
    "ReplayGainTrackGain",
    "ReplayGainTrackPeak",
    "AudioFileUrl",
    "AudioSourceUrl",
    "CommercialInformationUrl",
    "CopyrightUrl",
    "TrackArtistUrl",
    "RadioStationUrl",
    "PaymentUrl",
    "PublisherUrl",
    "Genre",
    "InitialKey",
    "Color",
    "Mood",
    "Bpm",
    "IntegerBpm",
    "CopyrightMessage",
    "License",
    "PodcastDescription",
    "PodcastSeriesCategory",
    "PodcastUrl",
    "PodcastGlobalUniqueId",
    "PodcastKeywords",
    "Comment",
    "Description",
    "Language",
    "Script",
    "Lyrics",
    "UnsyncLyrics",
    "AppleXid",
    "AppleId3v2ContentGroup",
};

}  // namespace

// The index is not checked, so the key must be a real ItemKey. A new key needs its name at the
// same position in kItemNames: a list that is too short still compiles and leaves empty names at
// its end.
std::string_view item_name(ItemKey key) noexcept { return kItemNames[static_cast<std::size_t>(key)]; }

std::optional<ItemKey> item_key(std::string_view name) noexcept {
  for (std::size_t i = 0; i < kItemNames.size(); ++i)
    if (kItemNames[i] == name) return static_cast<ItemKey>(i);
  return std::nullopt;
}

std::string_view kind_name(TagKind kind) noexcept {
  switch (kind) {
    case TagKind::Ape: return "ape";
    case TagKind::Id3v1: return "id3v1";
    case TagKind::Id3v2: return "id3v2";
    case TagKind::Ilst: return "ilst";
    case TagKind::Vorbis: return "vorbis";
    case TagKind::RiffInfo: return "riff_info";
    case TagKind::AiffText: return "aiff_text";
    case TagKind::Asf: return "asf";
    case TagKind::Matroska: return "matroska";
  }
  // Reached for a value outside the enum; the switch has no default, so a compiler that warns
  // about unhandled enumerators points at a kind added later.
  return {};
}

std::string_view file_type_name(FileType type) noexcept { return file_type_info(type).name; }

TagKind primary_kind(FileType type) noexcept { return file_type_info(type).primary; }

bool Tag::add(TagItem item) {
  // Past the cap only a key's first item gets in (at most one per key).
  if (items.size() >= kMaxTagItems && first(item.key) != nullptr) return false;
  items.push_back(std::move(item));
  return true;
}

// The earliest item added for the key wins. The pointer goes into `items`, so a later add may
// invalidate it.
const TagItem* Tag::first(ItemKey key) const noexcept {
  for (const auto& item : items)
    if (item.key == key) return &item;
  return nullptr;
}

// Null when the file has no tag of the preferred kind, even if it has others; with two of that
// kind, the one that stands earlier in `tags` is given.
const Tag* TaggedFile::primary_tag() const noexcept {
  const auto wanted = primary_kind(type);
  for (const auto& tag : tags)
    if (tag.kind == wanted) return &tag;
  return nullptr;
}

}  // namespace scanner::tags
