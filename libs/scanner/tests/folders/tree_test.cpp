/*
 * Feeds hand-written track rows to build_folder_tree and checks the rows it returns: the root
 * first, then parents ahead of their children, with counts and durations taken from direct tracks.
 */
#include "scanner/folders/tree.hpp"

#include <gtest/gtest.h>

#include "scanner/folders/id.hpp"

namespace {

using db::folders::TrackLocationRow;
using scanner::folders::build_folder_tree;

TEST(FolderTree, CountsDirectTracksAndTakesTheFirstAlbumBelow) {
  const std::vector<TrackLocationRow> tracks = {
      {"lp_1", "A/B/x.flac", 1000, "al_x", "tr_1"},
      {"lp_1", "A/B/x.flac", std::nullopt, "al_x2", "tr_2"},  // a second track of one file (a sheet)
      {"lp_1", "A/y.flac", 500, "al_y", "tr_3"},
      {"lp_2", "Z/z.flac", 10, "al_z", "tr_4"},  // a path that is not enabled: no rows
  };
  const auto rows = build_folder_tree(tracks, {{"lp_1", "Music"}});
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].relative_path, "");
  EXPECT_EQ(rows[0].name, "Music");
  EXPECT_FALSE(rows[0].parent_id);
  // Albums exist further down, yet the root names none.
  EXPECT_FALSE(rows[0].representative_album_id);
  EXPECT_EQ(rows[0].track_count, 0);
  EXPECT_EQ(rows[1].relative_path, "A");
  EXPECT_EQ(rows[1].depth, 1);
  EXPECT_EQ(rows[1].parent_id, rows[0].id);
  EXPECT_EQ(rows[1].track_count, 1);
  EXPECT_EQ(rows[1].duration_ms, 500);
  // A's own track is on al_y, but al_x from A/B, the earlier row, is taken.
  EXPECT_EQ(rows[1].representative_album_id, "al_x");
  EXPECT_EQ(rows[2].relative_path, "A/B");
  EXPECT_EQ(rows[2].track_count, 2);
  // 1000 ms plus a track without a duration: the missing value adds nothing.
  EXPECT_EQ(rows[2].duration_ms, 1000);
  EXPECT_EQ(rows[2].id, scanner::folders::folder_key_hash("lp_1", "A/B"));
}

TEST(FolderTree, RootNames) {
  EXPECT_EQ(scanner::folders::root_name("/srv/music/"), "music");
  EXPECT_EQ(scanner::folders::root_name("/srv/music"), "music");
  EXPECT_EQ(scanner::folders::root_name("/"), "/");
  // Without any tracks the enabled path still gets its root row.
  EXPECT_EQ(build_folder_tree({}, {{"lp_1", "Music"}}).size(), 1u);
}

}  // namespace
