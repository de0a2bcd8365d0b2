/*
 * Turns result rows into the typed structs that queries hand out. Each from_row starts from a
 * default-built struct, pairs column names with its fields through a Decoder, and lets finish
 * return either the filled struct or a DbError. The functions share no state and run no SQL, so
 * the names listed here are a contract with the statement that produced the row: renaming a column
 * on one side means renaming it on the other.
 */
#include "db/entity_rows.hpp"

#include <utility>

namespace db::entities {

// The strings are the labels a statement has to yield, so joined columns need aliases that keep
// them apart: the track's own title arrives as title, its album's as album_title.
tl::expected<TrackSummaryRow, DbError> TrackSummaryRow::from_row(const Row& row) {
  TrackSummaryRow r;
  Decoder d(row);
  d("id", r.id)("pid", r.pid)("album_id", r.album_id)("album_title", r.album_title)("artist_id", r.artist_id)(
      "artist_name", r.artist_name)("artist_key", r.artist_key)("title", r.title)("track_number", r.track_number)(
      "disc_number", r.disc_number)("track_total", r.track_total)("disc_total", r.disc_total)(
      "duration_ms", r.duration_ms)("work", r.work)("movement", r.movement)("movement_number", r.movement_number)(
      "media_file_id", r.media_file_id)("container", r.container)("sample_rate", r.sample_rate)(
      "bit_depth", r.bit_depth)("channels", r.channels)("bitrate_bps", r.bitrate_bps)("relative_path", r.relative_path)(
      "available", r.available);
  // Comes after the fields are paired, since it takes r by move; a failed decode leaves here as
  // the error and no half-filled row gets out.
  return d.finish(std::move(r));
}

tl::expected<AlbumSummaryRow, DbError> AlbumSummaryRow::from_row(const Row& row) {
  AlbumSummaryRow r;
  Decoder d(row);
  d("id", r.id)("group_key", r.group_key)("artist_id", r.artist_id)("artist_name", r.artist_name)(
      "artist_key", r.artist_key)("title", r.title)("release_date", r.release_date)("original_date", r.original_date)(
      "genre", r.genre)("label", r.label)("catalog_number", r.catalog_number)("compilation", r.compilation)(
      "disc_total", r.disc_total)("mbid_release_group", r.mbid_release_group)("tracks", r.tracks)("duration_ms",
                                                                                                  r.duration_ms);
  return d.finish(std::move(r));
}

tl::expected<ArtistSummaryRow, DbError> ArtistSummaryRow::from_row(const Row& row) {
  ArtistSummaryRow r;
  Decoder d(row);
  d("id", r.id)("name", r.name)("group_key", r.group_key)("pid", r.pid)("albums", r.albums)("tracks", r.tracks)(
      "appearances", r.appearances);
  return d.finish(std::move(r));
}

tl::expected<CreditRow, DbError> CreditRow::from_row(const Row& row) {
  CreditRow r;
  Decoder d(row);
  d("artist_id", r.artist_id)("name", r.name)("group_key", r.group_key)("role", r.role)("ord", r.ord);
  return d.finish(std::move(r));
}

tl::expected<TrackMediaRow, DbError> TrackMediaRow::from_row(const Row& row) {
  TrackMediaRow r;
  Decoder d(row);
  d("container", r.container)("codec", r.codec)("sample_rate", r.sample_rate)("bit_depth", r.bit_depth)(
      "channels", r.channels)("bitrate_bps", r.bitrate_bps)("size_bytes", r.size_bytes)(
      "relative_path", r.relative_path)("rg_track_gain_db", r.rg_track_gain_db)("rg_track_peak", r.rg_track_peak)(
      "rg_album_gain_db", r.rg_album_gain_db)("rg_album_peak", r.rg_album_peak);
  return d.finish(std::move(r));
}

tl::expected<StreamBoundsRow, DbError> StreamBoundsRow::from_row(const Row& row) {
  StreamBoundsRow r;
  Decoder d(row);
  d("start_offset_ms", r.start_offset_ms)("end_offset_ms", r.end_offset_ms)("start_frame", r.start_frame);
  return d.finish(std::move(r));
}

// Asks for three columns only, where ArtistSummaryRow also wants group_key and the counts, so a
// plain lookup need not compute them.
tl::expected<ArtistKeyRow, DbError> ArtistKeyRow::from_row(const Row& row) {
  ArtistKeyRow r;
  Decoder d(row);
  d("id", r.id)("name", r.name)("pid", r.pid);
  return d.finish(std::move(r));
}

tl::expected<AlbumKeyRow, DbError> AlbumKeyRow::from_row(const Row& row) {
  AlbumKeyRow r;
  Decoder d(row);
  d("id", r.id)("artist_id", r.artist_id)("title", r.title)("genre", r.genre)("label", r.label)("release_date",
                                                                                                r.release_date);
  return d.finish(std::move(r));
}

}  // namespace db::entities
