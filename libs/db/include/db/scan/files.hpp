#pragma once

// The statements of a walk batch: the walk state (scan_files_state) and the
// media_files rows of one library path, read and written by paths of the
// batch. Reads take any connection (the read pool's before the batch, the
// writer's inside it); writes are steps of the batch's writer job and run
// in the caller's transaction.
//
// Lists longer than kRowsPerStatement go in several statements, in order;
// an empty list runs none.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <tl/expected.hpp>

#include "db/connection.hpp"
#include "db/error.hpp"
#include "db/library.hpp"
#include "db/row.hpp"

namespace db::scan {

// Batch statements bind at most this many rows each.
inline constexpr std::size_t kRowsPerStatement = 200;

// A file walk state with the media row at its path, and that row's content
// key, which a probe of the unchanged file need not read again.
struct FileStateRow : library::MediaFileStateRow {
  std::optional<std::string> content_key;
  static tl::expected<FileStateRow, DbError> from_row(const Row& row);
  // The same from the columns in their order, the path already read.
  static tl::expected<FileStateRow, DbError> read_positional(const Row& row, std::string_view relative_path);
};

// The file walk states of these paths, by relative path. A path without a
// state row is absent.
tl::expected<std::unordered_map<std::string, FileStateRow>, DbError> file_states(Connection& connection,
                                                                                 std::string_view library_path_id,
                                                                                 const std::vector<std::string>& paths);

// What a quick rescan compares a walked file with: the size and time of its
// walk state. Only files whose media row is present and probed (a container
// or a probe error) are here; any other file is changed, whatever its walk
// state says.
struct KnownFile {
  std::int64_t size_bytes = 0;
  std::string_view path;       // valid while its KnownFiles lives unchanged
  std::string_view mtime;      // the same
  std::string_view match_key;  // a folder's; empty for a file
};

// The files of one library path that can be found unchanged, held flat with
// an open-addressed index of their paths: a few allocations in all, where a
// hash map of strings made and freed three per file, more than the reads
// themselves; and no sort, whose comparisons of paths sharing their folders'
// long prefixes cost as much as both reads on a rescan of 10,000 files.
class KnownFiles {
 public:
  // The file at this path, if it is one of them.
  std::optional<KnownFile> find(std::string_view relative_path) const;
  std::size_t size() const noexcept { return entries_.size(); }

