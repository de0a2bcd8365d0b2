#pragma once

// A first scan into a catalogue that holds no track writes its rows with
// the connection's triggers off: the stored counts, the full-text index and
// the folder tree's change counter, which the triggers keep row by row, are
// made once when the fill ends. Their per-row upkeep was three tenths of
// the writer's instructions in a first scan of 10,000 files; made once they
// cost half as much. A fill only inserts into an empty catalogue, so the
// losses the stream triggers record (a stream deleted or moved) never arise.
//
//   begin (its own transaction)  -> the fill is open under the scan job
//   each walk group: inside its transaction, set_triggers(c, !open_for(c,
//                    job)); when open, note_group(c)
//   finish (a transaction a step) -> counts built, index rebuilt, fill closed
//
// Crash-safe: the open fill is a settings row committed before the first
// row written without triggers, and every group re-checks it inside its own
// transaction. While it is open the stored counts stand as being built
// (counts_build), so readers count from the rows. A fill whose scan job is
// no longer running is closed by the next build steps of the counts (any
// database open), a step each, or the next scan (finish_abandoned).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "db/connection.hpp"
#include "db/error.hpp"

namespace db::first_fill {

// Opens a fill for the job when no track is stored and no fill is open;
// true when it did. The stored counts go back to being built, and the
// secondary indexes that none of the fill's statements reads by are
// dropped, their texts kept for the close. Runs in its own transaction
// unless the caller holds one.
tl::expected<bool, DbError> begin(Connection& c, std::string_view job_id, std::string_view now);

// Makes again every index the open fill goes without, in one transaction
// unless the caller holds one; the fill stays open. For a change of the
// schema, which expects it as the migrations left it.
tl::expected<void, DbError> restore_indexes(Connection& c);

// Whether the job's fill is open, read in the caller's transaction.
tl::expected<bool, DbError> open_for(Connection& c, std::string_view job_id);

// The job whose fill is open, if any.
tl::expected<std::optional<std::string>, DbError> open_job(Connection& c);

// Moves the folder tree's change counter once for a group written without
// its triggers, in the caller's transaction.
tl::expected<void, DbError> note_group(Connection& c);

// How a close goes: the tracks counted and the documents indexed in one
// step, each its own short transaction, and the pause that lets another
// program's writer in: SQLite's own wait for a lock tries again at most
// 100 ms apart, so a longer pause meets its next try. Steps run back to
// back until they have held the lock for `hold` since the last pause, as
// long as one walk group may hold it: a pause after every step made a
// tenth of a first scan of 10,000 files, for a wait that seldom comes.
struct CloseSteps {
  std::int64_t tracks = 10000;
  std::int64_t docs = 25000;
  std::chrono::milliseconds pause{110};
  std::chrono::milliseconds hold{1000};
};

// One step of closing the open fill, whoever's, in its own transaction
// unless the caller holds one: each dropped index made again, one a step,
// as its kept text says; every stored count made from the rows by
// ranges of tracks (the counts' build key marks how far, and readers count
// from the rows meanwhile), then the full-text index made again by ranges
// of documents, then the folder tree's counter moved and the fill's row
// gone, last. True once no fill is open. A kill between two steps leaves
// the fill open, to be taken up at the step it reached.
tl::expected<bool, DbError> close_step(Connection& c, const CloseSteps& steps = {});

// Closes the open fill step by step, pausing between two steps once they
// have held the lock for `hold` (not when the caller holds a transaction:
// all its steps are then one). False when no fill was open.
tl::expected<bool, DbError> finish(Connection& c, const CloseSteps& steps = {});

// Whether a fill is open that belongs neither to `running_job` nor to a job
// still running: left behind by a scan that ended without closing it.
tl::expected<bool, DbError> abandoned(Connection& c, std::optional<std::string_view> running_job);

// finish, for an abandoned fill only.
tl::expected<bool, DbError> finish_abandoned(Connection& c, std::optional<std::string_view> running_job,
                                             const CloseSteps& steps = {});

// Turns the connection's triggers and its foreign-key checks on or off;
// nothing when the triggers already are. A fill only inserts, parents
// before their children, and deletes nothing that a key's action would
// follow; each row's look-up of its parents was a tenth of its writes.
// A change makes SQLite prepare each of the connection's statements again
// at its next step (a group's worth of them cost a tenth of its writes), so
// a fill turns them off once for all its groups: only a connection that no
// other writer's jobs share between the groups may be left so.
void set_triggers(Connection& c, bool on) noexcept;
bool triggers_on(Connection& c) noexcept;

}  // namespace db::first_fill
