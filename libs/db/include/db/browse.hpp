#pragma once

// SQL text shared by the track readers, the search hits and the browse lists.
// Pure text building: column expressions come from our own code, never from
// a request.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <tl/expected.hpp>

#include "db/entity_rows.hpp"
#include "db/error.hpp"
#include "db/images.hpp"
#include "db/pool.hpp"
#include "db/read_scope.hpp"
#include "db/row.hpp"

namespace db::browse {

// "EXISTS (SELECT 1 FROM track_streams s JOIN media_files m ON m.id =
// s.media_file_id WHERE s.track_id = <column> AND m.missing = 0)": true when
// some stream of the track points at a file that is not missing.
std::string present_stream_sql(std::string_view track_column);

// The track select without a WHERE clause, decoding as
// db::entities::TrackSummaryRow. The file columns come from one stream of
// the track: a stream whose file is present first, then the preferred flag,
// then the stream id, so a track that still has a playable copy never shows
// the details of a vanished one. Callers append their own condition.
std::string tracks_sql();

inline constexpr std::string_view kPerformingRoles = "('artist', 'feat')";
inline constexpr std::string_view kAppearanceRoles = "('composer', 'conductor', 'lyricist')";

// "" with includeMissing, else a condition appended to a tracks_sql WHERE:
// the track has a present stream.
std::string track_present_clause(bool include_missing);
// The album <column> has at least one present track.
std::string album_tracks_present_sql(std::string_view album_column);
// "" with includeMissing, else a condition appended to albums_sql: the
// album has a present track (by its stored count).
std::string album_present_sql(bool include_missing);
// The artist `a` is tied to something (present, unless includeMissing):
// a track of its own, an album of its own, or a credit of any role.
std::string artist_present_sql(bool include_missing);

// Artist select with its album, track and appearance counts (the stored
// ones, joined as `c`); no WHERE. Decodes as entities::ArtistSummaryRow.
std::string artists_sql(bool include_missing);
// The artist `a` performs a track or is the album artist of an album, under
// the same visibility as the counts: what the artist list shows. A condition
// on the counts `c` of artists_sql.
std::string artist_listed_sql(bool include_missing);
// "<column> > COALESCE(<param>, '')": every row when the parameter is NULL
// (keys and ids are never empty), otherwise the rows after it; a range the
// column's index serves, where "(? IS NULL OR column > ?)" would walk the
// index from its start.
std::string after_key_sql(std::string_view column, std::string_view param);
// Album select with its track count and duration (the stored ones, joined
// as `c`); no WHERE. Decodes as entities::AlbumSummaryRow.
std::string albums_sql(bool include_missing);
// The track `t` is performed by the artist bound as `param`: its own artist
// or an artist/feat credit.
std::string performing_sql(std::string_view param);
// The artist bound as `param` has a composer, conductor or lyricist credit on `t`.
std::string credited_sql(std::string_view param);

// The credits on the track, or on every track of the album, each (artist,
// role, position) once, by role, position and artist group key.
tl::expected<std::vector<entities::CreditRow>, DbError> track_credits(const pool::Pool& pool,
                                                                      std::string_view track_id);
tl::expected<std::vector<entities::CreditRow>, DbError> album_credits(const pool::Pool& pool,
                                                                      std::string_view album_id);

// --- The browse lists (read pool). A page is read with LIMIT `limit`, the
// rows after `after_key` in the list's order (none: from the start). ---

// The artists the list shows, by group key.
tl::expected<std::vector<entities::ArtistSummaryRow>, DbError> artist_page(pool::Reads pool, bool include_missing,
                                                                           const std::optional<std::string>& after_key,
                                                                           std::int64_t limit);
tl::expected<std::optional<entities::ArtistSummaryRow>, DbError> artist_by_id(pool::Reads pool, bool include_missing,
                                                                              std::string_view id);
// The albums (of the album artist, when given), by group key.
tl::expected<std::vector<entities::AlbumSummaryRow>, DbError> album_page(pool::Reads pool, bool include_missing,
                                                                         const std::optional<std::string>& artist_id,
                                                                         const std::optional<std::string>& after_key,
                                                                         std::int64_t limit);
tl::expected<std::optional<entities::AlbumSummaryRow>, DbError> album_by_id(pool::Reads pool, bool include_missing,
                                                                            std::string_view id);
// The album's tracks by disc and number (unnumbered after), title and id.
tl::expected<std::vector<entities::TrackSummaryRow>, DbError> album_track_rows(pool::Reads pool,
                                                                               std::string_view album_id,
                                                                               bool include_missing);

// The present (unless include_missing) artists and albums among the ids,
// by id; 400 ids per statement.
tl::expected<std::unordered_map<std::string, entities::ArtistSummaryRow>, DbError> artists_by_ids(
    const pool::Pool& pool, bool include_missing, const std::vector<std::string>& ids);
tl::expected<std::unordered_map<std::string, entities::AlbumSummaryRow>, DbError> albums_by_ids(
    const pool::Pool& pool, bool include_missing, const std::vector<std::string>& ids);

// The tracks list: every track, those the artist performs, or those it is
// only credited on (composer, conductor, lyricist); by title key, artist
// group key and id, after the given position.
enum class TrackRelation { none, performing, credit };
struct TrackPageQuery {
  TrackRelation relation = TrackRelation::none;
  bool include_missing = false;
  std::string artist_id;  // with performing and credit
  std::string after_title, after_artist, after_id;
  std::int64_t limit = 0;
};
tl::expected<std::vector<entities::TrackSummaryRow>, DbError> track_page(pool::Reads pool, const TrackPageQuery& query);

// The album covers that stand in for artists without an image of their
// own: for each artist the best link of its first album (by group key) that
// has any, over every album the artist is tied to (the relation of
// db::library::artist_album_links_sql, as stored in artist_albums). Once
// the stored counts are built, each artist costs a walk of its ties in key
// order up to the first album with a picture, not a rank of every tie.
// 400 artists per statement; artists without such a cover are absent.
tl::expected<std::vector<images::OwnedImageRow>, DbError> artist_album_covers(
    const pool::Pool& pool, const std::vector<std::string>& artist_ids);

// The cover of each artist: its own first picture (the image order with the
// role "main"), else its borrowed album cover as artist_album_covers reads
// it. One statement per 400 artists; artists with neither are absent.
tl::expected<std::vector<images::OwnedImageRow>, DbError> artist_covers(pool::Reads pool,
                                                                        const std::vector<std::string>& artist_ids);

// One credit role of an artist on a track.
struct CreditRoleRow {
  std::string track_id;
  std::string role;

  static tl::expected<CreditRoleRow, DbError> from_row(const Row& row);
};

// The artist's credits on the tracks, by track and then credit position;
// 400 tracks per statement.
tl::expected<std::vector<CreditRoleRow>, DbError> artist_credit_roles(pool::Reads pool, std::string_view artist_id,
                                                                      const std::vector<std::string>& track_ids);

}  // namespace db::browse
