#pragma once

// The phases of one library path and the library-wide writer jobs, as the
// phase driver calls them. Each phase runs on the run's thread and awaits
// every writer job before it goes on.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "db/connection.hpp"
#include "db/library.hpp"
#include "scanner/pipeline/identity.hpp"
#include "scanner/pipeline/job.hpp"
#include "scanner/probe/failure.hpp"

namespace scanner::pipeline {

// One walked file.
struct WalkFile {
  std::filesystem::path path;  // the full path
  std::string relative_path;   // "/"-form below the library root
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

// Probes what changed in one batch (at most 8 at a time) and writes the batch.
Result<void> probe_batch(ScanContext& context, WalkBatch& batch, std::string_view path_id,
                         const std::filesystem::path& root);

// The CUE sheets of a path become tracks that play ranges of their files.
Result<void> cue_phase(ScanContext& context, const db::library::LibraryPathRow& path,
                       const std::filesystem::path& root);

// The SACD images of a path become the tracks of their plain stereo areas.
Result<void> sacd_step(ScanContext& context, const db::library::LibraryPathRow& path,
                       const std::filesystem::path& root);

struct CleaningOutcome {
  std::uint64_t missing = 0;      // media files marked missing
  std::uint64_t state_rows = 0;   // walk-state rows dropped
};

// After a complete walk: unseen files become missing, stale walk state goes,
// albums without an artist get one by vote, orphans are pruned.
tl::expected<CleaningOutcome, db::DbError> clean_root(db::Connection& connection, std::string_view job_id,
                                                     const std::vector<std::string>& unreadable_files,
                                                     std::string_view path_id, std::string_view now);

// Queues every artist MBID and release-group MBID not yet in the journal;
// answers how many rows it added.
tl::expected<std::int64_t, db::DbError> queue_metadata_intents(db::Connection& connection, std::string_view now);

// The media_files columns every phase reads, spliced after "SELECT ".
extern const std::string_view kMediaFileColumns;

}  // namespace scanner::pipeline
