#include "scanner/pipeline/batch.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include <exception>
#include <unordered_map>
#include <unordered_set>

#include "db/counts.hpp"
#include "db/first_fill.hpp"
#include "db/cache_size.hpp"
#include "db/pool.hpp"
#include "db/search.hpp"
#include "db/scan/files.hpp"
#include "db/transaction.hpp"
#include "db/scan/jobs.hpp"
#include "platform/file.hpp"
#include "scanner/format/classify.hpp"
#include "scanner/pipeline/identity.hpp"
#include "scanner/pipeline/parallel.hpp"
#include "scanner/pipeline/paths.hpp"
#include "shared_types/id.hpp"
#include "shared_types/log.hpp"
#include "shared_types/path.hpp"
#include "shared_types/time.hpp"
#include "shared_types/expected.hpp"

namespace scanner::pipeline {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "scanner::pipeline";

std::optional<std::int64_t> as_signed(const std::optional<std::uint64_t>& v) {
  if (!v) return std::nullopt;
  return static_cast<std::int64_t>(*v > probe::kMaxStoredInt ? probe::kMaxStoredInt : *v);
}

// Probes with at most eight files in flight; results land in walk order.
// Each worker notes its file in the journal while it probes it, so that a
// reader that takes the process down is known to the next run.
// The outcomes in file order; `contents` holds, for each file, its stored
// content key when its size and time are those it was stored with, and
// gets the content key of every other file that probed as audio, read on
// the same worker.
std::vector<probe::ProbeOutcome> probe_all(const ProbeFn& probe_fn, const ProbeJournal& journal,
                                           const std::vector<const WalkFile*>& files,
                                           std::vector<std::optional<std::string>>& contents) {
  std::vector<std::optional<probe::ProbeOutcome>> slots(files.size());
  contents.resize(files.size());
  for_each_index(files.size(), kFileSlots, [&](std::size_t slot, std::size_t i) {
    journal.note(slot, files[i]->path);
    try {
      slots[i] = probe_fn(files[i]->path);
      if (!slots[i]->container || slots[i]->error_code)
        contents[i].reset();
      else if (!contents[i])
        contents[i] = content_key(files[i]->path, static_cast<std::int64_t>(files[i]->size_bytes));
    } catch (...) {
      slots[i] = probe::ProbeOutcome::failed("probe_failed", "пробивание упало");
    }
    journal.clear(slot);
  });
  std::vector<probe::ProbeOutcome> out;
  out.reserve(files.size());
  for (auto& slot : slots) {
    out.push_back(slot ? std::move(*slot)
                       : probe::ProbeOutcome::failed("probe_failed", "задача пробивания не вернула результат"));
  }
  return out;
}

using Keys = FileKeys;

bool still_present(const fs::path& root, std::string_view relative_path) {
  if (root.empty()) return false;
  auto full = relative_to_root(root, relative_path);
  if (!full) return false;
  return platform::info_of(*full, false).has_value();
}

std::optional<double> widened(const std::optional<float>& v) {
  if (!v) return std::nullopt;
  return static_cast<double>(*v);
}

// Whether the media upsert would write nothing but the row's time and job.
bool same_media(const db::scan::StoredMedia& m, const ProbedFile& f, const Keys& k) {
  const probe::ProbeOutcome& o = f.outcome;
  return m.pid == f.pid && m.match_key == k.match_key && m.basename == k.basename && m.basename_key == k.basename_key &&
         m.size_bytes == f.size_bytes && m.mtime == f.mtime && m.container == o.container && m.codec == o.codec &&
         m.duration_ms == as_signed(o.duration_ms) && m.sample_rate == as_signed(o.sample_rate) &&
         m.bit_depth == as_signed(o.bit_depth) && m.channels == as_signed(o.channels) &&
         m.bitrate_bps == as_signed(o.bitrate_bps) && m.rg_track_gain_db == widened(o.tag_facts.rg_track_gain_db) &&
         m.rg_track_peak == widened(o.tag_facts.rg_track_peak) &&
         m.rg_album_gain_db == widened(o.tag_facts.rg_album_gain_db) &&
         m.rg_album_peak == widened(o.tag_facts.rg_album_peak) && m.probe_data == o.probe_data &&
         m.probe_error == o.error_code && m.content_key == f.content_key && m.missing == 0 && !m.missing_since;
}

// What one probed file does, decided in walk order against the rows as the
// batch found them and what the files before it in the batch did to them.
struct FilePlan {
  bool seen_only = false;  // unchanged in a quick scan: only the seen marks
  bool changed = false;
  std::string media_id;                   // the seen file's row
  std::optional<std::string> moved_from;  // the row at this path is taken over from there
};

// The batch's files with their keys, and the rows stored for them before
// the batch: their walk states, and the media rows a moved file could take
// over.
struct BatchRows {
  std::vector<Keys> keys;
  std::unordered_map<std::string, db::scan::FileStateRow> states;
  std::vector<db::scan::MoveCandidate> candidates;

