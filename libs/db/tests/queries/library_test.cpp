// Library paths, scan jobs, scan errors, seen marks and folders.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "db/folders.hpp"
#include "db/library.hpp"
#include "db/scan/files.hpp"
#include "db/scan/jobs.hpp"
#include "db/transaction.hpp"
#include "shared_types/expected.hpp"
#include "query_db.hpp"

namespace db::test {
namespace {

using library::ScanJobState;
using library::ScanMode;

// job() writes scan job rows directly, so a test picks states and start times without running a
// scan, and active() reduces the lookup's answer to an id. The other tests fill their tables
// through q and call the library, scan and folder queries on it.
class LibraryTest : public ::testing::Test {
 protected:
  QueryDb q;

  // An empty path_id stores a job that belongs to no single library path. Columns not named here,
  // such as the mode and the counters, take the table's defaults, which the first test checks.
  void job(std::string_view id, std::optional<std::string> path_id, std::string_view state, std::string_view started) {
    q.exec("INSERT INTO scan_jobs (id, library_path_id, state, phase, started_at) VALUES (?, ?, ?, 'walking', ?)", id,
           path_id, state, started);
  }
  // The answer has two layers: the outer one says whether the query worked, the inner one whether
  // an open job exists. A failed query is recorded as a failure here, so it cannot pass for "no
  // open job".
  std::optional<std::string> active() {
    auto r = library::active_scan_job(q.pool());
    EXPECT_TRUE(r.has_value());
    if (!r || !*r) return std::nullopt;
    return (*r)->id;
  }
};

TEST_F(LibraryTest, ActiveScanJobAcrossLibraryPaths) {
  std::string a = q.add_library_path("/a");
  std::string b = q.add_library_path("/b");
  EXPECT_FALSE(active());
  job("j_done", a, "finished", "2026-01-01T00:00:00Z");
  job("j_failed", b, "failed", "2026-01-01T00:00:01Z");
  // Finished and failed jobs are not open, although both start earlier than any job added below.
  EXPECT_FALSE(active());
  job("j_b", b, "running", "2026-01-03T00:00:00Z");
  EXPECT_EQ(active(), "j_b");
  // Added after j_b but started a day before it, so it takes over: the start time decides, and a
  // queued job counts as much as a running one.
  job("j_a", a, "queued", "2026-01-02T00:00:00Z");
  EXPECT_EQ(active(), "j_a");  // the earliest start, whatever its path
  job("j_all", std::nullopt, "queued", "2026-01-01T12:00:00Z");
  EXPECT_EQ(active(), "j_all");
  auto row = library::active_scan_job(q.pool());
  ASSERT_TRUE(row && *row);
  EXPECT_FALSE((*row)->library_path_id);
  EXPECT_FALSE((*row)->finished_at);
  EXPECT_FALSE((*row)->target);
  EXPECT_EQ((*row)->mode, "full");
  EXPECT_EQ((*row)->files_seen, 0);
}

// Start times are whole seconds: jobs started within one second list (and
// the oldest open one is found) in the order they were made.
TEST_F(LibraryTest, JobsOfOneSecondKeepTheOrderTheyWereMadeIn) {
  job("j_m", std::nullopt, "finished", "2026-01-01T00:00:00Z");
  // The ids run z, b, y, a, neither up nor down the alphabet, so an order by id cannot produce the
  // expected lists.
  for (const char* id : {"j_z", "j_b", "j_y", "j_a"}) job(id, std::nullopt, "queued", "2026-01-01T00:00:05Z");
  auto listed = library::list_scan_jobs(q.pool(), 10);
  ASSERT_TRUE(listed);
  std::vector<std::string> ids;
  for (const auto& r : *listed) ids.push_back(r.id);
  // The list is newest first, so jobs of the same second come in reverse order of creation, and
  // the finished job that started five seconds earlier comes last. The active lookup goes the
  // other way and finds j_z, the first one made.
  EXPECT_EQ(ids, (std::vector<std::string>{"j_a", "j_y", "j_b", "j_z", "j_m"}));
  EXPECT_EQ(active(), "j_z");
}

TEST_F(LibraryTest, FinishingAndCounting) {
  std::string a = q.add_library_path("/a");
  job("j1", a, "running", "2026-01-01T00:00:00Z");
  // The steps run on one connection, and the first error ends the sequence and is handed to
  // q.write.
  q.write([](Connection& c) -> tl::expected<int, DbError> {
    if (auto r = db::scan::mark_changes_detected(c, "j1"); !r) return tl::unexpected(r.error());
    if (auto r = db::scan::update_counters(c, "j1", 10, 3, 1); !r) return tl::unexpected(r.error());
    if (auto r = db::scan::finish_job(c, "j1", ScanJobState::cancelled, "2026-01-01T01:00:00Z"); !r)
      return tl::unexpected(r.error());
    // This id names no job. The count below still wants j1 as cancelled, so finishing an unknown
    // job must not touch another row.
    if (auto r = db::scan::finish_job(c, "j_unknown", ScanJobState::failed, "x"); !r) return tl::unexpected(r.error());
    return 0;
  });
  // All the conditions stand in one filter, so the count is 1 only if the same row holds the final
  // state, the end time, the three counters and the change mark.
  EXPECT_EQ(q.count("scan_jobs",
                    "id = 'j1' AND state = 'cancelled' AND finished_at = '2026-01-01T01:00:00Z' AND "
                    "files_seen = 10 AND files_changed = 3 AND errors = 1 AND changes_detected = 1"),
            1);
  EXPECT_FALSE(active());
}

TEST_F(LibraryTest, PathListsAndRootCheck) {
  // The later path is inserted first, so finding the early one in front below shows that the list
  // follows the given times and not the order of insertion.
  std::string late = q.add_library_path("/late", "2026-03-01T00:00:00Z");
  std::string early = q.add_library_path("/early", "2026-01-01T00:00:00Z");
  q.exec("UPDATE library_paths SET enabled = 0 WHERE id = ?", early);
  q.exec("UPDATE library_paths SET match_path = NULL WHERE id = ?", late);

  auto all = library::list_library_paths(q.pool());
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].id, early);
  EXPECT_FALSE((*all)[0].enabled);
  // A NULL match path reads back as an empty string.
  EXPECT_EQ((*all)[1].match_path, "");
  // This tests for the absence of a value, not for false: accessibility has three states, and
  // nothing has been recorded for this path yet.
  EXPECT_FALSE((*all)[1].root_accessible);
  auto enabled = library::list_enabled_library_paths(q.pool());
  ASSERT_TRUE(enabled);
  ASSERT_EQ(enabled->size(), 1u);
  EXPECT_EQ((*enabled)[0].id, late);

