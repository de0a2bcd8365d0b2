#pragma once

// A file as the tag reader presents it: its type settled from the content,
// its audio properties, and its tags in the order found, each a list of
// generic items (format keys already mapped) with the pictures held apart.
// Owned values: nothing of the underlying reader outlives the opening.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scanner::tags {

enum class FileType { Aac, Aiff, Ape, Asf, Flac, Mpeg, Mp4, Mpc, Opus, Vorbis, Speex, Wav, WavPack };

// Asf: the content description and attributes of ASF (WMA); Matroska: the
// tags ffprobe reads from a Matroska file (the tag reader has no parser).
enum class TagKind { Ape, Id3v1, Id3v2, Ilst, Vorbis, RiffInfo, AiffText, Asf, Matroska };

// The generic item keys, in the order of their names table.
enum class ItemKey {
  AlbumTitle,
  SetSubtitle,
  ShowName,
  ContentGroup,
  TrackTitle,
  TrackSubtitle,
  OriginalAlbumTitle,
  OriginalArtist,
  OriginalLyricist,
  AlbumTitleSortOrder,
  AlbumArtistSortOrder,
  TrackTitleSortOrder,
  TrackArtistSortOrder,
  ShowNameSortOrder,
  ComposerSortOrder,
  AlbumArtist,
  AlbumArtists,
  TrackArtist,
  TrackArtists,
  Arranger,
  Writer,
  Composer,
  Conductor,
  Director,
  Engineer,
  Lyricist,
  MixDj,
  MixEngineer,
  Performer,
  Producer,
  Publisher,
  Label,
  InternetRadioStationName,
  InternetRadioStationOwner,
  Remixer,
  DiscNumber,
  DiscTotal,
  TrackNumber,
  TrackTotal,
  Popularimeter,
  ParentalAdvisory,
  RecordingDate,
  Year,
  ReleaseDate,
  OriginalReleaseDate,
  Isrc,
  Barcode,
  AcoustId,
  AcoustIdFingerprint,
  CatalogNumber,
  Work,
  Movement,
  MovementNumber,
  MovementTotal,
  ReleaseCountry,
  MusicBrainzRecordingId,
  MusicBrainzTrackId,
  MusicBrainzReleaseId,
  MusicBrainzReleaseGroupId,
  MusicBrainzArtistId,
  MusicBrainzReleaseArtistId,
  MusicBrainzWorkId,
  MusicBrainzReleaseType,
  FlagCompilation,
  FlagPodcast,
  FileOwner,
  TaggingTime,
  Length,
  OriginalFileName,
  OriginalMediaType,
  EncodedBy,
  EncoderSoftware,
  EncoderSettings,
  EncodingTime,
  ReplayGainAlbumGain,
  ReplayGainAlbumPeak,
  ReplayGainTrackGain,
  ReplayGainTrackPeak,
  AudioFileUrl,
  AudioSourceUrl,
  CommercialInformationUrl,
  CopyrightUrl,
  TrackArtistUrl,
  RadioStationUrl,
  PaymentUrl,
  PublisherUrl,
  Genre,
  InitialKey,
  Color,
  Mood,
  Bpm,
  IntegerBpm,
  CopyrightMessage,
  License,
  PodcastDescription,
  PodcastSeriesCategory,
  PodcastUrl,
  PodcastGlobalUniqueId,
  PodcastKeywords,
  Comment,
  Description,
  Language,
  Script,
  Lyrics,
  UnsyncLyrics,
  AppleXid,
  AppleId3v2ContentGroup,
};

inline constexpr std::size_t kItemKeyCount = 107;

std::string_view item_name(ItemKey key) noexcept;
std::optional<ItemKey> item_key(std::string_view name) noexcept;
std::string_view kind_name(TagKind kind) noexcept;
std::string_view file_type_name(FileType type) noexcept;
// The kind the reader names first for a type (ID3v2 for MPEG, Vorbis for FLAC...).
TagKind primary_kind(FileType type) noexcept;

struct TagItem {
  enum class Value { Text, Locator, Binary };
  ItemKey key;
  Value value = Value::Text;
  std::string text;                 // UTF-8; Text and Locator
  std::vector<std::uint8_t> bytes;  // Binary
};

struct Picture {
  std::string mime_type;
  std::uint8_t picture_type = 0;  // the ID3v2/FLAC numbering (3: front cover)
  std::string description;
  std::vector<std::uint8_t> data;
};

// Items kept per tag (plus one for each key met only later): far beyond any
// real tag, it bounds what a hostile file (100,000 comment fields, a RIFF
// INFO list of megabytes) costs the probe.
inline constexpr std::size_t kMaxTagItems = 1024;

struct Tag {
  TagKind kind;
  std::vector<TagItem> items;
  std::vector<Picture> pictures;

  // Appends the item while the tag holds fewer than kMaxTagItems, and past
  // that the first item of a key the tag does not hold yet, so a flood of
  // one field never hides another; false when the item is dropped.
  bool add(TagItem item);

  // The first item with the key, or null.
  const TagItem* first(ItemKey key) const noexcept;
};

// A tag of (name, text) fields named as Vorbis comments name them, or as
// ffmpeg's metadata does ("track", "disc", "album_artist"), compared without
// regard to case; fields of other names are left out.
Tag tag_from_fields(TagKind kind, const std::vector<std::pair<std::string, std::string>>& fields);

struct AudioProperties {
  std::optional<std::uint64_t> duration_ms;
  std::optional<std::uint32_t> sample_rate;
  std::optional<std::uint32_t> bit_depth;
  std::optional<std::uint32_t> channels;
  std::optional<std::uint32_t> bitrate_kbps;  // the reader's overall figure
  // Where one container holds several codecs (MP4: AAC or ALAC; ASF: the
  // WMA kinds), the one the reader found, named as ffmpeg names it.
  std::optional<std::string> codec;
};

struct TaggedFile {
  FileType type;
  AudioProperties properties;
  std::vector<Tag> tags;  // the reader's order

  // The first tag of the type's primary kind, or null.
  const Tag* primary_tag() const noexcept;
};

}  // namespace scanner::tags
