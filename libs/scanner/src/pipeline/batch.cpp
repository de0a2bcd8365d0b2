#include "scanner/pipeline/batch.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>

#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "db/transaction.hpp"
#include "pipeline/records.hpp"
#include "scanner/format/classify.hpp"
#include "scanner/pipeline/identity.hpp"
#include "scanner/pipeline/paths.hpp"
#include "shared_types/id.hpp"
#include "shared_types/log.hpp"
#include "shared_types/path.hpp"
#include "shared_types/time.hpp"

namespace scanner::pipeline {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "scanner::pipeline";
constexpr std::size_t kProbeSlots = 8;

// The unary plus on kind keeps the planner on the primary key: through
// idx_scan_state_dirs (library_path_id, kind) an IN list of 200 paths walks
// every file row of the path, once per batch.
constexpr std::string_view kComparison =
    "SELECT s.relative_path AS relative_path, s.size_bytes AS size_bytes, s.mtime AS mtime, m.id AS media_id, "
    "m.pid AS pid, m.missing AS missing, m.container AS container, m.probe_error AS probe_error FROM "
    "scan_files_state s LEFT JOIN media_files m ON m.library_path_id = s.library_path_id AND m.relative_path = "
    "s.relative_path WHERE s.library_path_id = ? AND +s.kind = 'file' AND ";

std::optional<std::int64_t> as_signed(const std::optional<std::uint64_t>& v) {
  if (!v) return std::nullopt;
  return static_cast<std::int64_t>(*v > probe::kMaxStoredInt ? probe::kMaxStoredInt : *v);
}

// Probes with at most eight files in flight; results land in walk order.
// Each worker notes its file in the journal while it probes it, so that a
// reader that takes the process down is known to the next run.
std::vector<probe::ProbeOutcome> probe_all(const ProbeFn& probe_fn, const ProbeJournal& journal,
                                           const std::vector<const WalkFile*>& files) {
  std::vector<std::optional<probe::ProbeOutcome>> slots(files.size());
  std::atomic<std::size_t> next{0};
  auto worker = [&](std::size_t slot) {
    for (std::size_t i = next++; i < files.size(); i = next++) {
      journal.note(slot, files[i]->path);
      try {
        slots[i] = probe_fn(files[i]->path);
      } catch (...) {
        slots[i] = probe::ProbeOutcome::failed("probe_failed", "пробивание упало");
      }
      journal.clear(slot);
    }
  };
  const std::size_t workers = std::min(kProbeSlots, files.size());
  std::vector<std::thread> threads;
  threads.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) {
    try {
      threads.emplace_back(worker, i);
    } catch (const std::system_error& e) {
      shared_types::log::error(kTarget, "задача пробивания снята", {{"error", e.what()}});
      break;
    }
  }
  if (threads.empty()) worker(0);  // no thread could start: probe here
  for (auto& t : threads) t.join();
  std::vector<probe::ProbeOutcome> out;
  out.reserve(files.size());
  for (auto& slot : slots) {
    out.push_back(slot ? std::move(*slot)
                       : probe::ProbeOutcome::failed("probe_failed", "задача пробивания не вернула результат"));
  }
  return out;
}

std::string in_list(std::size_t n) {
  std::string out = "(";
  for (std::size_t i = 0; i < n; ++i) out += i ? ", ?" : "?";
  return out + ")";
}

struct Keys {
  std::string match_key;
  std::string basename;
  std::string basename_key;
};

bool still_present(const fs::path& root, std::string_view relative_path) {
  if (root.empty()) return false;
  auto full = relative_to_root(root, relative_path);
  if (!full) return false;
  struct stat st {};
  return ::lstat(full->c_str(), &st) == 0;
}

Keys keys_of(std::string_view relative_path) {
  Keys k;
  k.match_key = shared_types::path::to_slash_buf(relative_path);
  k.basename = std::string(shared_types::path::file_name(relative_path));
  k.basename_key = name_key(k.basename);
  return k;
}


