/*
 * Answers the HTTP requests for a user's favorites, ratings, listening history, statistics and
 * playlists. A handler turns its route parameters, body or query into checked values and returns
 * the first failure as an error response. Changes go through run_write, in a lambda that holds its
 * own copies of the values, and reads are keyed by the caller's user id. After a write the handler
 * usually reads the stored state back and sends that; deleting a playlist or one of its items
 * answers 204 with no body. The favorite and rating handlers share one table of kind names.
 */
#include "server_core/user_data/user_data.hpp"

#include "server_core/auth/client_info.hpp"
#include "server_core/dto/json_writer.hpp"
#include "server_core/extract.hpp"

#include "../answers.hpp"

#include "db/entities.hpp"
#include "db/user_data.hpp"
#include "shared_types/text.hpp"
#include "shared_types/time.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace server_core::library::user_data {
namespace {

// The position of a name is the numeric value of its enumerator, so the order is tied to
// AnnotationKind. The first three names also serve RatingKind: a name inserted among them would
// change what parse_rating_kind accepts and what kind_text returns.
constexpr std::array<std::string_view, 5> kAnnotationKinds = {"artist", "album", "track", "folder", "radio"};
constexpr std::int64_t kHistoryDefault = 50;
constexpr std::int64_t kHistoryMax = 500;
// Text over these limits is cut by favorite_fields, not refused.
constexpr std::size_t kLabelChars = 200;
constexpr std::size_t kCodecChars = 32;

using answers::error;
using answers::json;
using answers::param;

// Reads the annotations back from storage, so after a write the client sees what was saved and not
// an echo of its request. A plain read through get_annotations takes the same path and gives the
// same shape.
http::Response annotation_answer(const state::AppState& s, const Caller& c, AnnotationKind kind,
                                 const std::string& id) {
  auto view = annotations(s, c.user_id, kind, id);
  if (!view) return error(view.error());
  return json(200, *view);
}

// Sends the whole playlist, so a client that added or reordered items gets the resulting list
// without a second request.
http::Response detail_answer(const state::AppState& s, const Caller& c, const std::string& playlist_id) {
  auto detail = playlist_detail(s, c.user_id, playlist_id);
  if (!detail) return error(detail.error());
  return json(200, *detail);
}

// The cast goes by number, so artist, album and track must keep the same values in both enums.
AnnotationKind as_annotation(RatingKind k) { return static_cast<AnnotationKind>(static_cast<int>(k)); }

}  // namespace

// The value is used as an index without a range check, so it must be one of the five kinds. The
// returned view points at a string literal and stays valid for the life of the program.
std::string_view kind_text(AnnotationKind kind) noexcept { return kAnnotationKinds[static_cast<std::size_t>(kind)]; }
std::string_view kind_text(RatingKind kind) noexcept { return kAnnotationKinds[static_cast<std::size_t>(kind)]; }

// The match is exact and case-sensitive: "folder" is found at index 3, while "Folder" or an empty
// string ends in a validation error on the kind field.
tl::expected<AnnotationKind, ApiError> parse_annotation_kind(std::string_view text) {
  for (std::size_t i = 0; i < kAnnotationKinds.size(); ++i)
    if (text == kAnnotationKinds[i]) return static_cast<AnnotationKind>(i);
  return tl::unexpected(validation_field("kind", "kind is not annotatable"));
}

tl::expected<RatingKind, ApiError> parse_rating_kind(std::string_view text) {
  // Stopping at 3 leaves out "folder" and "radio", which can be favorites but cannot be rated.
  for (std::size_t i = 0; i < 3; ++i)
    if (text == kAnnotationKinds[i]) return static_cast<RatingKind>(i);
  return tl::unexpected(validation_field("kind", "kind must be artist, album or track"));
}

// Creating, renaming and importing a playlist all pass through here, so they agree on what a
// usable name is. The trimmed text is returned, so " Mix " becomes "Mix" and a name of blanks is
// refused.
tl::expected<std::string, ApiError> require_playlist_name(std::string_view name) {
  auto trimmed = shared_types::text::trim(name);
  if (trimmed.empty()) return tl::unexpected(validation_field("name", "playlist name is required"));
  return std::string(trimmed);
}

