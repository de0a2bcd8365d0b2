// What the schema refuses and what its references do, on a migrated file.

#include <gtest/gtest.h>

#include <string>

#include "db/migrate.hpp"
#include "fixture.hpp"

namespace db {
namespace {

// One linked set of rows that the cases refer to by id. Parents come before the rows that point at
// them: path, scan job, file, then artist, album, track, stream, queue item and player state. The
// folders form a chain, fo_1 above fo_2 above fo_3, which the subtree case relies on. Changing the
// number of rows here also changes the counts the cases expect.
constexpr const char* kSeed =
    "INSERT INTO users VALUES ('us_1', 'owner', 'h', 0, 't', 't');"
    "INSERT INTO library_paths (id, path, added_at) VALUES ('lp_1', '/music', 't');"
    "INSERT INTO scan_jobs (id, library_path_id, state, phase, started_at) VALUES ('sj_1', 'lp_1', 'running', 'walk', 't');"
    "INSERT INTO media_files (id, pid, library_path_id, relative_path, match_key, basename, basename_key, size_bytes,"
    " mtime, first_seen_at, updated_at, last_scan_job_id) VALUES ('mf_1', 'p', 'lp_1', 'A.flac', 'a.flac', 'A.flac',"
    " 'a', 1, 't', 't', 't', 'sj_1');"
    "INSERT INTO artists VALUES ('ar_1', 'A', 'a', NULL, 't', 't');"
    "INSERT INTO albums (id, group_key, artist_id, created_at, updated_at) VALUES ('al_1', 'g', 'ar_1', 't', 't');"
    "INSERT INTO tracks (id, album_id, artist_id, link_key, created_at, updated_at) VALUES ('tr_1', 'al_1', 'ar_1', 'l', 't', 't');"
    "INSERT INTO track_streams (id, track_id, media_file_id, created_at, updated_at) VALUES ('ts_1', 'tr_1', 'mf_1', 't', 't');"
    "INSERT INTO queue_items (id, track_id, stream_id, ord, added_at) VALUES ('qu_1', 'tr_1', 'ts_1', 1.0, 't');"
    "INSERT INTO player_state (zone_id, current_item_id, updated_at) VALUES ('local', 'qu_1', 't');"
    "INSERT INTO images (id, sha256, format, bytes, created_at, updated_at) VALUES ('im_1', 'h1', 'jpeg', 10, 't', 't');"
    "INSERT INTO album_images (id, album_id, image_id, role, source, created_at) VALUES ('ai_1', 'al_1', 'im_1', 'cover', 'tag', 't');"
    "INSERT INTO endpoints (id, name, proto_version, created_at, updated_at) VALUES ('ep_1', 'pc', 4, 't', 't');"
    "INSERT INTO folders (id, library_path_id, relative_path, name, depth, sort_key, first_seen_at, updated_at) VALUES"
    " ('fo_1', 'lp_1', '', 'music', 0, 'm', 't', 't');"
    "INSERT INTO folders (id, library_path_id, relative_path, name, parent_id, depth, sort_key, first_seen_at, updated_at)"
    " VALUES ('fo_2', 'lp_1', 'a', 'a', 'fo_1', 1, 'a', 't', 't'), ('fo_3', 'lp_1', 'a/b', 'b', 'fo_2', 2, 'b', 't', 't');";

// Runs every case against the same seeded file, inside a savepoint that is rolled back afterwards.
// A case therefore sees the seed and its own statements only, and cases can be added or reordered
// freely.
TEST(Constraints, TableOfCases) {
  struct Case {
    const char* name;
    // May hold several statements, the earlier ones preparing rows for the last. A case counts as
    // refused if any of them fails, so the preparation itself has to be valid.
    const char* sql;
    bool accepted;
    // A comparison serves as well as a count, since SQLite gives 1 for true: count(*) = 0 yields 1
    // when the table is empty. Left null, only acceptance is tested.
    const char* check = nullptr;  // a count that must be 1 afterwards
  };
  // The expected values follow from the seed. Deleting fo_2 takes fo_3 with it and leaves fo_1, so
  // the folder count is 1. Deleting the scan job leaves mf_1, again 1. Two sessions that leave out
  // secret_hash do not collide, while two keys sharing 'h' do. Deleting the stream and then the
  // track removes qu_1 and clears current_item_id, so both halves of that check are true and the
  // AND gives 1.
  const Case cases[] = {
      {"second user", "INSERT INTO users VALUES ('us_2', 'other', 'h', 0, 't', 't')", false},
      {"user name differing in case",
       "DELETE FROM users; INSERT INTO users VALUES ('us_2', 'o', 'h', 0, 't', 't');"
       "INSERT INTO users VALUES ('us_3', 'O', 'h', 0, 't', 't')",
       false},
      {"token kind outside its list",
       "INSERT INTO api_tokens (id, user_id, kind, audience, issued_at) VALUES ('k', 'us_1', 'x', 'native', 't')",
       false},
      {"sessions without secret hash",
       "INSERT INTO api_tokens (id, user_id, kind, audience, issued_at) VALUES"
       " ('s1', 'us_1', 'session', 'native', 't'), ('s2', 'us_1', 'session', 'native', 't')",
       true},
      {"two keys with one secret hash",
       "INSERT INTO api_tokens (id, user_id, kind, audience, secret_hash, issued_at) VALUES"
       " ('k1', 'us_1', 'api_key', 'subsonic', 'h', 't'), ('k2', 'us_1', 'api_key', 'native', 'h', 't')",
       false},
      {"deleting a user deletes its tokens",
       "INSERT INTO api_tokens (id, user_id, kind, audience, issued_at) VALUES"
       " ('s1', 'us_1', 'session', 'native', 't'); DELETE FROM users",
       true, "SELECT count(*) = 0 FROM api_tokens"},
      {"scan job defaults", "INSERT INTO scan_jobs (id, state, phase, started_at) VALUES ('sj_2', 'queued', 'p', 't')",
       true,
       "SELECT mode = 'full' AND files_seen = 0 AND changes_detected = 0 AND files_total = 0 FROM scan_jobs WHERE id = 'sj_2'"},
      {"scan state outside its list", "UPDATE scan_jobs SET state = 'paused'", false},
      {"A.flac and a.flac",
       "INSERT INTO media_files (id, pid, library_path_id, relative_path, match_key, basename,"
       " basename_key, size_bytes, mtime, first_seen_at, updated_at, last_scan_job_id) VALUES ('mf_2', 'p', 'lp_1',"
       " 'a.flac', 'a.flac', 'a.flac', 'a', 1, 't', 't', 't', 'sj_1')",
       true},
      {"library path with files", "DELETE FROM library_paths", false},
      {"deleting a scan job keeps files", "DELETE FROM scan_jobs", true, "SELECT count(*) FROM media_files"},
      {"credit role unknown",
       "INSERT INTO track_credits (track_id, artist_id, role) VALUES ('tr_1', 'ar_1', 'unknown')", true},
      {"credit role outside the list",
       "INSERT INTO track_credits (track_id, artist_id, role) VALUES ('tr_1', 'ar_1', 'singer')", false},
      {"lyrics synced 2",
       "INSERT INTO lyrics (track_id, source, synced, text, updated_at) VALUES ('tr_1', 'sidecar', 2, 'x', 't')",
       false},
      {"deleting a folder takes its subtree", "DELETE FROM folders WHERE id = 'fo_2'", true,
       "SELECT count(*) FROM folders"},
      {"variant of 128",
       "INSERT INTO image_variants (image_id, size, status, updated_at) VALUES ('im_1', 128, 'pending', 't')", false},
      {"image still linked", "DELETE FROM images", false},
      {"one picture on two albums",
       "INSERT INTO albums (id, group_key, created_at, updated_at) VALUES ('al_2', 'g2', 't', 't');"
       "INSERT INTO album_images (id, album_id, image_id, role, source, created_at) VALUES ('ai_2', 'al_2', 'im_1', 'cover', 'sidecar', 't')",
       true, "SELECT count(*) = 2 FROM album_images WHERE image_id = 'im_1'"},
      {"blank zone name", "INSERT INTO zones (id, name, created_at, updated_at) VALUES ('z', '  ', 't', 't')", false},
      {"endpoint in two zones",
       "INSERT INTO zones (id, name, created_at, updated_at) VALUES ('z', 'Z', 't', 't');"
       "INSERT INTO zone_endpoints VALUES ('local', 'ep_1', 't'), ('z', 'ep_1', 't')",
       false},
      {"two inactive outputs",
       "INSERT INTO output_settings (endpoint_id, device, updated_at) VALUES ('ep_1', 'a', 't'), ('ep_1', 'b', 't')",
       true},
      {"two active outputs",
       "INSERT INTO output_settings (endpoint_id, device, is_active, updated_at) VALUES ('ep_1', 'a', 1, 't'), ('ep_1', 'b', 1, 't')",
       false},
      {"volume mode outside its list",
       "INSERT INTO output_settings (endpoint_id, device, volume_mode, updated_at) VALUES ('ep_1', '', 'loud', 't')",
       false},
      {"transcode without codec",
       "INSERT INTO zone_quality (zone_id, mode, updated_at) VALUES ('local', 'transcode', 't')", false},
      {"original with a bitrate",
       "INSERT INTO zone_quality (zone_id, mode, bitrate_kbps, updated_at) VALUES ('local', 'original', 320, 't')",
       false},
      {"transcode to flac",
       "INSERT INTO zone_quality (zone_id, mode, codec, updated_at) VALUES ('local', 'transcode', 'flac', 't')", true},
      {"volume above 1", "INSERT INTO zone_dsp (zone_id, volume, updated_at) VALUES ('local', 1.5, 't')", false},
      {"pre-amplification of 13 dB",
       "INSERT INTO zone_dsp (zone_id, norm_pre_amp_db, updated_at) VALUES ('local', 13.0, 't')", false},
      {"deleted stream keeps the queue item", "DELETE FROM track_streams", true,
       "SELECT count(*) FROM queue_items WHERE stream_id IS NULL"},
      {"deleted track removes the item, keeps the state", "DELETE FROM track_streams; DELETE FROM tracks", true,
       "SELECT (SELECT count(*) FROM queue_items) = 0 AND (SELECT current_item_id IS NULL FROM player_state)"},
      {"folder and radio favorites",
       "INSERT INTO favorites (user_id, kind, entity_id, created_at) VALUES"
       " ('us_1', 'folder', 'fo_1', 't'), ('us_1', 'radio', 'st', 't')",
       true, "SELECT count(*) = 2 FROM favorites WHERE label = '' AND snapshot = ''"},
      {"rating of a folder", "INSERT INTO ratings VALUES ('us_1', 'folder', 'fo_1', 3, 't')", false},
      {"rating of 6", "INSERT INTO ratings VALUES ('us_1', 'track', 'tr_1', 6, 't')", false},
      {"a track twice in a playlist",
       "INSERT INTO playlists (id, user_id, name, created_at, updated_at) VALUES ('pl', 'us_1', 'p', 't', 't');"
       "INSERT INTO playlist_items VALUES ('i1', 'pl', 'tr_1', 1.0, 't'), ('i2', 'pl', 'tr_1', 2.0, 't')",
       true},
      {"second metadata request",
       "INSERT INTO metadata_requests (kind, mbid, created_at, updated_at) VALUES"
       " ('artist', 'm', 't', 't'), ('artist', 'm', 't', 't')",
       false},
  };
  test::TempDir dir;
  // The schema has to exist before the seed can be written; migrate takes the path, and the test's
  // own connection is opened after it.
  ASSERT_TRUE(migrate(dir.db()));
  auto c = test::open_writable(dir.db());
  // Written before the first savepoint, so rolling a case back returns to the seeded rows and not
  // to an empty schema.
  ASSERT_TRUE(c.execute_script(kSeed));
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Outside a transaction this starts one. A failure here ends the whole test, as later cases
    // would otherwise run on rows left by earlier ones.
    ASSERT_TRUE(c.execute_script("SAVEPOINT k"));
    // When a later statement fails, the earlier ones still stand within the savepoint: the case
    // with an endpoint in two zones has already added zone z by then. The rollback below clears
    // that too.
    auto r = c.execute_script(k.sql);
    // The error may be read only when there is one, hence the test of r inside the message.
    EXPECT_EQ(r.has_value(), k.accepted) << (r ? "" : r.error().text());
    // A refused script has no outcome to look at, and if the refusal was unexpected the line above
    // has already reported it.
    if (k.check && r) {
      // Comparing the whole result with 1 also covers a check query that fails: a result without a
      // value equals nothing, so the case fails without being dereferenced.
      EXPECT_EQ(c.fetch_one<std::int64_t>(k.check), 1);
    }
    // ROLLBACK TO undoes the changes but keeps the savepoint open. RELEASE then removes it and, as
    // it is the outermost, ends the transaction; without it the next SAVEPOINT k would nest inside
    // this one.
    ASSERT_TRUE(c.execute_script("ROLLBACK TO k; RELEASE k"));
  }
}

// Takes one document through insert, update and delete and asks the full-text index after each
// write. The test itself writes only to search_docs, so the hits show whether the schema carries
// each change over to library_fts.
TEST(Constraints, SearchIndexFollowsItsDocuments) {
  test::TempDir dir;
  ASSERT_TRUE(migrate(dir.db()));
  auto c = test::open_writable(dir.db());
  // The needle is bound as a MATCH expression, so FTS5 query syntax applies to it, and double
  // quotes inside it mark a string. The result is dereferenced unchecked, so a needle must be a
  // valid query.
  auto hits = [&](const char* needle) {
    return *c.fetch_one<std::int64_t>("SELECT count(*) FROM library_fts WHERE library_fts MATCH ?", needle);
  };
  ASSERT_TRUE(c.execute(
      "INSERT INTO search_docs (kind, entity_id, fold, updated_at) VALUES ('artist', 'ar_1', 'miles davis', 't')"));
  EXPECT_EQ(hits("davis"), 1);
  EXPECT_EQ(hits("\"da\""), 0);  // under three characters finds nothing
  // Changes a column other than the indexed text; the document must still be found once.
  ASSERT_TRUE(c.execute("UPDATE search_docs SET updated_at = 'u'"));
  EXPECT_EQ(hits("davis"), 1);
  // New text has to take the old words out of the index as well as put the new ones in, which is
  // why both names are looked up afterwards.
  ASSERT_TRUE(c.execute("UPDATE search_docs SET fold = 'john coltrane'"));
  EXPECT_EQ(hits("davis"), 0);
  EXPECT_EQ(hits("coltrane"), 1);
  // With the document gone, its last words must go too, or a search would return a row that no
  // longer exists.
  ASSERT_TRUE(c.execute("DELETE FROM search_docs"));
  EXPECT_EQ(hits("coltrane"), 0);
  // Inserting into the column named after the table is how FTS5 takes commands; no row is stored.
  // The command fails if it finds the index inconsistent, which the searches above might not
  // reveal.
  ASSERT_TRUE(c.execute_script("INSERT INTO library_fts (library_fts) VALUES ('integrity-check')"));
}

}  // namespace
}  // namespace db