  const db::library::MediaFileStateRow* state_of(const std::string& path) const {
    auto it = states.find(path);
    return it == states.end() ? nullptr : &it->second;
  }
  bool unchanged(const ProbedFile& f) const {
    const auto* row = state_of(f.relative_path);
    return row && unchanged_against(*row, f.size_bytes, f.mtime);
  }
};

tl::expected<BatchRows, db::DbError> read_batch_rows(db::Connection& c, const WalkBatchApply& b) {
  const std::vector<ProbedFile>& files = b.probed;
  BatchRows rows;
  std::vector<std::string> paths;
  paths.reserve(files.size());
  rows.keys.reserve(files.size());
  for (const ProbedFile& f : files) {
    paths.push_back(f.relative_path);
    rows.keys.push_back(f.keys ? *f.keys : file_keys(f.relative_path));
  }
  // A path without rows before its walk has none at a path of the batch:
  // the walk reaches each path once.
  auto states = db::scan::file_states(c, b.library_path_id, b.path_had_rows ? paths : std::vector<std::string>{});
  if (!states) return shared_types::forward_error(states);
  rows.states = std::move(*states);

  // A file can only be moved when one of the batch is changed, from a row
  // stored before this walk; a takeover only ever makes more files changed.
  if (b.path_had_rows &&
      std::any_of(files.begin(), files.end(), [&](const ProbedFile& f) { return !rows.unchanged(f); })) {
    std::vector<std::string_view> pids, name_keys;
    pids.reserve(files.size());
    name_keys.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
      pids.push_back(files[i].pid);
      name_keys.push_back(rows.keys[i].basename_key);
    }
    auto candidates = db::scan::move_candidates(c, b.library_path_id, pids, name_keys);
    if (!candidates) return shared_types::forward_error(candidates);
    rows.candidates = std::move(*candidates);
  }
  return rows;
}

// The per-file decisions, made as statements run one file after the other
// would meet the rows: a row this batch has marked, written or taken over
// is no move candidate for a later file, and a path whose row moved away
// holds none.
std::vector<FilePlan> plan_files(const WalkBatchApply& b, const BatchRows& rows, bool reapply) {
  const std::vector<ProbedFile>& files = b.probed;
  std::vector<FilePlan> plans(files.size());
  std::unordered_set<std::string> done_paths;  // rows of earlier files: marked or written by this job
  std::unordered_set<std::string> taken;       // candidate ids taken over
  std::unordered_set<std::string> moved_away;  // paths whose row was taken over
  for (std::size_t i = 0; i < files.size(); ++i) {
    const ProbedFile& f = files[i];
    FilePlan& plan = plans[i];
    const bool row_left = moved_away.contains(f.relative_path);
    const bool same = !row_left && rows.unchanged(f);
    if (same && !reapply) {
      plan.seen_only = true;
      plan.media_id = rows.state_of(f.relative_path)->media_id.value_or("");
    } else if (!same) {
      plan.changed = true;
      const bool path_has_row = std::any_of(rows.candidates.begin(), rows.candidates.end(), [&](const auto& m) {
        return m.relative_path == f.relative_path && !taken.contains(m.id);
      });
      if (!path_has_row) {
        std::vector<const db::scan::MoveCandidate*> eligible;
        for (const db::scan::MoveCandidate& m : rows.candidates) {
          if (taken.contains(m.id) || done_paths.contains(m.relative_path)) continue;
          if (!(m.missing == 1 || !m.seen_by(b.job_id))) continue;
          if (m.pid != f.pid && !(m.basename_key == rows.keys[i].basename_key && m.size_bytes == f.size_bytes))
            continue;
          eligible.push_back(&m);
        }
        std::sort(eligible.begin(), eligible.end(), [&](const auto* x, const auto* y) {
          const bool xp = x->pid == f.pid, yp = y->pid == f.pid;
          if (xp != yp) return xp;
          if (x->updated_at != y->updated_at) return x->updated_at < y->updated_at;
          return x->relative_path < y->relative_path;
        });
        if (eligible.size() > 16) eligible.resize(16);
        // A row whose file is still in place belongs to that file: the new
        // one is a copy, not the same file moved.
        for (const auto* m : eligible) {
          if (still_present(b.root, m->relative_path)) continue;
          plan.moved_from = m->relative_path;
          taken.insert(m->id);
          moved_away.insert(m->relative_path);
          break;
        }
      }
    }
    done_paths.insert(f.relative_path);
  }
  return plans;
}

