/*
 * Reads a user's favorites, ratings, playlists and listening figures from the pool in AppState and
 * shapes them into dto views. The first failed read ends the call with its error, so no partial
 * result is returned. track_views_by_id and playlist_covers gather data for many ids and leave
 * unresolved ids out of their maps, so callers must handle a miss. playlist_detail builds on
 * playlist_view, which has to succeed first. favorites_overview fills one list per kind and,
 * beside them, a merged recent list.
 */
#include "server_core/user_data/user_data.hpp"

#include "server_core/library/browse.hpp"
#include "server_core/library/folder_tree.hpp"
#include "server_core/library/images.hpp"

#include "../answers.hpp"

#include "db/entities.hpp"
#include "db/folders.hpp"
#include "db/user_data.hpp"
#include "shared_types/expected.hpp"
#include "shared_types/time.hpp"

#include "json_decode/record.hpp"

#include <algorithm>
#include <unordered_set>

namespace server_core::library::user_data {
namespace {

// Cuts only the merged recent list; the per-kind lists of the favorites view keep their full
// length.
constexpr std::size_t kRecentMax = 50;

using answers::read;

// Used for artists, albums, tracks and folders. Radio favorites are read through radio_favorites,
// since their rows also carry the name and the snapshot.
tl::expected<std::vector<db::user_data::FavoriteEntry>, ApiError> favorite_ids(const state::AppState& s,
                                                                               std::string_view user_id,
                                                                               AnnotationKind kind) {
  return read(db::user_data::favorite_entries(s.db->pool(), user_id, kind_text(kind)));
}

dto::RecentlyAdded recent_entry(AnnotationKind kind, std::string_view id, std::string title,
                                std::optional<std::string> subtitle, std::string_view added_at) {
  return dto::RecentlyAdded{std::string(kind_text(kind)), std::string(id), std::move(title), std::move(subtitle),
                            std::string(added_at)};
}

// The stored snapshot of a radio favorite.
struct RadioSnapshot {
  std::string codec;
  std::int64_t bitrate = 0;
  std::optional<std::string> favicon;
};

}  // namespace
}  // namespace server_core::library::user_data

// The specialization has to stand in a namespace that encloses json_decode, so server_core is
// closed before it and opened again after. It must also come before read_snapshot, whose
// decode_body call uses it.
template <>
struct json_decode::Record<server_core::library::user_data::RadioSnapshot> {
  using T = server_core::library::user_data::RadioSnapshot;
  static constexpr std::string_view name = "RadioSnapshot";
  static constexpr auto members = json_decode::members(defaulted("codec", &T::codec), defaulted("bitrate", &T::bitrate),
                                                       defaulted("favicon", &T::favicon));
};

namespace server_core::library::user_data {
namespace {

// Absent members take their defaults. Text that is not one such object (a
// member twice or of another type, more text after it) takes all three.
void read_snapshot(std::string_view text, dto::RadioFavoriteView& view) {
  // Blank text gives npos, which is tested first so that text[start] stays in range. On each early
  // return view keeps the codec, bitrate and favicon it came with.
  const auto start = text.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos || text[start] != '{') return;
  auto snapshot = json_decode::decode_body<RadioSnapshot>(text);
  if (!snapshot) return;
  view.codec = std::move(snapshot->codec);
  view.bitrate = snapshot->bitrate;
  view.favicon = std::move(snapshot->favicon);
}

}  // namespace

tl::expected<void, ApiError> ensure_entity(const state::AppState& s, AnnotationKind kind, std::string_view id) {
  const auto& pool = s.db->pool();
  // Only a lookup that ran and came back false leads to the not-found error; a failed lookup is
  // returned as a database error. The artist, album, track and folder cases all overwrite this
  // starting value.
  tl::expected<bool, db::DbError> found = true;
  switch (kind) {
    case AnnotationKind::artist: found = db::entities::artist_exists(pool, id); break;
    case AnnotationKind::album: found = db::entities::album_exists(pool, id); break;
    case AnnotationKind::track: found = db::entities::track_exists(pool, id); break;
    case AnnotationKind::folder: {
      auto row = db::folders::get_folder(pool, id);
      if (!row) return tl::unexpected(from_db_error(std::move(row.error())));
      found = row->has_value();
      break;
    }
    // A station is not looked up: any id passes for this kind.
    case AnnotationKind::radio: return {};
  }
  if (!found) return tl::unexpected(from_db_error(std::move(found.error())));
  if (*found) return {};
  return tl::unexpected(
      ApiError("library." + std::string(kind_text(kind)) + "_not_found", "No such entity to annotate"));
}

