// The prune of orphaned entities and the single-entity readers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/browse.hpp"
#include "db/entities.hpp"
#include "query_db.hpp"

namespace db::test {
namespace {

using entities::EntityKind;

// Each test gets its own fixture object, hence its own database. The member order matters: lp is
// filled through q, so q must stay declared above it.
class PruneTest : public ::testing::Test {
 protected:
  QueryDb q;
  std::string lp = q.add_library_path();

  // Runs one prune inside a write on the test database and returns the number it reports as
  // deleted. An error becomes -1, which no test expects, so a failed prune shows up as a wrong
  // count and not as "nothing orphaned".
  std::int64_t prune(EntityKind kind, std::string_view selection) {
    std::string sel(selection);
    auto r = q.write([&](Connection& c) { return entities::prune_orphans(c, kind, sel); });
    return r ? *r : -1;
  }
  // The fold and time values are fixed fillers, since the tests only count these rows and match
  // them by kind and entity id.
  void doc(std::string_view kind, std::string_view id) {
    q.exec("INSERT INTO search_docs (kind, entity_id, fold, updated_at) VALUES (?, ?, 'x', 't')", kind, id);
  }
};

TEST_F(PruneTest, NothingOrphanedDeletesNothing) {
  std::string ar = q.add_artist("A");
  std::string al = q.add_album(ar, "Album");
  std::string tr = q.add_track(al, ar, "T");
  // This stream is what keeps the track from being an orphan.
  q.add_stream(tr, q.add_media_file(lp, "a.flac"));
  EXPECT_EQ(prune(EntityKind::track, entities::kOrphanTracksSql), 0);
  EXPECT_EQ(q.count("tracks"), 1);
}

// The chain hangs together by ownership: the track has no stream, the album has only that track,
// and the artist has only that album and track. Each link becomes an orphan only once the one
// before it is deleted.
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
  // Gives each of the three doomed entities a search document, a favorite and a rating, so the
  // later zero counts show that every kind of prune clears its own dependent rows.
  for (auto [kind, id] : {std::pair{"track", orphan}, std::pair{"album", al}, std::pair{"artist", ar}}) {
    doc(kind, id);
    q.exec("INSERT INTO favorites (user_id, kind, entity_id, created_at) VALUES (?, ?, ?, 't')", user, kind, id);
    q.exec("INSERT INTO ratings (user_id, kind, entity_id, value, updated_at) VALUES (?, ?, ?, 3, 't')", user, kind,
           id);
  }
  // This favorite carries the orphan track's id under another kind. A cleanup that matched on
  // entity_id alone would delete it too, and the final favorites count would drop from 2 to 1.
  q.exec("INSERT INTO favorites (user_id, kind, entity_id, created_at) VALUES (?, 'folder', ?, 't')", user, orphan);
  q.exec("INSERT INTO favorites (user_id, kind, entity_id, created_at) VALUES (?, 'radio', 'station', 't')", user);

  // The order track, album, artist is needed. Pruning albums first would find the album still
  // holding its track and return 0, and the artist would then stay as well.
  EXPECT_EQ(prune(EntityKind::track, entities::kOrphanTracksSql), 1);
  EXPECT_EQ(prune(EntityKind::album, entities::kOrphanAlbumsSql), 1);
  EXPECT_EQ(prune(EntityKind::artist, entities::kOrphanArtistsSql), 1);

