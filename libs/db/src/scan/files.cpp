/*
 * Keeps a scan's record of one library path in two SQLite tables: scan_files_state holds what the
 * walk saw of files and folders, media_files what was read from the files. Lists of paths, ids or
 * rows are cut into chunks so that no statement binds an unbounded number of values, and each step
 * hands a failure on as a DbError. Whole-path reads fill a KnownFiles, a compact table that finds
 * nothing until index() has run over its entries. Batch reads return maps holding just the paths
 * that have rows. The writes are mostly upserts on (library_path_id, relative_path), and the
 * folder write compares the stored time before it replaces it.
 */
#include "db/scan/files.hpp"

#include <algorithm>
#include <functional>
#include <tuple>
#include <utility>

#include "db/placeholders.hpp"
#include "shared_types/expected.hpp"

namespace db::scan {
namespace {

// One text for both statements below, so that their columns keep the same order;
// FileStateRow::read_positional depends on it. The LEFT JOIN keeps a state that has no media row,
// with the media columns NULL.
#define CORVANTIQUE_FILE_STATE_SELECT                                                                             \
  "SELECT s.relative_path AS relative_path, s.size_bytes AS size_bytes, s.mtime AS mtime, m.id AS media_id, "     \
  "m.pid AS pid, m.missing AS missing, m.container AS container, m.probe_error AS probe_error, m.content_key AS " \
  "content_key FROM scan_files_state s LEFT JOIN media_files m ON m.library_path_id = s.library_path_id AND "     \
  "m.relative_path = s.relative_path "

// The unary plus on kind keeps the planner on the primary key: through
// idx_scan_state_dirs (library_path_id, kind) an IN list of 200 paths walks
// every file row of the path, once per batch.
constexpr std::string_view kFileStates = CORVANTIQUE_FILE_STATE_SELECT
    "WHERE s.library_path_id = ? AND +s.kind = 'file' AND s.relative_path IN ";

// The same rows over a range of paths, in key order, at most ?4 of them.
constexpr std::string_view kFileStateRange = CORVANTIQUE_FILE_STATE_SELECT
    "WHERE s.library_path_id = ?1 AND s.relative_path >= ?2 AND s.relative_path <= ?3 AND +s.kind = 'file' ORDER BY "
    "s.relative_path LIMIT ?4";

#undef CORVANTIQUE_FILE_STATE_SELECT

// Fewer files of one folder than this are looked up by path.
constexpr std::size_t kFolderRun = 4;

// Ends right before the IN list, as rows_by_path needs, and names the columns
// StoredMedia::from_row asks for.
constexpr std::string_view kStoredMedia =
    "SELECT id, relative_path, pid, match_key, basename, basename_key, size_bytes, mtime, container, codec, "
    "duration_ms, sample_rate, bit_depth, channels, bitrate_bps, rg_track_gain_db, rg_track_peak, "
    "rg_album_gain_db, rg_album_peak, probe_data, probe_error, missing, missing_since, content_key FROM media_files "
    "WHERE "
    "library_path_id = ? AND relative_path IN ";

// One placeholder an item: 3 gives "(?, ?, ?)". The callers pass the length of a chunk, which is
// at least 1.
std::string in_list(std::size_t n) {
  std::string out = "(";
  for (std::size_t i = 0; i < n; ++i) out += i ? ", ?" : "?";
  return out + ")";
}

// Calls f with half-open index ranges of at most kRowsPerStatement items. With a limit of 200, 450
// items would give 0 to 200, 200 to 400 and 400 to 450. An empty list calls nothing and succeeds.
// The first error ends the loop; the chunks before it have run by then and are not undone here.
template <class T, class F>
tl::expected<void, DbError> in_chunks(const std::vector<T>& items, F&& f) {
  for (std::size_t start = 0; start < items.size(); start += kRowsPerStatement) {
    const std::size_t end = std::min(items.size(), start + kRowsPerStatement);
    if (auto r = f(start, end); !r) return r;
  }
  return {};
}

// Rows of the paths by relative path, read with one statement a chunk:
// `head` is bound with the library path id and ends where the IN list of
// paths follows.
template <class R>
tl::expected<std::unordered_map<std::string, R>, DbError> rows_by_path(Connection& c, std::string_view head,
                                                                       std::string_view library_path_id,
                                                                       const std::vector<std::string>& paths) {
  std::unordered_map<std::string, R> out;
  auto done = in_chunks(paths, [&](std::size_t start, std::size_t end) -> tl::expected<void, DbError> {
    // The arguments follow the placeholders: the library path id of `head` first, then the paths
    // of this chunk.
    Args args{std::string(library_path_id)};
    for (std::size_t i = start; i < end; ++i) args.emplace_back(paths[i]);
    auto rows = c.fetch_all<R>(std::string(head) + in_list(end - start), args);
    if (!rows) return shared_types::forward_error(rows);
    for (auto& row : *rows) {
      // Copied before the row is moved from, since the row keeps its own relative_path. A path
      // listed in two chunks is read twice, and emplace keeps the first row.
      std::string key = row.relative_path;
      out.emplace(std::move(key), std::move(row));
    }
    return {};
  });
  if (!done) return shared_types::forward_error(done);
  return out;
}

// A null pointer and an empty optional both become SQL NULL; an empty string that is present stays
// text.
Value text_or_null(const std::optional<std::string>* v) { return v && *v ? Value(**v) : Value(nullptr); }

}  // namespace

// Columns are decoded by name, so the SELECT of move_candidates has to carry each of these,
// including the alias state_seen_job of its subquery.
tl::expected<MoveCandidate, DbError> MoveCandidate::from_row(const Row& row) {
  MoveCandidate r;
  Decoder d(row);
  d("id", r.id)("relative_path", r.relative_path)("pid", r.pid)("basename_key", r.basename_key);
  d("size_bytes", r.size_bytes)("missing", r.missing)("last_scan_job_id", r.last_scan_job_id);
  d("state_seen_job", r.state_seen_job)("updated_at", r.updated_at);
  return d.finish(std::move(r));
}

// Decodes the columns of kStoredMedia by name. Their order does not matter here, but a field added
// to this list also needs its column in that statement.
tl::expected<StoredMedia, DbError> StoredMedia::from_row(const Row& row) {
  StoredMedia r;
  Decoder d(row);
  d("id", r.id)("relative_path", r.relative_path)("pid", r.pid)("match_key", r.match_key)("basename", r.basename);
  d("basename_key", r.basename_key)("mtime", r.mtime)("size_bytes", r.size_bytes)("missing", r.missing);
  d("container", r.container)("codec", r.codec)("probe_data", r.probe_data)("probe_error", r.probe_error);
  d("missing_since", r.missing_since)("duration_ms", r.duration_ms)("sample_rate", r.sample_rate);
  d("bit_depth", r.bit_depth)("channels", r.channels)("bitrate_bps", r.bitrate_bps);
  d("rg_track_gain_db", r.rg_track_gain_db)("rg_track_peak", r.rg_track_peak);
  d("rg_album_gain_db", r.rg_album_gain_db)("rg_album_peak", r.rg_album_peak)("content_key", r.content_key);
  return d.finish(std::move(r));
}

// Reads what the RETURNING clause of upsert_media_files gives back.
tl::expected<PathId, DbError> PathId::from_row(const Row& row) {
  PathId r;
  Decoder d(row);
  d("relative_path", r.relative_path)("id", r.id);
  return d.finish(std::move(r));
}

// Reads the columns of CORVANTIQUE_FILE_STATE_SELECT by index, sparing the search by name for the
// many rows of a range. Column 0 is the path, which file_states has read already and passes in. A
// column put in the middle of that SELECT shifts the indexes here.
tl::expected<FileStateRow, DbError> FileStateRow::read_positional(const Row& row, std::string_view relative_path) {
  FileStateRow r;
  r.relative_path = relative_path;
  // Starts as success. Each read replaces it and the && chain stops at the first failure, so it
  // ends up holding that error.
  tl::expected<void, DbError> ok;
  (ok = row.read_at(1, r.size_bytes)) && (ok = row.read_at(2, r.mtime)) && (ok = row.read_at(3, r.media_id)) &&
      (ok = row.read_at(4, r.pid)) && (ok = row.read_at(5, r.missing)) && (ok = row.read_at(6, r.container)) &&
      (ok = row.read_at(7, r.probe_error)) && (ok = row.read_at(8, r.content_key));
  if (!ok) return shared_types::forward_error(ok);
  return r;
}

// The counterpart of read_positional that goes by column name, for rows read through rows_by_path.
// Both must fill the same fields, as file_states mixes their results in one map.
tl::expected<FileStateRow, DbError> FileStateRow::from_row(const Row& row) {
  auto base = library::MediaFileStateRow::from_row(row);
  if (!base) return shared_types::forward_error(base);
  FileStateRow r;
  // Assigns only the base part of r; content_key is not part of what the base decodes and is read
  // from the same row after it.
  static_cast<library::MediaFileStateRow&>(r) = std::move(*base);
  Decoder d(row);
  d("content_key", r.content_key);
  return d.finish(std::move(r));
}

namespace {

// Steps the statement over the rows of one library path, each handed to
// `on_row` as it comes.
template <class F>
tl::expected<void, DbError> each_path_row(Connection& c, std::string_view sql, std::string_view library_path_id,
                                          F&& on_row) {
  // The SQL takes exactly one parameter, the library path id.
  auto st = c.prepare(sql);
  if (!st) return shared_types::forward_error(st);
  (*st)->bind_text(1, library_path_id);
  for (;;) {
    auto more = (*st)->step();
    if (!more) return shared_types::forward_error(more);
    if (!*more) return {};
    // The row stands for the statement's current position, so on_row has to take its values before
    // the next step. An error from it ends the read and is returned.
    if (auto r = on_row(Row(**st)); !r) return r;
  }
}

}  // namespace

// Linear probing over slots_, whose size is a power of two, so that the mask replaces a modulo.
// The loop needs no counter: index() leaves at least half of the slots empty, and an empty one
// ends the search.
std::optional<KnownFile> KnownFiles::find(std::string_view relative_path) const {
  // No index has been built yet, whatever entries_ holds.
  if (slots_.empty()) return std::nullopt;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = std::hash<std::string_view>{}(relative_path)&mask;; at = (at + 1) & mask) {
    const std::uint32_t slot = slots_[at];
    if (slot == 0) return std::nullopt;
    // A slot holds the entry's position plus one, since 0 marks an empty slot.
    const Entry& e = entries_[slot - 1];
    if (text(e.path_at, e.path_size) == relative_path)
      return KnownFile{e.size_bytes, text(e.path_at, e.path_size), text(e.mtime_at, e.mtime_size),
                       text(e.key_at, e.key_size)};
  }
}

