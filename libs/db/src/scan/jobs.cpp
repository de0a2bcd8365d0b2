/*
 * Records a scan's progress, outcome and errors in scan_jobs, library_paths and scan_errors. Small
 * writers each run one UPDATE, and larger ones such as close_job chain them and stop at the first
 * failure. The writers begin no transaction, so a chain is all-or-nothing only inside one the
 * caller has opened. error_kinds, the one reader, goes through the pool instead of a caller's
 * connection.
 */
#include "db/scan/jobs.hpp"

#include "db/placeholders.hpp"
#include "shared_types/id.hpp"
#include "shared_types/expected.hpp"

namespace db::scan {
namespace {

// Drops the number execute returns, so an UPDATE whose id matches no row still counts as success.
Done done(tl::expected<std::int64_t, DbError> r) {
  if (!r) return shared_types::forward_error(r);
  return {};
}

}  // namespace

// store_phase writes only while the state is 'running', so a job has to pass through here before
// later phases can be stored.
Done mark_running(Connection& c, std::string_view job_id) {
  return done(c.execute("UPDATE scan_jobs SET state = 'running', phase = ? WHERE id = ?", "walking", job_id));
}

Done finish_job(Connection& c, std::string_view job_id, library::ScanJobState state, std::string_view finished_at) {
  return done(c.execute("UPDATE scan_jobs SET state = ?, finished_at = ? WHERE id = ?", library::state_text(state),
                        finished_at, job_id));
}

// Overwrites the counters with absolute figures, including what count_error added: a row with
// errors = 3 ends at 2 when 2 is passed.
Done update_counters(Connection& c, std::string_view job_id, std::int64_t files_seen, std::int64_t files_changed,
                     std::int64_t errors) {
  return done(c.execute("UPDATE scan_jobs SET files_seen = ?, files_changed = ?, errors = ? WHERE id = ?", files_seen,
                        files_changed, errors, job_id));
}

Done mark_changes_detected(Connection& c, std::string_view job_id) {
  return done(c.execute("UPDATE scan_jobs SET changes_detected = 1 WHERE id = ?", job_id));
}

Done set_root_accessible(Connection& c, std::string_view path_id, bool accessible) {
  return done(c.execute("UPDATE library_paths SET root_accessible = ? WHERE id = ?", accessible ? 1 : 0, path_id));
}

// The state condition keeps a late phase from changing a job that is no longer running; that case
// updates nothing and still returns success.
Done store_phase(Connection& c, std::string_view job_id, std::string_view phase) {
  return done(c.execute("UPDATE scan_jobs SET phase = ? WHERE id = ? AND state = 'running'", phase, job_id));
}

// Clearing root_accessible to NULL drops the previous scan's answer, so it reads as unknown until
// the root is found reachable or unavailable.
Done stamp_scan_started(Connection& c, std::string_view path_id, std::string_view now) {
  return done(c.execute("UPDATE library_paths SET last_scan_started_at = ?, root_accessible = NULL WHERE id = ?", now,
                        path_id));
}

// Resolves open errors of every kind and job whose path is exactly path_text; errors on paths
// below the root stay open.
Done mark_root_reachable(Connection& c, std::string_view path_id, std::string_view path_text, std::string_view now) {
  if (auto r = set_root_accessible(c, path_id, true); !r) return r;
  return resolve_errors(c, {std::string(path_text)}, now);
}

// Closes folder errors left by other jobs at the start folder or below it; those this job recorded
// itself stay open.
Done resolve_readable_folders(Connection& c, std::string_view job_id, std::string_view start_text,
                              std::string_view now) {
  // The slash stops siblings from matching: "/m/a" covers "/m/a" and "/m/a/b" but not "/m/ab".
  // Comparing with substr rather than LIKE keeps % and _ in folder names literal.
  const std::string below = std::string(start_text) + "/";
  return done(c.execute(
      "UPDATE scan_errors SET resolved_at = ? WHERE kind IN ('directory_unreadable', 'folder_link_skipped') AND "
      "resolved_at IS NULL AND "
      "scan_job_id <> ? AND (path = ? OR substr(path, 1, length(?)) = ?)",
      now, job_id, start_text, below, below));
}

Done stamp_scan_finished(Connection& c, std::string_view path_id, std::string_view now) {
  return done(c.execute("UPDATE library_paths SET last_scan_at = ? WHERE id = ?", now, path_id));
}

Done store_case_sensitivity(Connection& c, std::string_view path_id, bool sensitive) {
  return done(c.execute("UPDATE library_paths SET fs_case_sensitive = ? WHERE id = ?", sensitive ? 1 : 0, path_id));
}

Done set_files_total(Connection& c, std::string_view job_id, std::int64_t total, std::int64_t seen,
                     std::int64_t changed, std::int64_t errors) {
  if (auto r = done(c.execute("UPDATE scan_jobs SET files_total = ? WHERE id = ?", total, job_id)); !r) return r;
  return update_counters(c, job_id, seen, changed, errors);
}

Done record_path_unavailable(Connection& c, std::string_view path_id, const library::NewScanError& error) {
  if (auto r = set_root_accessible(c, path_id, false); !r) return r;
  return record_error(c, error);
}

// A false `changes` leaves a flag set earlier by mark_changes_detected as it is. The state is
// written last, so a failure before it never leaves this call having marked the job finished.
Done close_job(Connection& c, std::string_view job_id, bool changes, std::int64_t seen, std::int64_t changed,
               std::int64_t errors, library::ScanJobState state, std::string_view finished_at) {
  if (changes) {
    if (auto r = mark_changes_detected(c, job_id); !r) return r;
  }
  if (auto r = update_counters(c, job_id, seen, changed, errors); !r) return r;
  return finish_job(c, job_id, state, finished_at);
}

// Inserts first, then resolves older open entries with the same path and kind, stamped with the
// new entry's created_at. The id test keeps the new row open. The job's errors counter is not
// touched here; count_error or update_counters does that.
Done record_error(Connection& c, const library::NewScanError& e) {
  auto inserted = c.execute(
      "INSERT INTO scan_errors (id, scan_job_id, path, kind, message, created_at) VALUES (?, ?, ?, ?, ?, ?)", e.id,
      e.scan_job_id, e.path, e.kind, e.message, e.created_at);
  if (!inserted) return shared_types::forward_error(inserted);
  return done(c.execute(
      "UPDATE scan_errors SET resolved_at = ? WHERE path = ? AND kind = ? AND id <> ? AND resolved_at IS NULL",
      e.created_at, e.path, e.kind, e.id));
}

Done record_error(Connection& c, std::string_view job_id, std::string_view path, std::string_view kind,
                  std::string_view message, std::string_view now) {
  const std::string id = shared_types::new_id("se");
  return record_error(c, library::NewScanError{id, job_id, path, kind, message, now});
}

Done count_error(Connection& c, std::string_view job_id) {
  return done(c.execute("UPDATE scan_jobs SET errors = errors + 1 WHERE id = ?", job_id));
}

// Paths match exactly, and entries already resolved keep their first time. The whole list goes
// into one statement, one parameter per path, so its length must stay within SQLite's parameter
// limit.
Done resolve_errors(Connection& c, const std::vector<std::string>& paths, std::string_view resolved_at) {
  if (paths.empty()) return {};
  return done(c.execute("UPDATE scan_errors SET resolved_at = ? WHERE resolved_at IS NULL AND path IN (" +
                            placeholders(paths.size()) + ")",
                        resolved_at, paths));
}

// Counts resolved errors as well as open ones, most frequent kind first, with no fixed order
// between equal counts. A job without errors gives an empty vector.
tl::expected<std::vector<std::pair<std::string, std::int64_t>>, DbError> error_kinds(const pool::Pool& pool,
                                                                                     std::string_view job_id) {
  using KindCount = std::pair<std::string, std::int64_t>;
  // A std::pair cannot carry the from_row that decodes a row, hence this wrapper. It reads by
  // position, so the SELECT must keep kind first and the count second.
  struct KindRow {
    KindCount value;
    static tl::expected<KindRow, DbError> from_row(const Row& row) {
      KindRow out;
      if (auto r = row.read_at(0, out.value.first); !r) return shared_types::forward_error(r);
      if (auto r = row.read_at(1, out.value.second); !r) return shared_types::forward_error(r);
      return out;
    }
  };
  auto rows = pool.read([&](Connection& conn) {
    return conn.fetch_all<KindRow>(
        "SELECT kind, COUNT(*) FROM scan_errors WHERE scan_job_id = ? GROUP BY kind ORDER BY COUNT(*) DESC", job_id);
  });
  if (!rows) return shared_types::forward_error(rows);
  std::vector<KindCount> kinds;
  for (auto& row : *rows) kinds.push_back(std::move(row.value));
  return kinds;
}

}  // namespace db::scan