  EXPECT_EQ(q.count("artists"), 2);  // the composer stays for its credit
  // The composer has no album or track of its own; the track_credits row on the kept track is its
  // only tie.
  EXPECT_EQ(q.count("artists", "id = '" + composer + "'"), 1);
  EXPECT_EQ(q.count("search_docs"), 0);
  EXPECT_EQ(q.count("ratings"), 0);
  // Folder and radio favorites are not the prune's business.
  EXPECT_EQ(q.count("favorites"), 2);
  // Five favorites went in. Together with the total of 2, this shows that the survivors are
  // exactly the folder and radio rows and that the three others went.
  EXPECT_EQ(q.count("favorites", "kind IN ('folder', 'radio')"), 2);
}

// The scan's prune finds a track without a stream, and an album without a
// track, however many streams and tracks the others have.
TEST_F(PruneTest, ScanPruneFindsTheOneLeftWithoutBesideOthersWithMany) {
  struct Case {
    const char* name;
    int streams_of_first;  // the other track has one or none
    bool second_streamed;
    bool empty_album;
    // Expected row counts after the prune. The first track has at least one stream in each case,
    // so its album stays and albums_left is 1 throughout.
    std::int64_t tracks_left, albums_left;
  };
  const std::vector<Case> cases{
      {"every track streamed once", 1, true, false, 2, 1},
      {"one streamed twice, one not", 2, false, false, 1, 1},
      {"an album with two tracks beside an empty one", 1, true, true, 2, 1},
      {"one streamed twice, one not, and an empty album", 2, false, true, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh database for each case, because the counts below cover whole tables and rows from an
    // earlier case would add to them.
    QueryDb db;
    const std::string path = db.add_library_path();
    const std::string ar = db.add_artist("A");
    const std::string al = db.add_album(ar, "Album");
    const std::string first = db.add_track(al, ar, "One");
    const std::string second = db.add_track(al, ar, "Two");
    // Only the first copy is marked preferred; further ones are plain extra streams. With two
    // streams on one track and none on the other, there are as many streams as tracks, so
    // comparing totals would miss the orphan.
    for (int i = 0; i < c.streams_of_first; ++i)
      db.add_stream(first, db.add_media_file(path, "one" + std::to_string(i) + ".flac"), i == 0);
    if (c.second_streamed) db.add_stream(second, db.add_media_file(path, "two.flac"));
    if (c.empty_album) db.add_album(ar, "Empty");
    // One call covers tracks and albums here, unlike the step-by-step prunes above. In the last
    // case track "Two" and album "Empty" both go, leaving 1 and 1.
    auto pruned = db.write([](Connection& conn) { return entities::prune_with_heirs(conn, "2026-01-01T00:00:00Z"); });
    ASSERT_TRUE(pruned) << pruned.error().text();
    EXPECT_EQ(db.count("tracks"), c.tracks_left);
    EXPECT_EQ(db.count("albums"), c.albums_left);
  }
}

// Neither artist has an album, track or credit, so only the group keys can spare them.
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
  // None of these 1000 tracks gets a stream, so they are the orphans: 1001 tracks in all, one of
  // them kept.
  q.add_tracks(al, ar, 1000);
  q.exec("INSERT INTO search_docs (kind, entity_id, fold, updated_at) SELECT 'track', id, 'x', 't' FROM tracks");
  const std::string user = q.add_user();
  q.exec("INSERT INTO favorites (user_id, kind, entity_id, created_at) SELECT ?, 'track', id, 't' FROM tracks", user);
  q.exec("INSERT INTO ratings (user_id, kind, entity_id, value, updated_at) SELECT ?, 'track', id, 4, 't' FROM tracks",
         user);
  // Same ids under another kind are not the track prune's.
  q.exec("INSERT INTO favorites (user_id, kind, entity_id, created_at) SELECT ?, 'folder', id, 't' FROM tracks", user);
  // Picks the kept track by its title, so that title must match just one row for the expected 1000
  // deletions to hold.
  q.exec(
      "INSERT INTO track_streams (id, track_id, media_file_id, created_at, updated_at) SELECT 'ts_keep', id, ?, "
      "'t', 't' FROM tracks WHERE title = 'with a stream'",
      q.add_media_file(lp, "keep.flac"));
  // The result counts tracks only; the search documents, favorites and ratings removed with them
  // are not added in.
  EXPECT_EQ(prune(EntityKind::track, entities::kOrphanTracksSql), 1000);
  EXPECT_EQ(q.count("tracks"), 1);
  EXPECT_EQ(q.count("search_docs"), 1);  // 400 + 400 + 200 gone, the kept track's stays
  // The count of 1 alone would also pass if the wrong document had survived; this ties the
  // remaining one to the surviving track.
  EXPECT_EQ(q.count("search_docs", "entity_id IN (SELECT id FROM tracks)"), 1);
  for (const char* table : {"favorites", "ratings"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(q.count(table, "kind = 'track'"), 1);
    EXPECT_EQ(q.count(table, "kind = 'track' AND entity_id IN (SELECT id FROM tracks)"), 1);
  }
  EXPECT_EQ(q.count("favorites", "kind = 'folder'"), 1001);
}

// The members build on one another from top to bottom: the artist needs the database, and the
// album needs the artist. Reordering them would use a member before it is initialized.
class ReaderTest : public ::testing::Test {
 protected:
  QueryDb q;
  std::string lp = q.add_library_path();
  std::string ar = q.add_artist("Artist");
  std::string al = q.add_album(ar, "Album");

  // The reader answers in two layers: the outer one tells whether the query worked, the inner
  // optional whether a row was found. A query error is recorded as a test failure here, so an
  // empty return cannot pass unnoticed as "no such track".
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
  // The id exists, but as a track, so the check must look at albums and not at ids in general.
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

// Presence outranks preference: the preferred flag decides only between copies that are equally
// present or equally missing.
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
    // Checks the query result first and the optional inside it second, since both are dereferenced
    // below.
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->relative_path, c.expected_path);
    EXPECT_EQ((*row)->available, c.available);
  }
}