tl::expected<dto::AnnotationView, ApiError> annotations(const state::AppState& s, std::string_view user_id,
                                                        AnnotationKind kind, std::string_view entity_id) {
  const std::string_view k = kind_text(kind);
  auto fav = read(db::user_data::is_favorite(s.db->pool(), user_id, k, entity_id));
  if (!fav) return shared_types::forward_error(fav);
  dto::AnnotationView view{*fav, std::nullopt};
  // Folders and radio stations stop before the rating query, so their rating is always nullopt.
  if (kind == AnnotationKind::folder || kind == AnnotationKind::radio) return view;
  auto rating = read(db::user_data::rating_of(s.db->pool(), user_id, k, entity_id));
  if (!rating) return shared_types::forward_error(rating);
  view.rating = *rating;
  return view;
}

// The result has one entry for each distinct id whose track was found; an id without a row is
// absent, which is not an error. The map has no order, so callers walk their own id list to keep
// theirs.
tl::expected<std::unordered_map<std::string, dto::TrackView>, ApiError> track_views_by_id(
    const state::AppState& s, const std::vector<std::string>& ids) {
  std::unordered_map<std::string, dto::TrackView> out;
  if (ids.empty()) return out;
  // Repeats are read once.
  std::vector<std::string> distinct;
  std::unordered_set<std::string> seen;
  for (const auto& id : ids)
    if (seen.insert(id).second) distinct.push_back(id);
  auto rows = read(db::entities::tracks_by_ids(s.db->pool(), distinct));
  if (!rows) return shared_types::forward_error(rows);
  // Covers are read for all rows in one call while the rows are still whole, as the loop below
  // moves each one away.
  auto covers = browse::track_covers(*s.db, *rows, images::LIST_COVER_SIZE);
  if (!covers) return shared_types::forward_error(covers);
  for (auto& row : *rows) {
    // Copied because track_view takes the row by move and the id is still needed as the map key.
    std::string id = row.id;
    if (out.count(id)) continue;
    auto cover = browse::cover_entry(*covers, id);
    out.emplace(id, browse::track_view(std::move(row), std::move(cover)));
  }
  return out;
}

// A playlist takes the cover of the album that first_item_album gives. One with no such album, or
// whose album has no image, is left out of the map. There is one album query per playlist but a
// single image load for them all.
tl::expected<std::unordered_map<std::string, dto::ImageView>, ApiError> playlist_covers(
    const state::AppState& s, const std::vector<std::string>& playlist_ids) {
  std::vector<std::pair<std::string, std::string>> album_of;
  std::vector<std::string> albums;
  for (const auto& id : playlist_ids) {
    auto album = read(db::user_data::first_item_album(s.db->pool(), id));
    if (!album) return shared_types::forward_error(album);
    if (!*album) continue;
    // If playlists p1 and p2 both give album a, albums is {a} and album_of is {(p1, a), (p2, a)}:
    // the image is loaded once and looked up twice. The copy into albums must come before the move
    // in the next statement.
    if (std::find(albums.begin(), albums.end(), **album) == albums.end()) albums.push_back(**album);
    album_of.emplace_back(id, std::move(**album));
  }
  auto images = browse::load_images(s, albums, images::LIST_COVER_SIZE);
  if (!images) return shared_types::forward_error(images);
  std::unordered_map<std::string, dto::ImageView> out;
  for (auto& [playlist, album] : album_of)
    if (auto cover = browse::cover_entry(*images, album)) out.emplace(playlist, std::move(*cover));
  return out;
}

namespace {

dto::PlaylistView to_view(db::user_data::PlaylistRow row,
                          const std::unordered_map<std::string, dto::ImageView>& covers) {
  dto::PlaylistView v;
  // The lookup needs row.id, so it must precede the move of that id.
  if (auto it = covers.find(row.id); it != covers.end()) v.cover = it->second;
  v.id = std::move(row.id);
  v.name = std::move(row.name);
  v.description = std::move(row.description);
  v.kind = std::move(row.kind);
  v.created_at = std::move(row.created_at);
  v.updated_at = std::move(row.updated_at);
  v.items = row.items;
  return v;
}

}  // namespace

