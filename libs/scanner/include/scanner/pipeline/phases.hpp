#pragma once

// The phases of one library path and the library-wide writer jobs, as the
// phase driver calls them. Each phase runs on the run's thread and awaits
// every writer job before it goes on.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db/connection.hpp"
#include "db/library.hpp"
#include "db/scan/files.hpp"
#include "scanner/cue/sheet.hpp"
#include "scanner/pipeline/identity.hpp"
#include "scanner/pipeline/job.hpp"
#include "scanner/probe/failure.hpp"

namespace scanner::pipeline {

// One walked file.
struct WalkFile {
  std::filesystem::path::string_type path;  // the full path, as the walker gave it
  std::string relative_path;                // "/"-form below the library root
  std::uint64_t size_bytes = 0;
  FileTime modified = 0;
};

// A folder of the walk: its relative path and last-write time as UTC text.
struct WalkFolder {
  std::string relative_path;
  std::string mtime;
};

// At most 200 entries of each list.
struct WalkBatch {
  std::vector<WalkFile> files;
  std::vector<WalkFolder> folders;
  std::vector<probe::WalkErrorInput> errors;
};

inline constexpr std::size_t kBatchLimit = 200;

// The walk of one library path: root check, walk in batches, then (after a
// complete walk) CUE sheets, SACD images and cleaning. Success tells whether
// the root was usable.
Result<bool> walk_phase(ScanContext& context, const db::library::LibraryPathRow& path);

struct WalkBatchApply;

// Walk batches applied by one writer job in one transaction. Each commit
// writes every page its rows touched, and rows with random ids touch pages
// all over each index, so a larger group writes fewer pages a file; but its
// dirty pages must fit the writer's page cache (beyond that they spill to
// the log and are read back) and it holds the write lock the server's own
// writer may be waiting for. The first group has kBatchesPerCommit batches;
// each later one is sized from what the last one wrote and how long it ran,
// up to kMaxBatchesPerCommit (the probed batches held meanwhile cost memory).
inline constexpr std::size_t kBatchesPerCommit = 5;
inline constexpr std::size_t kMaxBatchesPerCommit = 10;

// What the writer job of one group reports besides its changed files.
struct GroupApplied {
  std::int64_t changed = 0;
  std::uint64_t pages = 0;  // pages its transaction wrote
  double seconds = 0;       // how long the job ran
};

// The batches of the next group after one of `files` files that wrote
// `pages` pages in `seconds`: as many as keep it within `page_budget` dirty
// pages and `second_budget`, between 1 and kMaxBatchesPerCommit.
std::size_t next_group_batches(std::int64_t files, const GroupApplied& last, std::uint64_t page_budget,
                               double second_budget);

// The writer's page cache in KiB for a group of `next_files` files after one
// of `files` files that wrote `last.pages` pages: twice what the next one is
// to dirty, plus 8 MiB for the pages it only reads, within the writer's
// whole cache. A scan that writes little (a rescan) reads every walk state
// and file row once, and kept in the cache they would fill it to the top.
std::int64_t group_cache_kib(std::int64_t files, const GroupApplied& last, std::size_t next_files);

// The writer job of the last group handed over, still running while the
// walk goes on, and the probed batches waiting for the next one. Dropping it
// unsettled leaves the job to finish by itself; the held batches go with it.
struct PendingBatch {
  std::optional<db::writer::Reply<GroupApplied>> reply;
  std::int64_t files = 0;   // files of the group in flight, unchanged and probed
  std::int64_t errors = 0;  // its scan error rows
  std::vector<WalkBatchApply> held;
  std::int64_t held_files = 0;
  std::int64_t held_errors = 0;
  std::size_t group_batches = kBatchesPerCommit;  // the size of the group being held
  std::int64_t cache_kib = 0;                     // the writer's cache for it; 0: the whole cache
  bool path_had_rows = true;                      // for every batch of the walk
  // A quick rescan's files of the path that can be unchanged, read once as
  // the walk began; without it each batch looks its files up.
  std::optional<db::scan::KnownFiles> known;
  std::optional<db::scan::KnownFiles> known_folders;  // read with `known`
  // Walk states marked seen as read with `known`, while the walk met
  // nothing else: no other file or folder and no error.
  std::int64_t marked_known = 0;
  bool only_known = true;
  // The walk states found unchanged in `known` and `known_folders`, marked
  // seen once the walk has ended: all at once when they are all the path
  // holds (db::scan::mark_states_seen).
  std::vector<std::string_view> held_back_marks;
};

// A quick rescan of a path with at most this many files reads what it
// compares with at once (some 100 bytes a file); a larger one by batch.
inline constexpr std::int64_t kKnownFilesAtOnce = 200'000;

// Probes what changed in one batch (at most 8 at a time) while the writer
// still applies the group before it, and holds it; once the group is full it
// settles the one in flight and submits it as one writer job, which commits
// the job row's counters with it.
Result<void> probe_batch(ScanContext& context, WalkBatch& batch, std::string_view path_id,
                         const std::filesystem::path& root, PendingBatch& pending);

// Submits the held batches, if any, and waits for them: counters, the phase
// "applying" and a progress record follow their commit, so a progress record
// never counts a file the database does not hold. Its error is the writer
// job's.
Result<void> settle_batch(ScanContext& context, PendingBatch& pending, std::string_view path_id);

// The CUE sheets of a path become tracks that play ranges of their files.
Result<void> cue_phase(ScanContext& context, const db::library::LibraryPathRow& path,
                       const std::filesystem::path& root);

// The SACD images of a path become the tracks of their plain stereo areas.
Result<void> sacd_step(ScanContext& context, const db::library::LibraryPathRow& path,
                       const std::filesystem::path& root);

// A scan error the CUE sheet phase found while reading sheets.
struct SheetError {
  std::string path;
  std::string message;
  std::string kind;
};

// The input of apply_sheet_tracks: the tracks of every sheet of a path, the
// phase's time for every timestamp, the job, and the sheet errors.
struct SheetApplyJob {
  std::vector<cue::SheetTrackRow> rows;
  std::string now;
  std::string job_id;
  std::vector<SheetError> errors;
};

// Writer job of the CUE sheet phase: drops the whole-file stream of each
// file the rows cut (each file once, in first-seen order), applies the rows
// as tracks with offsets, and records MBID conflicts ("entity_conflict") and
// the sheet errors as scan errors. The first failing statement's error.
tl::expected<void, db::DbError> apply_sheet_tracks(db::Connection& connection, const SheetApplyJob& job);

// The folder step: reads the track locations and the enabled roots, builds
// the folder tree and writes it through the writer (purging stale folders
// when `purge`, else sweeping those of the paths walked whole). Answers the folder rows written and the rows purged;
// a failed read or write is Folders with its database error.
Result<std::pair<std::size_t, std::int64_t>> folder_step(ScanContext& context, bool purge);

// Deletes the images nothing links to: each row first, under the unlinked
// condition, and only the files of rows actually deleted after it. Answers
// the rows deleted; a database failure is Covers.
Result<std::int64_t> remove_orphan_images(ScanContext& context);

struct CleaningOutcome {
  std::uint64_t missing = 0;     // media files marked missing
  std::uint64_t state_rows = 0;  // walk-state rows dropped
};

// After a complete walk: unseen files become missing, stale walk state goes,
// albums without an artist get one by vote, orphans are pruned.
// `marked_walk_states`: how many walk states the walk marked seen, when it
// did nothing else to them (each one stored and met once); as many as the
// path holds leave none unseen to drop.
tl::expected<CleaningOutcome, db::DbError> clean_root(db::Connection& connection, std::string_view job_id,
                                                      const std::vector<std::string>& unreadable_files,
                                                      std::string_view path_id, std::string_view now,
                                                      std::optional<std::int64_t> marked_walk_states = std::nullopt);

}  // namespace scanner::pipeline
