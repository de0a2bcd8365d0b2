#pragma once

// Library paths, scan jobs, scan errors and the walker's seen marks.
// Reads run on the read pool; mutations are steps of writer jobs. The
// writes of a scan job's own rows (its state, counters and errors) are
// db::scan's (db/scan/jobs.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "db/connection.hpp"
#include "db/error.hpp"
#include "db/pool.hpp"
#include "db/row.hpp"
#include "shared_types/wire/scan.hpp"

namespace db::library {

using shared_types::wire::ScanJobState;
std::string_view state_text(ScanJobState state) noexcept;

struct ScanMode {
  using Value = shared_types::wire::ScanMode;
  static constexpr Value quick = Value::quick;
  static constexpr Value full = Value::full;
  static constexpr Value selective = Value::selective;
  // Exactly "quick", "full" or "selective"; anything else (other case,
  // blanks, empty) gives none.
  static std::optional<Value> parse(std::string_view text) noexcept;
};

struct ScanJobRow {
  std::string id;
  std::optional<std::string> library_path_id;
  std::string state;
  std::string phase;
  std::string started_at;
  std::optional<std::string> finished_at;
  std::int64_t files_seen = 0;
  std::int64_t files_changed = 0;
  std::int64_t errors = 0;
  std::string mode;  // read through ScanMode::parse
  bool changes_detected = false;
  std::int64_t files_total = 0;
  std::optional<std::string> target;

  static tl::expected<ScanJobRow, DbError> from_row(const Row& row);
};

struct LibraryPathRow {
  std::string id;
  std::string path;
  bool enabled = false;
  std::string added_at;
  std::optional<std::string> last_scan_at;
  std::optional<std::string> last_scan_started_at;
  bool fs_case_sensitive = false;
  std::optional<bool> root_accessible;  // absent until the scan's root check
  std::string match_path;               // NULL (rows older than the column) reads as ""

  static tl::expected<LibraryPathRow, DbError> from_row(const Row& row);
};

// A media file as the scan sees it (without the key, probe_data and mark
// columns).
struct MediaFileRow {
  std::string id;
  std::string pid;
  std::string library_path_id;
  std::string relative_path;
  std::string basename;
  std::int64_t size_bytes = 0;
  std::string mtime;
  std::optional<std::string> container;  // absent until a probe succeeded
  std::optional<std::string> codec;
  std::optional<std::int64_t> duration_ms;
  std::optional<std::int64_t> sample_rate;
  std::optional<std::int64_t> bit_depth;
  std::optional<std::int64_t> channels;
  std::optional<std::int64_t> bitrate_bps;
  std::optional<float> rg_track_gain_db;
  std::optional<float> rg_track_peak;
  std::optional<float> rg_album_gain_db;
  std::optional<float> rg_album_peak;
  std::optional<std::string> probe_error;
  bool missing = false;
  std::optional<std::string> missing_since;
  std::string first_seen_at;
  std::string updated_at;

  static tl::expected<MediaFileRow, DbError> from_row(const Row& row);
};

// A file the previous walk recorded, left-joined with the media file at the
// same path: every field but the path is optional.
struct MediaFileStateRow {
  std::string relative_path;
  std::optional<std::int64_t> size_bytes;
  std::optional<std::string> mtime;
  std::optional<std::string> media_id;
  std::optional<std::string> pid;       // that media file's identity key
  std::optional<std::int64_t> missing;  // 0 or 1, an integer
  std::optional<std::string> container;
  std::optional<std::string> probe_error;

  static tl::expected<MediaFileStateRow, DbError> from_row(const Row& row);
};

struct ScanErrorRow {
  std::string id;
  std::string scan_job_id;
  std::string path;
  std::string kind;
  std::string message;
  std::string created_at;
  std::optional<std::string> resolved_at;  // absent while open