// Builds the label and the JSON details stored with a favorite. A radio station has to bring its
// own name, so a missing body is an error for that kind alone.
tl::expected<std::pair<std::string, std::string>, ApiError> favorite_fields(
    AnnotationKind kind, const std::optional<dto::PutFavoriteRequest>& body) {
  // For the other kinds both strings stay empty and a body, though already decoded, has no effect.
  if (kind != AnnotationKind::radio) return std::pair<std::string, std::string>{};
  if (!body)
    return tl::unexpected(
        validation_field("label", "A station has no catalog row: its name must be sent with the favorite"));
  std::string label = extract::truncate_chars(shared_types::text::trim(body->label.value_or("")), kLabelChars);
  // Tested after trimming, so a label of blanks counts as missing.
  if (label.empty()) return tl::unexpected(validation_field("label", "a station name is required"));
  std::string codec = extract::truncate_chars(shared_types::text::trim(body->codec.value_or("")), kCodecChars);
  // An absent, zero or negative bitrate is stored as 0: 128 stays 128, -1 becomes 0.
  const std::int64_t bitrate = body->bitrate && *body->bitrate > 0 ? *body->bitrate : 0;
  std::optional<std::string> favicon = body->favicon;
  // An empty favicon counts as absent. The key is written either way, with null in that case, so
  // the stored object has the same three members for every station.
  if (favicon && favicon->empty()) favicon.reset();
  dto::JsonWriter w;
  w.begin_object().member("codec", codec).member("bitrate", bitrate);
  if (favicon)
    w.member("favicon", *favicon);
  else
    w.key("favicon").null();
  w.end_object();
  return std::pair<std::string, std::string>{std::move(label), std::move(w).str()};
}

// ---- favorites, ratings, annotations ------------------------------------------------

http::Response put_favorite(const state::AppState& s, const Caller& c, http::Request& r) {
  // Without a content type there is no body; any other type is a malformed one.
  std::optional<dto::PutFavoriteRequest> body;
  if (r.headers.get("content-type")) {
    auto decoded = extract::map_json_rejection<dto::PutFavoriteRequest>(r);
    if (!decoded) return error(decoded.error());
    body = std::move(*decoded);
  }
  const std::string id = param(r, 1);
  auto kind = parse_annotation_kind(param(r, 0));
  if (!kind) return error(kind.error());
  // Comes before the label check, so when both would fail the client sees the entity error. Both
  // return before the write.
  if (auto e = ensure_entity(s, *kind, id); !e) return error(e.error());
  auto fields = favorite_fields(*kind, body);
  if (!fields) return error(fields.error());
  // These are owned strings because the lambda captures by value: copying the view from kind_text
  // or the reference c would leave it depending on data held elsewhere.
  std::string user = c.user_id, kind_str(kind_text(*kind)), now = shared_types::now_utc();
  auto written = run_write(s, [=, f = std::move(*fields)](db::Connection& conn) {
    return db::user_data::insert_favorite(conn, user, kind_str, id, now, f.first, f.second);
  });
  if (!written) return error(written.error());
  return annotation_answer(s, c, *kind, id);
}

// Unlike put_favorite, this does not call ensure_entity, so the delete is attempted whether or not
// the item is still in the catalog.
http::Response remove_favorite(const state::AppState& s, const Caller& c, http::Request& r) {
  const std::string id = param(r, 1);
  auto kind = parse_annotation_kind(param(r, 0));
  if (!kind) return error(kind.error());
  std::string user = c.user_id, kind_str(kind_text(*kind));
  auto written = run_write(
      s, [=](db::Connection& conn) { return db::user_data::delete_favorite(conn, user, kind_str, id); });
  if (!written) return error(written.error());
  return annotation_answer(s, c, *kind, id);
}

http::Response get_favorites(const state::AppState& s, const Caller& c, http::Request&) {
  auto view = favorites_overview(s, c);
  if (!view) return error(view.error());
  return json(200, *view);
}

// The body is decoded first, then come the kind, the entity and the range of the value. A rating
// of 9 for an unknown album is therefore answered with the entity error, not the range error.
http::Response put_rating(const state::AppState& s, const Caller& c, http::Request& r) {
  auto body = extract::map_json_rejection<dto::SetRatingRequest>(r);
  if (!body) return error(body.error());
  const std::string id = param(r, 1);
  auto kind = parse_rating_kind(param(r, 0));
  if (!kind) return error(kind.error());
  if (auto e = ensure_entity(s, as_annotation(*kind), id); !e) return error(e.error());
  // Values outside the range are refused, not clamped: 0 and 6 both fail, 1 and 5 both pass.
  if (body->value < 1 || body->value > 5) return error(validation_field("value", "rating must be between 1 and 5"));
  std::string user = c.user_id, kind_str(kind_text(*kind)), now = shared_types::now_utc();
  const std::int64_t value = body->value;
  auto written = run_write(
      s, [=](db::Connection& conn) { return db::user_data::upsert_rating(conn, user, kind_str, id, value, now); });
  if (!written) return error(written.error());
  return annotation_answer(s, c, as_annotation(*kind), id);
}

