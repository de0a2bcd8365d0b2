// A full rescan clears the lyrics of the tracks that lost them and only
// those, and keeps the rest, whatever else the library holds.

#include <gtest/gtest.h>

#include "scan_fixture.hpp"

namespace {

using namespace pipeline_test;

TEST(LyricsRescan, ClearsOnlyTheTracksThatLostTheirLyrics) {
  Library lib;
  for (int i = 0; i < 12; ++i) write_silent_wav(lib.root() / "Album" / ("track " + std::to_string(i) + ".wav"));
  const std::vector<int> with_sidecar = {1, 4, 7, 10};
  for (int i : with_sidecar)
    write_text(lib.root() / "Album" / ("track " + std::to_string(i) + ".lrc"), "[00:00.10]words " + std::to_string(i));
  const std::string path = lib.add_path(lib.root().string());
  const std::string stored =
      "SELECT m.relative_path || ':' || l.text FROM lyrics l JOIN track_streams s ON s.track_id = l.track_id JOIN "
      "media_files m ON m.id = s.media_file_id ORDER BY m.relative_path";
  ASSERT_TRUE(lib.run(lib.add_job("full", path)));
  ASSERT_EQ(lib.texts(stored).size(), 4u);

  struct Step {
    const char* name;
    std::vector<int> remove;  // sidecars deleted before the rescan
    std::vector<std::string> left;
  };
  const std::vector<Step> steps = {
      {"nothing changed", {}, {"Album/track 1.wav:[00:00.10]words 1", "Album/track 10.wav:[00:00.10]words 10",
                               "Album/track 4.wav:[00:00.10]words 4", "Album/track 7.wav:[00:00.10]words 7"}},
      {"one sidecar gone", {4}, {"Album/track 1.wav:[00:00.10]words 1", "Album/track 10.wav:[00:00.10]words 10",
                                 "Album/track 7.wav:[00:00.10]words 7"}},
      {"all sidecars gone", {1, 7, 10}, {}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    for (int i : step.remove) fs::remove(lib.root() / "Album" / ("track " + std::to_string(i) + ".lrc"));
    ASSERT_TRUE(lib.run(lib.add_job("full", path)));
    EXPECT_EQ(lib.texts(stored), step.left);
    EXPECT_EQ(lib.count("SELECT count(*) FROM lyrics"), static_cast<std::int64_t>(step.left.size()));
  }
}

}  // namespace
