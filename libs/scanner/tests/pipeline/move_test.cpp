// Which existing media row a newly seen file takes over: identity first,
// then name and size, the oldest row among equals, only rows of the same
// library path that went missing or were not seen in this job.

#include <gtest/gtest.h>

#include "scan_fixture.hpp"
#include "scanner/pipeline/batch.hpp"

namespace {

using namespace pipeline_test;
using scanner::pipeline::ProbedFile;
using scanner::pipeline::WalkBatchApply;

// Each test seeds media_files rows by plain SQL, hands apply_walk_batch a hand-built batch through
// the writer, and then asks the database which row id stands at a path. An id taken from the seed
// means that an existing row was taken over or kept, while the id the file brought along means
// that a new row was made. The first table sends one file against varied rows, and the second
// sends two files in a row to pin down how earlier files affect later ones. No audio is read,
// since every file carries a failed probe outcome.
constexpr const char* kJob = "sj_now";
// Every incoming file carries this pid, so a seeded row matches by identity exactly when it holds
// the same value; "local:other" rows can match by name and size only.
constexpr const char* kPid = "local:moved";
constexpr const char* kFresh = "mf_fresh";

// Rows are filled by position in the tables below, so a new field must go at the end or every
// entry has to change.
struct Row {
  const char* id;
  // Only the first test looks at this flag; the batch test seeds all its rows under its single
  // library path.
  bool other_path;
  const char* relative_path;
  const char* pid;
  // Stored in lower case: "song.flac" has to match the incoming New/Song.flac for the
  // name-and-size case to find its row.
  const char* basename_key;
  // Incoming files have size 100, so 101, 7 and 5 each rule out a name-and-size match.
  std::int64_t size;
  int missing;
  const char* last_job;
  // Fixed-width UTC text, so string order is time order. The seed writes it to first_seen_at as
  // well, so both columns agree on which row is oldest.
  const char* updated_at;
  const char* state_seen_by = nullptr;  // the job that marked the walk state at its path, if any
};

struct Case {
  const char* name;
  std::vector<Row> rows;
  const char* expected_id;  // the row that ends up at New/Song.flac
};

// In the identity case, mf_a is older and matches on both name and size 100, yet mf_b wins with
// another name and size 7 because its pid is kPid. In the case after it, mf_b wins by its 2020
// date although mf_a has the lower id and was inserted first.
const std::vector<Case> kCases = {
    {"missing row with the same identity",
     {{"mf_a", false, "Old/Song.flac", kPid, "song.flac", 100, 1, "sj_old", "2020-01-01T00:00:00Z"}},
     "mf_a"},
    {"unseen row with the same name and size",
     {{"mf_a", false, "Old/Song.flac", "local:other", "song.flac", 100, 0, "sj_old", "2020-01-01T00:00:00Z"}},
     "mf_a"},
    {"identity wins over an older name-and-size match",
     {{"mf_a", false, "Old/Song.flac", "local:other", "song.flac", 100, 1, "sj_old", "2019-01-01T00:00:00Z"},
      {"mf_b", false, "Old/Renamed.flac", kPid, "renamed.flac", 7, 1, "sj_old", "2021-01-01T00:00:00Z"}},
     "mf_b"},
    {"the oldest of two identity matches",
     {{"mf_a", false, "One/Song.flac", kPid, "song.flac", 100, 1, "sj_old", "2021-01-01T00:00:00Z"},
      {"mf_b", false, "Two/Song.flac", kPid, "song.flac", 100, 1, "sj_old", "2020-01-01T00:00:00Z"}},
     "mf_b"},
    {"a row seen in this job stays where it is",
     {{"mf_a", false, "Old/Song.flac", kPid, "song.flac", 100, 0, kJob, "2020-01-01T00:00:00Z"}},
     kFresh},
    // A rescan marks a file it found unchanged in its walk state only.
    {"a row whose walk state this job marked stays where it is",
     {{"mf_a", false, "Old/Song.flac", kPid, "song.flac", 100, 0, "sj_old", "2020-01-01T00:00:00Z", kJob}},
     kFresh},
    {"a row whose walk state another job marked moves",
     {{"mf_a", false, "Old/Song.flac", kPid, "song.flac", 100, 0, "sj_old", "2020-01-01T00:00:00Z", "sj_old"}},
     "mf_a"},
    {"a row of another library path stays there",
     {{"mf_a", true, "Old/Song.flac", kPid, "song.flac", 100, 1, "sj_old", "2020-01-01T00:00:00Z"}},
     kFresh},
    {"the same name with another size is another file",
     {{"mf_a", false, "Old/Song.flac", "local:other", "song.flac", 101, 1, "sj_old", "2020-01-01T00:00:00Z"}},
     kFresh},
    {"a row already at the new path is kept",
     {{"mf_here", false, "New/Song.flac", "local:other", "song.flac", 5, 0, "sj_old", "2020-01-01T00:00:00Z"},
      {"mf_a", false, "Old/Song.flac", kPid, "song.flac", 100, 1, "sj_old", "2019-01-01T00:00:00Z"}},
     "mf_here"},
};

// ASSERT_TRUE needs a function returning void, and a failure here leaves this helper only, not the
// test that called it.
void seed(Library& lib, const Row& r, const std::string& path_id) {
  auto seeded = lib.database().writer().call([&](db::Connection& conn) {
    return conn.execute(
        "INSERT INTO media_files (id, pid, library_path_id, relative_path, match_key, basename, basename_key, "
        "size_bytes, mtime, missing, first_seen_at, updated_at, last_scan_job_id) VALUES (?, ?, ?, ?, ?, ?, ?, "
        "?, '2020-01-01T00:00:00Z', ?, ?, ?, ?)",
        r.id, r.pid, path_id, r.relative_path, r.relative_path, r.basename_key, r.basename_key, r.size, r.missing,
        r.updated_at, r.updated_at, r.last_job);
  });
  ASSERT_TRUE(seeded) << seeded.error().text();
  // Without a marking job no walk state is written, so most cases also cover a media row that has
  // no state row beside it.
  if (!r.state_seen_by) return;
  // The state row holds no media id; it belongs to the media row through the same library path and
  // relative path.
  auto state = lib.database().writer().call([&](db::Connection& conn) {
    return conn.execute(
        "INSERT INTO scan_files_state (library_path_id, relative_path, match_key, kind, size_bytes, mtime, "
        "last_seen_job, updated_at) VALUES (?, ?, ?, 'file', ?, '2020-01-01T00:00:00Z', ?, ?)",
        path_id, r.relative_path, r.relative_path, r.size, r.state_seen_by, r.updated_at);
  });
  ASSERT_TRUE(state) << state.error().text();
}

TEST(MoveDetection, TakesOverTheRowTheRulesPick) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new library for each case keeps rows apart, as the cases reuse ids such as mf_a.
    Library lib;
    const std::string path_id = lib.add_path((lib.root() / "a").string());
    const std::string other_id = lib.add_path((lib.root() / "b").string());
    for (const Row& r : c.rows) seed(lib, r, r.other_path ? other_id : path_id);

