#pragma once

// What every reader of artists, albums and tracks builds its answer from:
// keyset paging with opaque cursors, the visibility rule behind
// includeMissing, the shared SELECT texts, the row-to-view mappings and the
// cover readers. SQL texts are built from our own fragments only; request
// values are always bound. Readers run on the read pool of the caller's
// thread and never submit a writer job.

#include "server_core/dto/library.hpp"
#include "server_core/error.hpp"

#include "db/browse.hpp"
#include "db/entity_rows.hpp"

#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace db {
class Db;
}

namespace server_core::state {
struct AppState;
}

namespace server_core::library::browse {

using ArtistSummaryRow = db::entities::ArtistSummaryRow;
using AlbumSummaryRow = db::entities::AlbumSummaryRow;
using TrackSummaryRow = db::entities::TrackSummaryRow;
using CreditRow = db::entities::CreditRow;

// Owner id -> its cover; owners without a usable image have no entry.
using CoverMap = std::unordered_map<std::string, dto::ImageView>;
// A copy of the owner's entry, or nothing.
inline std::optional<dto::ImageView> cover_entry(const CoverMap& covers, const std::string& owner_id) {
  if (auto found = covers.find(owner_id); found != covers.end()) return found->second;
  return std::nullopt;
}
// Track id -> the listed artist's distinct roles on it, in credit order.
using RolesMap = std::unordered_map<std::string, std::vector<std::string>>;

inline constexpr std::int64_t DEFAULT_PAGE_LIMIT = 50;
inline constexpr std::int64_t MAX_PAGE_LIMIT = 200;
// Longest cursor accepted, counted after URL decoding. Large enough for any
// key a client can send back inside the server's 16 KiB request head, so a
// cursor the server issues is one it takes back.
inline constexpr std::size_t MAX_CURSOR_LEN = 12288;

// ---- paging ----------------------------------------------------------------

// URL-safe base64 without padding of "<list>:<key>". Never fails.
std::string encode_cursor(std::string_view list, std::string_view key);

// The key of a cursor issued by `list`. validation.field on "cursor" with
// "The cursor is too long" (over MAX_CURSOR_LEN bytes), "The cursor is not a
// valid token" (not strict URL-safe base64, not UTF-8, no colon or nothing
// after it) or "The cursor was issued by /<other>, /<list> expects its own".
tl::expected<std::string, ApiError> decode_cursor(std::string_view cursor, std::string_view list);

// The decoded key of an optional cursor: nothing when absent.
tl::expected<std::optional<std::string>, ApiError> cursor_key(const std::optional<std::string>& cursor,
                                                              std::string_view list);

// max(1, min(200, limit)).
std::int64_t clamp_limit(std::int64_t limit) noexcept;

// Cuts rows read with LIMIT n + 1 to n and returns the next cursor (the key
// of the n-th row) when more than n came back, else nothing.
template <class Row, class KeyOf>
std::optional<std::string> cut_page(std::vector<Row>& rows, std::int64_t n, std::string_view list, KeyOf key_of) {
  const auto keep = static_cast<std::size_t>(n);
  if (rows.size() <= keep) return std::nullopt;
  rows.resize(keep);
  return encode_cursor(list, key_of(rows.back()));
}

// The group key itself when it is one of the placeholder keys
// "unknown-artist", "unknown-album", "various-artists" (exact bytes).
std::optional<std::string> sentinel_of(std::string_view group_key);

// ---- SQL texts ---------------------------------------------------------------

// The select texts and conditions of the lists live in db::browse.
using db::browse::after_key_sql;
using db::browse::album_present_sql;
using db::browse::album_tracks_present_sql;
using db::browse::albums_sql;
using db::browse::artist_listed_sql;
using db::browse::artist_present_sql;
using db::browse::artists_sql;
using db::browse::credited_sql;
using db::browse::performing_sql;
using db::browse::present_stream_sql;
using db::browse::track_present_clause;
using db::browse::tracks_sql;

// ---- views -------------------------------------------------------------------

dto::ArtistView artist_view(ArtistSummaryRow row, std::optional<dto::ImageView> cover);
dto::AlbumView album_view(AlbumSummaryRow row, std::optional<dto::ImageView> cover);
// artistRoles stays empty; the track list fills it.
dto::TrackView track_view(TrackSummaryRow row, std::optional<dto::ImageView> cover);
// Null when the row carries none of the format columns.
std::optional<dto::StreamFormatView> stream_format_view(const TrackSummaryRow& row);
dto::CreditView credit_view(CreditRow row);

// ---- readers -----------------------------------------------------------------
// Database failures come back through from_db_error (internal.busy when the
// writer has stopped, else internal.database). Those taking db::pool::Reads
// read on the pool or in the request's scope.

// The cover of each album: its first link in cover order, the URL capped at
// `size`. No statement for an empty list.
tl::expected<CoverMap, ApiError> load_images(db::pool::Reads db, const std::vector<std::string>& album_ids,
                                             std::int64_t size);
tl::expected<CoverMap, ApiError> load_images(const state::AppState& state, const std::vector<std::string>& album_ids,
                                             std::int64_t size);

// The cover of each artist: its own first image, else the cover of its
// first album (by group key) that has one.
tl::expected<CoverMap, ApiError> artist_covers(const std::vector<std::string>& artist_ids, db::pool::Reads db,
                                               std::int64_t size);

// The cover of each track row: its own first image, else its album's cover.
// Only id and album_id of the rows are read.
tl::expected<CoverMap, ApiError> track_covers(db::pool::Reads db, const std::vector<TrackSummaryRow>& rows,
                                              std::int64_t size);
tl::expected<CoverMap, ApiError> load_tracks(const state::AppState& state, const std::vector<TrackSummaryRow>& rows,
                                             std::int64_t size);

// Nothing to check without an id; library.artist_not_found when no artist
// has it (an empty id included); internal.database when the read fails.
tl::expected<void, ApiError> ensure_artist_exists(db::pool::Reads db, const std::optional<std::string>& artist_id);

// The roles of one artist on each of the tracks, 400 ids per statement.
tl::expected<RolesMap, ApiError> artist_roles(db::pool::Reads db, std::string_view artist_id,
                                              const std::vector<std::string>& track_ids);

// The built-in local zone, or a zone with an endpoint bound; otherwise
// zone.endpoint_missing (409) "Zone has no endpoint to play through".
tl::expected<void, ApiError> ensure_zone_playable(const db::Db& db, std::string_view zone_id);

// The stored credits of one track, or of every track of one album (the same
// artist, role and position once), by role, position and group key.
tl::expected<std::vector<dto::CreditView>, ApiError> track_credit_views(const db::Db& db, std::string_view track_id);
tl::expected<std::vector<dto::CreditView>, ApiError> album_credit_views(const db::Db& db, std::string_view album_id);

// library.<kind>_not_found (404) "The library has no such entry; run a scan if it is new".
ApiError artist_not_found();
ApiError album_not_found();
ApiError track_not_found();

}  // namespace server_core::library::browse