// Appends the three texts to one shared string and keeps their offsets and sizes in the entry.
// Offsets stay right when text_ grows and moves, where pointers would not. The entry is not found
// until index() runs again.
void KnownFiles::add(std::string_view path, std::int64_t size_bytes, std::string_view mtime,
                     std::string_view match_key) {
  Entry e;
  e.size_bytes = size_bytes;
  for (auto [at, size, part] :
       {std::tuple{&e.path_at, &e.path_size, path}, std::tuple{&e.mtime_at, &e.mtime_size, mtime},
        std::tuple{&e.key_at, &e.key_size, match_key}}) {
    *at = static_cast<std::uint32_t>(text_.size());
    *size = static_cast<std::uint32_t>(part.size());
    // Comes after the offset was taken from the old size. With 10 characters held, a path of 5
    // starts at 10 and the mtime after it at 15. An empty part takes no room and gets size 0.
    text_ += part;
  }
  entries_.push_back(e);
}

// Builds the slots anew from entries_, so it has to run after the last add or erase. The size
// doubles from 16 until it is at least twice the number of entries: 8 entries keep 16 slots, 20
// entries need 40 and get 64.
void KnownFiles::index() {
  // At most half full, so that a miss (a new file) ends after a slot or two.
  std::size_t size = 16;
  while (size < 2 * entries_.size()) size *= 2;
  slots_.assign(size, 0);
  const std::size_t mask = size - 1;
  for (std::size_t n = 0; n < entries_.size(); ++n) {
    const Entry& e = entries_[n];
    // The hash and mask must be those of find(), or entries would be looked for in the wrong
    // place. When two entries have the same path, the earlier one is met first and wins.
    std::size_t at = std::hash<std::string_view>{}(text(e.path_at, e.path_size)) & mask;
    while (slots_[at] != 0) at = (at + 1) & mask;
    slots_[at] = static_cast<std::uint32_t>(n + 1);
  }
}