// The per-file statements of a probed file inside the batch transaction;
// answers (media id, changed).
tl::expected<std::pair<std::string, bool>, db::DbError> apply_file(db::Connection& c, const WalkBatchApply& b,
                                                                   const ProbedFile& f, bool reapply) {
  const std::string sql = std::string(kComparison) + "s.relative_path = ?";
  auto row = c.fetch_optional<db::library::MediaFileStateRow>(sql, b.library_path_id, f.relative_path);
  if (!row) return tl::unexpected(std::move(row.error()));
  const bool same = *row && unchanged_against(**row, f.size_bytes, f.mtime);
  if (same && !reapply) {
    if (auto r = c.execute(
            "UPDATE scan_files_state SET last_seen_job = ?, updated_at = ? WHERE library_path_id = ? AND "
            "relative_path = ?",
            b.job_id, b.now, b.library_path_id, f.relative_path);
        !r)
      return tl::unexpected(std::move(r.error()));
    auto id = c.fetch_optional<std::string>(
        "UPDATE media_files SET last_scan_job_id = ? WHERE library_path_id = ? AND relative_path = ? RETURNING id",
        b.job_id, b.library_path_id, f.relative_path);
    if (!id) return tl::unexpected(std::move(id.error()));
    return std::make_pair(id->value_or(""), false);
  }
  const Keys k = keys_of(f.relative_path);
  if (auto r = c.execute(
          "INSERT INTO scan_files_state (library_path_id, relative_path, match_key, kind, size_bytes, mtime, "
          "last_seen_job, updated_at) VALUES (?, ?, ?, 'file', ?, ?, ?, ?) ON CONFLICT (library_path_id, "
          "relative_path) DO UPDATE SET match_key = excluded.match_key, size_bytes = excluded.size_bytes, mtime = "
          "excluded.mtime, last_seen_job = excluded.last_seen_job, updated_at = excluded.updated_at",
          b.library_path_id, f.relative_path, k.match_key, f.size_bytes, f.mtime, b.job_id, b.now);
      !r)
    return tl::unexpected(std::move(r.error()));
  if (!same) {
    // The unary plus keeps the planner off idx_media_files_missing, which
    // would walk every file of the path for each new file; the pid and
    // basename indexes answer the OR directly.
    auto candidates = c.fetch_all<std::string>(
        "SELECT m.relative_path FROM media_files m WHERE +m.library_path_id = ? AND (m.missing = 1 OR "
        "m.last_scan_job_id != ?) AND (m.pid = ? OR (m.basename_key = ? AND m.size_bytes = ?)) AND NOT EXISTS "
        "(SELECT 1 FROM media_files f WHERE f.library_path_id = ? AND f.relative_path = ?) ORDER BY (m.pid = ?) "
        "DESC, m.updated_at LIMIT 16",
        b.library_path_id, b.job_id, f.pid, k.basename_key, f.size_bytes, b.library_path_id, f.relative_path, f.pid);
    if (!candidates) return tl::unexpected(std::move(candidates.error()));
    // A row whose file is still in place belongs to that file: the new one is
    // a copy, not the same file moved.
    const auto moved = std::find_if(candidates->begin(), candidates->end(),
                                    [&](const std::string& old) { return !still_present(b.root, old); });
    if (moved != candidates->end()) {
      if (auto r = c.execute(
              "UPDATE media_files SET library_path_id = ?, relative_path = ?, match_key = ?, missing = 0, "
              "missing_since = NULL, updated_at = ?, last_scan_job_id = ? WHERE library_path_id = ? AND "
              "relative_path = ?",
              b.library_path_id, f.relative_path, k.match_key, b.now, b.job_id, b.library_path_id, *moved);
          !r)
        return tl::unexpected(std::move(r.error()));
    }
  }
  const probe::ProbeOutcome& o = f.outcome;
  auto id = c.fetch_one<std::string>(
      "INSERT INTO media_files (id, pid, library_path_id, relative_path, match_key, basename, basename_key, "
      "size_bytes, mtime, container, codec, duration_ms, sample_rate, bit_depth, channels, bitrate_bps, "
      "rg_track_gain_db, rg_track_peak, rg_album_gain_db, rg_album_peak, probe_data, probe_error, missing, "
      "missing_since, first_seen_at, updated_at, last_scan_job_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
      "?, ?, ?, ?, ?, ?, ?, ?, ?, 0, NULL, ?, ?, ?) ON CONFLICT (library_path_id, relative_path) DO UPDATE SET pid "
      "= excluded.pid, match_key = excluded.match_key, basename = excluded.basename, basename_key = "
      "excluded.basename_key, size_bytes = excluded.size_bytes, mtime = excluded.mtime, container = "
      "excluded.container, codec = excluded.codec, duration_ms = excluded.duration_ms, sample_rate = "
      "excluded.sample_rate, bit_depth = excluded.bit_depth, channels = excluded.channels, bitrate_bps = "
      "excluded.bitrate_bps, rg_track_gain_db = excluded.rg_track_gain_db, rg_track_peak = excluded.rg_track_peak, "
      "rg_album_gain_db = excluded.rg_album_gain_db, rg_album_peak = excluded.rg_album_peak, probe_data = "
      "excluded.probe_data, probe_error = excluded.probe_error, missing = 0, missing_since = NULL, updated_at = "
      "excluded.updated_at, last_scan_job_id = excluded.last_scan_job_id RETURNING id",
      f.media_file_id, f.pid, b.library_path_id, f.relative_path, k.match_key, k.basename, k.basename_key,
      f.size_bytes, f.mtime, o.container, o.codec, as_signed(o.duration_ms), as_signed(o.sample_rate),
      as_signed(o.bit_depth), as_signed(o.channels), as_signed(o.bitrate_bps), o.tag_facts.rg_track_gain_db, o.tag_facts.rg_track_peak,
      o.tag_facts.rg_album_gain_db, o.tag_facts.rg_album_peak, o.probe_data, o.error_code, b.now, b.now, b.job_id);
  if (!id) return tl::unexpected(std::move(id.error()));
  return std::make_pair(std::move(*id), !same);
}

