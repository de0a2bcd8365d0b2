/*
 * Writes the library's artists, albums, tracks, folders, credits, lyrics and search hits as JSON.
 * Scalar fields go through chained member calls, while nested views go through write_member, which
 * takes the writer as an argument and so breaks the chain. In between, the object stays open, and
 * end_object must come last. Search hits wrap the same artist, album and track views, so a change
 * to one of those views also shows up in search results.
 */
#include "server_core/dto/library.hpp"

namespace server_core::dto {

void ArtistView::write(JsonWriter& w) const {
  w.begin_object()
      .member("id", id)
      .member("name", name)
      .member("sentinel", sentinel)
      .member("mbid", mbid)
      .member("albums", albums)
      .member("tracks", tracks)
      .member("appearances", appearances);
  // The chain above ends without closing the object, so cover still lands inside the artist.
  // Moving end_object up would put it outside.
  write_member(w, "cover", cover);
  w.end_object();
}

// The artist appears as a flat id and name rather than a nested ArtistView; cover is the one value
// written through write_member.
void AlbumView::write(JsonWriter& w) const {
  w.begin_object()
      .member("id", id)
      .member("title", title)
      .member("artistId", artist_id)
      .member("artist", artist)
      .member("releaseDate", release_date)
      .member("originalDate", original_date)
      .member("genre", genre)
      .member("label", label)
      .member("catalogNumber", catalog_number)
      .member("compilation", compilation)
      .member("discTotal", disc_total)
      .member("mbid", mbid)
      .member("trackCount", track_count)
      .member("durationMs", duration_ms);
  write_member(w, "cover", cover);
  w.end_object();
}

// TrackView passes its format field to write_member, while TrackTechnical writes similar keys flat
// in its own object.
void StreamFormatView::write(JsonWriter& w) const {
  w.begin_object()
      .member("container", container)
      .member("sampleRate", sample_rate)
      .member("bitDepth", bit_depth)
      .member("channels", channels)
      .member("bitrateBps", bitrate_bps)
      .member("dsd", dsd)
      .member("decodable", decodable)
      .end_object();
}

// Album and artist are flattened to id and name, so a track can be shown without fetching either.
// Cover and format follow the scalars, and the object closes after both.
void TrackView::write(JsonWriter& w) const {
  w.begin_object()
      .member("id", id)
      .member("title", title)
      .member("albumId", album_id)
      .member("album", album)
      .member("artistId", artist_id)
      .member("artist", artist)
      .member("artistSentinel", artist_sentinel)
      .member("artistRoles", artist_roles)
      .member("trackNumber", track_number)
      .member("discNumber", disc_number)
      .member("trackTotal", track_total)
      .member("discTotal", disc_total)
      .member("durationMs", duration_ms)
      .member("work", work)
      .member("movement", movement)
      .member("movementNumber", movement_number)
      .member("mbid", mbid)
      .member("mediaFileId", media_file_id)
      .member("available", available);
  write_member(w, "cover", cover);
  write_member(w, "format", format);
  w.end_object();
}

// Repeats the container, sampleRate, bitDepth, channels, bitrateBps and decodable keys of
// StreamFormatView at the top level, adds codec, file and gain details, and has no dsd key. A
// renamed key must be changed in both places to stay alike.
void TrackTechnical::write(JsonWriter& w) const {
  w.begin_object()
      .member("container", container)
      .member("codec", codec)
      .member("sampleRate", sample_rate)
      .member("bitDepth", bit_depth)
      .member("channels", channels)
      .member("bitrateBps", bitrate_bps)
      .member("sizeBytes", size_bytes)
      .member("filePath", file_path)
      .member("isVirtual", is_virtual)
      .member("startOffsetMs", start_offset_ms)
      .member("endOffsetMs", end_offset_ms)
      .member("decodable", decodable)
      .member("rgTrackGainDb", rg_track_gain_db)
      .member("rgTrackPeak", rg_track_peak)
      .member("rgAlbumGainDb", rg_album_gain_db)
      .member("rgAlbumPeak", rg_album_peak)
      .end_object();
}

// There is no branch on found: the same member calls run whether or not lyrics were found, so
// readers should test found first.
void LyricsView::write(JsonWriter& w) const {
  w.begin_object()
      .member("found", found)
      .member("source", source)
      .member("synced", synced)
      .member("language", language)
      .member("text", text)
      .end_object();
}

// The folder is placed by libraryPathId together with relativePath, and subfolderCount is a
// number, so child folders are not nested here.
void FolderView::write(JsonWriter& w) const {
  w.begin_object()
      .member("id", id)
      .member("name", name)
      .member("libraryPathId", library_path_id)
      .member("relativePath", relative_path)
      .member("depth", depth)
      .member("trackCount", track_count)
      .member("durationMs", duration_ms)
      .member("subfolderCount", subfolder_count);
  write_member(w, "cover", cover);
  w.end_object();
}

// Keeps the folder and its ancestors under separate keys, so the folder itself has the same shape
// as in a plain folder listing.
void FolderDetail::write(JsonWriter& w) const {
  w.begin_object();
  write_member(w, "folder", folder);
  write_member(w, "ancestors", ancestors);
  w.end_object();
}

// Ties a role to an artist by id and name without nesting an ArtistView.
void CreditView::write(JsonWriter& w) const {
  w.begin_object()
      .member("artistId", artist_id)
      .member("role", role)
      .member("name", name)
      .member("sentinel", sentinel)
      .end_object();
}

// Returns the key itself when it is one of the three reserved ones, and nullopt otherwise. The
// comparison is exact: "unknown-artist" gives "unknown-artist", while "Unknown-Artist" and an
// empty key give nullopt.
std::optional<std::string> sentinel_of(std::string_view grouping_key) {
  for (std::string_view s : {"unknown-artist", "unknown-album", "various-artists"}) {
    if (grouping_key == s) return std::string(s);
  }
  return std::nullopt;
}

// The rank sits beside the artist, not inside it, so ArtistView keeps a single shape for search
// and for other uses. The album and track hits follow the same pattern.
void ArtistHit::write(JsonWriter& w) const {
  w.begin_object();
  write_member(w, "artist", artist);
  w.member("rank", rank).end_object();
}

void AlbumHit::write(JsonWriter& w) const {
  w.begin_object();
  write_member(w, "album", album);
  w.member("rank", rank).end_object();
}

void TrackHit::write(JsonWriter& w) const {
  w.begin_object();
  write_member(w, "track", track);
  w.member("rank", rank).end_object();
}

// Writes the query back ahead of the results, then keeps the three kinds in separate lists, with a
// rank on each hit rather than one merged order.
void SearchResults::write(JsonWriter& w) const {
  w.begin_object().member("query", query);
  write_member(w, "artists", artists);
  write_member(w, "albums", albums);
  write_member(w, "tracks", tracks);
  w.end_object();
}

}  // namespace server_core::dto

// Global scope, hence the full type names; the macro is expanded once for each query type.
SERVER_CORE_DTO_QUERY_HERE(server_core::dto::ListQuery)
SERVER_CORE_DTO_QUERY_HERE(server_core::dto::AlbumListQuery)
SERVER_CORE_DTO_QUERY_HERE(server_core::dto::BrowseQuery)
SERVER_CORE_DTO_QUERY_HERE(server_core::dto::IncludeMissingQuery)
SERVER_CORE_DTO_QUERY_HERE(server_core::dto::FolderTracksQuery)
SERVER_CORE_DTO_QUERY_HERE(server_core::dto::KindQuery)
SERVER_CORE_DTO_QUERY_HERE(server_core::dto::StreamQuery)