tl::expected<dto::PlaylistView, ApiError> playlist_view(const state::AppState& s, std::string_view user_id,
                                                        std::string_view playlist_id) {
  auto row = read(db::user_data::playlist_of(s.db->pool(), user_id, playlist_id));
  if (!row) return shared_types::forward_error(row);
  // No row for this user and this playlist together gives the one not-found answer.
  if (!*row) return tl::unexpected(ApiError("library.playlist_not_found", "No such playlist"));
  auto covers = playlist_covers(s, {(*row)->id});
  if (!covers) return shared_types::forward_error(covers);
  return to_view(std::move(**row), *covers);
}

tl::expected<std::vector<dto::PlaylistView>, ApiError> playlist_views(const state::AppState& s,
                                                                      std::string_view user_id) {
  auto rows = read(db::user_data::playlists_of(s.db->pool(), user_id));
  if (!rows) return shared_types::forward_error(rows);
  std::vector<std::string> ids;
  for (const auto& r : *rows) ids.push_back(r.id);
  // The ids are collected before the rows are moved into views, so one call finds the covers for
  // the whole list.
  auto covers = playlist_covers(s, ids);
  if (!covers) return shared_types::forward_error(covers);
  std::vector<dto::PlaylistView> out;
  for (auto& r : *rows) out.push_back(to_view(std::move(r), *covers));
  return out;
}

tl::expected<dto::PlaylistDetail, ApiError> playlist_detail(const state::AppState& s, std::string_view user_id,
                                                            std::string_view playlist_id) {
  // This must come first: playlist_items is queried by playlist alone, so it is playlist_view that
  // ties the playlist to the user.
  auto view = playlist_view(s, user_id, playlist_id);
  if (!view) return shared_types::forward_error(view);
  auto rows = read(db::user_data::playlist_items(s.db->pool(), playlist_id));
  if (!rows) return shared_types::forward_error(rows);
  std::vector<std::string> ids;
  for (const auto& r : *rows) ids.push_back(r.track_id);
  auto tracks = track_views_by_id(s, ids);
  if (!tracks) return shared_types::forward_error(tracks);
  dto::PlaylistDetail detail{std::move(*view), {}};
  // Counts rows, not emitted items: with three rows whose second track is gone, the items carry
  // positions 0 and 2. The track view is copied below because one track may stand in the list
  // twice.
  std::int64_t position = 0;
  for (auto& r : *rows) {
    // A row without its track keeps its index: positions are never renumbered.
    if (auto it = tracks->find(r.track_id); it != tracks->end())
      detail.items.push_back(dto::PlaylistItemView{std::move(r.id), position, it->second});
    ++position;
  }
  return detail;
}

