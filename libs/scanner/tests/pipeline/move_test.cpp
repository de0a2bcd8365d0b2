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

constexpr const char* kJob = "sj_now";
constexpr const char* kPid = "local:moved";
constexpr const char* kFresh = "mf_fresh";

struct Row {
  const char* id;
  bool other_path;
  const char* relative_path;
  const char* pid;
  const char* basename_key;
  std::int64_t size;
  int missing;
  const char* last_job;
  const char* updated_at;
};

struct Case {
  const char* name;
  std::vector<Row> rows;
  const char* expected_id;  // the row that ends up at New/Song.flac
};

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

TEST(MoveDetection, TakesOverTheRowTheRulesPick) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    Library lib;
    const std::string path_id = lib.add_path((lib.root() / "a").string());
    const std::string other_id = lib.add_path((lib.root() / "b").string());
    for (const Row& r : c.rows) {
      auto seeded = lib.database().writer().call([&](db::Connection& conn) {
        return conn.execute(
            "INSERT INTO media_files (id, pid, library_path_id, relative_path, match_key, basename, basename_key, "
            "size_bytes, mtime, missing, first_seen_at, updated_at, last_scan_job_id) VALUES (?, ?, ?, ?, ?, ?, ?, "
            "?, '2020-01-01T00:00:00Z', ?, ?, ?, ?)",
            r.id, r.pid, r.other_path ? other_id : path_id, r.relative_path, r.relative_path, r.basename_key,
            r.basename_key, r.size, r.missing, r.updated_at, r.updated_at, r.last_job);
      });
      ASSERT_TRUE(seeded) << seeded.error().text();
    }

    WalkBatchApply batch;
    batch.job_id = kJob;
    batch.library_path_id = path_id;
    batch.now = "2026-01-01T00:00:00Z";
    ProbedFile file{scanner::probe::ProbeOutcome::failed("probe_failed", "test"), kFresh, "New/Song.flac", kPid,
                    "2025-01-01T00:00:00Z", "New/Song.flac", 100};
    batch.probed.push_back(std::move(file));
    auto applied = lib.database().writer().call(
        [&](db::Connection& conn) { return scanner::pipeline::apply_walk_batch(conn, batch); });
    ASSERT_TRUE(applied) << applied.error().text();

    EXPECT_EQ(lib.text("SELECT id FROM media_files WHERE relative_path = 'New/Song.flac' AND library_path_id = '" +
                       path_id + "'"),
              c.expected_id);
    // Nothing else moved, and every seeded row is still there.
    EXPECT_EQ(lib.count("SELECT count(*) FROM media_files"),
              static_cast<std::int64_t>(c.rows.size()) + (std::string(c.expected_id) == kFresh ? 1 : 0));
  }
}

}  // namespace