// Gives the paths that are not missing and have a probe outcome, either a container or an error.
// Files with neither are left out and so do not count as known.
tl::expected<KnownFiles, DbError> probed_files(Connection& connection, std::string_view library_path_id) {
  // Read through the (library path, missing) index, in rowid order: each
  // table page once. The join over every file seeks two indexes by text key
  // per row, three times the time at 10,000 files.
  KnownFiles probed;
  // One buffer for all rows; add() copies the text out before the next row overwrites it.
  std::string path;
  auto media = each_path_row(
      connection,
      "SELECT relative_path FROM media_files WHERE library_path_id = ? AND missing = 0 AND (container IS NOT NULL OR "
      "probe_error IS NOT NULL)",
      library_path_id, [&](const Row& row) -> tl::expected<void, DbError> {
        if (auto r = row.read_at(0, path); !r) return r;
        // Used as a set of paths, so size, mtime and key stay blank.
        probed.add(path, 0, {}, {});
        return {};
      });
  if (!media) return shared_types::forward_error(media);
  probed.index();
  return probed;
}

// Returned without an index, so find() gives nothing on it yet. The in-place filter of known_files
// moves entries about, which would make an index built here useless.
tl::expected<KnownFiles, DbError> file_walk_states(Connection& connection, std::string_view library_path_id) {
  KnownFiles out;
  std::string path, mtime;
  std::int64_t size = 0;
  auto states = each_path_row(
      connection,
      "SELECT relative_path, size_bytes, mtime FROM scan_files_state WHERE library_path_id = ? AND kind = 'file' AND "
      "size_bytes IS NOT NULL AND mtime IS NOT NULL",
      library_path_id, [&](const Row& row) -> tl::expected<void, DbError> {
        tl::expected<void, DbError> ok;
        (ok = row.read_at(0, path)) && (ok = row.read_at(1, size)) && (ok = row.read_at(2, mtime));
        // A row is added only when all three columns were read; otherwise the error goes back and
        // ends the read.
        if (ok) out.add(path, size, mtime, {});
        return ok;
      });
  if (!states) return shared_types::forward_error(states);
  return out;
}

