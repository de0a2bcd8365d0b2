/*
 * Maps database rows to the views sent to clients, without touching the database. The row
 * functions take their row by value and move its strings into the view, so a caller that passes
 * its row with std::move must read what it still needs, such as the id, beforehand. track_view
 * also calls stream_format_view, which only borrows the row and copies from it.
 */
#include "server_core/library/browse.hpp"

#include "scanner/format/classify.hpp"

namespace server_core::library::browse {

// The group key is not passed on; only the sentinel derived from it reaches the client.
dto::ArtistView artist_view(ArtistSummaryRow row, std::optional<dto::ImageView> cover) {
  dto::ArtistView v;
  v.sentinel = sentinel_of(row.group_key);
  v.id = std::move(row.id);
  v.name = std::move(row.name);
  v.mbid = std::move(row.pid);
  v.albums = row.albums;
  v.tracks = row.tracks;
  v.appearances = row.appearances;
  v.cover = std::move(cover);
  return v;
}

// The album's mbid is the release group id, and the track count comes from the row's tracks field.
dto::AlbumView album_view(AlbumSummaryRow row, std::optional<dto::ImageView> cover) {
  dto::AlbumView v;
  v.id = std::move(row.id);
  v.title = std::move(row.title);
  v.artist_id = std::move(row.artist_id);
  v.artist = std::move(row.artist_name);
  v.release_date = std::move(row.release_date);
  v.original_date = std::move(row.original_date);
  v.genre = std::move(row.genre);
  v.label = std::move(row.label);
  v.catalog_number = std::move(row.catalog_number);
  v.compilation = row.compilation;
  v.disc_total = row.disc_total;
  v.mbid = std::move(row.mbid_release_group);
  v.track_count = row.tracks;
  v.duration_ms = row.duration_ms;
  v.cover = std::move(cover);
  return v;
}

// Returns nothing when none of the five stream facts is set, so the client sees no format instead
// of an empty one. The path alone does not produce a format.
std::optional<dto::StreamFormatView> stream_format_view(const TrackSummaryRow& row) {
  if (!row.container && !row.sample_rate && !row.bit_depth && !row.channels && !row.bitrate_bps) return std::nullopt;
  dto::StreamFormatView f;
  f.container = row.container;
  f.sample_rate = row.sample_rate;
  f.bit_depth = row.bit_depth;
  f.channels = row.channels;
  f.bitrate_bps = row.bitrate_bps;
  std::optional<std::string_view> container;
  if (row.container) container = *row.container;
  f.dsd = scanner::format::is_dsd_container(container);
  // The same rule as in track_technical: not DSD, and an extension classified as Native. A missing
  // path is classified as an empty string; keep both places in step so list and detail agree.
  f.decodable = !f.dsd && scanner::format::classify_extension(row.relative_path.value_or("")) ==
                              scanner::format::MediaKind::Native;
  return f;
}

// artist_roles is not filled here, because the row does not hold it; list_tracks adds it
// afterwards.
dto::TrackView track_view(TrackSummaryRow row, std::optional<dto::ImageView> cover) {
  dto::TrackView v;
  // Borrows the row, so it runs while the row is still whole, before the moves below.
  v.format = stream_format_view(row);
  v.artist_sentinel = sentinel_of(row.artist_key);
  v.id = std::move(row.id);
  v.title = std::move(row.title);
  v.album_id = std::move(row.album_id);
  v.album = std::move(row.album_title);
  v.artist_id = std::move(row.artist_id);
  v.artist = std::move(row.artist_name);
  v.track_number = row.track_number;
  v.disc_number = row.disc_number;
  v.track_total = row.track_total;
  v.disc_total = row.disc_total;
  v.duration_ms = row.duration_ms;
  v.work = std::move(row.work);
  v.movement = std::move(row.movement);
  v.movement_number = row.movement_number;
  v.mbid = std::move(row.pid);
  v.media_file_id = std::move(row.media_file_id);
  v.available = row.available;
  v.cover = std::move(cover);
  return v;
}

// The role is passed through as stored, without being checked or translated.
dto::CreditView credit_view(CreditRow row) {
  dto::CreditView v;
  v.sentinel = sentinel_of(row.group_key);
  v.artist_id = std::move(row.artist_id);
  v.role = std::move(row.role);
  v.name = std::move(row.name);
  return v;
}

}  // namespace server_core::library::browse