// The per-file statements of the batch, run as statements over the whole
// batch. Answers the media id of every file (empty when none), the changed
// count and which files' media rows already held what their probe gave.
struct FilesApplied {
  std::vector<std::string> ids;
  std::int64_t changed = 0;
  std::vector<bool> as_stored;
};

// Which written files need their media row upserted. A forced re-apply of
// a file whose probe gives what is stored leaves its media row as it is:
// the walk state marks it seen, and moving its time made every file of the
// library due for its pictures (the due index churned through a page per
// file), which a full scan visits anyway. The stream's validators and
// transcodes of an unchanged file stay good. Such a file takes its stored
// id and counts as stored in `applied`.
tl::expected<std::vector<std::size_t>, db::DbError> files_to_upsert(db::Connection& c, const WalkBatchApply& b,
                                                                    const BatchRows& rows,
                                                                    const std::vector<FilePlan>& plans,
                                                                    FilesApplied& applied) {
  const std::vector<ProbedFile>& files = b.probed;
  std::vector<std::string> reapplied;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!plans[i].seen_only && !plans[i].changed) reapplied.push_back(files[i].relative_path);
  }
  auto stored = db::scan::stored_media(c, b.library_path_id, reapplied);
  if (!stored) return shared_types::forward_error(stored);
  std::vector<std::size_t> upserted;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (plans[i].seen_only) continue;
    auto m = stored->find(files[i].relative_path);
    if (!plans[i].changed && m != stored->end() && same_media(m->second, files[i], rows.keys[i])) {
      applied.as_stored[i] = true;
      applied.ids[i] = m->second.id;
    } else {
      upserted.push_back(i);
    }
  }
  return upserted;
}

// The walk states: seen marks of the files only seen, the states of the
// written ones, then the takeovers of moved files' rows.
tl::expected<void, db::DbError> write_file_states(db::Connection& c, const WalkBatchApply& b, const BatchRows& rows,
                                                  const std::vector<FilePlan>& plans) {
  const std::vector<ProbedFile>& files = b.probed;
  std::vector<std::string> seen;
  std::vector<db::scan::FileState> written;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (plans[i].seen_only)
      seen.push_back(files[i].relative_path);
    else
      written.push_back({files[i].relative_path, rows.keys[i].match_key, files[i].size_bytes, files[i].mtime});
  }
  if (auto r = db::library::mark_state_seen(c, b.library_path_id, b.job_id, seen, b.now); !r)
    return shared_types::forward_error(r);
  if (auto r = db::scan::upsert_file_states(c, b.library_path_id, b.job_id, b.now, written); !r) return r;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!plans[i].moved_from) continue;
    if (auto r = db::scan::move_media_file(c, b.library_path_id, *plans[i].moved_from, files[i].relative_path,
                                           rows.keys[i].match_key, b.job_id, b.now);
        !r)
      return r;
  }
  return {};
}

db::scan::MediaFileWrite media_write(const ProbedFile& f, const Keys& k) {
  const probe::ProbeOutcome& o = f.outcome;
  const probe::TagFacts& t = o.tag_facts;
  db::scan::MediaFileWrite w;
  w.id = f.media_file_id;
  w.pid = f.pid;
  w.content_key = &f.content_key;
  w.relative_path = f.relative_path;
  w.match_key = k.match_key;
  w.basename = k.basename;
  w.basename_key = k.basename_key;
  w.size_bytes = f.size_bytes;
  w.mtime = f.mtime;
  w.container = &o.container;
  w.codec = &o.codec;
  w.duration_ms = as_signed(o.duration_ms);
  w.sample_rate = as_signed(o.sample_rate);
  w.bit_depth = as_signed(o.bit_depth);
  w.channels = as_signed(o.channels);
  w.bitrate_bps = as_signed(o.bitrate_bps);
  w.rg_track_gain_db = widened(t.rg_track_gain_db);
  w.rg_track_peak = widened(t.rg_track_peak);
  w.rg_album_gain_db = widened(t.rg_album_gain_db);
  w.rg_album_peak = widened(t.rg_album_peak);
  w.probe_data = &o.probe_data;
  w.probe_error = &o.error_code;
  return w;
}

