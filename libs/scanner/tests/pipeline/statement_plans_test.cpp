// The statements a scan runs again for every batch or file must find their
// rows through a key of that batch or file. A plan that walks a table, or
// searches an index only by library path (and kind or missing flag), costs
// the whole library per batch: a quick rescan of 200,000 files took 74 s
// that way, against 1 s for 10,000.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>

#include "scan_fixture.hpp"
#include "shared_types/log.hpp"
#include "shared_types/expected.hpp"

namespace {

using namespace pipeline_test;

// Statement texts of the scan with the number of times each ran.
std::map<std::string, int> statements_of(Library& lib, const std::string& job, const fs::path& log_file) {
  shared_types::log::Options options;
  options.default_filter = "warn,db::connection=debug";
  options.file = log_file;
  EXPECT_FALSE(shared_types::log::init(options));
  std::map<std::string, int> runs;
  {
    shared_types::log::Recorder recorder;
    auto summary = lib.run(job);
    EXPECT_TRUE(summary) << (summary ? "" : summary.error().text());
    for (const auto& r : recorder.find("db::connection", "запрос"))
      for (const auto& f : r.fields)
        if (f.name == "sql") ++runs[f.value];
  }
  shared_types::log::init({});
  return runs;
}

// The steps of the statement's plan, as EXPLAIN QUERY PLAN words them.
std::vector<std::string> plan_steps(Library& lib, const std::string& sql) {
  auto rows = lib.database().writer().call(
      [&](db::Connection& c) -> tl::expected<std::vector<std::string>, db::DbError> {
        auto st = c.prepare("EXPLAIN QUERY PLAN " + sql);
        if (!st) return shared_types::forward_error(st);
        std::vector<std::string> details;
        for (;;) {
          auto more = (*st)->step();
          if (!more) return shared_types::forward_error(more);
          if (!*more) break;
          std::string detail;
          if (auto r = db::Row(**st).read_at(3, detail); !r) return shared_types::forward_error(r);
          details.push_back(std::move(detail));
        }
        return details;
      });
  EXPECT_TRUE(rows) << sql << ": " << (rows ? "" : rows.error().text());
  return rows ? *rows : std::vector<std::string>{};
}

// The plan steps that touch rows in proportion to the library.
std::vector<std::string> growing_steps(Library& lib, const std::string& sql) {
  static const std::set<std::string> kLibraryWide = {"library_path_id", "kind", "missing", "resolved_at"};
  // Emptied at every commit of a writer: it holds what one commit touched.
  static const std::set<std::string> kClearedAtCommit = {"counts_tracks_due", "counts_ties_due", "counts_albums_due",
                                                         "counts_pairs_due"};
  static const std::regex kScan(R"(^SCAN (\w+)( |$))");
  static const std::regex kSearch(R"(^SEARCH \w+ USING (COVERING )?INDEX \w+ \((.*)\))");
  static const std::regex kColumn(R"((\w+)[=<>])");
  std::vector<std::string> out;
  for (const auto& step : plan_steps(lib, sql)) {
    std::smatch m;
    if (std::regex_search(step, m, kScan) && m[1] != "CONSTANT" && !kClearedAtCommit.count(m[1])) {
      out.push_back(step);
    } else if (std::regex_search(step, m, kSearch)) {
      const std::string key = m[2];
      bool narrow = false;
      for (auto it = std::sregex_iterator(key.begin(), key.end(), kColumn); it != std::sregex_iterator(); ++it)
        narrow = narrow || !kLibraryWide.count((*it)[1]);
      if (!narrow) out.push_back(step);
    }
  }
  return out;
}

// Three full walk batches of files, so that each per-batch text runs three
// times.
void write_three_batches(Library& lib) {
  constexpr int kFiles = 650;
  for (int i = 0; i < kFiles; ++i)
    write_silent_wav(lib.root() / ("Artist " + std::to_string(i / 100)) / ("Album " + std::to_string(i / 20)) /
                     ("Track " + std::to_string(i) + ".wav"));
}

TEST(StatementPlans, WhatRunsPerBatchOrFileUsesAKeyOfIt) {
  Library lib;
  // A broken file gives each scan an error to record.
  write_three_batches(lib);
  write_text(lib.root() / "Broken" / "noise.flac", "not a flac file");
  const std::string path = lib.add_path(lib.root().string());

  // The first scan too: it creates every row and looks for moved files.
  fixture_gen::TempDir logs("plans");
  int scan = 0;
  for (const char* mode : {"full", "quick", "full"}) {
    SCOPED_TRACE(mode);
    const auto runs = statements_of(lib, lib.add_job(mode, path),
                                    logs / (std::to_string(scan++) + std::string(mode) + ".log"));
    ASSERT_FALSE(runs.empty()) << "no statement was logged";
    int checked = 0;
    for (const auto& [sql, count] : runs) {
      if (count < 3) continue;  // once per job or per path
      if (sql.rfind("SELECT", 0) != 0 && sql.rfind("UPDATE", 0) != 0 && sql.rfind("INSERT", 0) != 0 &&
          sql.rfind("DELETE", 0) != 0 && sql.rfind("WITH", 0) != 0)
        continue;  // BEGIN, COMMIT and the like
      ++checked;
      for (const auto& step : growing_steps(lib, sql)) ADD_FAILURE() << step << "\n  in: " << sql;
    }
    EXPECT_GT(checked, 0);
  }
}

// On a first scan every album is still waiting for its album-artist vote: the
// documents of a chunk must reach their albums by id, not through the albums
// without an artist, which are all of them.
TEST(StatementPlans, FirstScanDocumentsFindTheirAlbumsById) {
  Library lib;
  write_three_batches(lib);
  const std::string path = lib.add_path(lib.root().string());
  fixture_gen::TempDir logs("plans");
  const auto runs = statements_of(lib, lib.add_job("full", path), logs / "first.log");
  static const std::regex kAlbums(R"(^(SCAN|SEARCH) (albums|al|pa)\b)");
  static const std::regex kById(R"(\(id=\?\)( |$))");
  int checked = 0;
  for (const auto& [sql, count] : runs) {
    if (sql.find("FROM albums pa") == std::string::npos) continue;
    ++checked;
    for (const auto& step : plan_steps(lib, sql)) {
      if (std::regex_search(step, kAlbums)) {
        EXPECT_TRUE(std::regex_search(step, kById)) << step << "\n  in: " << sql;
      }
    }
  }
  EXPECT_GT(checked, 0);
}

// Cleaning reads the present files of a root once, when some are unseen; for
// each it must find the walk state at its path by key, or that read grows
// with the square of the library.
TEST(StatementPlans, CleaningFindsEachFilesWalkStateByItsPath) {
  Library lib;
  write_three_batches(lib);
  const std::string path = lib.add_path(lib.root().string());
  ASSERT_TRUE(lib.run(lib.add_job("full", path)));
  fs::remove_all(lib.root() / "Artist 0");
  fixture_gen::TempDir logs("plans");
  const auto runs = statements_of(lib, lib.add_job("quick", path), logs / "gone.log");
  static const std::regex kState(R"(^(SCAN|SEARCH) s\b)");
  int checked = 0;
  for (const auto& [sql, count] : runs) {
    if (sql.rfind("UPDATE media_files SET missing = 1", 0) != 0) continue;
    ++checked;
    int state_steps = 0;
    for (const auto& step : plan_steps(lib, sql)) {
      if (!std::regex_search(step, kState)) continue;
      ++state_steps;
      EXPECT_NE(step.find("relative_path=?"), std::string::npos) << step << "\n  in: " << sql;
    }
    EXPECT_EQ(state_steps, 1) << sql;
  }
  EXPECT_EQ(checked, 1);
  EXPECT_EQ(lib.count("SELECT count(*) FROM media_files WHERE missing = 1"), 100);
}

// The lyrics step reads every track once: the tracks in storage order, and
// for each its chosen stream and file by key, never another table walk (each
// track cost look-ups in more indexes than a cache holds when it went through
// the stream's id as well). It reads them where the covers did not reach
// every track for it: here a disabled second library path.
TEST(StatementPlans, TheLyricsTrackReadWalksOnlyTheTracks) {
  Library lib;
  write_three_batches(lib);
  const std::string path = lib.add_path(lib.root().string());
  lib.add_path((lib.root().parent_path() / "elsewhere").string(), false);
  fixture_gen::TempDir logs("plans");
  const auto runs = statements_of(lib, lib.add_job("full", path), logs / "lyrics.log");
  int checked = 0;
  for (const auto& [sql, count] : runs) {
    if (sql.find("FROM tracks t NOT INDEXED JOIN track_streams ts") == std::string::npos) continue;
    ++checked;
    const auto steps = plan_steps(lib, sql);
    EXPECT_EQ(growing_steps(lib, sql), std::vector<std::string>{"SCAN t"}) << sql;
    EXPECT_TRUE(std::any_of(steps.begin(), steps.end(), [](const std::string& step) {
      return step.find("SEARCH ts USING INTEGER PRIMARY KEY") == 0;
    })) << sql;
  }
  EXPECT_EQ(checked, 1);
}

}  // namespace