// Takes the kinds that can be rated, so "radio" fails at the parse step before any database call.
// As with favorites, the entity is not checked before the delete.
http::Response remove_rating(const state::AppState& s, const Caller& c, http::Request& r) {
  const std::string id = param(r, 1);
  auto kind = parse_rating_kind(param(r, 0));
  if (!kind) return error(kind.error());
  std::string user = c.user_id, kind_str(kind_text(*kind));
  auto written = run_write(
      s, [=](db::Connection& conn) { return db::user_data::delete_rating(conn, user, kind_str, id); });
  if (!written) return error(written.error());
  return annotation_answer(s, c, as_annotation(*kind), id);
}

http::Response get_annotations(const state::AppState& s, const Caller& c, http::Request& r) {
  auto kind = parse_annotation_kind(param(r, 0));
  if (!kind) return error(kind.error());
  return annotation_answer(s, c, *kind, param(r, 1));
}

// ---- history and statistics -----------------------------------------------------------

http::Response get_history(const state::AppState& s, const Caller& c, http::Request& r) {
  auto query = json_decode::decode_query<dto::HistoryQuery>(r.query);
  if (!query)
    return extract::rejection_response(json_decode::reject(json_decode::QueryFailure{std::move(query.error())},
                                                           json_decode::RejectionForm::plain_text));
  // A missing limit gives 50; one that is sent is pulled into range without an error, so 0 or -5
  // gives 1 and 9000 gives 500.
  const std::int64_t limit = std::clamp(query->limit.value_or(kHistoryDefault), std::int64_t{1}, kHistoryMax);
  auto rows = db::user_data::list_history(s.db->pool(), c.user_id, limit);
  if (!rows) return error(from_db_error(std::move(rows.error())));
  std::vector<std::string> ids;
  // The ids are copied, since the rows are needed again below, and gathered so that one call
  // fetches the track views. A track played twice appears twice in this list.
  for (const auto& row : *rows) ids.push_back(row.track_id);
  auto tracks = track_views_by_id(s, ids);
  if (!tracks) return error(tracks.error());
  std::vector<dto::HistoryEntry> out;
  for (auto& row : *rows) {
    auto it = tracks->find(row.track_id);
    // A play whose track has no view is left out, so the answer can hold fewer entries than the
    // limit even when more history exists.
    if (it == tracks->end()) continue;
    // The track view is copied because a later row may name the same track; the row's own strings
    // can be moved, as each row is visited once.
    out.push_back(dto::HistoryEntry{it->second, std::move(row.played_at), row.watched_ms, row.completed,
                                    std::move(row.context), std::move(row.context_id)});
  }
  return json(200, out);
}

http::Response get_stats(const state::AppState& s, const Caller& c, http::Request&) {
  auto stats = listening_stats(s, c);
  if (!stats) return error(stats.error());
  return json(200, *stats);
}

// ---- playlists ------------------------------------------------------------------------

http::Response list_playlists(const state::AppState& s, const Caller& c, http::Request&) {
  auto views = playlist_views(s, c.user_id);
  if (!views) return error(views.error());
  return json(200, *views);
}

http::Response create_playlist(const state::AppState& s, const Caller& c, http::Request& r) {
  auto body = extract::map_json_rejection<dto::CreatePlaylistRequest>(r);
  if (!body) return error(body.error());
  auto name = require_playlist_name(body->name);
  if (!name) return error(name.error());
  std::string user = c.user_id, now = shared_types::now_utc();
  // The name and description are moved into the lambda, so neither may be read from name or body
  // after this point.
  auto id = run_write(s, [=, n = std::move(*name), d = std::move(body->description)](db::Connection& conn) {
    return db::user_data::create_playlist(conn, user, n, d, "manual", now);
  });
  if (!id) return error(id.error());
  auto view = playlist_view(s, c.user_id, *id);
  if (!view) return error(view.error());
  return json(201, *view);
}

http::Response get_playlist(const state::AppState& s, const Caller& c, http::Request& r) {
  return detail_answer(s, c, param(r, 0));
}

