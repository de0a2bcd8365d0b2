#pragma once

// Rows in which the catalogue travels: artists, albums, tracks, credits and
// the media file behind a track. Each decodes by column name (db/row.hpp).

#include <cstdint>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "db/error.hpp"
#include "db/row.hpp"

namespace db::entities {

// A track with its album, its artist and the file of its chosen stream.
// Produced by db::browse::tracks_sql under any condition.
struct TrackSummaryRow {
  std::string id;
  std::optional<std::string> pid;
  std::string album_id;
  std::optional<std::string> album_title;
  std::string artist_id;
  std::optional<std::string> artist_name;  // absent for the placeholder artists
  std::string artist_key;
  std::optional<std::string> title;
  std::optional<std::int64_t> track_number;
  std::optional<std::int64_t> disc_number;
  std::optional<std::int64_t> track_total;
  std::optional<std::int64_t> disc_total;
  std::optional<std::int64_t> duration_ms;
  std::optional<std::string> work;
  std::optional<std::string> movement;
  std::optional<std::int64_t> movement_number;
  std::optional<std::string> media_file_id;  // absent when the track has no stream
  std::optional<std::string> container;
  std::optional<std::int64_t> sample_rate;
  std::optional<std::int64_t> bit_depth;
  std::optional<std::int64_t> channels;
  std::optional<std::int64_t> bitrate_bps;
  std::optional<std::string> relative_path;
  bool available = false;  // some stream's file is present

  static tl::expected<TrackSummaryRow, DbError> from_row(const Row& row);
};

// An album with its album artist and the totals its select counts.
struct AlbumSummaryRow {
  std::string id;
  std::string group_key;
  std::optional<std::string> artist_id;
  std::optional<std::string> artist_name;
  std::optional<std::string> artist_key;
  std::optional<std::string> title;
  std::optional<std::string> release_date;
  std::optional<std::string> original_date;
  std::optional<std::string> genre;
  std::optional<std::string> label;
  std::optional<std::string> catalog_number;
  bool compilation = false;
  std::optional<std::int64_t> disc_total;
  std::optional<std::string> mbid_release_group;
  std::int64_t tracks = 0;
  std::optional<std::int64_t> duration_ms;  // absent when no track counts

  static tl::expected<AlbumSummaryRow, DbError> from_row(const Row& row);
};

// An artist with its counts.
struct ArtistSummaryRow {
  std::string id;
  std::optional<std::string> name;
  std::string group_key;
  std::optional<std::string> pid;
  std::int64_t albums = 0;
  std::int64_t tracks = 0;       // as track artist or credited artist/feat
  std::int64_t appearances = 0;  // credited only as composer, conductor or lyricist

  static tl::expected<ArtistSummaryRow, DbError> from_row(const Row& row);
};

// One credit with the credited artist.
struct CreditRow {
  std::string artist_id;
  std::optional<std::string> name;
  std::string group_key;
  std::string role;
  std::int64_t ord = 0;

  static tl::expected<CreditRow, DbError> from_row(const Row& row);
};

// Technical data of one media file. An absent loudness value means no tag,
// which is not 0.
struct TrackMediaRow {
  std::optional<std::string> container;
  std::optional<std::string> codec;
  std::optional<std::int64_t> sample_rate;
  std::optional<std::int64_t> bit_depth;
  std::optional<std::int64_t> channels;
  std::optional<std::int64_t> bitrate_bps;
  std::optional<std::int64_t> size_bytes;
  std::string relative_path;
  std::optional<float> rg_track_gain_db;
  std::optional<float> rg_track_peak;
  std::optional<float> rg_album_gain_db;
  std::optional<float> rg_album_peak;

  static tl::expected<TrackMediaRow, DbError> from_row(const Row& row);
};

// Where a track lies inside its file.
struct StreamBoundsRow {
  std::optional<std::int64_t> start_offset_ms;
  std::optional<std::int64_t> end_offset_ms;
  std::optional<std::int64_t> start_frame;

  static tl::expected<StreamBoundsRow, DbError> from_row(const Row& row);
};

// The apply step's artist lookup by grouping key.
struct ArtistKeyRow {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> pid;

  static tl::expected<ArtistKeyRow, DbError> from_row(const Row& row);
};

// The apply step's album lookup by grouping key.
struct AlbumKeyRow {
  std::string id;
  std::optional<std::string> artist_id;
  std::optional<std::string> title;
  std::optional<std::string> genre;
  std::optional<std::string> label;
  std::optional<std::string> release_date;

  static tl::expected<AlbumKeyRow, DbError> from_row(const Row& row);
};

}  // namespace db::entities