  q.write([&](Connection& c) { return db::scan::set_root_accessible(c, late, false); });
  auto row = library::get_library_path(q.pool(), late);
  ASSERT_TRUE(row && *row);
  // Compared with a full optional because a plain EXPECT_FALSE would also pass on an empty one. A
  // recorded "not accessible" must differ from "not known".
  EXPECT_EQ((*row)->root_accessible, std::optional<bool>(false));
  // The star unwraps the query's result, so what is tested is the optional inside: an unknown id
  // is an empty answer, not an error.
  EXPECT_FALSE(*library::get_library_path(q.pool(), "lp_none"));
}

TEST_F(LibraryTest, ScanModeParse) {
  struct Case {
    const char* text;
    std::optional<ScanMode::Value> expected;
  };
  // Parsing is exact: another case, a leading space or an empty text gives no mode at all, not a
  // default one.
  const Case cases[] = {{"quick", ScanMode::quick}, {"full", ScanMode::full}, {"selective", ScanMode::selective},
                        {"Full", std::nullopt},     {" full", std::nullopt},  {"", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(ScanMode::parse(c.text), c.expected) << c.text;
}

TEST_F(LibraryTest, ScanErrorsResolveTheirPredecessors) {
  std::string a = q.add_library_path("/a");
  job("j1", a, "running", "t");
  job("j2", a, "running", "t");
  auto record = [&](std::string_view id, std::string_view job_id, std::string_view path, std::string_view kind,
                    std::string_view at) {
    q.write([&](Connection& c) { return db::scan::record_error(c, {id, job_id, path, kind, "message", at}); });
  };
  record("se_1", "j1", "x.flac", "probe_failed", "2026-01-01T00:00:00Z");
  record("se_2", "j1", "x.flac", "access_denied", "2026-01-01T00:00:01Z");
  // Same path and kind as se_1 but from another job. Recording it closes se_1 at the new error's
  // own time, while se_2 stays open because its kind differs.
  record("se_3", "j2", "x.flac", "probe_failed", "2026-01-02T00:00:00Z");
  EXPECT_EQ(q.value<std::string>("SELECT resolved_at FROM scan_errors WHERE id = 'se_1'"), "2026-01-02T00:00:00Z");
  EXPECT_EQ(q.count("scan_errors", "resolved_at IS NULL"), 2);  // se_2 of another kind and se_3

  auto resolve = [&](std::vector<std::string> paths, std::string_view at) {
    q.write([&](Connection& c) { return db::scan::resolve_errors(c, paths, at); });
  };
  // An empty path list must resolve nothing; it does not mean all paths.
  resolve({}, "never");
  EXPECT_EQ(q.count("scan_errors", "resolved_at IS NULL"), 2);
  // Both open errors of x.flac close at once, whatever their kind or job. y.flac has no errors,
  // and naming it does no harm.
  resolve({"y.flac", "x.flac"}, "2026-01-03T00:00:00Z");
  EXPECT_EQ(q.count("scan_errors", "resolved_at IS NULL"), 0);
  resolve({"x.flac"}, "2026-01-04T00:00:00Z");  // already resolved: times stay
  EXPECT_EQ(q.count("scan_errors", "resolved_at = '2026-01-04T00:00:00Z'"), 0);
  auto rows = q.write([](Connection& c) {
    return c.fetch_all<library::ScanErrorRow>("SELECT " + std::string(library::kScanErrorColumns) +
                                              " FROM scan_errors ORDER BY id");
  });
  ASSERT_TRUE(rows);
  // se_1 was closed by se_3 on the 2nd and keeps that time, although the later calls named its
  // path again.
  EXPECT_EQ((*rows)[0].resolved_at, "2026-01-02T00:00:00Z");
}

TEST_F(LibraryTest, MarkSeenStaysInsideItsLibraryPath) {
  std::string a = q.add_library_path("/a");
  std::string b = q.add_library_path("/b");
  // Both library paths get the same two file names, so there are four state rows and four media
  // rows. An update that forgot the library path would hit two rows where one is expected.
  for (const std::string& lp : {a, b}) {
    for (const char* path : {"one.flac", "two.flac"}) {
      q.add_media_file(lp, path);
      q.exec(
          "INSERT INTO scan_files_state (library_path_id, relative_path, match_key, kind, size_bytes, mtime, "
          "last_seen_job, updated_at) VALUES (?, ?, ?, 'file', 1, 'm', 'job0', 'old')",
          lp, path, path);
    }
  }
  // One value stands for all four media rows. The last check counts four rows with it, so it
  // relies on add_media_file having given them the same time.
  const std::string before = q.value<std::string>("SELECT updated_at FROM media_files LIMIT 1");
  // An empty list marks nothing, the same rule as for resolving errors.
  q.write([&](Connection& c) { return library::mark_seen(c, a, "job9", {}, "now"); });
  EXPECT_EQ(q.count("scan_files_state", "last_seen_job = 'job9'"), 0);
  q.write([&](Connection& c) { return library::mark_seen(c, a, "job9", {"one.flac"}, "now"); });
  EXPECT_EQ(q.count("scan_files_state", "last_seen_job = 'job9'"), 1);
  EXPECT_EQ(q.count("scan_files_state", "last_seen_job = 'job9' AND updated_at = 'now' AND library_path_id = '" + a +
                                            "' AND relative_path = 'one.flac'"),
            1);
  EXPECT_EQ(q.count("media_files", "last_scan_job_id = 'job9'"), 1);
  // Marking moves the state row's updated_at to "now" but leaves that of the media row alone: the
  // media file gets the job's id and nothing that would make it look changed.
  EXPECT_EQ(q.count("media_files", "updated_at = '" + before + "'"), 4);
}

TEST_F(LibraryTest, MediaFileRowsDecode) {
  std::string a = q.add_library_path("/a");
  std::string id = q.add_media_file(a, "x/y.flac");
  // The update puts NULL into a column that is otherwise filled and sets a gain that a float holds
  // exactly, so -6.5f can be compared for equality below.
  q.exec(
      "UPDATE media_files SET container = NULL, probe_error = 'probe_failed', missing = 1, rg_track_gain_db = "
      "-6.5 WHERE id = ?",
      id);
  // Two state rows but one media file: y.flac joins to it, while z.flac is there for the NULL side
  // of the left join.
  q.exec(
      "INSERT INTO scan_files_state (library_path_id, relative_path, match_key, kind, mtime, last_seen_job, "
      "updated_at) VALUES (?, 'x/y.flac', 'x/y.flac', 'file', 'm', 'j', 't'), (?, 'x/z.flac', 'x/z.flac', 'file', "
      "'m', 'j', 't')",
      a, a);
  auto file = q.write([&](Connection& c) {
    return c.fetch_one<library::MediaFileRow>(
        "SELECT id, pid, library_path_id, relative_path, basename, size_bytes, mtime, container, codec, duration_ms, "
        "sample_rate, bit_depth, channels, bitrate_bps, rg_track_gain_db, rg_track_peak, rg_album_gain_db, "
        "rg_album_peak, probe_error, missing, missing_since, first_seen_at, updated_at FROM media_files");
  });
  ASSERT_TRUE(file);
  EXPECT_FALSE(file->container);
  EXPECT_EQ(file->probe_error, "probe_failed");
  EXPECT_TRUE(file->missing);
  EXPECT_EQ(file->rg_track_gain_db, -6.5f);
  EXPECT_FALSE(file->rg_track_peak);

  auto states = q.write([&](Connection& c) {
    return c.fetch_all<library::MediaFileStateRow>(
        "SELECT s.relative_path, s.size_bytes, s.mtime, m.id AS media_id, m.pid, m.missing, m.container, "
        "m.probe_error FROM scan_files_state s LEFT JOIN media_files m ON m.library_path_id = s.library_path_id AND "
        "m.relative_path = s.relative_path WHERE s.library_path_id = ? AND s.kind = 'file' ORDER BY s.relative_path",
        a);
  });
  ASSERT_TRUE(states);
  ASSERT_EQ(states->size(), 2u);
  EXPECT_EQ((*states)[0].media_id, id);
  EXPECT_EQ((*states)[0].pid, "pid-" + id);
  EXPECT_EQ((*states)[0].missing, 1);
  EXPECT_FALSE((*states)[1].media_id);
  EXPECT_FALSE((*states)[1].pid);
  // Missing is an optional here because a state without a media row has no such flag. It must read
  // as absent, since a 0 would claim a media file that is present.
  EXPECT_FALSE((*states)[1].missing);
}

// A batch's paths read by folder ranges answer what a lookup of each path
// answers: with a subfolder's rows and other batches' files inside a range,
// more of them than its bound, folder rows, files without a state row, and
// the same paths under another library path.
TEST_F(LibraryTest, FileStatesOfABatchAreEachPathsOwnRow) {
  const std::string a = q.add_library_path("/a");
  const std::string b = q.add_library_path("/b");
  // The size is written into the time too, as in "m7", and the files under the first library path
  // get the sizes 1 to 411. A row returned for the wrong path therefore differs in both fields.
  const auto state = [&](const std::string& lp, const std::string& path, std::string_view kind, int size) {
    q.exec(
        "INSERT INTO scan_files_state (library_path_id, relative_path, match_key, kind, size_bytes, mtime, "
        "last_seen_job, updated_at) VALUES (?, ?, ?, ?, ?, ?, 'j', 't')",
        lp, path, path, kind, size, "m" + std::to_string(size));
  };
  std::vector<std::string> all;
  // Starting at 1000 keeps all the numbers at four digits, so the names sort in the order of i.
  for (int i = 0; i < 300; ++i) all.push_back("x/f" + std::to_string(1000 + i) + ".flac");
  for (int i = 0; i < 100; ++i) all.push_back("x/g/s" + std::to_string(i) + ".flac");
  for (int i = 0; i < 10; ++i) all.push_back("y/t" + std::to_string(i) + ".flac");
  all.push_back("root.flac");
  int size = 0;
  for (const auto& p : all) {
    state(a, p, "file", ++size);
    // Every third file gets no media row, for instance x/f1002.flac with size 3. That leaves 137
    // of the 411 files with a state alone.
    if (size % 3 != 0) q.add_media_file(a, p);
  }
  // A folder's state row, which lies in the range of x/. The first case asks for this very path
  // and must not find it, because file lookups skip rows of kind dir.
  state(a, "x/g", "dir", 0);
  // The same path under the other library path, with size 7. The row of the first one has size
  // 404, so a read that mixed the two would show.
  state(b, "y/t3.flac", "file", 7);
  q.add_media_file(b, "y/t3.flac");
  q.exec("UPDATE media_files SET missing = 1, container = NULL WHERE relative_path = 'x/f1010.flac'");

  struct Case {
    const char* name;
    std::vector<std::string> paths;
  };
  // These paths reach from x/f1000 to x/f1299 with a wide gap between, so many files in that span
  // were not asked for. x/f1100b.flac has no row, and root.flac lies in no folder.
  std::vector<std::string> spread{"x/f1299.flac", "x/g/s50.flac", "root.flac", "x/f1100b.flac", "x/g"};
  for (int i = 0; i < 60; ++i) spread.push_back("x/f" + std::to_string(1000 + i) + ".flac");
  std::vector<std::string> folder;
  for (int i = 9; i >= 0; --i) folder.push_back("y/t" + std::to_string(i) + ".flac");
  std::vector<std::string> wide(all.rbegin(), all.rend());
  const std::vector<Case> cases{
      {"a run past its range's bound", spread},
      {"a whole folder in walk order", folder},
      {"every file of the path, repeated",
       [&] {
         // 421 entries for 411 distinct paths: each file of y/ is listed twice, and the result
         // must still hold it once.
         auto twice = wide;
         twice.insert(twice.end(), folder.begin(), folder.end());
         return twice;
       }()},
      {"paths without rows", {"none/a.flac", "none/b.flac", "none/c.flac", "none/d.flac", "none/e.flac"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = q.write([&](Connection& conn) { return scan::file_states(conn, a, c.paths); });
    ASSERT_TRUE(got);
    std::size_t expected = 0;
    for (const auto& p : c.paths) {
      SCOPED_TRACE(p);
      // The reference answer: a plain lookup of this one path. The batch read must agree with it
      // on whether a row exists and, if so, on each column.
      auto one = q.write([&](Connection& conn) {
        return conn.fetch_optional<scan::FileStateRow>(
            "SELECT s.relative_path AS relative_path, s.size_bytes AS size_bytes, s.mtime AS mtime, m.id AS "
            "media_id, m.pid AS pid, m.missing AS missing, m.container AS container, m.probe_error AS probe_error, "
            "m.content_key AS content_key FROM scan_files_state s LEFT JOIN media_files m ON m.library_path_id = "
            "s.library_path_id AND m.relative_path = s.relative_path WHERE s.library_path_id = ? AND s.kind = "
            "'file' AND s.relative_path = ?",
            a, p);
      });
      ASSERT_TRUE(one);
      auto found = got->find(p);
      ASSERT_EQ(found != got->end(), one->has_value());
      if (!*one) continue;
      const scan::FileStateRow& want = **one;
      const scan::FileStateRow& row = found->second;
      EXPECT_EQ(row.relative_path, want.relative_path);
      EXPECT_EQ(row.size_bytes, want.size_bytes);
      EXPECT_EQ(row.mtime, want.mtime);
      EXPECT_EQ(row.media_id, want.media_id);
      EXPECT_EQ(row.pid, want.pid);
      EXPECT_EQ(row.missing, want.missing);
      EXPECT_EQ(row.container, want.container);
      EXPECT_EQ(row.probe_error, want.probe_error);
      EXPECT_EQ(row.content_key, want.content_key);
    }
    // Duplicates are removed before counting, since a repeated path would add its row twice. The
    // sum then equals the result's size only if the batch returned no path that was not asked for,
    // such as a neighbour from the same range.
    std::vector<std::string> distinct = c.paths;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    for (const auto& p : distinct) expected += got->count(p);
    EXPECT_EQ(expected, got->size());
  }
}

// A quick rescan's read of every file at once holds exactly the files whose
// row a lookup by path could find unchanged, with the state's size and time.
TEST_F(LibraryTest, KnownFilesAreThoseALookupCouldFindUnchanged) {
  const std::string a = q.add_library_path("/a");
  const std::string b = q.add_library_path("/b");
  const auto state = [&](const std::string& lp, const std::string& path, std::string_view kind) {
    // Size and time derive from the path, so the expected values need no table: "probed.flac" has
    // size 11 and time "m-probed.flac".
    q.exec(
        "INSERT INTO scan_files_state (library_path_id, relative_path, match_key, kind, size_bytes, mtime, "
        "last_seen_job, updated_at) VALUES (?, ?, ?, ?, ?, ?, 'j', 't')",
        lp, path, path, kind, static_cast<std::int64_t>(path.size()), "m-" + path);
  };
  struct Case {
    const char* path;
    const char* media;  // the media row's change after it is added, or none at all
    bool known;
  };
  // A file is known if its media row is present, not missing, and has been probed with some
  // outcome, and its state has a size. A failed probe counts as an outcome, so failed.flac is
  // known without a container, while unprobed.flac has neither container nor error.
  const std::vector<Case> cases{
      {"probed.flac", "", true},
      {"failed.flac", "UPDATE media_files SET container = NULL, probe_error = 'probe_failed'", true},
      {"unprobed.flac", "UPDATE media_files SET container = NULL", false},
      {"missing.flac", "UPDATE media_files SET missing = 1", false},
      {"no media row.flac", nullptr, false},
      {"no size.flac", "", false},
  };
  for (const Case& c : cases) {
    state(a, c.path, "file");
    // A null means that the file gets no media row; an empty string means that it gets one and
    // keeps it as added.
    if (!c.media) continue;
    q.add_media_file(a, c.path);
    // The WHERE is appended here, so the texts in the table must end before it. Without it, a case
    // would change the media rows of the cases before it too.
    if (*c.media) q.exec(std::string(c.media) + " WHERE relative_path = ?", c.path);
  }
  // Done after the loop because state() writes a size for each row it adds.
  q.exec("UPDATE scan_files_state SET size_bytes = NULL WHERE relative_path = 'no size.flac'");
  // Two rows that must stay out: a folder that even has a media row under its path, and a file of
  // another library path. The size check below catches them, as the cases do not name them.
  state(a, "folder", "dir");
  q.add_media_file(a, "folder");
  state(b, "other.flac", "file");
  q.add_media_file(b, "other.flac");

  auto known = q.write([&](Connection& conn) { return scan::known_files(conn, a); });
  ASSERT_TRUE(known) << known.error().text();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto found = known->find(c.path);
    ASSERT_EQ(found.has_value(), c.known);
    if (!c.known) continue;
    EXPECT_EQ(found->size_bytes, static_cast<std::int64_t>(std::string_view(c.path).size()));
    EXPECT_EQ(found->mtime, std::string("m-") + c.path);
  }
  EXPECT_EQ(known->size(), 2u);

  // The folders are the dir states alone, with their time and match key.
  q.exec("UPDATE scan_files_state SET match_key = 'key of folder' WHERE relative_path = 'folder'");
  auto folders = q.write([&](Connection& conn) { return scan::known_folders(conn, a); });
  ASSERT_TRUE(folders) << folders.error().text();
  EXPECT_EQ(folders->size(), 1u);
  auto folder = folders->find("folder");
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->mtime, "m-folder");
  EXPECT_EQ(folder->match_key, "key of folder");
  EXPECT_FALSE(folders->find("probed.flac"));
}

// The marks a quick rescan holds back for its walk's end: one pass marks
// them when they are all the path's unmarked states, and only those
// states are marked whichever way they go in.
TEST_F(LibraryTest, HeldBackMarksMarkTheirStatesAlone) {
  // The listed paths are what is passed to the marking call; the marked ones are what the job
  // should own afterwards, written in path order to match the query below.
  struct Case {
    const char* name;
    std::vector<std::string_view> listed;
    std::vector<std::string> marked;  // the path's states marked by the job afterwards, by path
  };
  // "gone" was not walked (its file vanished); "earlier" the job marked
  // already, at an earlier time, which stays.
  const std::vector<Case> cases{
      {"every unmarked state", {"a", "b", "dir", "gone"}, {"a", "b", "dir", "earlier", "gone"}},
      {"one unmarked state left out", {"a", "b", "dir"}, {"a", "b", "dir", "earlier"}},
      {"a single state", {"b"}, {"b", "earlier"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    q.exec("DELETE FROM scan_files_state");
    // Only the states are cleared between cases and the library path rows stay, so each case adds
    // two paths of its own, named after it.
    const std::string lp = q.add_library_path(std::string("/m/") + c.name);
    const std::string other = q.add_library_path(std::string("/o/") + c.name);
    const auto state = [&](const std::string& path_id, const char* path, const char* kind, const char* job) {
      q.exec(
          "INSERT INTO scan_files_state (library_path_id, relative_path, match_key, kind, size_bytes, mtime, "
          "last_seen_job, updated_at) VALUES (?, ?, ?, ?, 1, 'm', ?, 'then')",
          path_id, path, path, kind, job);
    };
    for (const char* p : {"a", "b", "gone"}) state(lp, p, "file", "sj_old");
    state(lp, "dir", "dir", "sj_old");
    state(lp, "earlier", "file", "sj_now");
    // The same relative path under another library path. It must keep its old job even when "a" is
    // listed.
    state(other, "a", "file", "sj_old");

    // The marking runs inside a transaction opened here, and the commit is reached only once it
    // has succeeded.
    q.write([&](Connection& conn) -> tl::expected<void, DbError> {
      auto tx = Transaction::begin(conn);
      if (!tx) return shared_types::forward_error(tx);
      if (auto r = scan::mark_states_seen(conn, lp, "sj_now", c.listed, "now"); !r) return r;
      return tx->commit();
    });
    std::vector<std::string> marked;
    auto rows = q.write([&](Connection& conn) {
      return conn.fetch_all<std::string>(
          "SELECT relative_path FROM scan_files_state WHERE library_path_id = ? AND last_seen_job = 'sj_now' "
          "ORDER BY relative_path",
          lp);
    });
    ASSERT_TRUE(rows);
    EXPECT_EQ(*rows, c.marked);
    // The new time must appear on exactly the listed states: 4, 3 and 1 in the three cases.
    // "earlier" belongs to the same job but keeps its old time, so it is not among them.
    EXPECT_EQ(q.count("scan_files_state", "last_seen_job = 'sj_now' AND updated_at = 'now'"),
              static_cast<std::int64_t>(c.listed.size()));
    EXPECT_EQ(q.count("scan_files_state", "relative_path = 'earlier' AND updated_at = 'then'"), 1);
    EXPECT_EQ(q.count("scan_files_state", "library_path_id = '" + other + "' AND last_seen_job = 'sj_old'"), 1);
  }
}

TEST_F(LibraryTest, FoldersCountDirectChildren) {
  std::string a = q.add_library_path("/a");
  // The root has an empty relative path, so it is given the name "a" instead of an empty one.
  auto folder = [&](std::string_view id, std::optional<std::string> parent, std::string_view path, int depth) {
    q.exec(
        "INSERT INTO folders (id, library_path_id, relative_path, name, parent_id, depth, sort_key, "
        "first_seen_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, 't', 't')",
        id, a, path, path.empty() ? "a" : path, parent, depth, path);
  };
  // Parents are inserted before their children, so a parent_id always names a row that already
  // exists.
  folder("f_root", std::nullopt, "", 0);
  folder("f_x", "f_root", "x", 1);
  folder("f_y", "f_root", "y", 1);
  for (const char* c : {"x/1", "x/2", "x/3"}) folder(std::string("f_") + c, "f_x", c, 2);

  struct Case {
    const char* id;
    std::int64_t subfolders;
  };
  // Only direct children count: the root has five folders below it but reports 2, since the three
  // under x belong to x. A folder without children reports 0 and is still found.
  for (const Case& c : {Case{"f_root", 2}, Case{"f_x", 3}, Case{"f_y", 0}}) {
    auto row = folders::get_folder(q.pool(), c.id);
    ASSERT_TRUE(row && *row) << c.id;
    EXPECT_EQ((*row)->subfolder_count, c.subfolders) << c.id;
  }
  auto root = *folders::get_folder(q.pool(), "f_root");
  EXPECT_EQ(root->relative_path, "");
  // The root is the one folder without a parent, which reads as an empty optional and not as an
  // empty id.
  EXPECT_FALSE(root->parent_id);
  EXPECT_EQ(root->depth, 0);
  EXPECT_FALSE(root->representative_album_id);
  // An unknown id is an empty answer inside a successful result, as with library paths.
  EXPECT_FALSE(*folders::get_folder(q.pool(), "f_none"));
}

}  // namespace
}  // namespace db::test
