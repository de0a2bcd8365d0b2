/*
 * Stores and reads the library's root paths, its scan jobs and the errors those scans reported.
 * Reads go through the pool, while writes use a connection supplied by the caller. Scan jobs start
 * as 'queued', and both 'queued' and 'running' count as open throughout. During a scan, files
 * found are stamped with the job's id, which lets later queries tell seen files from unseen ones.
 * Removing a library path is the one write that opens its own transaction, because it clears
 * several dependent tables and must not run beside an open job.
 */
#include "db/library.hpp"

#include "query_support.hpp"

#include <array>
#include <utility>

#include "db/counts.hpp"
#include "db/entities.hpp"
#include "db/placeholders.hpp"
#include "db/transaction.hpp"
#include "db/writer.hpp"
#include "shared_types/expected.hpp"

namespace db::library {

// Must contain each column that ScanJobRow::from_row asks for by name; the two lists below have
// the same tie to LibraryPathRow and ScanErrorRow.
const std::string_view kScanJobColumns =
    "id, library_path_id, state, phase, started_at, finished_at, files_seen, files_changed, errors, mode, "
    "changes_detected, files_total, target";
const std::string_view kLibraryPathColumns =
    "id, path, enabled, added_at, last_scan_at, last_scan_started_at, fs_case_sensitive, root_accessible, match_path";
const std::string_view kScanErrorColumns = "id, scan_job_id, path, kind, message, created_at, resolved_at";

namespace {

// Supplies the space between the columns and the rest, so the rest starts directly with FROM.
std::string select(std::string_view columns, std::string_view rest) {
  return "SELECT " + std::string(columns) + " " + std::string(rest);
}

using db::detail::done;

// Binds no values, so the rest must be fixed text without placeholders.
tl::expected<std::vector<LibraryPathRow>, DbError> paths_where(const pool::Pool& pool, std::string_view rest) {
  const std::string sql = select(kLibraryPathColumns, rest);
  return pool.read([&](Connection& c) { return c.fetch_all<LibraryPathRow>(sql); });
}

}  // namespace

std::string_view state_text(ScanJobState state) noexcept { return shared_types::wire::name_of(state); }

// Matches the exact wire names, including case, and gives nullopt for anything else. A new mode
// has to be added to this list, or its name will not be recognised.
std::optional<ScanMode::Value> ScanMode::parse(std::string_view text) noexcept {
  for (Value v : {quick, full, selective})
    if (text == shared_types::wire::name_of(v)) return v;
  return std::nullopt;
}

tl::expected<ScanJobRow, DbError> ScanJobRow::from_row(const Row& row) {
  ScanJobRow r;
  Decoder d(row);
  d("id", r.id)("library_path_id", r.library_path_id)("state", r.state)("phase", r.phase)("started_at", r.started_at)(
      "finished_at", r.finished_at)("files_seen", r.files_seen)("files_changed", r.files_changed)("errors", r.errors)(
      "mode", r.mode)("changes_detected", r.changes_detected)("files_total", r.files_total)("target", r.target);
  return d.finish(std::move(r));
}

tl::expected<LibraryPathRow, DbError> LibraryPathRow::from_row(const Row& row) {
  LibraryPathRow r;
  Decoder d(row);
  d("id", r.id)("path", r.path)("enabled", r.enabled)("added_at", r.added_at)("last_scan_at", r.last_scan_at)(
      "last_scan_started_at", r.last_scan_started_at)("fs_case_sensitive", r.fs_case_sensitive)(
      "root_accessible", r.root_accessible)("match_path", r.match_path);
  return d.finish(std::move(r));
}

tl::expected<MediaFileRow, DbError> MediaFileRow::from_row(const Row& row) {
  MediaFileRow r;
  Decoder d(row);
  d("id", r.id)("pid", r.pid)("library_path_id", r.library_path_id)("relative_path", r.relative_path)(
      "basename", r.basename)("size_bytes", r.size_bytes)("mtime", r.mtime)("container", r.container)("codec", r.codec)(
      "duration_ms", r.duration_ms)("sample_rate", r.sample_rate)("bit_depth", r.bit_depth)("channels", r.channels)(
      "bitrate_bps", r.bitrate_bps)("rg_track_gain_db", r.rg_track_gain_db)("rg_track_peak", r.rg_track_peak)(
      "rg_album_gain_db", r.rg_album_gain_db)("rg_album_peak", r.rg_album_peak)("probe_error", r.probe_error)(
      "missing", r.missing)("missing_since", r.missing_since)("first_seen_at", r.first_seen_at)("updated_at",
                                                                                                r.updated_at);
  return d.finish(std::move(r));
}

tl::expected<MediaFileStateRow, DbError> MediaFileStateRow::from_row(const Row& row) {
  MediaFileStateRow r;
  Decoder d(row);
  d("relative_path", r.relative_path)("size_bytes", r.size_bytes)("mtime", r.mtime)("media_id", r.media_id)(
      "pid", r.pid)("missing", r.missing)("container", r.container)("probe_error", r.probe_error);
  return d.finish(std::move(r));
}

tl::expected<ScanErrorRow, DbError> ScanErrorRow::from_row(const Row& row) {
  ScanErrorRow r;
  Decoder d(row);
  d("id", r.id)("scan_job_id", r.scan_job_id)("path", r.path)("kind", r.kind)("message", r.message)(
      "created_at", r.created_at)("resolved_at", r.resolved_at);
  return d.finish(std::move(r));
}

// Returns the open job that started first; rowid settles equal timestamps in favour of the one
// inserted earlier. An empty optional means no job is queued or running.
tl::expected<std::optional<ScanJobRow>, DbError> active_scan_job(const pool::Pool& pool) {
  const std::string sql = select(
      kScanJobColumns, "FROM scan_jobs WHERE state IN ('queued', 'running') ORDER BY started_at, rowid LIMIT 1");
  return pool.read([&](Connection& c) { return c.fetch_optional<ScanJobRow>(sql); });
}

tl::expected<std::optional<LibraryPathRow>, DbError> get_library_path(const pool::Pool& pool, std::string_view id) {
  const std::string sql = select(kLibraryPathColumns, "FROM library_paths WHERE id = ?");
  return pool.read([&](Connection& c) { return c.fetch_optional<LibraryPathRow>(sql, id); });
}

tl::expected<std::vector<LibraryPathRow>, DbError> list_library_paths(const pool::Pool& pool) {
  return paths_where(pool, "FROM library_paths ORDER BY added_at");
}

tl::expected<std::vector<LibraryPathRow>, DbError> list_enabled_library_paths(const pool::Pool& pool) {
  return paths_where(pool, "FROM library_paths WHERE enabled = 1 ORDER BY added_at");
}

// A condition for statements over media_files, which must not be aliased because the subquery
// names that table. It takes one bound value, the job id, and holds when the scan state says that
// job saw the file.
const std::string_view kSeenThroughState =
    "EXISTS (SELECT 1 FROM scan_files_state s WHERE s.library_path_id = media_files.library_path_id AND "
    "s.relative_path = media_files.relative_path AND s.kind = 'file' AND s.last_seen_job = ?)";

// Stamps the scan state of the given paths with the job id, which is what kSeenThroughState tests.
// All paths go into one statement beside three other values, so callers must keep the list within
// SQLite's limit on bound variables. Paths without a state row are passed over and none is
// created.
tl::expected<void, DbError> mark_state_seen(Connection& connection, std::string_view library_path_id,
                                            std::string_view job_id, const std::vector<std::string>& relative_paths,
                                            std::string_view now) {
  if (relative_paths.empty()) return {};
  return done(
      connection.execute("UPDATE scan_files_state SET last_seen_job = ?, updated_at = ? WHERE library_path_id "
                         "= ? AND relative_path IN (" +
                             placeholders(relative_paths.size()) + ")",
                         job_id, now, library_path_id, relative_paths));
}

// Stamps both the scan state and the media file rows. media_files.updated_at is left as it is: the
// image scan treats a file as due when image_scan_at is older than updated_at, so touching it
// would make each seen file due again.
tl::expected<void, DbError> mark_seen(Connection& connection, std::string_view library_path_id, std::string_view job_id,
                                      const std::vector<std::string>& relative_paths, std::string_view now) {
  if (relative_paths.empty()) return {};
  // The closing bracket is included here, while the opening one is part of the statement text
  // below.
  const std::string list = placeholders(relative_paths.size()) + ")";
  // The state rows are written first, and an error here returns before media_files is touched.
  if (auto state = mark_state_seen(connection, library_path_id, job_id, relative_paths, now); !state) return state;
  return done(connection.execute(
      "UPDATE media_files SET last_scan_job_id = ? WHERE library_path_id = ? AND relative_path IN (" + list, job_id,
      library_path_id, relative_paths));
}

tl::expected<std::optional<LibraryPathRow>, DbError> library_path_by_match_path(const pool::Pool& pool,
                                                                                std::string_view match_path) {
  const std::string sql = select(kLibraryPathColumns, "FROM library_paths WHERE match_path = ?");
  return pool.read([&](Connection& c) { return c.fetch_optional<LibraryPathRow>(sql, match_path); });
}

namespace {
// Gives the counting query a type with from_row, while callers receive just the plain counts
// inside it.
struct CountsRow {
  PathFileCounts counts;
  static tl::expected<CountsRow, DbError> from_row(const Row& row) {
    CountsRow r;
    Decoder d(row);
    d("files", r.counts.files)("missing", r.counts.missing);
    return d.finish(std::move(r));
  }
};
}  // namespace

// files includes the missing ones. sum over no rows is NULL in SQL, so coalesce turns it into 0;
// an empty path and an unknown id therefore both give 0 and 0.
tl::expected<PathFileCounts, DbError> count_path_files(const pool::Pool& pool, std::string_view path_id) {
  auto row = pool.read([&](Connection& c) {
    return c.fetch_one<CountsRow>(
        "SELECT count(*) AS files, coalesce(sum(missing), 0) AS missing FROM media_files WHERE library_path_id = ?",
        path_id);
  });
  if (!row) return shared_types::forward_error(row);
  return row->counts;
}

// Returns true when the row was added and false when a unique constraint rejected it, so a
// duplicate path is an ordinary answer and not an error. It does not say which column clashed. New
// paths start enabled.
tl::expected<bool, DbError> insert_library_path(Connection& connection, std::string_view id, std::string_view path,
                                                std::string_view added_at, bool fs_case_sensitive,
                                                std::string_view match_path) {
  auto r = connection.execute(
      "INSERT INTO library_paths (id, path, enabled, added_at, fs_case_sensitive, match_path)\n"
      "    VALUES (?, ?, 1, ?, ?, ?)",
      id, path, added_at, static_cast<std::int64_t>(fs_case_sensitive ? 1 : 0), match_path);
  if (r) return true;
  // Only this kind of failure becomes false; other errors are passed on.
  if (writer::is_unique_violation(r.error())) return false;
  return shared_types::forward_error(r);
}

// The result does not tell whether a row matched, so an unknown id looks like a success.
tl::expected<void, DbError> set_library_path_enabled(Connection& connection, std::string_view id, bool enabled) {
  return done(connection.execute("UPDATE library_paths SET enabled = ? WHERE id = ?",
                                 static_cast<std::int64_t>(enabled ? 1 : 0), id));
}

// Deletes a library path with everything stored under it, or reports why it did not. The open-job
// check, the deletes, the pruning of tracks and the count update share one transaction, and each
// return before the commit leaves the database as it was.
tl::expected<RemoveOutcome, DbError> remove_library_path(Connection& connection, std::string_view id,
                                                         std::string_view now) {
  auto tx = Transaction::begin(connection);
  if (!tx) return shared_types::forward_error(tx);
  // The handler's check ran outside the writer: a scan accepted since then
  // would walk rows that are about to go.
  auto open = connection.fetch_one<std::int64_t>("SELECT count(*) FROM scan_jobs WHERE state IN ('queued', 'running')");
  if (!open) return shared_types::forward_error(open);
  // The count covers jobs of all paths, so a scan of another path also blocks the removal.
  if (*open > 0) return RemoveOutcome::scan_open;

  // The order matters. Streams are found through media_files and folder favorites through folders,
  // so each must go before the rows it is looked up by. With the first two swapped, the subquery
  // would find no files and the streams would be left behind.
  static constexpr std::array<std::string_view, 4> kPathRows{
      "DELETE FROM track_streams WHERE media_file_id IN (SELECT id FROM media_files WHERE library_path_id = ?)",
      "DELETE FROM media_files WHERE library_path_id = ?",
      "DELETE FROM favorites WHERE kind = 'folder' AND entity_id IN (SELECT id FROM folders WHERE library_path_id = ?)",
      "DELETE FROM folders WHERE library_path_id = ?",
  };
  for (std::string_view sql : kPathRows)
    if (auto r = connection.execute(sql, id); !r) return shared_types::forward_error(r);
  // The path row goes last, after the rows that carry its id. The number of rows deleted here
  // tells whether the path existed at all.
  auto removed = connection.execute("DELETE FROM library_paths WHERE id = ?", id);
  if (!removed) return shared_types::forward_error(removed);
  if (*removed == 0) return RemoveOutcome::not_found;  // the transaction rolls back unchanged rows

  // The tracks of the path go; their user data waits for the same
  // recordings under another path.
  if (auto r = entities::prune_with_heirs(connection, now); !r) return shared_types::forward_error(r);
  // Runs after the last rows are gone and before the commit, so the adjusted counts become visible
  // together with the deletions.
  if (auto r = counts::settle(connection); !r) return shared_types::forward_error(r);
  if (auto c = tx->commit(); !c) return shared_types::forward_error(c);
  return RemoveOutcome::removed;
}

// started_at is stored when the job is queued, so ordering by it puts jobs in the order they were
// requested. The counters are not set here and take whatever the table defines as default.
tl::expected<void, DbError> insert_scan_job(Connection& connection, const NewScanJob& job) {
  return done(
      connection.execute("INSERT INTO scan_jobs (id, library_path_id, state, phase, started_at, mode, target) "
                         "VALUES (?, ?, 'queued', 'walking', ?, ?, ?)",
                         job.id, job.library_path_id, job.started_at, job.mode, job.target));
}

tl::expected<std::optional<ScanJobRow>, DbError> get_scan_job(const pool::Pool& pool, std::string_view id) {
  const std::string sql = select(kScanJobColumns, "FROM scan_jobs WHERE id = ?");
  return pool.read([&](Connection& c) { return c.fetch_optional<ScanJobRow>(sql, id); });
}

tl::expected<OpenScanJob, DbError> OpenScanJob::from_row(const Row& row) {
  OpenScanJob r;
  Decoder d(row);
  d("id", r.id)("state", r.state)("phase", r.phase);
  return d.finish(std::move(r));
}

// Unlike active_scan_job this returns all open jobs, oldest first, with just the three fields
// OpenScanJob decodes.
tl::expected<std::vector<OpenScanJob>, DbError> open_scan_jobs(const pool::Pool& pool) {
  return pool.read([](Connection& c) {
    return c.fetch_all<OpenScanJob>(
        "SELECT id, state, phase FROM scan_jobs WHERE state IN ('queued', 'running') ORDER BY started_at");
  });
}

// Newest first, with the later insert ahead when two jobs share a timestamp. SQLite treats a
// negative limit as no limit, so callers should pass the number they mean.
tl::expected<std::vector<ScanJobRow>, DbError> list_scan_jobs(const pool::Pool& pool, std::int64_t limit) {
  const std::string sql = select(kScanJobColumns, "FROM scan_jobs ORDER BY started_at DESC, rowid DESC LIMIT ?");
  return pool.read([&](Connection& c) { return c.fetch_all<ScanJobRow>(sql, limit); });
}

// An error counts as unresolved while resolved_at is NULL. Both variants bind the job id alone, so
// the same call serves either text.
tl::expected<std::vector<ScanErrorRow>, DbError> list_scan_errors(const pool::Pool& pool, std::string_view job_id,
                                                                  bool include_resolved) {
  const std::string sql = select(kScanErrorColumns,
                                 include_resolved ? "FROM scan_errors WHERE scan_job_id = ? ORDER BY created_at"
                                                  : "FROM scan_errors WHERE scan_job_id = ? AND resolved_at IS NULL "
                                                    "ORDER BY created_at");
  return pool.read([&](Connection& c) { return c.fetch_all<ScanErrorRow>(sql, job_id); });
}

// Looks across all jobs, not just the latest. A path that failed in several scans has several
// rows, and DISTINCT reports it once. With no kinds it answers early with an empty list and does
// not query the database.
tl::expected<std::vector<std::string>, DbError> open_scan_error_paths(const pool::Pool& pool,
                                                                      const std::vector<std::string>& kinds) {
  if (kinds.empty()) return std::vector<std::string>{};
  const std::string sql = "SELECT DISTINCT path FROM scan_errors WHERE resolved_at IS NULL AND kind IN (" +
                          placeholders(kinds.size()) + ")";
  return pool.read([&](Connection& c) { return c.fetch_all<std::string>(sql, kinds); });
}

// Pairs each artist with the albums they appear on: as album artist, as track artist, or through
// an 'artist' or 'feat' credit. Credits in other roles make no pair. UNION removes duplicates, so
// an artist who owns an album and performs ten of its tracks gives one row; UNION ALL would give
// at least eleven and inflate any count built on this.
std::string artist_album_links_sql() {
  return "SELECT artist_id, id AS album_id FROM albums UNION SELECT artist_id, album_id FROM tracks "
         "UNION SELECT tc.artist_id, t.album_id FROM track_credits tc JOIN tracks t ON t.id = tc.track_id "
         "WHERE tc.role IN ('artist', 'feat')";
}

}  // namespace db::library
