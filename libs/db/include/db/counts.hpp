#pragma once

// The stored counts of the catalogue, each once over tracks with a present
// stream and once over all:
// - artist_counts: the albums an artist is the album artist of, the tracks
//   it performs (its own or by an "artist"/"feat" credit) and the tracks it
//   only composed, conducted or wrote the lyrics of;
// - album_counts: an album's tracks and their summed duration;
// - artist_albums: every album an artist is tied to (album artist, track
//   artist, "artist"/"feat" credit), whatever its files; once built, the
//   ties beneath it also carry each album's group key.
// Readers read these three views. Triggers note each track and album a
// statement is about to change, as it counts before the change; a writer
// that makes such changes calls settle before it commits, which applies the
// difference the noted rows make, so readers never see a count that
// disagrees with the rows.
//
//   auto tx = db::Transaction::begin(c);  ... writes ...
//   if (auto r = db::counts::settle(c); !r) return r;
//   return tx->commit();
//
// The stored counts are built once, by build_step, while the views count
// from the rows themselves.

#include <cstdint>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "db/connection.hpp"
#include "db/error.hpp"

namespace db::counts {

// Applies what the noted tracks and albums count for now against what they
// counted for before, and clears the notes. Costs two reads of the notes
// when there are none; otherwise in proportion to the noted rows, never to
// the size of an artist or album they touch. Runs inside the caller's
// transaction, on the writer's connection.
tl::expected<void, DbError> settle(Connection& connection);

// Notes tracks about to be inserted under ids no track has had as counting
// for nothing before, which is what the insert triggers would note one row
// at a time: their bodies then pass over these rows, their streams and
// their credits. In the caller's transaction, before the inserts.
tl::expected<void, DbError> note_new_tracks(Connection& connection, const std::vector<std::string>& ids);

// Counts the next `tracks` tracks not counted yet into the stored counts, in
// the caller's transaction; with the last of them, turns the views over to
// the stored counts. True when the build is done. While a first fill is
// open (db/first_fill.hpp) it counts nothing and answers true: the fill
// builds them when it closes; one left behind by a scan that is no longer
// running is finished here.
tl::expected<bool, DbError> build_step(Connection& connection, std::int64_t tracks);

// Starts the build again from no track counted, whatever the stored counts
// hold, and turns the views back to counting from the rows; in the
// caller's transaction. For rows written without the triggers that keep
// the stored counts.
tl::expected<void, DbError> restart_build(Connection& connection);

// Counts the next `tracks` tracks into the stored counts by plain
// aggregates, for rows written without the triggers that keep them, in the
// caller's transaction; with nothing counted yet it starts the build again
// from the albums as they stand. Moves the build's key as build_step does,
// so readers count from the rows meanwhile and a writer's settle keeps the
// counted part; with the last track, turns the views over to the stored
// counts. True when the build is done.
tl::expected<bool, DbError> count_step(Connection& connection, std::int64_t tracks);

// Whether the views read the stored counts.
tl::expected<bool, DbError> built(Connection& connection);

// Totals of settle over the process since the last call, for benches: calls,
// their nanoseconds in all and in the costliest one.
struct SettleCounters {
  std::int64_t runs = 0;
  std::int64_t nanoseconds = 0;
  std::int64_t max_nanoseconds = 0;
};
SettleCounters take_settle_counters();

// The stored counts an artist select reads under the include-missing
// switch: "... AS albums, ... AS tracks, ... AS appearances" from the alias
// c of artist_counts (0 for an artist without a row).
std::string artist_columns_sql(bool include_missing);

// The same for an album select: "... AS tracks, ... AS duration_ms" from the
// alias c of album_counts.
std::string album_columns_sql(bool include_missing);

}  // namespace db::counts
