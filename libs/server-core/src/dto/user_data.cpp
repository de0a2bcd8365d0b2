/*
 * Writes a user's ratings, favorites, listening statistics, history and playlists as JSON. Entries
 * that refer to library items nest the existing views through write_member, so they follow any
 * change made to those views. The macros at the end cover the request bodies and queries that go
 * with them.
 */
#include "server_core/dto/user_data.hpp"

namespace server_core::dto {

// The favorite mark and the rating are independent members, so one can be reported without
// implying the other.
void AnnotationView::write(JsonWriter& w) const {
  w.begin_object().member("favorited", favorited).member("rating", rating).end_object();
}

// One flat shape serves different kinds of item: kind tells the reader what the id refers to.
void RecentlyAdded::write(JsonWriter& w) const {
  w.begin_object()
      .member("kind", kind)
      .member("id", id)
      .member("title", title)
      .member("subtitle", subtitle)
      .member("addedAt", added_at)
      .end_object();
}

// Each kind of favorite has its own list, with recent as a further list at the end.
void FavoritesView::write(JsonWriter& w) const {
  w.begin_object();
  write_member(w, "artists", artists);
  write_member(w, "albums", albums);
  write_member(w, "tracks", tracks);
  write_member(w, "folders", folders);
  write_member(w, "radios", radios);
  write_member(w, "recent", recent);
  w.end_object();
}

void TopTrack::write(JsonWriter& w) const {
  w.begin_object()
      .member("trackId", track_id)
      .member("title", title)
      .member("artist", artist)
      .member("plays", plays)
      .end_object();
}

// Overall totals and the figures for the window share one flat object, told apart by the Window
// suffix. The previous window has a play count only, so listening time cannot be compared across
// windows from this object.
void ListeningStats::write(JsonWriter& w) const {
  w.begin_object()
      .member("totalPlays", total_plays)
      .member("firstPlayedAt", first_played_at)
      .member("uniqueTracks", unique_tracks)
      .member("libraryTracks", library_tracks)
      .member("listeningMs", listening_ms)
      .member("playsWindow", plays_window)
      .member("playsPreviousWindow", plays_previous_window)
      .member("listeningMsWindow", listening_ms_window)
      .member("newTracksWindow", new_tracks_window);
  // Nested, unlike the numbers above, so it is written after the chain and before the object
  // closes.
  write_member(w, "topTrack", top_track);
  w.end_object();
}

// The track is nested first, and the details of that one play follow beside it, so the same track
// can appear in several entries with different times.
void HistoryEntry::write(JsonWriter& w) const {
  w.begin_object();
  write_member(w, "track", track);
  w.member("playedAt", played_at)
      .member("watchedMs", watched_ms)
      .member("completed", completed)
      .member("context", context)
      .member("contextId", context_id)
      .end_object();
}

void PlaylistView::write(JsonWriter& w) const {
  w.begin_object()
      .member("id", id)
      .member("name", name)
      .member("description", description)
      .member("kind", kind)
      .member("createdAt", created_at)
      .member("updatedAt", updated_at)
      .member("items", items);
  write_member(w, "cover", cover);
  w.end_object();
}

// The entry has an id of its own, apart from the track's, so two entries for the same track can be
// told apart.
void PlaylistItemView::write(JsonWriter& w) const {
  w.begin_object().member("id", id).member("position", position);
  write_member(w, "track", track);
  w.end_object();
}

// The key items occurs at two levels: inside playlist as PlaylistView's own member, and here as
// the list of entries.
void PlaylistDetail::write(JsonWriter& w) const {
  w.begin_object();
  write_member(w, "playlist", playlist);
  write_member(w, "items", items);
  w.end_object();
}

void PlaylistImportResult::write(JsonWriter& w) const {
  w.begin_object();
  write_member(w, "playlist", playlist);
  w.member("added", added).member("skipped", skipped);
  // The skipped entries are written by hand, each pass opening and closing its own object within
  // the array. With nothing skipped the key is still there, holding [].
  w.key("skippedEntries").begin_array();
  for (const auto& e : skipped_entries)
    w.begin_object().member("line", e.line).member("entry", e.entry).member("reason", e.reason).end_object();
  w.end_array().end_object();
}

}  // namespace server_core::dto

SERVER_CORE_DTO_BODY_HERE(server_core::dto::PutFavoriteRequest)
SERVER_CORE_DTO_BODY_HERE(server_core::dto::SetRatingRequest)
SERVER_CORE_DTO_BODY_HERE(server_core::dto::CreatePlaylistRequest)
SERVER_CORE_DTO_BODY_HERE(server_core::dto::RenamePlaylistRequest)
SERVER_CORE_DTO_BODY_HERE(server_core::dto::AddPlaylistTracksRequest)
SERVER_CORE_DTO_BODY_HERE(server_core::dto::SetPlaylistOrderRequest)
SERVER_CORE_DTO_BODY_HERE(server_core::dto::ImportPlaylistRequest)
SERVER_CORE_DTO_QUERY_HERE(server_core::dto::HistoryQuery)
SERVER_CORE_DTO_QUERY_HERE(server_core::dto::ImportPlaylistQuery)