// The media rows of the files to upsert; each file takes the id its row
// answers with.
tl::expected<void, db::DbError> upsert_media(db::Connection& c, const WalkBatchApply& b, const BatchRows& rows,
                                             const std::vector<std::size_t>& upserted, std::vector<std::string>& ids) {
  const std::vector<ProbedFile>& files = b.probed;
  std::vector<db::scan::MediaFileWrite> writes;
  writes.reserve(upserted.size());
  for (std::size_t n : upserted) writes.push_back(media_write(files[n], rows.keys[n]));
  if (!b.path_had_rows) {
    // No row of the path to meet: each file's row is its own fresh one.
    if (auto r = db::scan::insert_media_files(c, b.library_path_id, b.job_id, b.now, writes); !r) return r;
    for (std::size_t n : upserted) ids[n] = files[n].media_file_id;
    return {};
  }
  std::unordered_map<std::string, std::size_t> index;
  for (std::size_t n : upserted) index.emplace(files[n].relative_path, n);
  auto written = db::scan::upsert_media_files(c, b.library_path_id, b.job_id, b.now, writes);
  if (!written) return shared_types::forward_error(written);
  for (db::scan::PathId& row : *written) {
    if (auto it = index.find(row.relative_path); it != index.end()) ids[it->second] = std::move(row.id);
  }
  return {};
}

tl::expected<FilesApplied, db::DbError> apply_files(db::Connection& c, const WalkBatchApply& b, bool reapply) {
  auto rows = read_batch_rows(c, b);
  if (!rows) return shared_types::forward_error(rows);
  const std::vector<FilePlan> plans = plan_files(b, *rows, reapply);
  FilesApplied applied{std::vector<std::string>(b.probed.size()), 0, std::vector<bool>(b.probed.size(), false)};
  for (const FilePlan& plan : plans) applied.changed += plan.changed ? 1 : 0;
  auto upserted = files_to_upsert(c, b, *rows, plans, applied);
  if (!upserted) return shared_types::forward_error(upserted);
  if (auto r = write_file_states(c, b, *rows, plans); !r) return shared_types::forward_error(r);
  for (std::size_t i = 0; i < plans.size(); ++i) {
    if (plans[i].seen_only) applied.ids[i] = plans[i].media_id;
  }
  if (auto r = upsert_media(c, b, *rows, *upserted, applied.ids); !r) return shared_types::forward_error(r);
  return applied;
}

// Media files of the batch that a CUE sheet or an SACD table has cut into
// tracks. A row this batch created has no streams yet.
tl::expected<std::unordered_set<std::string>, db::DbError> cut_files(db::Connection& c, const WalkBatchApply& b,
                                                                     const std::vector<std::string>& ids) {
  std::vector<std::string> known;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (!ids[i].empty() && ids[i] != b.probed[i].media_file_id) known.push_back(ids[i]);
  }
  return db::scan::cut_media_files(c, known);
}
std::string conflict_message(const db::entities::EntityConflict& conflict, std::string_view path) {
  const std::string_view kind = conflict.kind;
  if (kind.size() >= 4 && kind.substr(kind.size() - 4) == "_pid") {
    return fmt::format("MBID {} уже принадлежит другой сущности; сохранено без MBID", conflict.incoming);
  }
  return fmt::format("{} уже приписан {}; встречен другой MBID: {}", path, conflict.existing, conflict.incoming);
}

}  // namespace

FileKeys file_keys(std::string_view relative_path) {
  FileKeys k;
  k.match_key = shared_types::path::to_slash_buf(relative_path);
  k.basename = std::string(shared_types::path::file_name(relative_path));
  k.basename_key = name_key(k.basename);
  return k;
}

bool unchanged_against(const db::library::MediaFileStateRow& row, std::int64_t size_bytes, std::string_view mtime) {
  // A file whose probe failed is read again once it changes, not by every
  // quick scan (each of which then reported a change).
  return row.size_bytes && *row.size_bytes == size_bytes && row.mtime && *row.mtime == mtime && row.media_id &&
         row.missing && *row.missing == 0 && (row.container || row.probe_error);
}

bool counts_as_track(const probe::ProbeOutcome& outcome, std::string_view relative_path) {
  if (outcome.error_code) return false;
  if (outcome.sample_rate && outcome.channels) return true;
  return format::classify_path(relative_path);
}

