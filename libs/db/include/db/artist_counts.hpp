#pragma once

// The stored artist counts (table artist_counts): for each artist the albums
// it is the album artist of, the tracks it performs (its own or by an
// "artist"/"feat" credit) and the tracks it only composed, conducted or
// wrote the lyrics of; once over tracks with a present stream, once over
// all. Triggers note in artist_counts_due every artist a change to tracks,
// credits, albums, streams or a file's missing flag touches; a writer that
// makes such changes calls settle before it commits, so readers never see a
// count that disagrees with the rows.
//
//   auto tx = db::Transaction::begin(c);  ... writes ...
//   if (auto r = db::artist_counts::settle(c); !r) return r;
//   return tx->commit();

#include <string>

#include <tl/expected.hpp>

#include "db/connection.hpp"
#include "db/error.hpp"

namespace db::artist_counts {

// Recounts the noted artists from their rows and clears the notes. Costs
// one read of the notes when there are none; otherwise each noted artist's
// tracks and credits, never the whole library. Runs inside the caller's
// transaction, on the writer's connection.
tl::expected<void, DbError> settle(Connection& connection);

// The columns of the stored counts an artist select reads under the
// include-missing switch, as "c.<col> AS albums, c.<col> AS tracks,
// c.<col> AS appearances" for the alias c of artist_counts.
std::string columns_sql(bool include_missing);

}  // namespace db::artist_counts