    WalkBatchApply batch;
    // Rows seeded with kJob, in last_job or in the walk state, count as seen by this very batch's
    // job and must not move.
    batch.job_id = kJob;
    batch.library_path_id = path_id;
    batch.now = "2026-01-01T00:00:00Z";
    // A failed outcome is enough here: the file still gets a row, and the choice of that row is
    // what is tested.
    ProbedFile file{scanner::probe::ProbeOutcome::failed("probe_failed", "test"),
                    kFresh,
                    "New/Song.flac",
                    kPid,
                    "2025-01-01T00:00:00Z",
                    "New/Song.flac",
                    100};
    batch.probed.push_back(std::move(file));
    auto applied = lib.database().writer().call(
        [&](db::Connection& conn) { return scanner::pipeline::apply_walk_batch(conn, batch); });
    ASSERT_TRUE(applied) << applied.error().text();

    // The library path is part of the query, so a row left under the other path cannot answer for
    // this one.
    EXPECT_EQ(lib.text("SELECT id FROM media_files WHERE relative_path = 'New/Song.flac' AND library_path_id = '" +
                       path_id + "'"),
              c.expected_id);
    // Nothing else moved, and every seeded row is still there.
    EXPECT_EQ(lib.count("SELECT count(*) FROM media_files"),
              static_cast<std::int64_t>(c.rows.size()) + (std::string(c.expected_id) == kFresh ? 1 : 0));
  }
}

