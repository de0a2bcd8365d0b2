// The prune of orphaned entities and the single-entity readers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/entities.hpp"
#include "query_db.hpp"

namespace db::test {
namespace {

using entities::EntityKind;

class PruneTest : public ::testing::Test {
 protected:
  QueryDb q;
  std::string lp = q.add_library_path();

  std::int64_t prune(EntityKind kind, std::string_view selection) {
    std::string sel(selection);
    auto r = q.write([&](Connection& c) { return entities::prune_orphans(c, kind, sel); });
    return r ? *r : -1;
  }
  void doc(std::string_view kind, std::string_view id) {
    q.exec("INSERT INTO search_docs (kind, entity_id, fold, updated_at) VALUES (?, ?, 'x', 't')", kind, id);
  }
};

TEST_F(PruneTest, NothingOrphanedDeletesNothing) {
  std::string ar = q.add_artist("A");
  std::string al = q.add_album(ar, "Album");
  std::string tr = q.add_track(al, ar, "T");
  q.add_stream(tr, q.add_media_file(lp, "a.flac"));
  EXPECT_EQ(prune(EntityKind::track, entities::kOrphanTracksSql), 0);
  EXPECT_EQ(q.count("tracks"), 1);
}

TEST_F(PruneTest, CleaningCascadesTrackAlbumArtistInOnePass) {
  std::string user = q.add_user();
  std::string ar = q.add_artist("Gone");
  std::string composer = q.add_artist("Composer");
  std::string keeper = q.add_artist("Keeper");
  std::string al = q.add_album(ar, "Album");
  std::string kept_album = q.add_album(keeper, "Kept");
  std::string orphan = q.add_track(al, ar, "Orphan");
  std::string kept = q.add_track(kept_album, keeper, "Kept");
  q.add_stream(kept, q.add_media_file(lp, "kept.flac"));
  // The kept track credits the composer; the orphan credited the gone artist.
  q.exec("INSERT INTO track_credits (track_id, artist_id, role) VALUES (?, ?, 'composer')", kept, composer);
  for (auto [kind, id] : {std::pair{"track", orphan}, std::pair{"album", al}, std::pair{"artist", ar}}) {
    doc(kind, id);
    q.exec("INSERT INTO favorites (user_id, kind, entity_id, created_at) VALUES (?, ?, ?, 't')", user, kind, id);
    q.exec("INSERT INTO ratings (user_id, kind, entity_id, value, updated_at) VALUES (?, ?, ?, 3, 't')", user, kind,
           id);
  }
  q.exec("INSERT INTO favorites (user_id, kind, entity_id, created_at) VALUES (?, 'folder', ?, 't')", user, orphan);
  q.exec("INSERT INTO favorites (user_id, kind, entity_id, created_at) VALUES (?, 'radio', 'station', 't')", user);

  EXPECT_EQ(prune(EntityKind::track, entities::kOrphanTracksSql), 1);
  EXPECT_EQ(prune(EntityKind::album, entities::kOrphanAlbumsSql), 1);
  EXPECT_EQ(prune(EntityKind::artist, entities::kOrphanArtistsSql), 1);

  EXPECT_EQ(q.count("artists"), 2);  // the composer stays for its credit
  EXPECT_EQ(q.count("artists", "id = '" + composer + "'"), 1);
  EXPECT_EQ(q.count("search_docs"), 0);
  EXPECT_EQ(q.count("ratings"), 0);
  // Folder and radio favorites are not the prune's business.
  EXPECT_EQ(q.count("favorites"), 2);
  EXPECT_EQ(q.count("favorites", "kind IN ('folder', 'radio')"), 2);
}

TEST_F(PruneTest, PlaceholderArtistsStay) {
  q.exec(
      "INSERT INTO artists (id, group_key, created_at, updated_at) VALUES ('ar_u', 'unknown-artist', 't', 't'), "
      "('ar_v', 'various-artists', 't', 't')");
  EXPECT_EQ(prune(EntityKind::artist, entities::kOrphanArtistsSql), 0);
  EXPECT_EQ(q.count("artists"), 2);
}

TEST_F(PruneTest, SearchDocumentsGoInChunksOfFourHundred) {
  std::string ar = q.add_artist("A");
  std::string al = q.add_album(ar, "Album");
  q.add_track(al, ar, "with a stream");  // keeps album and artist
  q.add_tracks(al, ar, 1000);
  q.exec("INSERT INTO search_docs (kind, entity_id, fold, updated_at) SELECT 'track', id, 'x', 't' FROM tracks");
  const std::string user = q.add_user();
  q.exec("INSERT INTO favorites (user_id, kind, entity_id, created_at) SELECT ?, 'track', id, 't' FROM tracks", user);
  q.exec("INSERT INTO ratings (user_id, kind, entity_id, value, updated_at) SELECT ?, 'track', id, 4, 't' FROM tracks",
         user);
  // Same ids under another kind are not the track prune's.
  q.exec("INSERT INTO favorites (user_id, kind, entity_id, created_at) SELECT ?, 'folder', id, 't' FROM tracks", user);
  q.exec(
      "INSERT INTO track_streams (id, track_id, media_file_id, created_at, updated_at) SELECT 'ts_keep', id, ?, "
      "'t', 't' FROM tracks WHERE title = 'with a stream'",
      q.add_media_file(lp, "keep.flac"));
  EXPECT_EQ(prune(EntityKind::track, entities::kOrphanTracksSql), 1000);
  EXPECT_EQ(q.count("tracks"), 1);
  EXPECT_EQ(q.count("search_docs"), 1);  // 400 + 400 + 200 gone, the kept track's stays
  EXPECT_EQ(q.count("search_docs", "entity_id IN (SELECT id FROM tracks)"), 1);
  for (const char* table : {"favorites", "ratings"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(q.count(table, "kind = 'track'"), 1);
    EXPECT_EQ(q.count(table, "kind = 'track' AND entity_id IN (SELECT id FROM tracks)"), 1);
  }
  EXPECT_EQ(q.count("favorites", "kind = 'folder'"), 1001);
}

class ReaderTest : public ::testing::Test {
 protected:
  QueryDb q;
  std::string lp = q.add_library_path();
  std::string ar = q.add_artist("Artist");
  std::string al = q.add_album(ar, "Album");

  std::optional<entities::TrackSummaryRow> track(std::string_view id) {
    auto r = entities::get_track(q.pool(), id);
    EXPECT_TRUE(r.has_value());
    return r ? *r : std::nullopt;
  }
};

TEST_F(ReaderTest, ExistenceChecksAnswerFalseForOtherKinds) {
  std::string tr = q.add_track(al, ar, "T");
  EXPECT_EQ(entities::artist_exists(q.pool(), ar), true);
  EXPECT_EQ(entities::album_exists(q.pool(), al), true);
  EXPECT_EQ(entities::track_exists(q.pool(), tr), true);
  EXPECT_EQ(entities::album_exists(q.pool(), tr), false);
  EXPECT_EQ(entities::track_exists(q.pool(), "tr_nothing"), false);
}

TEST_F(ReaderTest, ATrackWithoutStreamHasNoFile) {
  std::string tr = q.add_track(al, ar, "T", 1000);
  auto row = track(tr);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->album_title, "Album");
  EXPECT_EQ(row->artist_name, "Artist");
  EXPECT_EQ(row->duration_ms, 1000);
  EXPECT_FALSE(row->media_file_id);
  EXPECT_FALSE(row->container);
  EXPECT_FALSE(row->available);
  EXPECT_FALSE(track("tr_unknown"));
}

TEST_F(ReaderTest, TheFileColumnsComeFromAPresentCopyFirst) {
  struct Case {
    const char* name;
    bool missing_preferred, missing_other;
    const char* expected_path;
    bool available;
  };
  const Case cases[] = {
      {"preferred present", false, false, "a/pref.flac", true},
      {"preferred missing, other present", true, false, "a/other.flac", true},
      {"all missing: the preferred one", true, true, "a/pref.flac", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QueryDb fresh;
    std::string l = fresh.add_library_path();
    std::string a = fresh.add_artist("A");
    std::string t = fresh.add_track(fresh.add_album(a, "B"), a, "T");
    fresh.add_stream(t, fresh.add_media_file(l, "a/pref.flac", 24, 96000, c.missing_preferred), true);
    fresh.add_stream(t, fresh.add_media_file(l, "a/other.flac", 16, 44100, c.missing_other), false);
    auto row = entities::get_track(fresh.pool(), t);
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->relative_path, c.expected_path);
    EXPECT_EQ((*row)->available, c.available);
  }
}

TEST_F(ReaderTest, AmongEqualStreamsTheSmallestIdSuppliesTheFile) {
  std::string tr = q.add_track(al, ar, "T");
  q.exec(
      "INSERT INTO track_streams (id, track_id, media_file_id, preferred, created_at, updated_at) VALUES "
      "('ts_b', ?, ?, 1, 't', 't'), ('ts_a', ?, ?, 1, 't', 't')",
      tr, q.add_media_file(lp, "b.flac"), tr, q.add_media_file(lp, "a.flac"));
  EXPECT_EQ(track(tr)->relative_path, "a.flac");
}

TEST_F(ReaderTest, TracksByIdsChunksOfFourHundred) {
  std::vector<std::string> ids = q.add_tracks(al, ar, 1000);
  auto count = [&](std::vector<std::string> list) {
    auto r = entities::tracks_by_ids(q.pool(), list);
    EXPECT_TRUE(r.has_value());
    return r ? r->size() : 0u;
  };
  EXPECT_EQ(count({}), 0u);
  EXPECT_EQ(count(ids), 1000u);
  EXPECT_EQ(count({ids[0], "tr_none", ids[1]}), 2u);

  // A repeat inside one chunk answers once; a repeat in the next chunk
  // answers once more: the 401st id runs in a statement of its own.
  std::vector<std::string> within(ids.begin(), ids.begin() + 400);
  within[399] = ids[0];
  EXPECT_EQ(count(within), 399u);
  std::vector<std::string> across(ids.begin(), ids.begin() + 401);
  across[400] = ids[0];
  EXPECT_EQ(count(across), 401u);
}

}  // namespace
}  // namespace db::test