http::Response rename_playlist(const state::AppState& s, const Caller& c, http::Request& r) {
  auto body = extract::map_json_rejection<dto::RenamePlaylistRequest>(r);
  if (!body) return error(body.error());
  const std::string id = param(r, 0);
  auto name = require_playlist_name(body->name);
  if (!name) return error(name.error());
  // Fetched before the write for two reasons: an unknown playlist ends the request here, and the
  // current description is needed if the client did not send one.
  auto current = playlist_view(s, c.user_id, id);
  if (!current) return error(current.error());
  // A rename that leaves the description out keeps it; null clears it.
  std::optional<std::string> description = current->description;
  // The decoded request holds nothing both for a missing description and for null, so the raw body
  // is looked at again to tell them apart. {"name":"A"} keeps the old text, while
  // {"name":"A","description":null} takes the empty optional and clears it.
  if (auto bytes = extract::read_body_bytes(r)) {
    // With false as the last argument a parse error gives a discarded value instead of an
    // exception; it is neither object nor array, so the old description stays.
    auto j = nlohmann::json::parse(*bytes, nullptr, false);
    // The array form gives the description as its second element.
    if ((j.is_object() && j.contains("description")) || (j.is_array() && j.size() > 1)) description = body->description;
  }
  std::string user = c.user_id, now = shared_types::now_utc();
  auto written = run_write(s, [=, n = std::move(*name)](db::Connection& conn) {
    return db::user_data::rename_playlist(conn, user, id, n, description, now);
  });
  if (!written) return error(written.error());
  auto view = playlist_view(s, c.user_id, id);
  if (!view) return error(view.error());
  return json(200, *view);
}

http::Response delete_playlist(const state::AppState& s, const Caller& c, http::Request& r) {
  const std::string id = param(r, 0);
  // Looks the playlist up first, so an unknown id gets an error instead of a 204.
  if (auto view = playlist_view(s, c.user_id, id); !view) return error(view.error());
  std::string user = c.user_id;
  auto written = run_write(s, [=](db::Connection& conn) { return db::user_data::delete_playlist(conn, user, id); });
  if (!written) return error(written.error());
  return http::Response::empty(204);
}

http::Response add_playlist_items(const state::AppState& s, const Caller& c, http::Request& r) {
  auto body = extract::map_json_rejection<dto::AddPlaylistTracksRequest>(r);
  if (!body) return error(body.error());
  const std::string id = param(r, 0);
  // All tracks are checked before the write, so one unknown id rejects the whole request and adds
  // nothing. The check makes one query per id and precedes the playlist lookup, so an unknown
  // track is reported ahead of an unknown playlist.
  for (const auto& track : body->track_ids) {
    auto exists = db::entities::track_exists(s.db->pool(), track);
    if (!exists) return error(from_db_error(std::move(exists.error())));
    if (!*exists) return error(ApiError("library.track_not_found", "Cannot add an unknown track to a playlist"));
  }
  if (auto view = playlist_view(s, c.user_id, id); !view) return error(view.error());
  std::string user = c.user_id, now = shared_types::now_utc();
  auto written = run_write(s, [=, ids = std::move(body->track_ids)](db::Connection& conn) {
    return db::user_data::add_playlist_tracks(conn, user, id, ids, now);
  });
  if (!written) return error(written.error());
  return detail_answer(s, c, id);
}

// The playlist is looked up under the caller's id before the write. The item id is not checked
// here; it goes to the database call as sent.
http::Response remove_playlist_item(const state::AppState& s, const Caller& c, http::Request& r) {
  const std::string id = param(r, 0), item = param(r, 1);
  if (auto view = playlist_view(s, c.user_id, id); !view) return error(view.error());
  std::string user = c.user_id, now = shared_types::now_utc();
  auto written = run_write(
      s, [=](db::Connection& conn) { return db::user_data::remove_playlist_item(conn, user, id, item, now); });
  if (!written) return error(written.error());
  return http::Response::empty(204);
}

http::Response set_playlist_order(const state::AppState& s, const Caller& c, http::Request& r) {
  auto body = extract::map_json_rejection<dto::SetPlaylistOrderRequest>(r);
  if (!body) return error(body.error());
  const std::string id = param(r, 0);
  if (auto view = playlist_view(s, c.user_id, id); !view) return error(view.error());
  std::string user = c.user_id, now = shared_types::now_utc();
  // The ids are passed on in the order the client sent them, and detail_answer then shows the
  // order that was stored.
  auto written = run_write(s, [=, ids = std::move(body->item_ids)](db::Connection& conn) {
    return db::user_data::reorder_playlist_items(conn, user, id, ids, now);
  });
  if (!written) return error(written.error());
  return detail_answer(s, c, id);
}

}  // namespace server_core::library::user_data