  static tl::expected<ScanErrorRow, DbError> from_row(const Row& row);
};

struct NewScanError {
  std::string_view id;  // new_id("se")
  std::string_view scan_job_id;
  std::string_view path;
  std::string_view kind;
  std::string_view message;
  std::string_view created_at;
};

// Column lists spliced after "SELECT ".
extern const std::string_view kScanJobColumns;
extern const std::string_view kLibraryPathColumns;
extern const std::string_view kScanErrorColumns;

// The queued or running job with the earliest start, over all library paths.
tl::expected<std::optional<ScanJobRow>, DbError> active_scan_job(const pool::Pool& pool);
tl::expected<std::optional<LibraryPathRow>, DbError> get_library_path(const pool::Pool& pool, std::string_view id);
// Oldest registration first.
tl::expected<std::vector<LibraryPathRow>, DbError> list_library_paths(const pool::Pool& pool);
tl::expected<std::vector<LibraryPathRow>, DbError> list_enabled_library_paths(const pool::Pool& pool);

// Marks unchanged files of one library path as seen by the job, in
// scan_files_state and media_files (media_files.updated_at stays). Same list
// rules as resolve_scan_errors.
tl::expected<void, DbError> mark_seen(Connection& connection, std::string_view library_path_id, std::string_view job_id,
                                      const std::vector<std::string>& relative_paths, std::string_view now);

// Marks unchanged files as seen in scan_files_state only. Their media rows
// count as seen through the walk state at their path (see
// seen_through_state), so a rescan that changes nothing does not rewrite
// every media row for its mark.
tl::expected<void, DbError> mark_state_seen(Connection& connection, std::string_view library_path_id,
                                            std::string_view job_id, const std::vector<std::string>& relative_paths,
                                            std::string_view now);

// The condition, on media_files rows, that their file's walk state was seen
// by the job bound where it ends: a media row counts as seen by a job when
// its own mark names the job or this holds.
extern const std::string_view kSeenThroughState;

// --- Library path registration, change and removal ---

tl::expected<std::optional<LibraryPathRow>, DbError> library_path_by_match_path(const pool::Pool& pool,
                                                                                std::string_view match_path);

struct PathFileCounts {
  std::int64_t files = 0;
  std::int64_t missing = 0;
};
// Every media file of the path, missing ones included, and the missing ones.
tl::expected<PathFileCounts, DbError> count_path_files(const pool::Pool& pool, std::string_view path_id);

// False when the insert hit a unique constraint (path or match_path taken).
tl::expected<bool, DbError> insert_library_path(Connection& connection, std::string_view id, std::string_view path,
                                                std::string_view added_at, bool fs_case_sensitive,
                                                std::string_view match_path);

tl::expected<void, DbError> set_library_path_enabled(Connection& connection, std::string_view id, bool enabled);

enum class RemoveOutcome { removed, not_found, scan_open };

// One transaction: refuses while a scan job is queued or running, then the
// path's streams, media files, folder favorites, folders and the row itself,
// then the orphaned tracks, albums and artists of the whole library, whose
// user data is kept for the same recordings scanned again
// (entities::prune_with_heirs; `now` stamps what is kept). Any failure
// rolls every step back.
tl::expected<RemoveOutcome, DbError> remove_library_path(Connection& connection, std::string_view id,
                                                         std::string_view now);

// --- Scan jobs ---

struct NewScanJob {
  std::string_view id;
  std::optional<std::string_view> library_path_id;
  std::string_view started_at;
  std::string_view mode;
  std::optional<std::string_view> target;
};
tl::expected<void, DbError> insert_scan_job(Connection& connection, const NewScanJob& job);

tl::expected<std::optional<ScanJobRow>, DbError> get_scan_job(const pool::Pool& pool, std::string_view id);

// A job left queued or running, as start-up recovery closes it.
struct OpenScanJob {
  std::string id;
  std::string state;
  std::optional<std::string> phase;
  static tl::expected<OpenScanJob, DbError> from_row(const Row& row);
};
// Jobs whose state is queued or running, oldest start first.
tl::expected<std::vector<OpenScanJob>, DbError> open_scan_jobs(const pool::Pool& pool);
// Newest start first, at most `limit`.
tl::expected<std::vector<ScanJobRow>, DbError> list_scan_jobs(const pool::Pool& pool, std::int64_t limit);
// Oldest first; with `include_resolved` false only the open ones.
tl::expected<std::vector<ScanErrorRow>, DbError> list_scan_errors(const pool::Pool& pool, std::string_view job_id,
                                                                  bool include_resolved);

// The paths of the open errors of these kinds, each once.
tl::expected<std::vector<std::string>, DbError> open_scan_error_paths(const pool::Pool& pool,
                                                                      const std::vector<std::string>& kinds);

// --- Browsing ---

// Pairs (artist_id, album_id): the album artist of each album, the track
// artist of each album's tracks and every artist/feat credit on them, without
// repeats. A relation to join, never a finished statement.
std::string artist_album_links_sql();

}  // namespace db::library
