#pragma once

// SQL text shared by the track readers, the search hits and the browse lists.
// Pure text building: column expressions come from our own code, never from
// a request.

#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "db/error.hpp"
#include "db/images.hpp"
#include "db/pool.hpp"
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

// The album covers that stand in for artists without an image of their
// own: for each artist the best link of its first album (by group key) that
// has any, over every album the artist is tied to (the relation of
// db::library::artist_album_links_sql, as stored in artist_albums).
// 400 artists per statement; artists without such a cover are absent.
tl::expected<std::vector<images::OwnedImageRow>, DbError> artist_album_covers(const pool::Pool& pool,
                                                                             const std::vector<std::string>& artist_ids);

// One credit role of an artist on a track.
struct CreditRoleRow {
  std::string track_id;
  std::string role;

  static tl::expected<CreditRoleRow, DbError> from_row(const Row& row);
};

// The artist's credits on the tracks, by track and then credit position;
// 400 tracks per statement.
tl::expected<std::vector<CreditRoleRow>, DbError> artist_credit_roles(const pool::Pool& pool,
                                                                     std::string_view artist_id,
                                                                     const std::vector<std::string>& track_ids);

}  // namespace db::browse