// Keeps the walk states whose path is also in `probed`, which must be indexed already. The result
// carries the size and mtime of the states; `probed` only decides which entries stay.
KnownFiles known_files(KnownFiles states, const KnownFiles& probed) {
  // Filtered in place: a copy beside both reads held a third of them again,
  // 60 MB more at the peak of a quick rescan of 200,000 files.
  auto& entries = states.entries_;
  // Only entries move. The text of erased ones stays in text_, so the offsets of those kept remain
  // valid.
  entries.erase(
      std::remove_if(entries.begin(), entries.end(),
                     [&](const KnownFiles::Entry& e) { return !probed.find(states.text(e.path_at, e.path_size)); }),
      entries.end());
  // After the erase, since slots hold positions in entries_.
  states.index();
  return states;
}

// A path ends up here only with a complete file state and a present, probed media row. A new,
// missing or unprobed file is therefore not found.
tl::expected<KnownFiles, DbError> known_files(Connection& connection, std::string_view library_path_id) {
  auto probed = probed_files(connection, library_path_id);
  if (!probed) return shared_types::forward_error(probed);
  auto states = file_walk_states(connection, library_path_id);
  if (!states) return shared_types::forward_error(states);
  return known_files(std::move(*states), *probed);
}

// The same table for folders, with the match key filled in and the size left at 0. Folders without
// a stored mtime are left out. Nothing is filtered afterwards, so the index is built here.
tl::expected<KnownFiles, DbError> known_folders(Connection& connection, std::string_view library_path_id) {
  KnownFiles out;
  std::string path, mtime, key;
  auto folders = each_path_row(
      connection,
      "SELECT relative_path, mtime, match_key FROM scan_files_state WHERE library_path_id = ? AND kind = 'dir' AND "
      "mtime IS NOT NULL",
      library_path_id, [&](const Row& row) -> tl::expected<void, DbError> {
        tl::expected<void, DbError> ok;
        (ok = row.read_at(0, path)) && (ok = row.read_at(1, mtime)) && (ok = row.read_at(2, key));
        if (ok) out.add(path, 0, mtime, key);
        return ok;
      });
  if (!folders) return shared_types::forward_error(folders);
  out.index();
  return out;
}

// Tries one UPDATE over the whole library path first, which needs no list of paths, and falls back
// to updates by path when it touched a different number of rows. With 1,000 paths given, 1,000
// changed rows settle it; 1,200 mean that 200 others were marked too, so the pass is rolled back
// and the 1,000 are marked by name.
tl::expected<void, DbError> mark_states_seen(Connection& c, std::string_view library_path_id, std::string_view job_id,
                                             const std::vector<std::string_view>& relative_paths,
                                             std::string_view now) {
  if (relative_paths.empty()) return {};
  // The paths are unmarked states of the path, each once: when the pass
  // marks as many, it marked these alone. Otherwise it is taken back, and
  // a count beforehand would read every row once more on every rescan.
  if (auto r = c.execute("SAVEPOINT held_back_marks"); !r) return shared_types::forward_error(r);
  auto all = c.execute(
      "UPDATE scan_files_state SET last_seen_job = ?, updated_at = ? WHERE library_path_id = ? AND last_seen_job != ?",
      job_id, now, library_path_id, job_id);
  if (!all) return shared_types::forward_error(all);
  if (*all != static_cast<std::int64_t>(relative_paths.size())) {
    // ROLLBACK TO undoes the changes but leaves the savepoint open, which is why the RELEASE below
    // runs in both cases.
    if (auto r = c.execute("ROLLBACK TO held_back_marks"); !r) return shared_types::forward_error(r);
  }
  if (auto r = c.execute("RELEASE held_back_marks"); !r) return shared_types::forward_error(r);
  // Asked again because both outcomes share the RELEASE. Equal counts mean the wide pass stands.
  if (*all == static_cast<std::int64_t>(relative_paths.size())) return {};
  return in_chunks(relative_paths, [&](std::size_t start, std::size_t end) -> tl::expected<void, DbError> {
    Args args{std::string(job_id), std::string(now), std::string(library_path_id)};
    for (std::size_t i = start; i < end; ++i) args.emplace_back(std::string(relative_paths[i]));
    return c
        .execute(
            "UPDATE scan_files_state SET last_seen_job = ?, updated_at = ? WHERE library_path_id = ? AND "
            "relative_path IN " +
                in_list(end - start),
            args)
        .map([](std::int64_t) {});
  });
}