// Several files of one batch meet the rows as if applied one after the
// other: a row an earlier file wrote or took over is no candidate for a
// later one, and a path whose row moved away gets a new one.
struct BatchCase {
  const char* name;
  std::vector<Row> rows;
  std::vector<const char*> files;                             // walk order; the fresh id of file n is "mf_new<n>"
  // An empty id means that no row may be left at that path.
  std::vector<std::pair<const char*, const char*>> expected;  // path -> id
};

// In the first case New/Song.flac is file 0 and takes mf_p away from Old/Song.flac; file 1 then
// finds its path without a row and gets mf_new1. With the order reversed, Old/Song.flac keeps
// mf_p, which this job has then seen, so New/Song.flac gets mf_new1.
const std::vector<BatchCase> kBatchCases = {
    {"an earlier copy takes the row of a path the batch reaches later",
     {{"mf_p", false, "Old/Song.flac", kPid, "song.flac", 100, 0, "sj_old", "2020-01-01T00:00:00Z"}},
     {"New/Song.flac", "Old/Song.flac"},
     {{"New/Song.flac", "mf_p"}, {"Old/Song.flac", "mf_new1"}}},
    {"a row the batch wrote first stays with its path",
     {{"mf_p", false, "Old/Song.flac", kPid, "song.flac", 100, 0, "sj_old", "2020-01-01T00:00:00Z"}},
     {"Old/Song.flac", "New/Song.flac"},
     {{"Old/Song.flac", "mf_p"}, {"New/Song.flac", "mf_new1"}}},
    {"of two new files with one identity the first takes the row",
     {{"mf_a", false, "Gone/Song.flac", kPid, "song.flac", 100, 1, "sj_old", "2020-01-01T00:00:00Z"}},
     {"A/Song.flac", "B/Song.flac"},
     {{"A/Song.flac", "mf_a"}, {"B/Song.flac", "mf_new1"}, {"Gone/Song.flac", ""}}},
    {"two missing rows go to two files, the oldest first",
     {{"mf_b", false, "Gone2/Song.flac", kPid, "song.flac", 100, 1, "sj_old", "2021-01-01T00:00:00Z"},
      {"mf_a", false, "Gone1/Song.flac", kPid, "song.flac", 100, 1, "sj_old", "2020-01-01T00:00:00Z"}},
     {"A/Song.flac", "B/Song.flac"},
     {{"A/Song.flac", "mf_a"}, {"B/Song.flac", "mf_b"}}},
};

TEST(MoveDetection, FilesOfOneBatchMeetTheRowsInWalkOrder) {
  for (const BatchCase& c : kBatchCases) {
    SCOPED_TRACE(c.name);
    Library lib;
    const std::string path_id = lib.add_path((lib.root() / "a").string());
    for (const Row& r : c.rows) seed(lib, r, path_id);
    WalkBatchApply batch;
    batch.job_id = kJob;
    batch.library_path_id = path_id;
    batch.now = "2026-01-01T00:00:00Z";
    for (std::size_t n = 0; n < c.files.size(); ++n) {
      // The number in the id is the file's place in the batch, so mf_new1 in an expectation also
      // proves which file made the row.
      batch.probed.push_back(ProbedFile{scanner::probe::ProbeOutcome::failed("probe_failed", "test"),
                                        "mf_new" + std::to_string(n), c.files[n], kPid, "2025-01-01T00:00:00Z",
                                        c.files[n], 100});
    }
    auto applied = lib.database().writer().call(
        [&](db::Connection& conn) { return scanner::pipeline::apply_walk_batch(conn, batch); });
    ASSERT_TRUE(applied) << applied.error().text();
    // Each file counts once, whether it took over a row, kept one or got a new one.
    EXPECT_EQ(*applied, static_cast<std::int64_t>(c.files.size()));
    for (const auto& [path, id] : c.expected) {
      // The aggregate returns one row even when nothing matches, which turns a missing path into
      // the empty id used in the table.
      EXPECT_EQ(
          lib.text("SELECT coalesce(max(id), '') FROM media_files WHERE relative_path = '" + std::string(path) + "'"),
          id)
          << path;
    }
  }
}

}  // namespace