TEST_F(ReaderTest, AmongEqualStreamsTheSmallestIdSuppliesTheFile) {
  std::string tr = q.add_track(al, ar, "T");
  // The larger id is inserted first and both streams are preferred and present, so an answer taken
  // in insertion order would give b.flac.
  q.exec(
      "INSERT INTO track_streams (id, track_id, media_file_id, preferred, created_at, updated_at) VALUES "
      "('ts_b', ?, ?, 1, 't', 't'), ('ts_a', ?, ?, 1, 't', 't')",
      tr, q.add_media_file(lp, "b.flac"), tr, q.add_media_file(lp, "a.flac"));
  EXPECT_EQ(track(tr)->relative_path, "a.flac");
}

// The track select beside the plain form it must answer like: the file of
// the first stream by (present, preferred, id) through a sort per row, and
// the present-stream predicate for `available` and for the filter.
TEST_F(ReaderTest, TrackSelectAnswersAsThePlainFormOnEveryStreamMix) {
  // In the subquery, (m.missing = 0) is 1 for a present file, so DESC puts present copies first.
  // The LEFT JOINs keep a track without streams, with null file columns.
  const std::string plain =
      "SELECT t.id, t.pid, t.album_id, al.title AS album_title, t.artist_id, a.name AS artist_name, a.group_key AS "
      "artist_key, t.title, t.track_number, t.disc_number, t.track_total, t.disc_total, t.duration_ms, t.work, "
      "t.movement, t.movement_number, ps.media_file_id, pf.container, pf.sample_rate, pf.bit_depth, pf.channels, "
      "pf.bitrate_bps, pf.relative_path, " +
      browse::present_stream_sql("t.id") +
      " AS available FROM tracks t JOIN albums al ON al.id = t.album_id JOIN artists a ON a.id = t.artist_id LEFT "
      "JOIN track_streams ps ON ps.id = (SELECT s.id FROM track_streams s JOIN media_files m ON m.id = "
      "s.media_file_id WHERE s.track_id = t.id ORDER BY (m.missing = 0) DESC, s.preferred DESC, s.id LIMIT 1) LEFT "
      "JOIN media_files pf ON pf.id = ps.media_file_id";
  struct Stream {
    const char* id;
    bool preferred, missing;
  };
  struct Case {
    const char* track;
    std::vector<Stream> streams;
  };
  // Several lists put the larger id first so that insertion order cannot pass for id order. Traced
  // through the sort, tr_two_preferred picks ts_d1, tr_preferred_after_other picks ts_e2,
  // tr_present_others skips the missing ts_f1 for ts_f2, and tr_all_missing picks ts_g2.
  const Case cases[] = {
      {"tr_none", {}},
      {"tr_present", {{"ts_a1", true, false}}},
      {"tr_missing", {{"ts_b1", true, true}}},
      {"tr_preferred_missing", {{"ts_c1", true, true}, {"ts_c2", false, false}}},
      {"tr_two_preferred", {{"ts_d2", true, false}, {"ts_d1", true, false}}},
      {"tr_preferred_after_other", {{"ts_e2", true, false}, {"ts_e1", false, false}}},
      {"tr_present_others", {{"ts_f1", true, true}, {"ts_f3", false, false}, {"ts_f2", false, false}}},
      {"tr_all_missing", {{"ts_g1", false, true}, {"ts_g2", true, true}}},
      {"tr_all_missing_others", {{"ts_h2", false, true}, {"ts_h1", false, true}}},
  };
  // Running number over all streams. It gives each file its own bit depth and sample rate, so
  // columns taken from the wrong file would differ in the comparison.
  int n = 0;
  for (const Case& c : cases) {
    q.exec(
        "INSERT INTO tracks (id, album_id, artist_id, title, link_key, created_at, updated_at) VALUES (?, ?, ?, ?, ?, "
        "'t', 't')",
        c.track, al, ar, c.track, c.track);
    for (const Stream& s : c.streams) {
      const std::string file = q.add_media_file(lp, std::string(s.id) + ".flac", 16 + n, 44100 + n, s.missing);
      ++n;
      q.exec(
          "INSERT INTO track_streams (id, track_id, media_file_id, preferred, created_at, updated_at) VALUES (?, ?, "
          "?, ?, 't', 't')",
          s.id, c.track, file, s.preferred ? 1 : 0);
    }
  }
  // Folds a whole result into one JSON string, so a single comparison covers all columns and rows.
  // Columns are read by name, so both selects must use the same aliases; the appended ORDER BY
  // also needs tracks to be called t in each.
  auto rows = [&](const std::string& sql) {
    return q.value<std::string>(
        "SELECT json_group_array(json_array(id, pid, album_id, album_title, artist_id, artist_name, artist_key, title, "
        "track_number, disc_number, track_total, disc_total, duration_ms, work, movement, movement_number, "
        "media_file_id, container, sample_rate, bit_depth, channels, bitrate_bps, relative_path, available)) FROM (" +
        sql + " ORDER BY t.id)");
  };
  // With missing files excluded, five of the nine tracks remain: tr_none, tr_missing and the two
  // all-missing ones drop out.
  for (bool include_missing : {true, false}) {
    SCOPED_TRACE(include_missing ? "include missing" : "present only");
    const std::string filter = include_missing ? "" : " AND " + browse::present_stream_sql("t.id");
    // WHERE 1 is a neutral start, so the filter can be empty or begin with AND.
    const std::string expected = rows(plain + " WHERE 1" + filter);
    EXPECT_EQ(rows(browse::tracks_sql() + " WHERE 1" + browse::track_present_clause(include_missing)), expected);
    // No rows at all would fold to "[]" on both sides and compare equal, so this rules out an
    // empty match.
    EXPECT_NE(expected, "[]");
  }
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
  // An unknown id is left out of the answer and is not an error.
  EXPECT_EQ(count({ids[0], "tr_none", ids[1]}), 2u);

  // A repeat inside one chunk answers once; a repeat in the next chunk
  // answers once more: the 401st id runs in a statement of its own.
  std::vector<std::string> within(ids.begin(), ids.begin() + 400);
  // Replaces the last of 400 ids, leaving 399 distinct ones in a single chunk.
  within[399] = ids[0];
  EXPECT_EQ(count(within), 399u);
  std::vector<std::string> across(ids.begin(), ids.begin() + 401);
  // Index 400 is the first place in the second chunk: 400 rows from the first plus the repeated
  // one make 401. Callers that pass repeats can therefore get the same track twice.
  across[400] = ids[0];
  EXPECT_EQ(count(across), 401u);
}

}  // namespace
}  // namespace db::test