namespace {

// One batch inside the caller's transaction; `before` changed files of the
// same transaction are counted in the job row before this batch's. Its
// search documents are held for the caller to write at the end.
tl::expected<std::int64_t, db::DbError> apply_in_transaction(db::Connection& c, WalkBatchApply& b, std::int64_t before,
                                                             db::search::HeldDocs& docs) {
  // The walk state's mark stands for the media row's too: marking each
  // media row rewrote every page of the largest table on a rescan that
  // changes nothing.
  for (std::size_t i = 0; i < b.held_back.size(); i += db::scan::kRowsPerStatement) {
    const auto from = b.held_back.begin() + static_cast<std::ptrdiff_t>(i);
    const std::vector<std::string> chunk(
        from, from + static_cast<std::ptrdiff_t>(std::min(db::scan::kRowsPerStatement, b.held_back.size() - i)));
    if (auto r = db::library::mark_state_seen(c, b.library_path_id, b.job_id, chunk, b.now); !r)
      return shared_types::forward_error(r);
  }
  if (auto r = db::library::mark_state_seen(c, b.library_path_id, b.job_id, b.unchanged, b.now); !r)
    return shared_types::forward_error(r);

  // Full and selective scans write unchanged files again (new tags reach the
  // entities); quick scans only mark them seen.
  const bool reapply = b.mode != db::library::ScanMode::quick;
  auto applied = apply_files(c, b, reapply);
  if (!applied) return shared_types::forward_error(applied);
  const std::vector<std::string>& ids = applied->ids;
  const std::int64_t changed = applied->changed;
  // A file a CUE sheet or an SACD table cuts into tracks plays through
  // those; a whole-file track beside them would come back with every scan
  // that does not reach the sheet phases (a selective one).
  auto cut = cut_files(c, b, ids);
  if (!cut) return shared_types::forward_error(cut);
  std::vector<db::entities::EntityInput> inputs;
  for (std::size_t i = 0; i < b.probed.size(); ++i) {
    ProbedFile& f = b.probed[i];
    if (!ids[i].empty() && counts_as_track(f.outcome, f.relative_path) && !cut->contains(ids[i])) {
      if (f.input) {
        inputs.push_back(std::move(*f.input));
        f.input.reset();
        inputs.back().media_file_id = ids[i];
      } else {
        inputs.push_back(track_input(f, ids[i]));
      }
      inputs.back().file_unchanged = applied->as_stored[i];
      inputs.back().file_new = ids[i] == f.media_file_id;
    }
  }
  // Inside the same transaction: a failed apply takes the media rows back
  // with it, so the next quick scan probes these files again.
  if (!inputs.empty()) {
    auto summary = db::entities::apply_media_file(c, inputs, b.now, &docs);
    if (!summary) return shared_types::forward_error(summary);
    for (const auto& conflict : summary->conflicts) {
      const std::string path = fmt::format("{}:{}", conflict.kind, conflict.key);
      if (auto r = db::scan::record_error(c, b.job_id, path, "entity_conflict", conflict_message(conflict, path),
                                          b.now);
          !r)
        return shared_types::forward_error(r);
    }
  }
  for (const WalkFolder& folder : b.folders) {
    if (auto r = db::scan::upsert_folder_state(c, b.library_path_id, folder.relative_path,
                                               shared_types::path::to_slash_buf(folder.relative_path), folder.mtime,
                                               b.job_id, b.now, b.path_had_rows);
        !r)
      return shared_types::forward_error(r);
  }
  if (auto r = db::scan::resolve_errors(c, b.resolved, b.now); !r) return shared_types::forward_error(r);
  for (const ScanErrorRow& e : b.errors) {
    if (auto r = db::scan::record_error(c, db::library::NewScanError{e.id, b.job_id, e.path, e.kind, e.message, b.now});
        !r)
      return shared_types::forward_error(r);
  }
  if (b.counters) {
    // The job row's counters commit with the files they count, so a run cut
    // short never reports files the database does not hold.
    const ScanCounters& n = *b.counters;
    if (auto r = db::scan::set_files_total(c, b.job_id, n.files_total, n.files_seen, n.files_changed + before + changed,
                                           n.errors);
        !r)
      return shared_types::forward_error(r);
  }
  return changed;
}

}  // namespace

tl::expected<std::int64_t, db::DbError> apply_walk_batches(db::Connection& c, std::span<WalkBatchApply> batches) {
  // A group of batches is one transaction: one commit instead of one per
  // seen mark, error record, folder group and batch, and a group that fails
  // leaves nothing of itself behind for the next scan to trip over.
  auto tx = db::Transaction::begin(c);
  if (!tx) return shared_types::forward_error(tx);
  // Read under the write lock: a group of a fill closed meanwhile is kept
  // by its triggers again.
  auto filling = batches.empty() ? false : db::first_fill::open_for(c, batches.front().job_id);
  if (!filling) return shared_types::forward_error(filling);
  db::first_fill::set_triggers(c, !*filling);
  if (*filling) {
    if (auto r = db::first_fill::note_group(c); !r) return shared_types::forward_error(r);
  }
  // The group's documents go in last, by one statement: each batch's own
  // became a segment of the full-text index, whose merges took a twentieth
  // of a first scan's writer.
  db::search::HeldDocs docs;
  std::int64_t changed = 0;
  for (WalkBatchApply& b : batches) {
    auto r = apply_in_transaction(c, b, changed, docs);
    if (!r) return shared_types::forward_error(r);
    changed += *r;
  }
  if (auto r = db::counts::settle(c); !r) return shared_types::forward_error(r);
  if (auto r = db::search::write_held_docs(c, docs); !r) return shared_types::forward_error(r);
  if (auto r = tx->commit(); !r) return shared_types::forward_error(r);
  return changed;
}

