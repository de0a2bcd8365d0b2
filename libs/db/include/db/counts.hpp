#pragma once

// The stored counts of the catalogue, each once over tracks with a present
// stream and once over all:
// - artist_counts: the albums an artist is the album artist of, the tracks
//   it performs (its own or by an "artist"/"feat" credit) and the tracks it
//   only composed, conducted or wrote the lyrics of;
// - album_counts: an album's tracks and their summed duration;
// - artist_albums: every album an artist is tied to (album artist, track
//   artist, "artist"/"feat" credit), whatever its files.
// Triggers note in artist_counts_due and album_counts_due every artist and
// album a change to tracks, credits, albums, streams or a file's missing
// flag touches; a writer that makes such changes calls settle before it
// commits, so readers never see a count that disagrees with the rows.
//
//   auto tx = db::Transaction::begin(c);  ... writes ...
//   if (auto r = db::counts::settle(c); !r) return r;
//   return tx->commit();

#include <string>

#include <tl/expected.hpp>

#include "db/connection.hpp"
#include "db/error.hpp"

namespace db::counts {

// Recounts the noted artists and albums from their rows, remakes the noted
// artists' albums, and clears the notes. Costs two reads of the notes when
// there are none; otherwise each noted entity's own tracks and credits,
// never the whole library. Runs inside the caller's transaction, on the
// writer's connection.
tl::expected<void, DbError> settle(Connection& connection);

// The stored counts an artist select reads under the include-missing
// switch: "... AS albums, ... AS tracks, ... AS appearances" from the alias
// c of artist_counts (0 for an artist without a row).
std::string artist_columns_sql(bool include_missing);

// The same for an album select: "... AS tracks, ... AS duration_ms" from the
// alias c of album_counts.
std::string album_columns_sql(bool include_missing);

}  // namespace db::counts
