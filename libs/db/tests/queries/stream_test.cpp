// Which stream row a track plays from.

#include <gtest/gtest.h>

#include "db/stream.hpp"
#include "query_db.hpp"

namespace db::test {
namespace {

// Members are built in declaration order, so q has to stay first and ar before al: the album is
// made from the artist's id.
class StreamRowTest : public ::testing::Test {
 protected:
  QueryDb q;
  std::string lp = q.add_library_path("/music");
  std::string ar = q.add_artist("Artist");
  std::string al = q.add_album(ar, "Album");

  // Both timestamps are the same for each row, so time cannot decide between two streams of a
  // track; only the id, the file and the preferred flag differ.
  void stream(std::string_view id, std::string_view track, std::string_view file, bool preferred) {
    q.exec(
        "INSERT INTO track_streams (id, track_id, media_file_id, preferred, created_at, updated_at) VALUES (?, ?, "
        "?, ?, '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')",
        id, track, file, preferred ? 1 : 0);
  }
  // The result has two levels: a failed query and a track without a row. A failure is recorded
  // here and then returned as an empty optional too.
  std::optional<stream::StreamRow> find(std::string_view track) {
    auto r = stream::find_track_stream(q.pool(), track);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
    return r ? *r : std::nullopt;
  }
};

TEST_F(StreamRowTest, PreferredStreamWinsEvenWhenItsFileIsMissing) {
  const auto t = q.add_track(al, ar, "T");
  const auto gone = q.add_media_file(lp, "a/gone.flac", 16, 44100, true);
  const auto here = q.add_media_file(lp, "a/here.flac", 24, 96000);
  // The stream that must lose has the smaller id, a file that is present and the higher sample
  // rate, so only the preferred flag can explain ts_b.
  stream("ts_a", t, here, false);
  stream("ts_b", t, gone, true);
  auto row = find(t);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->stream_id, "ts_b");
  EXPECT_EQ(row->media_file_id, gone);
  EXPECT_TRUE(row->missing);
  EXPECT_EQ(row->library_path, "/music");
  EXPECT_EQ(row->relative_path, "a/gone.flac");
  EXPECT_EQ(row->container, "flac");
  EXPECT_EQ(row->sample_rate, 44100);
  EXPECT_EQ(row->bit_depth, 16);
  EXPECT_FALSE(row->start_frame);
}

TEST_F(StreamRowTest, AmongEqualsTheSmallestStreamIdWins) {
  const auto t = q.add_track(al, ar, "T");
  const auto one = q.add_media_file(lp, "one.flac");
  const auto two = q.add_media_file(lp, "two.flac");
  // The larger id goes in first, so taking rows in insert order would give ts_2.
  stream("ts_2", t, two, true);
  stream("ts_1", t, one, true);
  auto row = find(t);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->stream_id, "ts_1");
  EXPECT_EQ(row->relative_path, "one.flac");
}

TEST_F(StreamRowTest, UnknownTrackAndTrackWithoutStreamsGiveNone) {
  const auto bare = q.add_track(al, ar, "T");
  EXPECT_FALSE(find(bare));
  EXPECT_FALSE(find("tr_nope"));
}

TEST_F(StreamRowTest, MistypedColumnIsADatabaseFailure) {
  const auto t = q.add_track(al, ar, "T");
  const auto f = q.add_media_file(lp, "x.flac");
  stream("ts_x", t, f, true);
  // SQLite keeps text it cannot convert in a numeric column of an ordinary table, so the bad value
  // shows up only when the row is decoded.
  q.exec("UPDATE media_files SET sample_rate = 'fast' WHERE id = ?", f);
  // Called without find(), which would record the expected error as a test failure.
  auto r = stream::find_track_stream(q.pool(), t);
  EXPECT_FALSE(r.has_value());
}

}  // namespace
}  // namespace db::test