tl::expected<std::int64_t, db::DbError> apply_walk_batch(db::Connection& c, WalkBatchApply& b) {
  return apply_walk_batches(c, std::span<WalkBatchApply>(&b, 1));
}

std::size_t next_group_batches(std::int64_t files, const GroupApplied& last, std::uint64_t page_budget,
                               double second_budget) {
  if (files <= 0) return kBatchesPerCommit;
  double fit = static_cast<double>(kMaxBatchesPerCommit) * kBatchLimit;
  const auto n = static_cast<double>(files);
  if (last.pages > 0) fit = std::min(fit, static_cast<double>(page_budget) * n / static_cast<double>(last.pages));
  if (last.seconds > 0) fit = std::min(fit, second_budget * n / last.seconds);
  const auto batches = static_cast<std::size_t>(fit / static_cast<double>(kBatchLimit));
  return std::clamp<std::size_t>(batches, 1, kMaxBatchesPerCommit);
}

std::int64_t group_cache_kib(std::int64_t files, const GroupApplied& last, std::size_t next_files) {
  constexpr double kReadKib = 8 * 1024;
  const auto whole = static_cast<double>(db::pool::kWriterCacheKib);
  if (files <= 0) return db::pool::kWriterCacheKib;
  const double dirty_kib = static_cast<double>(last.pages) * 4.0 * static_cast<double>(next_files) /
                           static_cast<double>(files);
  return static_cast<std::int64_t>(std::clamp(2.0 * dirty_kib + kReadKib, std::min(kReadKib, whole), whole));
}

namespace {

// Dirty pages a group may leave in the writer's cache: nine tenths of it.
// Beyond the cache, pages spill to the log and are read back; well below
// it, smaller groups write more pages a file (at 200,000 files a group of
// 200 files wrote 16 pages a file, one of 1,000 ten, one of 2,000 eight).
std::uint64_t group_page_budget() {
  return static_cast<std::uint64_t>(db::pool::kWriterCacheKib) * 1024 / 4096 * 9 / 10;
}

// How long a group may hold the write lock: the server's own writer waits
// for it (up to its busy timeout of 10 s).
constexpr double kGroupSeconds = 1.0;

// Waits for the group in flight, if any, and counts it.
Result<void> settle_in_flight(ScanContext& c, PendingBatch& pending) {
  if (!pending.reply) return {};
  auto applied = std::move(*pending.reply).get();
  pending.reply.reset();
  if (!applied) return tl::unexpected(PipelineError::from_db(std::move(applied.error())));
  pending.group_batches = next_group_batches(pending.files, *applied, group_page_budget(), kGroupSeconds);
  pending.cache_kib = group_cache_kib(pending.files, *applied, pending.group_batches * kBatchLimit);
  ScanCounters& counters = c.counters();
  counters.files_seen += pending.files;
  counters.files_changed += applied->changed;
  counters.errors += pending.errors;
  if (c.progress.phase != ScanPhase::applying) {
    if (auto r = set_phase(c, ScanPhase::applying); !r) return r;
  }
  progress_snapshot(c.progress, false);
  return {};
}

// Hands the held batches to the writer once the group before them is in.
Result<void> submit_held(ScanContext& c, PendingBatch& pending) {
  if (pending.held.empty()) return {};
  if (auto r = settle_in_flight(c, pending); !r) return r;
  ScanCounters counted = c.counters();
  for (WalkBatchApply& apply : pending.held) {
    counted.files_seen += static_cast<std::int64_t>(apply.unchanged.size() + apply.held_back_files +
                                                    apply.probed.size());
    counted.errors += static_cast<std::int64_t>(apply.errors.size());
    apply.counters = counted.clamped();
  }
  pending.files = pending.held_files;
  pending.errors = pending.held_errors;
  pending.held_files = 0;
  pending.held_errors = 0;
  pending.reply.emplace(c.writer.submit([group = std::move(pending.held), cache_kib = pending.cache_kib](
                                            db::Connection& conn) mutable -> tl::expected<GroupApplied, db::DbError> {
    const auto started = std::chrono::steady_clock::now();
    const std::uint64_t written = conn.pages_written();
    auto changed = cache_kib > 0 ? db::with_cache_size(conn, cache_kib, [&] { return apply_walk_batches(conn, group); })
                                 : apply_walk_batches(conn, group);
    if (!changed) return shared_types::forward_error(changed);
    return GroupApplied{*changed, conn.pages_written() - written,
                        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()};
  }));
  pending.held.clear();
  return {};
}

}  // namespace

