// After a scan no file is left due for the covers step: a scan that takes in
// every album marks its files in one sweep after the last album group, a
// scan of one path of several marks them group by group. Either way a file
// is marked once its album was taken in, and only then.

#include <gtest/gtest.h>

#include <cstdio>

#include "scan_fixture.hpp"

namespace {

using namespace pipeline_test;

TEST(ImageMarks, EveryScanLeavesTheFilesOfItsAlbumsMarked) {
  Library lib;
  const fs::path second = lib.root().parent_path() / "second";
  auto name = [](int i) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "Album %03d/%02d.wav", i / 20, i % 20);
    return std::string(buf);
  };
  // More files than one album group, so that whole scans sweep.
  for (int i = 0; i < 2100; ++i) write_silent_wav(lib.root() / name(i));
  for (int i = 0; i < 20; ++i) write_silent_wav(second / name(i));
  const std::string first_path = lib.add_path(lib.root().string());
  const std::string second_path = lib.add_path(second.string());
  const std::string due_of =
      "SELECT COUNT(*) FROM media_files WHERE library_path_id = '%s' AND (image_scan_at IS NULL OR image_scan_at < "
      "updated_at)";
  auto due = [&](const std::string& path) {
    char sql[512];
    std::snprintf(sql, sizeof sql, due_of.c_str(), path.c_str());
    return lib.count(sql);
  };

  struct Step {
    const char* name;
    const char* mode;
    std::optional<std::string> path;
    int unmarked = 0;  // files made due before the scan, too few for a sweep
  };
  const Step steps[] = {
      {"the first path alone, the only one with files", "full", first_path},
      {"the second path alone", "full", second_path},
      {"a full rescan of the first path beside the second", "full", first_path},
      {"a full rescan of every path", "full", std::nullopt},
      {"a full rescan of every path with three files due", "full", std::nullopt, 3},
      {"a quick rescan of every path", "quick", std::nullopt},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.unmarked > 0) {
      ASSERT_TRUE(lib.database().writer().call([&](db::Connection& c) {
        return c.execute(
            "UPDATE media_files SET image_scan_at = NULL WHERE rowid IN (SELECT rowid FROM media_files "
            "ORDER BY rowid LIMIT ?)",
            step.unmarked);
      }));
      ASSERT_EQ(due(first_path) + due(second_path), step.unmarked);
    }
    auto summary = lib.run(lib.add_job(step.mode, step.path));
    ASSERT_TRUE(summary) << summary.error().text();
    EXPECT_EQ(due(first_path), 0);
    EXPECT_EQ(due(second_path), 0);
  }
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM media_files WHERE image_scan_at IS NULL"), 0);
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM media_files"), 2120);
}

}  // namespace
