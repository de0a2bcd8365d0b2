#include <fmt/format.h>

#include "db/cache_size.hpp"
#include "db/folders.hpp"
#include "db/scan/clean.hpp"
#include "db/scan/jobs.hpp"
#include "scanner/covers/images.hpp"
#include "scanner/covers/phase.hpp"
#include "scanner/folders/tree.hpp"
#include "scanner/lyrics/phase.hpp"
#include "scanner/pipeline/job.hpp"
#include "scanner/pipeline/parallel.hpp"
#include "scanner/pipeline/phases.hpp"
#include "scanner/probe/probe.hpp"
#include "shared_types/log.hpp"
#include "shared_types/path.hpp"
#include "shared_types/time.hpp"
#include "shared_types/expected.hpp"

namespace scanner::pipeline {
namespace {

constexpr std::string_view kTarget = "scanner::pipeline";
using db::library::ScanJobState;

// Page cache of the folder step's track read, in KiB.
constexpr std::int64_t kTrackReadCacheKib = 32 * 1024;

std::string db_text(const std::optional<db::DbError>& error) { return error ? error->text() : std::string(); }

// The writer's cached pages of the walk are of no use to what follows; once
// freed they sit in the writer thread's arena, where no other thread reuses
// them, until they are handed back to the system.
tl::expected<void, db::DbError> release_writer_cache(ScanContext& c) {
  auto r = c.writer.call([](db::Connection& conn) { return db::shrink_memory(conn); });
  give_back_free_memory();
  return r;
}

}  // namespace

Result<std::pair<std::size_t, std::int64_t>> folder_step(ScanContext& c, bool purge) {
  auto wrap = [](db::DbError e) { return PipelineError::wrap(PipelineError::Kind::Folders, std::move(e)); };
  // Read before the tracks: a change made after this read moves the version
  // past the one recorded with the rows, so it is never taken as built.
  auto versions = c.pool.read([](db::Connection& conn) { return folders::tree_versions(conn); });
  if (!versions) return tl::unexpected(wrap(std::move(versions.error())));
  if (*versions && (*versions)->current()) {
    // Nothing the tree is built from changed since it was built whole: a
    // rebuild would read every track to write no row and sweep none.
    // The later steps find the caches as a rebuild would leave them.
    auto count = c.pool.read([](db::Connection& conn) { return db::folders::count_folders(conn); });
    if (!count) return tl::unexpected(wrap(std::move(count.error())));
    if (auto r = release_writer_cache(c); !r) return tl::unexpected(wrap(std::move(r.error())));
    return std::make_pair(static_cast<std::size_t>(*count), std::int64_t{0});
  }
  std::optional<std::int64_t> built_from;
  if (*versions) built_from = (*versions)->source;
  auto roots = db::library::list_enabled_library_paths(c.pool);
  if (!roots) return tl::unexpected(wrap(std::move(roots.error())));
  std::map<std::string, std::string> names;
  for (const auto& root : *roots) names[root.id] = folders::root_name(root.path);
  // Streamed into the tree: a million track locations would otherwise be held
  // at once only to be folded into a few thousand folders, read in storage
  // order. Unsorted: the builder finds each folder's first
  // track by (relative path, track id) itself, where sorting a million rows
  // took seconds and the sorter's memory.
  // The tree holds one accumulator per folder, tens of thousands at a
  // million files: the pages the walk left in both connections' caches are
  // given back first, so that the tree does not stack on top of them. Each
  // track costs a look-up by random id in the streams' track index and in
  // the files' id index; with a few MiB of cache, the table pages the read
  // sweeps pushed those out between two visits, and each look-up read its
  // page from the log again (344,000 pages for 200,000 tracks, a quarter of
  // that with the covers pass's 32 MiB, which the walk's peak already holds).
  if (auto r = release_writer_cache(c); !r) return tl::unexpected(wrap(std::move(r.error())));
  folders::FolderTreeBuilder tree(names);
  auto read = c.pool.read([&](db::Connection& conn) {
    return db::with_cache_size(conn, kTrackReadCacheKib, [&] {
      return db::folders::for_each_track_location(conn, [&](db::folders::TrackLocationRow row) { tree.add(row); });
    });
  });
  if (!read) return tl::unexpected(wrap(std::move(read.error())));
  give_back_free_memory();
  auto rows = tree.finish();
  const std::string now = shared_types::now_utc();
  auto purged = c.writer.call([&](db::Connection& conn) {
    return folders::write_folder_tree(conn, rows, now, purge, c.walked_whole, built_from);
  });
  const std::size_t written = rows.size();
  // Tens of megabytes at a million files, freed in this thread's arena,
  // where the writer's cache cannot reuse them when the next phase fills it.
  std::vector<folders::FolderRow>().swap(rows);
  if (!purged) return tl::unexpected(wrap(std::move(purged.error())));
  // The pages the tree's write left in the writer's cache would sit under
  // the covers pass's caches, the peak of a large first scan.
  if (auto r = release_writer_cache(c); !r) return tl::unexpected(wrap(std::move(r.error())));
  return std::make_pair(written, *purged);
}

Result<std::int64_t> remove_orphan_images(ScanContext& c) {
  auto removed = covers::purge_unlinked_images(c.pool, c.writer, c.images.images);
  if (!removed) return tl::unexpected(PipelineError::wrap(PipelineError::Kind::Covers, std::move(removed.error())));
  return *removed;
}

std::string PipelineError::text() const {
  switch (kind) {
    case Kind::Db: return fmt::format("база: {}", db_text(db));
    case Kind::Covers: return fmt::format("обложки: {}", db ? fmt::format("база: {}", db->text()) : detail);
    case Kind::Lyrics: return fmt::format("тексты: база: {}", db_text(db));
    case Kind::Folders: return fmt::format("папки: база: {}", db_text(db));
    case Kind::JobNotFound: return fmt::format("задача скана {} не найдена", detail);
    case Kind::PathNotFound: return fmt::format("путь библиотеки {} не найден", detail);
    case Kind::Target: return detail;
  }
  return detail;
}

std::vector<std::string> format_error_kinds(const std::vector<std::pair<std::string, std::int64_t>>& rows) {
  std::vector<std::string> out;
  out.reserve(rows.size());
  for (const auto& [kind, count] : rows) out.push_back(fmt::format("{}={}", kind, count));
  return out;
}

Result<void> set_phase(ScanContext& c, ScanPhase phase) {
  const std::string_view text = phase_text(phase);
  if (auto r = write(c, [&](db::Connection& conn) { return db::scan::store_phase(conn, c.job_id(), text); }); !r)
    return r;
  c.progress.phase = phase;
  c.progress.status->set_phase(text);
  progress_snapshot(c.progress, true);
  return {};
}

void report_phase_failure(ScanContext& c, std::string_view phase, const PipelineError& error) {
  const std::string path = fmt::format("phase:{}", phase);
  const std::string message = fmt::format("{}: {}", phase, error.text());
  const std::string now = shared_types::now_utc();
  auto r = c.writer.call([&](db::Connection& conn) {
    return db::scan::record_error(conn, c.job_id(), path, "phase_failed", message, now);
  });
  if (!r) shared_types::log::error(kTarget, "сбой фазы не записан", {{"error", r.error().text()}, {"phase", phase}});
  c.counters().errors += 1;
}

Result<ScanSummary> finish_job(ScanContext& c, ScanJobState state) {
  const std::string finished_at = shared_types::now_utc();
  const ScanCounters counters = c.counters().clamped();
  const bool changes = counters.files_changed > 0;
  if (auto r = write(c,
                     [&](db::Connection& conn) {
                       return db::scan::close_job(conn, c.job_id(), changes, counters.files_seen,
                                                  counters.files_changed, counters.errors, state, finished_at);
                     });
      !r) {
    return shared_types::forward_error(r);
  }
  if (counters.errors > 0) {
    auto rows = db::scan::error_kinds(c.pool, c.job_id());
    std::vector<std::pair<std::string, std::int64_t>> kinds;
    if (rows) kinds = std::move(*rows);
    std::string joined;
    for (const auto& text : format_error_kinds(kinds)) {
      if (!joined.empty()) joined += ' ';
      joined += text;
    }
    shared_types::log::warn(kTarget, "ошибки обхода по родам", {{"errors", counters.errors}, {"kinds", joined}});
  }
  if (c.progress.sink) c.progress.sink(progress_record(c.progress, true));
  return ScanSummary{counters.files_seen, counters.files_changed, counters.errors, c.missing, state};
}

Result<ScanSummary> run_phases(ScanContext& c, const std::vector<db::library::LibraryPathRow>& paths) {
  if (auto r = write(c, [&](db::Connection& conn) { return db::scan::mark_running(conn, c.job_id()); }); !r)
    return shared_types::forward_error(r);
  if (paths.empty()) return finish_job(c, ScanJobState::finished);

  bool unusable_root = false;
  for (const auto& path : paths) {
    auto usable = walk_phase(c, path);
    if (!usable) return shared_types::forward_error(usable);
    if (!*usable) unusable_root = true;
    if (c.stopping()) return finish_job(c, ScanJobState::cancelled);
  }
  const bool purge = c.mode == db::library::ScanMode::full && c.walk_complete;

  // Folder tree.
  {
    auto step = [&]() -> Result<std::pair<std::size_t, std::int64_t>> {
      if (auto r = set_phase(c, ScanPhase::folders); !r) {
        return tl::unexpected(PipelineError::wrap(PipelineError::Kind::Folders, std::move(*r.error().db)));
      }
      return folder_step(c, purge);
    }();
    if (step) {
      shared_types::log::info(kTarget, "дерево папок собрано",
                              {{"folders", static_cast<std::uint64_t>(step->first)}, {"purged", step->second}});
    } else {
      report_phase_failure(c, "folders", step.error());
    }
  }

  // Covers, then the images nothing links to. Lyrics are gathered from the
  // covers' reads of the files: of every file in a full scan, of the files
  // whose albums the pass takes again (changed files, folders whose write
  // time moved) in a quick one.
  std::unique_ptr<lyrics::Gathering> lyrics_gathering;
  {
    auto step = [&]() -> Result<std::pair<covers::CoverStats, std::int64_t>> {
      if (auto r = set_phase(c, ScanPhase::images); !r) {
        return tl::unexpected(PipelineError::wrap(PipelineError::Kind::Covers, std::move(*r.error().db)));
      }
      if (c.mode == db::library::ScanMode::full || c.mode == db::library::ScanMode::quick)
        lyrics_gathering = lyrics::Gathering::start(c, c.mode == db::library::ScanMode::quick);
      auto stats = covers::images_phase(c, c.scan_target(), c.progress.status, c.mode,
                                        lyrics_gathering ? &lyrics_gathering->tap() : nullptr);
      if (!stats) return shared_types::forward_error(stats);
      std::int64_t purged = 0;
      if (purge) {
        auto removed = remove_orphan_images(c);
        if (!removed) return shared_types::forward_error(removed);
        purged = *removed;
      }
      return std::make_pair(*stats, purged);
    }();
    if (step) {
      const auto& s = step->first;
      shared_types::log::info(kTarget, "обложки собраны",
                              {{"albums", s.albums},
                               {"links", s.links},
                               {"variants", s.variants},
                               {"failed", s.failed},
                               {"purged", step->second}});
    } else {
      report_phase_failure(c, "images", step.error());
    }
  }

  if (c.mode == db::library::ScanMode::full || (c.mode == db::library::ScanMode::quick && lyrics_gathering)) {
    if (auto r = lyrics::lyrics_phase(c, lyrics_gathering.get()); !r) report_phase_failure(c, "lyrics", r.error());
  }

  {
    const std::string now = shared_types::now_utc();
    auto queued = write(c, [&](db::Connection& conn) { return db::scan::queue_metadata_intents(conn, now); });
    if (queued) {
      shared_types::log::info(kTarget, "намерения внешних метаданных заявлены", {{"queued", *queued}});
    } else {
      report_phase_failure(c, "metadata", queued.error());
    }
  }

  return finish_job(c, unusable_root ? ScanJobState::failed : ScanJobState::finished);
}

Result<ScanSummary> run_job(const db::pool::Pool& pool, const db::writer::WriterHandle& writer, ImageStore images,
                            std::string_view job_id, ProgressSink sink, RunOptions options) {
  auto job = db::library::get_scan_job(pool, job_id);
  if (!job) return tl::unexpected(PipelineError::from_db(std::move(job.error())));
  if (!*job) return tl::unexpected(PipelineError{PipelineError::Kind::JobNotFound, std::nullopt, std::string(job_id)});
  const db::library::ScanJobRow& row = **job;

  std::vector<db::library::LibraryPathRow> paths;
  if (row.library_path_id) {
    auto path = db::library::get_library_path(pool, *row.library_path_id);
    if (!path) return tl::unexpected(PipelineError::from_db(std::move(path.error())));
    if (!*path) {
      return tl::unexpected(PipelineError{PipelineError::Kind::PathNotFound, std::nullopt, *row.library_path_id});
    }
    paths.push_back(std::move(**path));
  } else {
    auto all = db::library::list_enabled_library_paths(pool);
    if (!all) return tl::unexpected(PipelineError::from_db(std::move(all.error())));
    paths = std::move(*all);
  }

  ScanContext c(pool, writer);
  c.images = std::move(images);
  c.mode = db::library::ScanMode::parse(row.mode).value_or(db::library::ScanMode::full);
  if (auto target = normalise_target(row.target.value_or(""))) {
    c.target = std::move(*target);
  } else {
    c.target_error = std::move(target.error());
  }
  c.progress.job_id = std::string(job_id);
  c.progress.path_id = row.library_path_id;
  c.progress.clock = options.clock;
  c.progress.counters = ScanCounters::make(c.progress.clock);
  c.progress.status = ScanStatus::make(phase_text(ScanPhase::walking));
  c.progress.sink = std::move(sink);
  c.probe = options.probe ? std::move(options.probe) : ProbeFn(&probe::probe_file);
  c.stop = options.stop;
  c.first_fill = options.first_fill;
  {
    const std::filesystem::path journal = options.probe_journal.value_or(
        c.images.images.empty() ? std::filesystem::path() : c.images.images.parent_path() / "probing");
    c.journal = journal.empty() ? std::make_shared<const ProbeJournal>() : ProbeJournal::open(journal);
  }
  c.heartbeat.emplace(start_heartbeat(c.progress.job_id, c.progress.status, options.clock));

  auto summary = run_phases(c, paths);
  if (summary) return summary;

  const PipelineError& error = summary.error();
  const std::string message = error.text();
  const std::string now = shared_types::now_utc();
  auto recorded = writer.call([&](db::Connection& conn) {
    return db::scan::record_error(conn, c.job_id(), "scan", "scan_aborted", message, now);
  });
  if (!recorded) {
    shared_types::log::error(kTarget, "причина прерванного скана не записана", {{"error", recorded.error().text()}});
  }
  if (auto closed = finish_job(c, ScanJobState::failed); !closed) {
    shared_types::log::error(kTarget, "прерванный скан не закрыт", {{"error", closed.error().text()}});
  }
  return summary;
}

}  // namespace scanner::pipeline