Result<void> settle_batch(ScanContext& c, PendingBatch& pending, std::string_view path_id) {
  if (auto r = submit_held(c, pending); !r) return r;
  if (auto r = settle_in_flight(c, pending); !r) return r;
  if (pending.held_back_marks.empty()) return {};
  const std::string now = shared_types::now_utc();
  auto marked = c.writer.call([&](db::Connection& conn) -> tl::expected<void, db::DbError> {
    auto tx = db::Transaction::begin(conn);
    if (!tx) return shared_types::forward_error(tx);
    if (auto r = db::scan::mark_states_seen(conn, path_id, c.job_id(), pending.held_back_marks, now); !r) return r;
    return tx->commit();
  });
  if (!marked) return tl::unexpected(PipelineError::from_db(std::move(marked.error())));
  pending.held_back_marks.clear();
  return {};
}

namespace {

// The writer's share of folding, done here while it writes the group
// before: each file's path keys and entity input with its names.
void prepare_inputs(std::vector<ProbedFile>& files) {
  for (ProbedFile& p : files) {
    p.keys = file_keys(p.relative_path);
    if (!counts_as_track(p.outcome, p.relative_path)) continue;
    p.input = take_track_input(p, p.media_file_id);
    db::entities::prepare_names(*p.input);
  }
}

}  // namespace