std::string conflict_message(const db::entities::EntityConflict& conflict, std::string_view path) {
  const std::string_view kind = conflict.kind;
  if (kind.size() >= 4 && kind.substr(kind.size() - 4) == "_pid") {
    return fmt::format("MBID {} уже принадлежит другой сущности; сохранено без MBID", conflict.incoming);
  }
  return fmt::format("{} уже приписан {}; встречен другой MBID: {}", path, conflict.existing, conflict.incoming);
}

}  // namespace

bool unchanged_against(const db::library::MediaFileStateRow& row, std::int64_t size_bytes, std::string_view mtime) {
  return row.size_bytes && *row.size_bytes == size_bytes && row.mtime && *row.mtime == mtime && row.media_id &&
         row.missing && *row.missing == 0 && row.container && !row.probe_error;
}

bool counts_as_track(const probe::ProbeOutcome& outcome, std::string_view relative_path) {
  if (outcome.error_code) return false;
  if (outcome.sample_rate && outcome.channels) return true;
  return format::classify_path(relative_path);
}

tl::expected<std::int64_t, db::DbError> apply_walk_batch(db::Connection& c, const WalkBatchApply& b) {
  // The whole batch is one transaction: one commit instead of one per seen
  // mark, error record and folder group, and a batch that fails leaves
  // nothing of itself behind for the next scan to trip over.
  auto tx = db::Transaction::begin(c);
  if (!tx) return tl::unexpected(std::move(tx.error()));
  if (auto r = db::library::mark_seen(c, b.library_path_id, b.job_id, b.unchanged, b.now); !r)
    return tl::unexpected(std::move(r.error()));

  // Full and selective scans write unchanged files again (new tags reach the
  // entities); quick scans only mark them seen.
  const bool reapply = b.mode != db::library::ScanMode::quick;
  std::int64_t changed = 0;
  std::vector<db::entities::EntityInput> inputs;
  for (const ProbedFile& f : b.probed) {
    auto applied = apply_file(c, b, f, reapply);
    if (!applied) return tl::unexpected(std::move(applied.error()));
    if (applied->second) ++changed;
    if (!applied->first.empty() && counts_as_track(f.outcome, f.relative_path)) {
      // A file a CUE sheet or an SACD table cuts into tracks plays through
      // those; a whole-file track beside them would come back with every
      // scan that does not reach the sheet phases (a selective one).
      auto cut = c.fetch_one<std::int64_t>(
          "SELECT EXISTS (SELECT 1 FROM track_streams WHERE media_file_id = ? AND (start_offset_ms IS NOT NULL OR "
          "end_offset_ms IS NOT NULL OR start_frame IS NOT NULL OR frames IS NOT NULL))",
          applied->first);
      if (!cut) return tl::unexpected(std::move(cut.error()));
      if (*cut == 0) inputs.push_back(track_input(f, applied->first));
    }
  }
  // Inside the same transaction: a failed apply takes the media rows back
  // with it, so the next quick scan probes these files again.
  if (!inputs.empty()) {
    auto summary = db::entities::apply_media_file(c, inputs, b.now);
    if (!summary) return tl::unexpected(std::move(summary.error()));
    for (const auto& conflict : summary->conflicts) {
      const std::string path = fmt::format("{}:{}", conflict.kind, conflict.key);
      if (auto r = records::record_error(c, b.job_id, path, "entity_conflict", conflict_message(conflict, path), b.now);
          !r)
        return tl::unexpected(std::move(r.error()));
    }
  }
  for (const WalkFolder& folder : b.folders) {
    if (auto r = c.execute(
            "INSERT INTO scan_files_state (library_path_id, relative_path, match_key, kind, size_bytes, mtime, "
            "last_seen_job, updated_at) VALUES (?, ?, ?, 'dir', NULL, ?, ?, ?) ON CONFLICT (library_path_id, "
            "relative_path) DO UPDATE SET match_key = excluded.match_key, mtime = excluded.mtime, last_seen_job = "
            "excluded.last_seen_job, updated_at = excluded.updated_at",
            b.library_path_id, folder.relative_path, shared_types::path::to_slash_buf(folder.relative_path),
            folder.mtime, b.job_id, b.now);
        !r)
      return tl::unexpected(std::move(r.error()));
  }
  if (auto r = db::library::resolve_scan_errors(c, b.resolved, b.now); !r) return tl::unexpected(std::move(r.error()));
  for (const ScanErrorRow& e : b.errors) {
    if (auto r = db::library::record_scan_error(
            c, db::library::NewScanError{e.id, b.job_id, e.path, e.kind, e.message, b.now});
        !r)
      return tl::unexpected(std::move(r.error()));
  }
  if (b.counters) {
    // The job row's counters commit with the files they count, so a run cut
    // short never reports files the database does not hold.
    const ScanCounters& n = *b.counters;
    if (auto r = records::set_files_total(c, b.job_id, n.files_total, n.files_seen, n.files_changed + changed,
                                          n.errors);
        !r)
      return tl::unexpected(std::move(r.error()));
  }
  if (auto r = tx->commit(); !r) return tl::unexpected(std::move(r.error()));
  return changed;
}

