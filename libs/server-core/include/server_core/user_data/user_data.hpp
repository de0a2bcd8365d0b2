#pragma once

// A user's own library data: favorites (radio stations too), ratings and the
// annotations of one entity, listening history and statistics, and playlists
// with their entries, order and M3U export and import. Every read and change
// is scoped by the caller's user id; another user's playlist answers exactly
// like a missing one. Reads use the read pool, each change is one job of the
// single writer, and nothing publishes an event: clients take the new state
// from the answer.

#include "server_core/auth/extractor.hpp"
#include "server_core/dto/user_data.hpp"
#include "server_core/error.hpp"
#include "server_core/http/message.hpp"
#include "server_core/http/router.hpp"
#include "server_core/state.hpp"
#include "server_core/user_data/m3u.hpp"

#include "db/connection.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace server_core {

void add_user_data_routes(http::Router& r, const std::shared_ptr<state::AppState>& s);

namespace library::user_data {

using Caller = extract::AuthContext;

enum class AnnotationKind { artist, album, track, folder, radio };
enum class RatingKind { artist, album, track };

std::string_view kind_text(AnnotationKind kind) noexcept;
std::string_view kind_text(RatingKind kind) noexcept;

// Exact, case-sensitive. validation.field on "kind": "kind is not
// annotatable" / "kind must be artist, album or track".
tl::expected<AnnotationKind, ApiError> parse_annotation_kind(std::string_view text);
tl::expected<RatingKind, ApiError> parse_rating_kind(std::string_view text);

// The name without its Unicode white space at both ends; validation.field
// on "name" "playlist name is required" when nothing remains.
tl::expected<std::string, ApiError> require_playlist_name(std::string_view name);

// One writer job, awaited. The writer itself logs a reply slower than 50 ms.
// WriterStopped gives internal.busy, any other failure internal.database.
template <class F>
auto run_write(const state::AppState& s, F job)
    -> tl::expected<typename std::invoke_result_t<F&, db::Connection&>::value_type, ApiError> {
  auto result = s.db->writer().call(std::move(job));
  if (!result) return tl::unexpected(from_write_error(result.error()));
  if constexpr (std::is_void_v<typename std::invoke_result_t<F&, db::Connection&>::value_type>)
    return {};
  else
    return std::move(*result);
}

// ---- readers -------------------------------------------------------------------

// Library entities exist (radio always does): library.<kind>_not_found
// "No such entity to annotate" otherwise.
tl::expected<void, ApiError> ensure_entity(const state::AppState& s, AnnotationKind kind, std::string_view id);
tl::expected<dto::AnnotationView, ApiError> annotations(const state::AppState& s, std::string_view user_id,
                                                        AnnotationKind kind, std::string_view entity_id);

// Track id -> its view (with cover); ids without a track are absent.
tl::expected<std::unordered_map<std::string, dto::TrackView>, ApiError> track_views_by_id(
    const state::AppState& s, const std::vector<std::string>& ids);

// Playlist id -> the cover of its first entry's album.
tl::expected<std::unordered_map<std::string, dto::ImageView>, ApiError> playlist_covers(
    const state::AppState& s, const std::vector<std::string>& playlist_ids);
// library.playlist_not_found "No such playlist" for an unknown or foreign id.
tl::expected<dto::PlaylistView, ApiError> playlist_view(const state::AppState& s, std::string_view user_id,
                                                        std::string_view playlist_id);
tl::expected<std::vector<dto::PlaylistView>, ApiError> playlist_views(const state::AppState& s,
                                                                      std::string_view user_id);
tl::expected<dto::PlaylistDetail, ApiError> playlist_detail(const state::AppState& s, std::string_view user_id,
                                                            std::string_view playlist_id);

// The caller's favorites by kind, newest first, with the 50 newest over all
// kinds. Favorites of entities that no longer exist are left out; a failed
// read fails the call.
tl::expected<dto::FavoritesView, ApiError> favorites_overview(const state::AppState& s, const Caller& caller);
// All-time totals and the last 30 days against the 30 before.
tl::expected<dto::ListeningStats, ApiError> listening_stats(const state::AppState& s, const Caller& caller);

// ---- radio favorites -------------------------------------------------------------

// (label, snapshot) of a new favorite: both empty for library kinds; for
// radio the trimmed label (at most 200 characters, required) and the compact
// {"codec","bitrate","favicon"} text.
tl::expected<std::pair<std::string, std::string>, ApiError> favorite_fields(
    AnnotationKind kind, const std::optional<dto::PutFavoriteRequest>& body);

// ---- handlers ----------------------------------------------------------------------

http::Response put_favorite(const state::AppState& s, const Caller& c, http::Request& r);
http::Response remove_favorite(const state::AppState& s, const Caller& c, http::Request& r);
http::Response get_favorites(const state::AppState& s, const Caller& c, http::Request& r);
http::Response put_rating(const state::AppState& s, const Caller& c, http::Request& r);
http::Response remove_rating(const state::AppState& s, const Caller& c, http::Request& r);
http::Response get_annotations(const state::AppState& s, const Caller& c, http::Request& r);
http::Response get_history(const state::AppState& s, const Caller& c, http::Request& r);
http::Response get_stats(const state::AppState& s, const Caller& c, http::Request& r);
http::Response list_playlists(const state::AppState& s, const Caller& c, http::Request& r);
http::Response create_playlist(const state::AppState& s, const Caller& c, http::Request& r);
http::Response get_playlist(const state::AppState& s, const Caller& c, http::Request& r);
http::Response rename_playlist(const state::AppState& s, const Caller& c, http::Request& r);
http::Response delete_playlist(const state::AppState& s, const Caller& c, http::Request& r);
http::Response add_playlist_items(const state::AppState& s, const Caller& c, http::Request& r);
http::Response remove_playlist_item(const state::AppState& s, const Caller& c, http::Request& r);
http::Response set_playlist_order(const state::AppState& s, const Caller& c, http::Request& r);
http::Response export_playlist(const state::AppState& s, const Caller& c, http::Request& r);
// The body is an ImportPlaylistRequest, or with an audio/x-mpegurl (or
// application/x-mpegurl) content type the M3U text itself, UTF-8, with the
// playlist's name in the query key `name`. Any other type is malformed.
http::Response import_playlist(const state::AppState& s, const Caller& c, http::Request& r);

}  // namespace library::user_data
}  // namespace server_core
