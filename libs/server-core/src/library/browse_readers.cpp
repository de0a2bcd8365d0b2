/*
 * Runs the database reads behind library browsing and shapes the results for the handlers: credit
 * views, cover maps, an artist's roles per track, and two checks that an id can be used. Data goes
 * one way: ids are passed to a db query, a database failure becomes an ApiError, and good rows are
 * moved into views or maps. The cover readers meet in track_covers, which asks for the tracks' own
 * pictures first and then uses load_images for the albums of the rest. No state is kept between
 * calls.
 */
#include "server_core/library/browse.hpp"

#include "../answers.hpp"

#include "server_core/library/images.hpp"
#include "server_core/state.hpp"

#include "db/browse.hpp"
#include "db/db.hpp"
#include "db/entities.hpp"
#include "db/images.hpp"
#include "db/zones.hpp"
#include "shared_types/expected.hpp"

#include <algorithm>

namespace server_core::library::browse {

using db::images::ImageOwnerKind;

namespace {

// Takes the query result itself, failure included, so the track and album variants below differ
// only in the query they run.
tl::expected<std::vector<dto::CreditView>, ApiError> credit_views(
    tl::expected<std::vector<CreditRow>, db::DbError> rows) {
  if (!rows) return tl::unexpected(from_db_error(std::move(rows.error())));
  std::vector<dto::CreditView> views;
  views.reserve(rows->size());
  for (auto& row : *rows) views.push_back(credit_view(std::move(row)));
  return views;
}

}  // namespace

tl::expected<std::vector<dto::CreditView>, ApiError> track_credit_views(const db::Db& db, std::string_view track_id) {
  return credit_views(db::browse::track_credits(db.pool(), track_id));
}

tl::expected<std::vector<dto::CreditView>, ApiError> album_credit_views(const db::Db& db, std::string_view album_id) {
  return credit_views(db::browse::album_credits(db.pool(), album_id));
}

tl::expected<CoverMap, ApiError> load_images(db::pool::Reads db, const std::vector<std::string>& album_ids,
                                             std::int64_t size) {
  // An empty id list answers with an empty map and costs no query.
  if (album_ids.empty()) return CoverMap{};
  auto rows = db::images::list_for_owners(db, ImageOwnerKind::album, album_ids);
  if (!rows) return tl::unexpected(from_db_error(std::move(rows.error())));
  return images::image_dto_map(std::move(*rows), size);
}

// Convenience overload for callers that hold the whole state; state.db must be set, since it is
// dereferenced unchecked.
tl::expected<CoverMap, ApiError> load_images(const state::AppState& state, const std::vector<std::string>& album_ids,
                                             std::int64_t size) {
  return load_images(*state.db, album_ids, size);
}

tl::expected<CoverMap, ApiError> artist_covers(const std::vector<std::string>& artist_ids, db::pool::Reads db,
                                               std::int64_t size) {
  if (artist_ids.empty()) return CoverMap{};
  auto rows = db::browse::artist_covers(db, artist_ids);
  if (!rows) return tl::unexpected(from_db_error(std::move(rows.error())));
  return images::image_dto_map(std::move(*rows), size);
}

// The result is keyed by track id, whether the picture belongs to the track or was borrowed from
// its album. A track with neither has no entry, so callers must allow for a miss.
tl::expected<CoverMap, ApiError> track_covers(db::pool::Reads db, const std::vector<TrackSummaryRow>& rows,
                                              std::int64_t size) {
  if (rows.empty()) return CoverMap{};
  std::vector<std::string> ids;
  ids.reserve(rows.size());
  for (const auto& r : rows) ids.push_back(r.id);
  auto own = db::images::list_for_owners(db, ImageOwnerKind::track, ids);
  if (!own) return tl::unexpected(from_db_error(std::move(own.error())));
  CoverMap map = images::image_dto_map(std::move(*own), size);

  std::vector<std::string> albums;
  // Tracks that already have a picture add no album. If t1, t2 and t3 are on album A and only t2
  // has its own, the list is A, A, and the next two steps cut it to a single A.
  for (const auto& r : rows)
    if (!map.contains(r.id)) albums.push_back(r.album_id);
  // unique drops only neighbouring duplicates, so the sort has to come first.
  std::sort(albums.begin(), albums.end());
  albums.erase(std::unique(albums.begin(), albums.end()), albums.end());
  if (albums.empty()) return map;

  auto covers = load_images(db, albums, size);
  if (!covers) return shared_types::forward_error(covers);
  for (const auto& r : rows) {
    if (map.contains(r.id)) continue;
    // The entry is copied, not moved, because several tracks can share one album cover. An album
    // without a picture leaves the track without an entry.
    if (auto found = covers->find(r.album_id); found != covers->end()) map.emplace(r.id, found->second);
  }
  return map;
}

tl::expected<CoverMap, ApiError> load_tracks(const state::AppState& state, const std::vector<TrackSummaryRow>& rows,
                                             std::int64_t size) {
  return track_covers(*state.db, rows, size);
}

// Guards an optional artist filter: no id passes without a query, a failed read and an unknown
// artist give different errors.
tl::expected<void, ApiError> ensure_artist_exists(db::pool::Reads db, const std::optional<std::string>& artist_id) {
  if (!artist_id) return {};
  auto exists = db::entities::artist_exists(db, *artist_id);
  if (!exists) return tl::unexpected(answers::read_failure(exists.error()));
  if (!*exists) return tl::unexpected(artist_not_found());
  return {};
}

tl::expected<RolesMap, ApiError> artist_roles(db::pool::Reads db, std::string_view artist_id,
                                              const std::vector<std::string>& track_ids) {
  RolesMap map;
  if (track_ids.empty()) return map;
  auto rows = db::browse::artist_credit_roles(db, artist_id, track_ids);
  if (!rows) return tl::unexpected(from_db_error(std::move(rows.error())));
  for (auto& row : *rows) {
    // Indexing creates the entry, so a track is present only if it has at least one role row.
    auto& roles = map[row.track_id];
    // Keeps roles in the order they are first met and drops repeats: rows X, Y, X for one track
    // give X, Y. The list is searched linearly, and the role is moved only after the comparison.
    if (std::find(roles.begin(), roles.end(), row.role) == roles.end()) roles.push_back(std::move(row.role));
  }
  return map;
}

// A failed read and a negative answer stay distinct: the first is a read failure, the second the
// zone.endpoint_missing error.
tl::expected<void, ApiError> ensure_zone_playable(const db::Db& db, std::string_view zone_id) {
  auto playable = db::zones::zone_playable(db.pool(), zone_id);
  if (!playable) return tl::unexpected(answers::read_failure(playable.error()));
  if (!*playable) return tl::unexpected(ApiError("zone.endpoint_missing", "Zone has no endpoint to play through"));
  return {};
}

}  // namespace server_core::library::browse
