#pragma once

// One scan job from its scan_jobs row to its end. Both the scanner program
// and the server's in-process scan thread call run_job; it blocks its caller
// until the job is closed (probes fan out to worker threads of their own).

#include <tl/expected.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/error.hpp"
#include "db/library.hpp"
#include "db/pool.hpp"
#include "db/writer.hpp"
#include "scanner/pipeline/paths.hpp"
#include "scanner/pipeline/probe_journal.hpp"
#include "scanner/pipeline/status.hpp"
#include "scanner/probe/outcome.hpp"

namespace scanner::pipeline {

// Where the covers step keeps image files.
struct ImageStore {
  std::filesystem::path images;
  std::filesystem::path transcode;
};

// The error of the run and of every phase.
struct PipelineError {
  enum class Kind { Db, Covers, Lyrics, Folders, JobNotFound, PathNotFound, Target };
  Kind kind = Kind::Db;
  std::optional<db::DbError> db;  // Db, Lyrics, Folders, and Covers from the database
  std::string detail;             // the id, the covers text, or the target error

  static PipelineError from_db(db::DbError error) { return {Kind::Db, std::move(error), {}}; }
  static PipelineError wrap(Kind kind, db::DbError error) { return {kind, std::move(error), {}}; }

  // "база: {}", "обложки: {}", "тексты: база: {}", "папки: база: {}",
  // "задача скана {} не найдена", "путь библиотеки {} не найден", and the
  // target's own "путь вне библиотечного корня: {}".
  std::string text() const;
};

template <class T>
using Result = tl::expected<T, PipelineError>;

struct ScanSummary {
  std::int64_t files_seen = 0;
  std::int64_t files_changed = 0;
  std::int64_t errors = 0;
  std::int64_t missing = 0;
  db::library::ScanJobState state = db::library::ScanJobState::finished;
};

// Probes one file; never throws in production (a throw is taken as a crash
// of the reader and recorded as such).
using ProbeFn = std::function<probe::ProbeOutcome(const std::filesystem::path&)>;

// What a caller may replace: tests inject clocks and probes.
struct RunOptions {
  Clock clock = Clock::system();
  ProbeFn probe;  // scanner::probe::probe_file when empty
  // Where the files being probed are noted; by default "probing" beside the
  // image store's folder. An empty path notes nothing.
  std::optional<std::filesystem::path> probe_journal;
  // Set from outside (the scanner program's SIGTERM and SIGINT) to end the
  // job early: the batch in hand is probed and applied, no note is left,
  // the later phases are not run and the job closes cancelled.
  const std::atomic<bool>* stop = nullptr;
  // Whether a path walked into a catalogue without a track is written as a
  // first fill (db/first_fill.hpp), its writer's triggers off from the first
  // group to the last: only for a writer whose connection serves this job
  // alone (the scanner program's), never the server's own.
  bool first_fill = false;
};

// The per-job state every phase receives. Phases run one after the other on
// the run's thread, so nothing here needs a lock but the shared status.
struct ScanContext {
  ScanContext(db::pool::Pool read_pool, db::writer::WriterHandle writer_handle)
      : pool(std::move(read_pool)), writer(std::move(writer_handle)) {}

  ImageStore images;
  db::pool::Pool pool;
  db::writer::WriterHandle writer;
  ProgressState progress;                        // job id, path id, counters, phase, status, sink, clock
  std::string target;                            // the selective prefix in "/" form; empty for the whole path
  std::optional<LibraryPathError> target_error;  // a stored target that is refused
  db::library::ScanMode::Value mode = db::library::ScanMode::full;
  std::int64_t missing = 0;
  bool walk_complete = true;
  std::vector<std::string> walked_whole;  // ids of the library paths walked completely
  std::vector<std::string> unreadable_files;
  ProbeFn probe;
  std::shared_ptr<const ProbeJournal> journal = std::make_shared<const ProbeJournal>();  // never null
  std::optional<HeartbeatGuard> heartbeat;
  const std::atomic<bool>* stop = nullptr;
  bool first_fill = false;

  bool stopping() const noexcept { return stop && stop->load(); }

  const std::string& job_id() const noexcept { return progress.job_id; }
  ScanCounters& counters() noexcept { return progress.counters; }
  ScanTarget scan_target() const { return ScanTarget{progress.path_id, target}; }
};

// Loads the job and its library paths, runs the phases and closes the job.
// JobNotFound, PathNotFound or Db from those reads: nothing was written and
// the caller closes the job. Any later failure is recorded as "scan_aborted"
// and the job closed `failed` before the error is returned.
Result<ScanSummary> run_job(const db::pool::Pool& pool, const db::writer::WriterHandle& writer, ImageStore images,
                            std::string_view job_id, ProgressSink sink, RunOptions options = {});

// The phase driver: marks the job running, walks every path, runs the
// library-wide phases (folders, images, lyrics for full jobs, metadata
// intents) and closes the job.
Result<ScanSummary> run_phases(ScanContext& context, const std::vector<db::library::LibraryPathRow>& paths);

// Stores the phase (only while the job is running), then the context, the
// status and a forced progress record follow. A failed store changes nothing.
Result<void> set_phase(ScanContext& context, ScanPhase phase);

// A failed library-wide phase: a "phase_failed" scan error "phase:{name}",
// and one more error counted whether or not it could be written.
void report_phase_failure(ScanContext& context, std::string_view phase, const PipelineError& error);

// Closes the job with its counters and final state, logs the error kinds,
// sends the final progress record (finished true).
Result<ScanSummary> finish_job(ScanContext& context, db::library::ScanJobState state);

// "kind=count" per row.
std::vector<std::string> format_error_kinds(const std::vector<std::pair<std::string, std::int64_t>>& rows);

// Runs a mutation on the writer and waits; its DbError becomes Db.
template <class F>
auto write(const ScanContext& context, F mutation) {
  auto result = context.writer.call(std::move(mutation));
  using T = typename decltype(result)::value_type;
  if (!result) return Result<T>(tl::unexpect, PipelineError::from_db(std::move(result.error())));
  if constexpr (std::is_void_v<T>) {
    return Result<T>();
  } else {
    return Result<T>(std::move(*result));
  }
}

}  // namespace scanner::pipeline