Result<void> settle_batch(ScanContext& c, PendingBatch& pending) {
  if (!pending.reply) return {};
  auto changed = std::move(*pending.reply).get();
  pending.reply.reset();
  if (!changed) return tl::unexpected(PipelineError::from_db(std::move(changed.error())));
  ScanCounters& counters = c.counters();
  counters.files_seen += pending.files;
  counters.files_changed += *changed;
  counters.errors += pending.errors;
  if (c.progress.phase != ScanPhase::Applying) {
    if (auto r = set_phase(c, ScanPhase::Applying); !r) return r;
  }
  progress_snapshot(c.progress, false);
  return {};
}

Result<void> probe_batch(ScanContext& c, WalkBatch& batch, std::string_view path_id, const fs::path& root,
                         PendingBatch& pending) {
  if (batch.files.empty() && batch.folders.empty() && batch.errors.empty()) return {};

  std::unordered_map<std::string, db::library::MediaFileStateRow> state;
  // Full scans read the rows too: a file that took a run down stays skipped.
  const bool quick = c.mode == db::library::ScanMode::quick;
  if (!batch.files.empty()) {
    const std::string sql = std::string(kComparison) + "s.relative_path IN " + in_list(batch.files.size());
    db::Args args{std::string(path_id)};
    for (const auto& f : batch.files) args.emplace_back(f.relative_path);
    auto rows = c.pool.read([&](db::Connection& conn) { return conn.fetch_all<db::library::MediaFileStateRow>(sql, args); });
    if (!rows) return tl::unexpected(PipelineError::from_db(std::move(rows.error())));
    for (auto& row : *rows) {
      std::string key = row.relative_path;
      state.emplace(std::move(key), std::move(row));
    }
  }

  WalkBatchApply apply;
  apply.job_id = c.job_id();
  apply.library_path_id = std::string(path_id);
  apply.mode = c.mode;
  apply.root = root;
  std::vector<const WalkFile*> to_probe;
  std::vector<const WalkFile*> crashed;
  for (const WalkFile& f : batch.files) {
    auto found = state.find(f.relative_path);
    const std::int64_t size = static_cast<std::int64_t>(f.size_bytes);
    const std::string mtime = file_time_text(f.modified);
    if (quick && found != state.end() && unchanged_against(found->second, size, mtime)) {
      apply.unchanged.push_back(f.relative_path);
    } else if (c.journal->ended_a_run(f.path) ||
               (found != state.end() && found->second.probe_error == kProbeCrashed &&
                found->second.size_bytes == size && found->second.mtime == mtime)) {
      // Probing it took a run down once: not again while it is unchanged.
      crashed.push_back(&f);
    } else {
      to_probe.push_back(&f);
    }
  }

  auto outcomes = probe_all(c.probe, *c.journal, to_probe);
  for (const WalkFile* f : crashed) {
    to_probe.push_back(f);
    outcomes.push_back(probe::ProbeOutcome::failed(kProbeCrashed, "чтение файла оборвало прошлый скан — файл пропущен"));
  }
  for (std::size_t i = 0; i < to_probe.size(); ++i) {
    const WalkFile& f = *to_probe[i];
    ProbedFile p;
    p.outcome = std::move(outcomes[i]);
    p.media_file_id = shared_types::new_id("mf");
    p.relative_path = f.relative_path;
    p.size_bytes = static_cast<std::int64_t>(f.size_bytes);
    p.pid = file_pid(shared_types::path::file_name(f.relative_path), p.size_bytes, as_signed(p.outcome.duration_ms));
    p.mtime = file_time_text(f.modified);
    p.error_path = relative_path_text(root, f.relative_path);
    apply.probed.push_back(std::move(p));
  }

  for (auto& row : probe::take_walk_errors(batch.errors, root)) {
    apply.errors.push_back(ScanErrorRow{std::move(row.id), std::move(row.path), std::move(row.kind), std::move(row.message)});
  }
  for (const ProbedFile& p : apply.probed) {
    if (p.outcome.error_code) {
      apply.errors.push_back(ScanErrorRow{shared_types::new_id("se"), p.error_path, *p.outcome.error_code,
                                          p.outcome.error_message.value_or("проб не дал метаданных")});
    } else if (p.outcome.container) {
      apply.resolved.push_back(p.error_path);
    }
  }
  apply.folders = std::move(batch.folders);
  const std::int64_t files = static_cast<std::int64_t>(batch.files.size());
  const std::int64_t errors = static_cast<std::int64_t>(apply.errors.size());
  batch.files.clear();

  // The probes above ran while the writer applied the batch before; it has
  // to be in before this one is counted on top of it.
  if (auto r = settle_batch(c, pending); !r) return r;
  ScanCounters counted = c.counters();
  counted.files_seen += files;
  counted.errors += errors;
  apply.counters = counted.clamped();
  apply.now = shared_types::now_utc();
  pending.files = files;
  pending.errors = errors;
  pending.reply.emplace(
      c.writer.submit([apply = std::move(apply)](db::Connection& conn) { return apply_walk_batch(conn, apply); }));
  return {};
}

}  // namespace scanner::pipeline
