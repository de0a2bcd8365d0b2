/*
 * Connects each user-data method and path to its handler in library::user_data. Every handler is
 * wrapped by bind_authed, which is also given the shared state s. Only the playlist import passes
 * a body limit of its own to add.
 */
#include "server_core/user_data/user_data.hpp"

namespace server_core {

namespace {
// An export of 10,000 entries with long paths is a few MiB, as JSON or as
// the M3U text itself.
constexpr std::uint64_t kImportBodyLimit = 16u * 1024u * 1024u;
}  // namespace

void add_user_data_routes(http::Router& r, const std::shared_ptr<state::AppState>& s) {
  using extract::bind_authed;
  namespace u = library::user_data;
  r.add("GET", "/api/v1/library/annotations/{kind}/{entity_id}", bind_authed(s, &u::get_annotations));
  // Favorites and ratings are set with PUT and removed with DELETE on the same path, where kind
  // and entity id together name the entry.
  r.add("PUT", "/api/v1/library/favorites/{kind}/{entity_id}", bind_authed(s, &u::put_favorite));
  r.add("DELETE", "/api/v1/library/favorites/{kind}/{entity_id}", bind_authed(s, &u::remove_favorite));
  r.add("PUT", "/api/v1/library/ratings/{kind}/{entity_id}", bind_authed(s, &u::put_rating));
  r.add("DELETE", "/api/v1/library/ratings/{kind}/{entity_id}", bind_authed(s, &u::remove_rating));
  r.add("GET", "/api/v1/me/favorites", bind_authed(s, &u::get_favorites));
  r.add("GET", "/api/v1/me/history", bind_authed(s, &u::get_history));
  r.add("GET", "/api/v1/me/stats", bind_authed(s, &u::get_stats));
  r.add("GET", "/api/v1/playlists", bind_authed(s, &u::list_playlists));
  r.add("POST", "/api/v1/playlists", bind_authed(s, &u::create_playlist));
  // The path has the same shape as /playlists/{playlist_id}, but no POST is added here for a bare
  // playlist id, so the two do not compete. The limit is 16 * 1024 * 1024 = 16,777,216 bytes.
  r.add("POST", "/api/v1/playlists/import", bind_authed(s, &u::import_playlist), kImportBodyLimit);
  r.add("GET", "/api/v1/playlists/{playlist_id}", bind_authed(s, &u::get_playlist));
  r.add("PATCH", "/api/v1/playlists/{playlist_id}", bind_authed(s, &u::rename_playlist));
  r.add("DELETE", "/api/v1/playlists/{playlist_id}", bind_authed(s, &u::delete_playlist));
  r.add("GET", "/api/v1/playlists/{playlist_id}/export", bind_authed(s, &u::export_playlist));
  r.add("POST", "/api/v1/playlists/{playlist_id}/items", bind_authed(s, &u::add_playlist_items));
  r.add("DELETE", "/api/v1/playlists/{playlist_id}/items/{item_id}", bind_authed(s, &u::remove_playlist_item));
  r.add("PUT", "/api/v1/playlists/{playlist_id}/order", bind_authed(s, &u::set_playlist_order));
}

}  // namespace server_core