// The map holds only paths that have a file state; a path absent from it is one the scan has no
// record of. Repeated paths in the input are read once.
tl::expected<std::unordered_map<std::string, FileStateRow>, DbError> file_states(
    Connection& connection, std::string_view library_path_id, const std::vector<std::string>& paths) {
  // The files of one folder lie side by side in the key, so a run of them
  // is read with one ordered range instead of a lookup a path; the rest,
  // and whatever a range did not reach within its bound, by path.
  std::vector<const std::string*> sorted;
  sorted.reserve(paths.size());
  for (const auto& p : paths) sorted.push_back(&p);
  std::sort(sorted.begin(), sorted.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
  sorted.erase(
      std::unique(sorted.begin(), sorted.end(), [](const std::string* a, const std::string* b) { return *a == *b; }),
      sorted.end());
  std::unordered_map<std::string, FileStateRow> out;
  out.reserve(sorted.size());
  std::vector<std::string> by_path;
  // Keeps the slash: "a/b/c" gives "a/b/". Without a slash, rfind gives npos, which wraps to 0
  // when 1 is added, so files at the top share the empty folder.
  const auto folder_of = [](std::string_view p) { return p.substr(0, p.rfind('/') + 1); };
  for (std::size_t start = 0; start < sorted.size();) {
    // Extends the run while the folder stays the same. Paths of a subfolder can sort between two
    // files and split it: "A/a", "A/b/x", "A/c" makes three runs of one.
    std::size_t end = start + 1;
    const std::string_view folder = folder_of(*sorted[start]);
    while (end < sorted.size() && end - start < kRowsPerStatement && folder_of(*sorted[end]) == folder) ++end;
    const std::size_t run = end - start;
    // For so few paths a range would save little, so they join the list read at the end.
    if (run < kFolderRun) {
      for (std::size_t i = start; i < end; ++i) by_path.push_back(*sorted[i]);
      start = end;
      continue;
    }
    // Rows of other paths inside the range (a subfolder's, or files of
    // another batch) are read and dropped; the bound keeps a range that
    // holds many of them from costing more than the lookups it saves.
    const auto bound = static_cast<std::int64_t>(run * 2 + 32);
    const std::string_view first = *sorted[start];
    const std::string_view last = *sorted[end - 1];
    // Counts every row stepped over, including those dropped, as the LIMIT does.
    std::int64_t read = 0;
    std::string reached;
    auto st = connection.prepare(kFileStateRange);
    if (!st) return shared_types::forward_error(st);
    (*st)->bind_text(1, library_path_id);
    (*st)->bind_text(2, first);
    (*st)->bind_text(3, last);
    (*st)->bind_int(4, bound);
    for (;;) {
      auto more = (*st)->step();
      if (!more) return shared_types::forward_error(more);
      if (!*more) break;
      ++read;
      const Row row(**st);
      // Read for dropped rows too, so that `reached` is always the last path the range came to.
      if (auto r = row.read_at(0, reached); !r) return shared_types::forward_error(r);
      // Only the batch's own paths are decoded further.
      if (!std::binary_search(sorted.begin() + static_cast<std::ptrdiff_t>(start),
                              sorted.begin() + static_cast<std::ptrdiff_t>(end), &reached,
                              [](const std::string* x, const std::string* y) { return *x < *y; }))
        continue;
      auto r = FileStateRow::read_positional(row, reached);
      if (!r) return shared_types::forward_error(r);
      std::string key = reached;
      out.emplace(std::move(key), std::move(*r));
    }
    // A full count means the LIMIT may have cut the range short. Take A/a, A/b, A/y and A/z with
    // 60 stored rows under A/m/: the 40 rows read are A/a, A/b and 38 of A/m/, so A/y and A/z are
    // looked up by path. Below the bound the range was read to its end, and a path not seen has no
    // state.
    if (read == bound)
      for (std::size_t i = start; i < end; ++i)
        if (*sorted[i] > reached) by_path.push_back(*sorted[i]);
    start = end;
  }
  // Runs no statement when by_path is empty.
  auto rest = rows_by_path<FileStateRow>(connection, kFileStates, library_path_id, by_path);
  if (!rest) return shared_types::forward_error(rest);
  for (auto& [path, row] : *rest) out.emplace(path, std::move(row));
  return out;
}

// Finds media rows that share a pid or a basename key with the given files. The two lists run in
// parallel and are indexed together, so basename_keys needs an entry for each pid. Rows already
// marked missing are returned too; state_seen_job is NULL where the path has no file state.
tl::expected<std::vector<MoveCandidate>, DbError> move_candidates(Connection& c, std::string_view library_path_id,
                                                                  const std::vector<std::string_view>& pids,
                                                                  const std::vector<std::string_view>& basename_keys) {
  std::vector<MoveCandidate> out;
  auto done = in_chunks(pids, [&](std::size_t start, std::size_t end) -> tl::expected<void, DbError> {
    // Two lists follow the library path id, so a chunk of n binds 2n + 1 values, in the order of
    // the two IN lists.
    Args args{std::string(library_path_id)};
    for (std::size_t i = start; i < end; ++i) args.emplace_back(std::string(pids[i]));
    for (std::size_t i = start; i < end; ++i) args.emplace_back(std::string(basename_keys[i]));
    const std::string list = in_list(end - start);
    // The unary plus keeps the planner off idx_media_files_missing, which
    // walks every file of the path; the pid and name key indexes answer.
    auto rows = c.fetch_all<MoveCandidate>(
        "SELECT id, relative_path, pid, basename_key, size_bytes, missing, last_scan_job_id, (SELECT "
        "s.last_seen_job FROM scan_files_state s WHERE s.library_path_id = media_files.library_path_id AND "
        "s.relative_path = media_files.relative_path AND s.kind = 'file') AS state_seen_job, updated_at FROM "
        "media_files WHERE +library_path_id = ? AND (pid IN " +
            list + " OR basename_key IN " + list + ")",
        args);
    if (!rows) return shared_types::forward_error(rows);
    for (auto& row : *rows) out.push_back(std::move(row));
    return {};
  });
  if (!done) return shared_types::forward_error(done);
  // A row can match by pid in one chunk and by basename key in another, and would then be there
  // twice. Sorting by id puts such copies side by side for unique and gives the result a fixed
  // order.
  std::sort(out.begin(), out.end(), [](const MoveCandidate& a, const MoveCandidate& b) { return a.id < b.id; });
  out.erase(
      std::unique(out.begin(), out.end(), [](const MoveCandidate& a, const MoveCandidate& b) { return a.id == b.id; }),
      out.end());
  return out;
}

// Paths without a media row are absent from the map.
tl::expected<std::unordered_map<std::string, StoredMedia>, DbError> stored_media(
    Connection& connection, std::string_view library_path_id, const std::vector<std::string>& paths) {
  return rows_by_path<StoredMedia>(connection, kStoredMedia, library_path_id, paths);
}

// Records the files as seen by this job. A path already stored has its size, mtime and key
// replaced instead of gaining a second row.
tl::expected<void, DbError> upsert_file_states(Connection& c, std::string_view library_path_id, std::string_view job_id,
                                               std::string_view now, const std::vector<FileState>& files) {
  return in_chunks(files, [&](std::size_t start, std::size_t end) -> tl::expected<void, DbError> {
    Args args;
    // Seven bound values a row; the kind is a literal in the SQL. The order below has to follow
    // the placeholders.
    args.reserve((end - start) * 7);
    for (std::size_t n = start; n < end; ++n) {
      const FileState& f = files[n];
      push_values(args, std::string(library_path_id), std::string(f.relative_path), std::string(f.match_key),
                  f.size_bytes, std::string(f.mtime), std::string(job_id), std::string(now));
    }
    auto r = c.execute(
        "INSERT INTO scan_files_state (library_path_id, relative_path, match_key, kind, size_bytes, mtime, "
        "last_seen_job, updated_at) VALUES " +
            values_rows("(?, ?, ?, 'file', ?, ?, ?, ?)", end - start) +
            " ON CONFLICT (library_path_id, relative_path) DO UPDATE SET match_key = excluded.match_key, size_bytes "
            "= excluded.size_bytes, mtime = excluded.mtime, last_seen_job = excluded.last_seen_job, updated_at = "
            "excluded.updated_at",
        args);
    if (!r) return shared_types::forward_error(r);
    return {};
  });
}

// The media update must come before the upsert: it compares the stored mtime with the new one, and
// after the upsert they would be equal and no file would fall due. A folder without a stored row
// makes nothing due, while a stored NULL counts as a change. '0' is the character after '/', so
// for "A/B" the range takes "A/B/c" and "A/B/CD1/d" but not "A/B2/e". Without stored_files the
// update is skipped.
tl::expected<void, DbError> upsert_folder_state(Connection& c, std::string_view library_path_id,
                                                std::string_view relative_path, std::string_view match_key,
                                                std::string_view mtime, std::string_view job_id, std::string_view now,
                                                bool stored_files) {
  // A folder whose write time moved may have gained, lost or replaced a
  // cover or a sidecar beside files that did not change themselves: its
  // files (and those of its disc folders) are due for the covers and lyrics
  // of the scan again. The top of a library path changes whenever a folder
  // comes or goes there, so only its own files are taken.
  const std::string below = relative_path.empty() ? "instr(relative_path, '/') = 0"
                                                  : "relative_path > ?2 || '/' AND relative_path < ?2 || '0'";
  // This job's own rows are due already.
  auto due =
      !stored_files
          ? tl::expected<std::int64_t, DbError>(0)
          : c.execute(
                "UPDATE media_files SET image_scan_at = NULL WHERE EXISTS (SELECT 1 FROM scan_files_state WHERE "
                "library_path_id = ?1 AND relative_path = ?2 AND kind = 'dir' AND mtime IS NOT ?3) AND library_path_id = ?1 "
                "AND image_scan_at IS NOT NULL AND " +
                    below,
                library_path_id, relative_path, mtime);
  if (!due) return shared_types::forward_error(due);
  // Folders have no size. The closing WHERE leaves a row of another kind at the same path
  // untouched, and that still counts as success.
  auto r = c.execute(
      "INSERT INTO scan_files_state (library_path_id, relative_path, match_key, kind, size_bytes, mtime, "
      "last_seen_job, updated_at) VALUES (?, ?, ?, 'dir', NULL, ?, ?, ?) ON CONFLICT (library_path_id, "
      "relative_path) DO UPDATE SET match_key = excluded.match_key, mtime = excluded.mtime, last_seen_job = "
      "excluded.last_seen_job, updated_at = excluded.updated_at WHERE kind = 'dir'",
      library_path_id, relative_path, match_key, mtime, job_id, now);
  if (!r) return shared_types::forward_error(r);
  return {};
}

// Renames the row in place, so its id, pid and probe values stay and whatever refers to the id
// still holds. The file counts as present again. When `from` has no row nothing changes and the
// call succeeds; when `to` is already taken, the unique key makes it fail.
tl::expected<void, DbError> move_media_file(Connection& c, std::string_view library_path_id, std::string_view from,
                                            std::string_view to, std::string_view match_key, std::string_view job_id,
                                            std::string_view now) {
  auto r = c.execute(
      "UPDATE media_files SET library_path_id = ?, relative_path = ?, match_key = ?, missing = 0, "
      "missing_since = NULL, updated_at = ?, last_scan_job_id = ? WHERE library_path_id = ? AND "
      "relative_path = ?",
      library_path_id, to, match_key, now, job_id, library_path_id, from);
  if (!r) return shared_types::forward_error(r);
  return {};
}

namespace {

// The media rows' values from `start` to `end`, in the column order of
// kInsertMedia.
Args media_values(const std::vector<MediaFileWrite>& files, std::size_t start, std::size_t end,
                  std::string_view library_path_id, std::string_view job_id, std::string_view now,
                  std::optional<std::int64_t> job) {
  Args args;
  // 27 values a row, against 29 columns: missing and missing_since are literals in
  // insert_media_sql.
  args.reserve((end - start) * 27);
  for (std::size_t n = start; n < end; ++n) {
    const MediaFileWrite& f = files[n];
    // The order is that of the placeholders in insert_media_sql, and a swap would bind values to
    // the wrong columns. `now` goes in twice, as first_seen_at and updated_at. The job also
    // appears twice: its id as last_scan_job_id and its rowid as first_scan_job.
    push_values(args, std::string(f.id), std::string(f.pid), std::string(library_path_id), std::string(f.relative_path),
                std::string(f.match_key), std::string(f.basename), std::string(f.basename_key), f.size_bytes,
                std::string(f.mtime), text_or_null(f.container), text_or_null(f.codec), nullable(f.duration_ms),
                nullable(f.sample_rate), nullable(f.bit_depth), nullable(f.channels), nullable(f.bitrate_bps),
                nullable(f.rg_track_gain_db), nullable(f.rg_track_peak), nullable(f.rg_album_gain_db),
                nullable(f.rg_album_peak), text_or_null(f.probe_data), text_or_null(f.probe_error),
                text_or_null(f.content_key), std::string(now), std::string(now), std::string(job_id), nullable(job));
  }
  return args;
}

// The literals 0 and NULL make each inserted row present. It ends after the values, so that
// upsert_media_files can append its conflict clause.
std::string insert_media_sql(std::size_t rows) {
  return "INSERT INTO media_files (id, pid, library_path_id, relative_path, match_key, basename, basename_key, "
         "size_bytes, mtime, container, codec, duration_ms, sample_rate, bit_depth, channels, bitrate_bps, "
         "rg_track_gain_db, rg_track_peak, rg_album_gain_db, rg_album_peak, probe_data, probe_error, content_key, "
         "missing, missing_since, first_seen_at, updated_at, last_scan_job_id, first_scan_job) VALUES " +
         values_rows("(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, NULL, ?, ?, ?, ?)",
                     rows);
}

}  // namespace

// For files that have no row yet: without a conflict clause, a path already stored fails its whole
// statement. Use upsert_media_files where a row may exist.
tl::expected<void, DbError> insert_media_files(Connection& c, std::string_view library_path_id, std::string_view job_id,
                                               std::string_view now, const std::vector<MediaFileWrite>& files) {
  // Read once for all chunks. An unknown job is no error and leaves first_scan_job NULL.
  auto job = c.fetch_optional<std::int64_t>("SELECT rowid FROM scan_jobs WHERE id = ?", job_id);
  if (!job) return shared_types::forward_error(job);
  return in_chunks(files, [&](std::size_t start, std::size_t end) -> tl::expected<void, DbError> {
    auto r = c.execute(insert_media_sql(end - start),
                       media_values(files, start, end, library_path_id, job_id, now, *job));
    if (!r) return shared_types::forward_error(r);
    return {};
  });
}

// Inserts like insert_media_files, but a path already stored has its row updated. That row keeps
// its id, first_seen_at and first_scan_job, which the update does not set. The returned id is thus
// the stored one: a file written with id "n" over a row with id "m" comes back as "m", and callers
// must go on with that.
tl::expected<std::vector<PathId>, DbError> upsert_media_files(Connection& c, std::string_view library_path_id,
                                                              std::string_view job_id, std::string_view now,
                                                              const std::vector<MediaFileWrite>& files) {
  std::vector<PathId> out;
  auto job = c.fetch_optional<std::int64_t>("SELECT rowid FROM scan_jobs WHERE id = ?", job_id);
  if (!job) return shared_types::forward_error(job);
  auto done = in_chunks(files, [&](std::size_t start, std::size_t end) -> tl::expected<void, DbError> {
    const Args args = media_values(files, start, end, library_path_id, job_id, now, *job);
    auto rows = c.fetch_all<PathId>(
        insert_media_sql(end - start) +
            " ON CONFLICT (library_path_id, relative_path) DO UPDATE SET pid = excluded.pid, match_key = "
            "excluded.match_key, basename = excluded.basename, basename_key = excluded.basename_key, size_bytes = "
            "excluded.size_bytes, mtime = excluded.mtime, container = excluded.container, codec = excluded.codec, "
            "duration_ms = excluded.duration_ms, sample_rate = excluded.sample_rate, bit_depth = "
            "excluded.bit_depth, channels = excluded.channels, bitrate_bps = excluded.bitrate_bps, "
            "rg_track_gain_db = excluded.rg_track_gain_db, rg_track_peak = excluded.rg_track_peak, "
            "rg_album_gain_db = excluded.rg_album_gain_db, rg_album_peak = excluded.rg_album_peak, probe_data = "
            "excluded.probe_data, probe_error = excluded.probe_error, content_key = excluded.content_key, missing = 0, missing_since = NULL, updated_at "
            "= excluded.updated_at, last_scan_job_id = excluded.last_scan_job_id RETURNING relative_path, id",
        args);
    if (!rows) return shared_types::forward_error(rows);
    // SQLite does not promise the order of RETURNING rows, so each carries its path for matching
    // it to its file.
    for (PathId& row : *rows) out.push_back(std::move(row));
    return {};
  });
  if (!done) return shared_types::forward_error(done);
  return out;
}

// Gives those of the ids that some track stream uses only in part, with a start or end offset, a
// start frame or a frame count set. One such stream is enough; ids whose streams have none of
// these, or that have no streams, are left out.
tl::expected<std::unordered_set<std::string>, DbError> cut_media_files(Connection& c,
                                                                       const std::vector<std::string>& ids) {
  std::unordered_set<std::string> out;
  auto done = in_chunks(ids, [&](std::size_t start, std::size_t end) -> tl::expected<void, DbError> {
    std::vector<std::string> chunk(ids.begin() + static_cast<std::ptrdiff_t>(start),
                                   ids.begin() + static_cast<std::ptrdiff_t>(end));
    auto rows = c.fetch_all<std::string>(
        "SELECT DISTINCT media_file_id FROM track_streams WHERE media_file_id IN " + in_list(chunk.size()) +
            " AND (start_offset_ms IS NOT NULL OR end_offset_ms IS NOT NULL OR start_frame IS NOT NULL OR frames IS "
            "NOT NULL)",
        chunk);
    if (!rows) return shared_types::forward_error(rows);
    // DISTINCT works within one statement; the set also merges an id repeated across chunks.
    out.insert(rows->begin(), rows->end());
    return {};
  });
  if (!done) return shared_types::forward_error(done);
  return out;
}

}  // namespace db::scan