Result<void> probe_batch(ScanContext& c, WalkBatch& batch, std::string_view path_id, const fs::path& root,
                         PendingBatch& pending) {
  if (batch.files.empty() && batch.folders.empty() && batch.errors.empty()) return {};

  const bool quick = c.mode == db::library::ScanMode::quick;
  std::vector<std::string> mtimes;
  mtimes.reserve(batch.files.size());
  for (const WalkFile& f : batch.files) mtimes.push_back(file_time_text(f.modified));
  // Files the walk's start found as they are now need no lookup of their own.
  const std::size_t held_back_before = pending.held_back_marks.size();
  std::vector<bool> known_same(batch.files.size(), false);
  std::vector<std::string_view> known_paths(batch.files.size());
  if (quick && pending.known) {
    for (std::size_t i = 0; i < batch.files.size(); ++i) {
      const auto found = pending.known->find(batch.files[i].relative_path);
      known_same[i] = found && found->size_bytes == static_cast<std::int64_t>(batch.files[i].size_bytes) &&
                      found->mtime == mtimes[i];
      if (known_same[i]) known_paths[i] = found->path;
    }
  }

  std::unordered_map<std::string, db::scan::FileStateRow> state;
  // Full scans read the rows too: a file that took a run down stays skipped.
  // A path that held no rows as its walk began has none to read.
  if (!batch.files.empty() && pending.path_had_rows) {
    std::vector<std::string> paths;
    paths.reserve(batch.files.size());
    for (std::size_t i = 0; i < batch.files.size(); ++i) {
      if (!known_same[i]) paths.push_back(batch.files[i].relative_path);
    }
    if (!paths.empty()) {
      auto rows = c.pool.read([&](db::Connection& conn) { return db::scan::file_states(conn, path_id, paths); });
      if (!rows) return tl::unexpected(PipelineError::from_db(std::move(rows.error())));
      state = std::move(*rows);
    }
  }

  WalkBatchApply apply;
  apply.job_id = c.job_id();
  apply.library_path_id = std::string(path_id);
  apply.mode = c.mode;
  apply.root = root;
  apply.path_had_rows = pending.path_had_rows;
  std::vector<const WalkFile*> to_probe;
  std::vector<const WalkFile*> crashed;
  for (std::size_t i = 0; i < batch.files.size(); ++i) {
    const WalkFile& f = batch.files[i];
    if (known_same[i]) {
      pending.held_back_marks.push_back(known_paths[i]);
      ++apply.held_back_files;
      continue;
    }
    auto found = state.find(f.relative_path);
    const std::int64_t size = static_cast<std::int64_t>(f.size_bytes);
    const std::string& mtime = mtimes[i];
    if (quick && found != state.end() && unchanged_against(found->second, size, mtime)) {
      apply.unchanged.push_back(f.relative_path);
    } else if (c.journal->ended_a_run(f.path) || (found != state.end() && found->second.probe_error == kProbeCrashed &&
                                                  found->second.size_bytes == size && found->second.mtime == mtime)) {
      // Probing it took a run down once: not again while it is unchanged.
      crashed.push_back(&f);
    } else {
      to_probe.push_back(&f);
    }
  }

  std::vector<std::optional<std::string>> contents;
  contents.reserve(to_probe.size());
  for (const WalkFile* f : to_probe) {
    auto found = state.find(f->relative_path);
    const bool same = found != state.end() && found->second.size_bytes == static_cast<std::int64_t>(f->size_bytes) &&
                      found->second.mtime == file_time_text(f->modified);
    contents.push_back(same ? found->second.content_key : std::nullopt);
  }
  auto outcomes = probe_all(c.probe, *c.journal, to_probe, contents);
  for (const WalkFile* f : crashed) {
    to_probe.push_back(f);
    contents.emplace_back();
    outcomes.push_back(
        probe::ProbeOutcome::failed(kProbeCrashed, "чтение файла оборвало прошлый скан — файл пропущен"));
  }
  for (std::size_t i = 0; i < to_probe.size(); ++i) {
    const WalkFile& f = *to_probe[i];
    ProbedFile p;
    p.outcome = std::move(outcomes[i]);
    p.media_file_id = shared_types::new_id("mf");
    p.relative_path = f.relative_path;
    p.size_bytes = static_cast<std::int64_t>(f.size_bytes);
    p.pid = file_pid(shared_types::path::file_name(f.relative_path), p.size_bytes, as_signed(p.outcome.duration_ms));
    p.content_key = std::move(contents[i]);
    p.mtime = file_time_text(f.modified);
    p.error_path = relative_path_text(root, f.relative_path);
    apply.probed.push_back(std::move(p));
  }
  prepare_inputs(apply.probed);

  for (auto& row : probe::take_walk_errors(batch.errors, root)) {
    apply.errors.push_back(
        ScanErrorRow{std::move(row.id), std::move(row.path), std::move(row.kind), std::move(row.message)});
  }
  for (const ProbedFile& p : apply.probed) {
    if (p.outcome.error_code) {
      apply.errors.push_back(ScanErrorRow{shared_types::new_id("se"), p.error_path, *p.outcome.error_code,
                                          p.outcome.error_message.value_or("проб не дал метаданных")});
    } else if (auto why = probe::dsd_refusal(p.outcome)) {
      // Catalogued but never played: the user learns why here alone.
      apply.errors.push_back(
          ScanErrorRow{shared_types::new_id("se"), p.error_path, "unsupported_format", std::move(*why)});
    } else if (p.outcome.container) {
      apply.resolved.push_back(p.error_path);
    }
  }
  pending.only_known = pending.only_known && pending.known && apply.probed.empty() && apply.errors.empty() &&
                       apply.unchanged.size() + apply.held_back_files == batch.files.size();
  // A folder as stored would be written back as it is and make none of its
  // files due: its seen mark is the whole of its upsert.
  if (quick && pending.known_folders) {
    for (WalkFolder& folder : batch.folders) {
      const auto found = pending.known_folders->find(folder.relative_path);
      if (found && found->mtime == folder.mtime &&
          found->match_key == shared_types::path::to_slash_buf(folder.relative_path))
        pending.held_back_marks.push_back(found->path);
      else
        apply.folders.push_back(std::move(folder));
    }
    batch.folders.clear();
  } else {
    apply.folders = std::move(batch.folders);
  }
  pending.only_known = pending.only_known && apply.folders.empty();
  if (pending.only_known)
    pending.marked_known += static_cast<std::int64_t>(apply.unchanged.size() + pending.held_back_marks.size() -
                                                      held_back_before);
  if (!apply.probed.empty()) {
    // Move detection reads the marks: they go in before the probed files.
    apply.held_back.assign(pending.held_back_marks.begin(), pending.held_back_marks.end());
    pending.held_back_marks.clear();
  }
  const std::int64_t files = static_cast<std::int64_t>(batch.files.size());
  const std::int64_t errors = static_cast<std::int64_t>(apply.errors.size());
  batch.files.clear();

  // The probes above ran while the writer applied the group before; it has
  // to be in before this group is counted on top of it.
  apply.now = shared_types::now_utc();
  pending.held.push_back(std::move(apply));
  pending.held_files += files;
  pending.held_errors += errors;
  if (pending.held.size() >= pending.group_batches) return submit_held(c, pending);
  return {};
}

}  // namespace scanner::pipeline