// Each kind goes the same way: read the favorites, resolve them, then add to recent and to that
// kind's own list. An artist, album, track or folder that is gone is skipped in both places, while
// a failed read ends the whole call. The recent entry is built before the view is moved into out,
// because it takes its title from the view.
tl::expected<dto::FavoritesView, ApiError> favorites_overview(const state::AppState& s, const Caller& caller) {
  const std::string& user = caller.user_id;
  dto::FavoritesView out;
  std::vector<dto::RecentlyAdded> recent;

  auto artists = favorite_ids(s, user, AnnotationKind::artist);
  if (!artists) return shared_types::forward_error(artists);
  for (const auto& f : *artists) {
    auto row = read(db::browse::artist_by_id(s.db->pool(), true, f.entity_id));
    if (!row) return shared_types::forward_error(row);
    if (!*row) continue;
    auto covers = browse::artist_covers({f.entity_id}, *s.db, images::LIST_COVER_SIZE);
    if (!covers) return shared_types::forward_error(covers);
    auto view = browse::artist_view(std::move(**row), browse::cover_entry(*covers, f.entity_id));
    recent.push_back(
        recent_entry(AnnotationKind::artist, f.entity_id, view.name.value_or(""), std::nullopt, f.created_at));
    out.artists.push_back(std::move(view));
  }

  auto albums = favorite_ids(s, user, AnnotationKind::album);
  if (!albums) return shared_types::forward_error(albums);
  for (const auto& f : *albums) {
    auto row = read(db::browse::album_by_id(s.db->pool(), true, f.entity_id));
    if (!row) return shared_types::forward_error(row);
    if (!*row) continue;
    auto covers = browse::load_images(s, {f.entity_id}, images::LIST_COVER_SIZE);
    if (!covers) return shared_types::forward_error(covers);
    auto view = browse::album_view(std::move(**row), browse::cover_entry(*covers, f.entity_id));
    recent.push_back(
        recent_entry(AnnotationKind::album, f.entity_id, view.title.value_or(""), view.artist, f.created_at));
    out.albums.push_back(std::move(view));
  }

  auto tracks = favorite_ids(s, user, AnnotationKind::track);
  if (!tracks) return shared_types::forward_error(tracks);
  std::vector<std::string> track_ids;
  for (const auto& f : *tracks) track_ids.push_back(f.entity_id);
  auto track_views = track_views_by_id(s, track_ids);
  if (!track_views) return shared_types::forward_error(track_views);
  for (const auto& f : *tracks) {
    auto it = track_views->find(f.entity_id);
    if (it == track_views->end()) continue;
    recent.push_back(recent_entry(AnnotationKind::track, f.entity_id, it->second.title.value_or(""), it->second.artist,
                                  f.created_at));
    out.tracks.push_back(it->second);
  }

  auto folder_favs = favorite_ids(s, user, AnnotationKind::folder);
  if (!folder_favs) return shared_types::forward_error(folder_favs);
  std::vector<db::folders::FolderRow> folder_rows;
  // Runs beside folder_rows: a folder that is gone adds to neither, so index i means the same
  // folder in both. With favorites f1 (gone) and f2, f2 sits at index 0 in each.
  std::vector<std::string> folder_added;
  for (const auto& f : *folder_favs) {
    auto row = read(db::folders::get_folder(s.db->pool(), f.entity_id));
    if (!row) return shared_types::forward_error(row);
    if (!*row) continue;
    folder_rows.push_back(std::move(**row));
    folder_added.push_back(f.created_at);
  }
  auto folder_views = folders::to_folder_views(s, folder_rows);
  if (!folder_views) return shared_types::forward_error(folder_views);
  // Pairing by index relies on to_folder_views returning one view per row in the given order.
  for (std::size_t i = 0; i < folder_views->size(); ++i) {
    auto& v = (*folder_views)[i];
    recent.push_back(recent_entry(AnnotationKind::folder, v.id, v.name, v.relative_path, folder_added[i]));
    out.folders.push_back(std::move(v));
  }

  auto radios = read(db::user_data::radio_favorites(s.db->pool(), user));
  if (!radios) return shared_types::forward_error(radios);
  for (auto& r : *radios) {
    dto::RadioFavoriteView v;
    v.station_uuid = std::move(r.station_uuid);
    v.name = std::move(r.name);
    v.added_at = std::move(r.added_at);
    // Fills only codec, bitrate and favicon, so a station whose snapshot cannot be decoded still
    // appears in the list with its name.
    read_snapshot(r.snapshot, v);
    recent.push_back(recent_entry(AnnotationKind::radio, v.station_uuid, v.name, std::nullopt, v.added_at));
    out.radios.push_back(std::move(v));
  }

  // Newest first, by comparing the stamps as text, which matches time order only while they share
  // one sortable format. The stable sort leaves equal stamps in the order added: artists, albums,
  // tracks, folders, radio.
  std::stable_sort(recent.begin(), recent.end(),
                   [](const dto::RecentlyAdded& a, const dto::RecentlyAdded& b) { return a.added_at > b.added_at; });
  // Cutting after the sort drops the oldest: of 53 entries the last 3 go.
  if (recent.size() > kRecentMax) recent.resize(kRecentMax);
  out.recent = std::move(recent);
  return out;
}

tl::expected<dto::ListeningStats, ApiError> listening_stats(const state::AppState& s, const Caller& caller) {
  // The second offset is twice the first, so the previous window starts one window length before
  // the current one.
  const std::string window = shared_types::utc_after(-2592000);
  const std::string previous = shared_types::utc_after(-5184000);
  const std::string& user = caller.user_id;
  auto lease = s.db->pool().acquire();
  if (!lease) return tl::unexpected(answers::read_failure(lease.error(), "pool"));
  auto rows = db::user_data::listening_rows(**lease, user, window, previous);
  if (!rows) return tl::unexpected(from_db_error(std::move(rows.error())));
  dto::ListeningStats out;
  out.total_plays = rows->plays;
  out.listening_ms = rows->listening_ms;
  out.unique_tracks = rows->summary.unique_tracks;
  out.first_played_at = rows->summary.first_played_at;
  out.plays_window = rows->period.last_plays;
  out.listening_ms_window = rows->period.last_ms;
  out.plays_previous_window = rows->period.previous_plays;
  out.new_tracks_window = rows->new_tracks;
  if (const auto& top = rows->top_track)
    out.top_track = dto::TopTrack{top->track_id, top->title, top->artist, top->plays};
  out.library_tracks = rows->library_tracks;
  return out;
}

}  // namespace server_core::library::user_data