 private:
  friend tl::expected<KnownFiles, DbError> probed_files(Connection&, std::string_view);
  friend tl::expected<KnownFiles, DbError> file_walk_states(Connection&, std::string_view);
  friend KnownFiles known_files(KnownFiles, const KnownFiles&);
  friend tl::expected<KnownFiles, DbError> known_folders(Connection&, std::string_view);
  // Offsets into text_, which stays far below 4 GiB within the bound a
  // quick rescan reads at once.
  struct Entry {
    std::uint32_t path_at = 0, path_size = 0, mtime_at = 0, mtime_size = 0, key_at = 0, key_size = 0;
    std::int64_t size_bytes = 0;
  };
  // Appends a path and its texts; index() makes them findable.
  void add(std::string_view path, std::int64_t size_bytes, std::string_view mtime, std::string_view match_key);
  void index();
  std::string_view text(std::size_t at, std::size_t size) const { return std::string_view(text_).substr(at, size); }
  std::string text_;  // every path and time, one after the other
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> slots_;  // entry number + 1 by hash of its path, 0 for a free slot
};

// Every file of the library path that can be found unchanged: two reads in
// storage order, without the join a lookup by path makes.
tl::expected<KnownFiles, DbError> known_files(Connection& connection, std::string_view library_path_id);
// The same in parts, which two connections may read side by side: the
// paths of the path's present, probed media rows (sizes and times empty),
// the file walk states with a size and a time (not yet findable), and those
// of the states whose path is among the probed.
tl::expected<KnownFiles, DbError> probed_files(Connection& connection, std::string_view library_path_id);
tl::expected<KnownFiles, DbError> file_walk_states(Connection& connection, std::string_view library_path_id);
KnownFiles known_files(KnownFiles states, const KnownFiles& probed);

// Every folder walk state of the library path, with its time and match key:
// a folder walked with both as stored needs only its seen mark.
tl::expected<KnownFiles, DbError> known_folders(Connection& connection, std::string_view library_path_id);

// Marks the walk states at `relative_paths` seen by the job: distinct
// states of the library path that the job has not marked yet, as a quick
// rescan holds them back from its batches. When no other state of the path
// is left unmarked (nothing vanished), one pass over the path's rows marks
// them all, a third faster than finding 10,000 by path; otherwise each is
// found by path. Runs in the caller's transaction, within a savepoint of
// its own.
tl::expected<void, DbError> mark_states_seen(Connection& connection, std::string_view library_path_id,
                                             std::string_view job_id,
                                             const std::vector<std::string_view>& relative_paths, std::string_view now);

// A media row that may be taken over by a moved file, as it stood when the
// batch began.
struct MoveCandidate {
  std::string id;
  std::string relative_path;
  std::string pid;
  std::string basename_key;
  std::int64_t size_bytes = 0;
  std::int64_t missing = 0;
  std::optional<std::string> last_scan_job_id;
  std::optional<std::string> state_seen_job;  // the mark of the walk state at its path
  std::string updated_at;
  bool seen_by(std::string_view job_id) const { return last_scan_job_id == job_id || state_seen_job == job_id; }
  static tl::expected<MoveCandidate, DbError> from_row(const Row& row);
};

// Every media row of the library path whose pid is one of `pids` or whose
// name key is one of `basename_keys` (the two lists pair file by file), each
// once, by id.
tl::expected<std::vector<MoveCandidate>, DbError> move_candidates(Connection& connection,
                                                                  std::string_view library_path_id,
                                                                  const std::vector<std::string_view>& pids,
                                                                  const std::vector<std::string_view>& basename_keys);

// A media row as stored, for telling whether a forced re-apply changes it.
struct StoredMedia {
  std::string id;
  std::string relative_path;
  std::string pid, match_key, basename, basename_key, mtime;
  std::int64_t size_bytes = 0;
  std::int64_t missing = 0;
  std::optional<std::string> container, codec, probe_data, probe_error, missing_since, content_key;
  std::optional<std::int64_t> duration_ms, sample_rate, bit_depth, channels, bitrate_bps;
  std::optional<double> rg_track_gain_db, rg_track_peak, rg_album_gain_db, rg_album_peak;
  static tl::expected<StoredMedia, DbError> from_row(const Row& row);
};

// The media rows at these paths of the library path, by relative path.
tl::expected<std::unordered_map<std::string, StoredMedia>, DbError> stored_media(Connection& connection,
                                                                                 std::string_view library_path_id,
                                                                                 const std::vector<std::string>& paths);

// One file's walk state as the batch writes it.
struct FileState {
  std::string_view relative_path;
  std::string_view match_key;
  std::int64_t size_bytes = 0;
  std::string_view mtime;
};

// Inserts or updates the file walk states, marked seen by the job.
tl::expected<void, DbError> upsert_file_states(Connection& connection, std::string_view library_path_id,
                                               std::string_view job_id, std::string_view now,
                                               const std::vector<FileState>& files);

// A folder's walk state, marked seen by the job; a file's state at the same
// path is left alone.
// Unless `stored_files`, the path held no media row as the walk began: none
// of its files can be due again for a folder's change.
tl::expected<void, DbError> upsert_folder_state(Connection& connection, std::string_view library_path_id,
                                                std::string_view relative_path, std::string_view match_key,
                                                std::string_view mtime, std::string_view job_id, std::string_view now,
                                                bool stored_files = true);

// The media row at `from` takes the file at `to` over: present again, seen by
// the job, its id, identity and probe facts kept.
tl::expected<void, DbError> move_media_file(Connection& connection, std::string_view library_path_id,
                                            std::string_view from, std::string_view to, std::string_view match_key,
                                            std::string_view job_id, std::string_view now);

// A media row as a probe gives it. `id` is used only where the path has no
// row: an existing row keeps its id and first_seen_at.
struct MediaFileWrite {
  std::string_view id;
  std::string_view pid;
  std::string_view relative_path;
  std::string_view match_key;
  std::string_view basename;
  std::string_view basename_key;
  std::int64_t size_bytes = 0;
  std::string_view mtime;
  const std::optional<std::string>* container = nullptr;  // NULL where absent or not given
  const std::optional<std::string>* codec = nullptr;
  std::optional<std::int64_t> duration_ms, sample_rate, bit_depth, channels, bitrate_bps;
  std::optional<double> rg_track_gain_db, rg_track_peak, rg_album_gain_db, rg_album_peak;
  const std::optional<std::string>* probe_data = nullptr;
  const std::optional<std::string>* probe_error = nullptr;
  const std::optional<std::string>* content_key = nullptr;
};

struct PathId {
  std::string relative_path;
  std::string id;
  static tl::expected<PathId, DbError> from_row(const Row& row);
};

// Inserts or updates the media rows, present and seen by the job; answers
// the id of each row written, with its path.
tl::expected<std::vector<PathId>, DbError> upsert_media_files(Connection& connection, std::string_view library_path_id,
                                                              std::string_view job_id, std::string_view now,
                                                              const std::vector<MediaFileWrite>& files);

// The same for files no row stands for yet (a path without media rows as its
// walk began): each is inserted under its own id.
tl::expected<void, DbError> insert_media_files(Connection& connection, std::string_view library_path_id,
                                               std::string_view job_id, std::string_view now,
                                               const std::vector<MediaFileWrite>& files);

// The media files among `ids` that a CUE sheet or an SACD table has cut
// into tracks (a stream with offsets or frames).
tl::expected<std::unordered_set<std::string>, DbError> cut_media_files(Connection& connection,
                                                                       const std::vector<std::string>& ids);

}  // namespace db::scan
