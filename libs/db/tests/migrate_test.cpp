/*
 * Runs the schema migrations against real SQLite files in temporary directories and reads the
 * outcome back through a separate connection or the one that ran them. A database is brought to
 * the last version by opening or migrating it, or stopped at a chosen version with migrate_to, so
 * that rows of an older schema or a damaged history can be put in before the rest runs. The
 * _schema_migrations table is the shared record: it holds a version, checksum and success flag per
 * applied script, and the tests both check it and alter it. Setup connections are closed by their
 * own scope before the next migrate or open in the tests that damage or fill a database.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <string>

#include "db/db.hpp"
#include "db/migrate.hpp"
#include "db/settings.hpp"
#include "fixture.hpp"

namespace db {
namespace {

// Gives the names of one kind of schema object, such as "index" or "trigger". A failed query is
// reported as a test failure and yields an empty set, so the caller goes on and its own checks
// fail too instead of the test crashing.
std::set<std::string> names_of(Connection& c, const char* type) {
  auto names = c.fetch_all<std::string>("SELECT name FROM sqlite_schema WHERE type = ?", type);
  EXPECT_TRUE(names) << names.error().text();
  return names ? std::set<std::string>(names->begin(), names->end()) : std::set<std::string>{};
}

// One row of _schema_migrations, read by fetch_all through from_row. The decoder is given column
// names, not positions, so the SELECT has to return columns under these names; their order there
// is free. A decoding error comes out of finish and turns up as the error of the fetch.
struct Bookkeeping {
  std::int64_t version;
  std::string description;
  bool success;
  Blob checksum;
  std::int64_t execution_time;
  std::string installed_on;
  static tl::expected<Bookkeeping, DbError> from_row(const Row& row) {
    Bookkeeping b;
    Decoder d(row);
    d("version", b.version)("description", b.description)("success", b.success)("checksum", b.checksum)(
        "execution_time", b.execution_time)("installed_on", b.installed_on);
    return d.finish(std::move(b));
  }
};

TEST(Migrate, EmbeddedListIsNumberedFromOneWithTheirDescriptions) {
  // The position in this array is the version: entry i belongs to version i + 1, so "auth" is 1
  // and "virtual streams" is 10. A new migration adds its description at the end; putting one in
  // the middle would renumber scripts that databases have already recorded.
  const char* descriptions[] = {"auth",
                                "library scan",
                                "media scan state",
                                "scan target",
                                "library entities",
                                "search index",
                                "images",
                                "playback",
                                "user data",
                                "virtual streams",
                                "lyrics",
                                "folders",
                                "folder favorites",
                                "artwork manual order",
                                "dsp",
                                "loudness tags",
                                "normalization policy",
                                "zones",
                                "zone quality",
                                "zone quality dsd",
                                "external metadata",
                                "image link reverse index",
                                "output settings",
                                "move zone dsd axis",
                                "drop zone dsd axis",
                                "radio favorites",
                                "sacd image streams",
                                "output rate",
                                "output dsd rate",
                                "output convert",
                                "output path",
                                "zone quality channels dropped",
                                "media files path index",
                                "media files path index dropped",
                                "folder representative and stream index",
                                "scan lookup indexes",
                                "folder tree source version",
                                "stream and cover due indexes",
                                "artist counts",
                                "track title key",
                                "album counts",
                                "count notes when new",
                                "artist albums",
                                "streams track preferred covering",
                                "counts by change",
                                "album images order covering",
                                "artist album ties order",
                                "image variants ready covering",
                                "kept user data"};
  auto list = migrations::embedded();
  // The sizes must agree before the loop runs, because it indexes the array of descriptions by the
  // length of the embedded list and would read past its end if that list were longer.
  ASSERT_EQ(list.size(), std::size(descriptions));
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].version, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(list[i].description, descriptions[i]);
  }
}

// The checksums stored in every existing database: the same bytes must give
// the same digest on every system and after any change of how it is made,
// or every database would be refused as modified.
TEST(Migrate, ChecksumOfAKnownTextIsTheStoredOne) {
  struct Case {
    std::string sql;
    const char* hex;
  };
  const Case cases[] = {
      {"CREATE TABLE t (id INTEGER PRIMARY KEY);\n",
       "036764d686064c99a58edca615664f51f97efbeaff2949d95dcef367d070ae1ddf042c29908d7a3336cf166c6eae43a8"},
      // UTF-8 and a CR LF, hashed as they are.
      {"-- \xd0\x98\xd0\xbc\xd1\x8f\nCREATE TABLE \"\xc3\x9f\" (x TEXT);\r\n",
       "4d80ede10d90619149fffec810683634459c167b38601b8f33168dabb6147d15b9fc470209a6f5bb8322d6c9d8ca0599"},
  };
  for (const auto& c : cases) {
    std::string hex;
    // Each byte becomes two lower-case digits, high half first: 0x4d gives '4' then 'd'. A byte
    // below 16 keeps its leading zero, so a digest of 48 bytes is always 96 characters and can be
    // compared as text.
    for (const auto b : migrations::checksum(c.sql)) {
      static constexpr char digits[] = "0123456789abcdef";
      hex += digits[b >> 4];
      hex += digits[b & 15];
    }
    EXPECT_EQ(hex, c.hex) << c.sql;
  }
}

TEST(Migrate, FreshDataDirectoryReachesTheLatestVersion) {
  test::TempDir dir;
  // Opening is what migrates: nothing else in this test creates the schema. The result stays open
  // until the end of the test, while a second connection looks at what was written.
  auto db = open(dir.db());
  ASSERT_TRUE(db) << db.error().text();
  auto c = test::open_writable(dir.db());

  auto rows = c.fetch_all<Bookkeeping>(
      "SELECT version, description, success, checksum, execution_time, installed_on FROM _schema_migrations "
      "ORDER BY version");
  ASSERT_TRUE(rows) << rows.error().text();
  auto list = migrations::embedded();
  // An equal count first, since the loop below uses one index for both lists. With the versions
  // sorted and checked against i + 1, this also shows that the history has no gap and no extra
  // row.
  ASSERT_EQ(rows->size(), list.size());
  for (std::size_t i = 0; i < rows->size(); ++i) {
    const auto& r = (*rows)[i];
    EXPECT_EQ(r.version, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(r.description, list[i].description);
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.checksum.size(), 48u);
    // The digest is computed again from the embedded text, so the stored value is tied to the
    // script itself and not just to its length.
    EXPECT_EQ(r.checksum, migrations::checksum(list[i].sql));
    EXPECT_GE(r.execution_time, 0);
    // SQLite writes this as YYYY-MM-DD HH:MM:SS: 10 characters, a space and 8 more make 19.
    EXPECT_EQ(r.installed_on.size(), 19u);  // CURRENT_TIMESTAMP text
  }

  // WAL mode is recorded in the database file, which is why a connection other than the one that
  // migrated can see it.
  EXPECT_EQ(c.fetch_one<std::string>("PRAGMA journal_mode"), "wal");

  // Indexes are checked by presence alone, as the schema also lists those SQLite makes itself for
  // primary keys and unique constraints. An index added by a new migration passes unnoticed unless
  // its name is added here.
  auto indexes = names_of(c, "index");
  for (const char* name : {"users_single_owner",
                           "idx_library_paths_match",
                           "idx_media_files_pid",
                           "idx_media_files_match",
                           "idx_media_files_basename",
                           "idx_media_files_missing",
                           "idx_scan_state_dirs",
                           "idx_albums_artist",
                           "idx_tracks_album",
                           "idx_tracks_artist",
                           "idx_credits_artist",
                           "idx_streams_media",
                           "idx_folders_parent",
                           "idx_folders_depth",
                           "idx_album_images_album",
                           "idx_album_images_image",
                           "idx_artist_images_image",
                           "idx_track_images_image",
                           "uq_zone_endpoints_endpoint",
                           "idx_zone_endpoints_zone",
                           "uq_output_settings_active",
                           "idx_queue_zone_ord",
                           "idx_dsp_presets_user",
                           "idx_favorites_user_created",
                           "idx_history_user_played",
                           "idx_history_track",
                           "idx_playlists_user",
                           "idx_playlist_items",
                           "idx_metadata_due",
                           "idx_scan_errors_open",
                           "idx_queue_items_stream",
                           "idx_queue_items_track",
                           "idx_playlist_items_track",
                           "idx_lyrics_media",
                           "idx_streams_track_preferred",
                           "idx_media_files_cue",
                           "idx_media_files_sacd",
                           "idx_media_files_image_due",
                           "idx_artist_album_ties_order",
                           "idx_image_variants_ready"})
    EXPECT_TRUE(indexes.count(name)) << name;
  // These two must be gone once the whole list has run. Versions 33 and 34, for instance, are
  // described as the media files path index and its removal, so only the final state counts, not
  // what some version in between had.
  EXPECT_FALSE(indexes.count("idx_media_files_path"));
  EXPECT_FALSE(indexes.count("idx_streams_track"));
  // Unlike the indexes, the triggers are compared as a whole set: one added, lost or renamed by a
  // migration fails here, and the list has to change with it.
  EXPECT_EQ(
      names_of(c, "trigger"),
      (std::set<std::string>{"search_docs_ai",           "search_docs_ad",           "search_docs_au",
                             "folder_source_tracks_au",  "folder_source_tracks_ad",  "folder_source_streams_ai",
                             "folder_source_streams_ad", "folder_source_streams_au", "folder_source_files_ad",
                             "folder_source_files_au",   "folder_source_paths_ai",   "folder_source_paths_ad",
                             "folder_source_paths_au",   "counts_tracks_bi",         "counts_tracks_bd",
                             "counts_tracks_bu",         "counts_credits_bi",        "counts_credits_bd",
                             "counts_credits_bu",        "counts_streams_bi",        "counts_streams_bd",
                             "counts_streams_bu",        "counts_files_bu",          "counts_albums_bi",
                             "counts_albums_bd",         "counts_albums_bu",         "artist_album_ties_album_key",
                             "track_losses_streams_ad",  "track_losses_streams_au"}));
  // The sql column keeps the text of the CREATE statement, so the module and the tokenizer of the
  // search table can be looked for in it.
  auto fts = c.fetch_one<std::string>("SELECT sql FROM sqlite_schema WHERE name = 'library_fts'");
  ASSERT_TRUE(fts);
  EXPECT_NE(fts->find("fts5"), std::string::npos);
  EXPECT_NE(fts->find("trigram"), std::string::npos);

  struct Setting {
    std::string key, value, updated_at;
    static tl::expected<Setting, DbError> from_row(const Row& row) {
      Setting s;
      Decoder d(row);
      d("key", s.key)("value", s.value)("updated_at", s.updated_at);
      return d.finish(std::move(s));
    }
  };
  // Two marker keys are left out, and what remains must be exactly three rows. The order is by
  // bytes: '.' sorts before '_', so both "metadata." keys come ahead of "metadata_key_version".
  // The times can be compared exactly because they do not depend on when the test runs.
  auto settings = c.fetch_all<Setting>(
      "SELECT key, value, updated_at FROM settings WHERE key NOT IN ('search_docs_backfilled', "
      "'track_title_keys_filled') ORDER BY key");
  ASSERT_TRUE(settings);
  ASSERT_EQ(settings->size(), 3u);
  EXPECT_EQ((*settings)[0].key, "metadata.contact");
  EXPECT_EQ((*settings)[0].value, "");
  EXPECT_EQ((*settings)[0].updated_at, "2026-09-29T00:00:00Z");
  EXPECT_EQ((*settings)[1].key, "metadata.egress");
  EXPECT_EQ((*settings)[1].value, "0");
  EXPECT_EQ((*settings)[1].updated_at, "2026-09-29T00:00:00Z");
  EXPECT_EQ((*settings)[2].key, "metadata_key_version");
  EXPECT_EQ((*settings)[2].value, "1");
  EXPECT_EQ((*settings)[2].updated_at, "2026-09-22T00:00:00Z");
  EXPECT_FALSE(*settings::get(c, "auth.jwt_secret"));

  // All columns are joined into one text per zone. A NULL in any of them would make the whole text
  // NULL, so a match also shows that each is filled. The vector has one element, so a second zone
  // would fail the test too.
  auto zones = c.fetch_all<std::string>(
      "SELECT id || '|' || name || '|' || kind || '|' || created_at || '|' || updated_at FROM zones");
  ASSERT_TRUE(zones);
  EXPECT_EQ(*zones, std::vector<std::string>{"local|Local|local|1970-01-01T00:00:00Z|1970-01-01T00:00:00Z"});
  for (const char* empty : {"zone_quality", "zone_dsp", "player_state"})
    EXPECT_EQ(c.fetch_one<std::int64_t>(std::string("SELECT count(*) FROM ") + empty), 0) << empty;
  std::move(*db).close();
}

// Each data move on a database stopped at the version before it.
TEST(Migrate, DataMovesOnDatabasesStoppedBeforeThem) {
  // One database's course: migrated to stop_at, filled by setup, migrated to the end, then read by
  // check. The expected texts are in the order of the query's ORDER BY, where it has one.
  struct Case {
    const char* name;
    std::int64_t stop_at;
    const char* setup;  // runs with foreign keys off, so parents may be absent
    const char* check;  // one text per row, after all migrations
    std::vector<std::string> expected;
  };
  // Each stop_at is one below the first migration named, and setup must fit the tables as they
  // were at that version, above all where an INSERT names no columns. The check sees the final
  // schema, after the later moves as well: in the case for 20, zone z1's 'dop' codec ends up as a
  // setting of its endpoint ep_1, because 24 moves the zone's choice on. In the case for 24, ep_1
  // and ep_2 take 'dop' from z1, ep_3 keeps its own 'native', and z3, having no endpoint, leaves
  // no row.
  const Case cases[] = {
      {"10 keeps streams and the queue items pointing to them",
       9,
       "INSERT INTO track_streams VALUES ('ts_1', 'tr_1', 'mf_1', 1, 'c', 'u', 100, 200);"
       "INSERT INTO queue_items VALUES ('qu_1', 'local', 'tr_1', 'ts_1', 1.0, 'manual', 'a');",
       "SELECT s.id || '|' || s.track_id || '|' || s.media_file_id || '|' || s.preferred || '|' || s.start_offset_ms"
       " || '|' || s.end_offset_ms || '|' || q.id FROM queue_items q JOIN track_streams s ON s.id = q.stream_id",
       {"ts_1|tr_1|mf_1|1|100|200|qu_1"}},
      {"13 and 26 keep favorites with empty label and snapshot",
       12,
       "INSERT INTO favorites VALUES ('us_1', 'album', 'al_1', 't1'), ('us_1', 'track', 'tr_1', 't2');",
       "SELECT kind || '|' || entity_id || '|' || created_at || '|' || quote(label) || '|' || quote(snapshot)"
       " FROM favorites ORDER BY kind",
       {"album|al_1|t1|''|''", "track|tr_1|t2|''|''"}},
      {"20 turns a DoP codec into the DSD axis",
       19,
       "INSERT INTO zone_quality VALUES ('z1', 'transcode', 'dop', 256, 88200, 2, 't1');"
       "INSERT INTO zone_quality VALUES ('z2', 'transcode', 'flac', NULL, 96000, NULL, 't2');"
       "INSERT INTO zones VALUES ('z1', 'One', 'network', 'c', 'u');"
       "INSERT INTO endpoints (id, name, proto_version, created_at, updated_at) VALUES ('ep_1', 'pc', 4, 'c', 'u');"
       "INSERT INTO zone_endpoints VALUES ('z1', 'ep_1', 'a');",
       "SELECT 'q|' || zone_id || '|' || mode || '|' || quote(codec) || '|' || quote(bitrate_kbps) || '|' ||"
       " quote(sample_rate) FROM zone_quality UNION ALL SELECT 'o|' || endpoint_id || '|' || device || '|' ||"
       " dsd_mode FROM output_settings ORDER BY 1",
       {"o|ep_1||dop", "q|z1|original|NULL|NULL|NULL", "q|z2|transcode|'flac'|NULL|96000"}},
      {"21 keeps a metadata setting already present",
       20,
       "INSERT INTO settings VALUES ('metadata.egress', '1', 'then');",
       "SELECT key || '|' || value || '|' || updated_at FROM settings WHERE key LIKE 'metadata.%' ORDER BY key",
       {"metadata.contact||2026-09-29T00:00:00Z", "metadata.egress|1|then"}},
      {"24 copies each zone's DSD choice to its endpoints' default settings",
       23,
       "INSERT INTO zones VALUES ('z1', 'One', 'network', 'c', 'u'), ('z2', 'Two', 'network', 'c', 'u'),"
       " ('z3', 'Three', 'network', 'c', 'u');"
       "INSERT INTO endpoints (id, name, proto_version, created_at, updated_at) VALUES ('ep_1', 'a', 4, 'c', 'u'),"
       " ('ep_2', 'b', 4, 'c', 'u'), ('ep_3', 'c', 4, 'c', 'u');"
       "INSERT INTO zone_endpoints VALUES ('z1', 'ep_1', 'a'), ('z1', 'ep_2', 'a'), ('z2', 'ep_3', 'a');"
       "INSERT INTO output_settings (endpoint_id, device, dsd_mode, is_active, updated_at)"
       " VALUES ('ep_3', '', 'native', 1, 'mine');"
       "INSERT INTO zone_quality (zone_id, mode, updated_at, dsd_mode) VALUES ('z1', 'original', 't1', 'dop'),"
       " ('z2', 'original', 't2', 'pcm'), ('z3', 'original', 't3', 'dop');",
       "SELECT endpoint_id || '|' || quote(device) || '|' || dsd_mode || '|' || is_active || '|' || updated_at"
       " FROM output_settings ORDER BY endpoint_id",
       {"ep_1|''|dop|0|t1", "ep_2|''|dop|0|t1", "ep_3|''|native|1|mine"}},
      {"29 moves DSD rates to their own columns",
       28,
       "INSERT INTO endpoints (id, name, proto_version, created_at, updated_at) VALUES ('ep_1', 'a', 4, 'c', 'u');"
       "INSERT INTO output_settings (endpoint_id, device, updated_at, rate_hz, rate_filter) VALUES"
       " ('ep_1', 'dsd', 'u', 11289600, 'sinc'), ('ep_1', 'pcm', 'u', 192000, 'fir'),"
       " ('ep_1', 'dsd48', 'u', 24576000, NULL);",
       "SELECT device || '|' || quote(rate_hz) || '|' || quote(rate_filter) || '|' || quote(dsd_rate_hz) || '|' ||"
       " quote(dsd_rate_filter) FROM output_settings ORDER BY device",
       {"dsd|NULL|NULL|11289600|'sinc'", "dsd48|NULL|NULL|24576000|NULL", "pcm|192000|'fir'|NULL|NULL"}},
      {"32 keeps quality rows without channels",
       31,
       "INSERT INTO zone_quality (zone_id, mode, codec, bitrate_kbps, sample_rate, channels, updated_at)"
       " VALUES ('z1', 'transcode', 'opus', 128, 48000, 2, 't');",
       "SELECT zone_id || '|' || mode || '|' || codec || '|' || bitrate_kbps || '|' || sample_rate || '|' ||"
       " updated_at FROM zone_quality",
       {"z1|transcode|opus|128|48000|t"}},
      {"47 gives each tie its album's key",
       46,
       "INSERT INTO albums (id, group_key, created_at, updated_at) VALUES ('al_1', 'b', 't', 't'),"
       " ('al_2', 'a', 't', 't');"
       "INSERT INTO artist_album_ties (artist_id, album_id) VALUES ('ar_1', 'al_1'), ('ar_1', 'al_2'),"
       " ('ar_2', 'al_1');",
       "SELECT artist_id || '|' || album_id || '|' || group_key FROM artist_album_ties ORDER BY artist_id, group_key",
       {"ar_1|al_2|a", "ar_1|al_1|b", "ar_2|al_1|b"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    test::TempDir dir;
    ASSERT_TRUE(migrate_to(dir.db(), k.stop_at));
    {
      auto c = test::open_writable(dir.db());
      // Makes sure the starting point is the intended one; a database already past the tested move
      // would prove nothing about it.
      EXPECT_EQ(c.fetch_one<std::int64_t>("SELECT max(version) FROM _schema_migrations"), k.stop_at);
      // The setting belongs to this connection alone and is not stored in the file, so it does not
      // carry over to the connection that migrates below.
      ASSERT_TRUE(c.execute_script("PRAGMA foreign_keys = OFF"));
      auto r = c.execute_script(k.setup);
      ASSERT_TRUE(r) << r.error().text();
    }
    // Runs everything from stop_at + 1 to the last version over the rows just inserted.
    auto r = migrate(dir.db());
    ASSERT_TRUE(r) << r.error().text();
    auto c = test::open_writable(dir.db());
    auto rows = c.fetch_all<std::string>(k.check);
    ASSERT_TRUE(rows) << rows.error().text();
    EXPECT_EQ(*rows, k.expected);
  }
}

// Migration 10 lets one file serve several tracks, but not one track twice.
TEST(Migrate, VirtualStreamsShareAFile) {
  test::TempDir dir;
  ASSERT_TRUE(migrate(dir.db()));
  auto c = test::open_writable(dir.db());
  // The tracks and files named below do not exist. With foreign keys off they need not, and the
  // refusal checked at the end cannot come from a missing parent.
  ASSERT_TRUE(c.execute_script("PRAGMA foreign_keys = OFF"));
  EXPECT_TRUE(
      c.execute("INSERT INTO track_streams (id, track_id, media_file_id, created_at, updated_at) VALUES "
                "('ts_1', 'tr_1', 'mf_1', 'c', 'u'), ('ts_2', 'tr_2', 'mf_1', 'c', 'u')"));
  // The id ts_3 is new, so the primary key is not what stops this row: the pair tr_1 and mf_1 is
  // already held by ts_1. The two rows above share mf_1 but differ in track, and pass.
  auto twice = c.execute(
      "INSERT INTO track_streams (id, track_id, media_file_id, created_at, updated_at) VALUES "
      "('ts_3', 'tr_1', 'mf_1', 'c', 'u')");
  EXPECT_FALSE(twice);
}

// GoogleTest builds a new fixture object for each test, so every test starts with a directory of
// its own.
struct History : ::testing::Test {
  test::TempDir dir;
  // Turns an attempt to open into one text that can be compared: "opened" for success, after
  // closing the database again, or else the error's text.
  std::string open_error() {
    auto db = open(dir.db());
    if (db) {
      std::move(*db).close();
      return "opened";
    }
    return db.error().text();
  }
  // Opens a connection of its own for each call, so it reads what is committed in the file. It is
  // meant for queries that give exactly one row, such as count(*).
  std::int64_t count(const char* sql) {
    auto c = test::open_writable(dir.db());
    return *c.fetch_one<std::int64_t>(sql);
  }
};

TEST_F(History, SecondStartAppliesNothing) {
  ASSERT_EQ(open_error(), "opened");
  auto c = test::open_writable(dir.db());
  // Version, time and duration are joined so that a row that was added, removed or written again
  // with other values shows up as a difference.
  auto before = c.fetch_all<std::string>("SELECT version || installed_on || execution_time FROM _schema_migrations");
  ASSERT_TRUE(before);
  ASSERT_EQ(open_error(), "opened");
  EXPECT_EQ(c.fetch_all<std::string>("SELECT version || installed_on || execution_time FROM _schema_migrations"),
            *before);
}

TEST_F(History, RefusedHistories) {
  struct Case {
    const char* name;
    const char* tamper;
    const char* error;
  };
  // Each change touches one property of an otherwise complete history. The blob of 48 bytes is as
  // long as a real digest, so the refusal rests on its content, and 9999 lies far above the last
  // embedded version. Versions 7 and 12 lie inside the history, so a check of the newest row alone
  // would miss them.
  const Case cases[] = {
      {"modified", "UPDATE _schema_migrations SET checksum = zeroblob(48) WHERE version = 7",
       "миграции: migration 7 was previously applied but has been modified"},
      {"unknown",
       "INSERT INTO _schema_migrations (version, description, success, checksum, execution_time) "
       "VALUES (9999, 'future', TRUE, zeroblob(48), 1)",
       "миграции: migration 9999 was previously applied but is missing in the resolved migrations"},
      {"failed", "UPDATE _schema_migrations SET success = FALSE WHERE version = 12",
       "миграции: migration 12 is partially applied; fix the database and delete its row from _schema_migrations"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // A new database for each case, since the damage stays in the file and would otherwise decide
    // the next case's error.
    test::TempDir fresh;
    ASSERT_TRUE(migrate(fresh.db()));
    {
      auto c = test::open_writable(fresh.db());
      ASSERT_TRUE(c.execute_script(k.tamper));
    }
    auto db = open(fresh.db());
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().kind(), DbError::Kind::Migrate);
    EXPECT_EQ(db.error().text(), k.error);
  }
}

TEST_F(History, ModifiedTextIsRefusedAndNothingLaterApplied) {
  ASSERT_TRUE(migrate_to(dir.db(), 9));
  // A copy of the list, so the change below stays within this test. Index 4 holds version 5, which
  // is the number the error must name.
  std::vector<Migration> list(migrations::embedded().begin(), migrations::embedded().end());
  std::string changed(list[4].sql);
  changed.back() = changed.back() == ' ' ? '\n' : ' ';  // one character, in white space
  list[4].sql = changed;
  auto c = test::open_writable(dir.db());
  ASSERT_TRUE(c.execute_script("PRAGMA foreign_keys = OFF"));
  auto r = migrations::run(c, list);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "миграции: migration 5 was previously applied but has been modified");
  // The list passed to run also holds the versions after 9, all still to be applied. The count
  // staying at 9 shows that the mismatch at 5 stopped the run before any of them was recorded.
  EXPECT_EQ(c.fetch_one<std::int64_t>("SELECT count(*) FROM _schema_migrations"), 9);
}

TEST_F(History, PartlyFailedHistoryAppliesNothing) {
  ASSERT_TRUE(migrate_to(dir.db(), 9));
  {
    auto c = test::open_writable(dir.db());
    // Marks the newest row as failed. Going on to version 10 would raise the count checked below,
    // so an unchanged 9 means the history was refused before any script was applied.
    ASSERT_TRUE(c.execute_script("UPDATE _schema_migrations SET success = FALSE WHERE version = 9"));
  }
  EXPECT_FALSE(migrate(dir.db()));
  EXPECT_EQ(count("SELECT count(*) FROM _schema_migrations"), 9);
}

TEST_F(History, AMissingVersionBelowTheHighestIsApplied) {
  ASSERT_TRUE(migrate_to(dir.db(), 9));
  {
    auto c = test::open_writable(dir.db());
    ASSERT_TRUE(c.execute_script("PRAGMA foreign_keys = OFF"));
    auto all = migrations::embedded();
    // The first nine elements are versions 1 to 9, and index 10 is version 11, so this list skips
    // version 10 and the run leaves a gap in the history.
    std::vector<Migration> without_10(all.begin(), all.begin() + 9);
    without_10.push_back(all[10]);
    ASSERT_TRUE(migrations::run(c, without_10));
    EXPECT_EQ(c.fetch_all<std::int64_t>("SELECT version FROM _schema_migrations WHERE version > 8 ORDER BY version"),
              (std::vector<std::int64_t>{9, 11}));
  }
  // The full list now finds 10 absent although 11 is recorded. What is missing is therefore
  // decided version by version, not by the highest number: 10 is filled in, 11 is not run again,
  // and 12 onward follow.
  ASSERT_TRUE(migrate(dir.db()));
  EXPECT_EQ(count("SELECT count(*) FROM _schema_migrations"), static_cast<std::int64_t>(migrations::embedded().size()));
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_schema WHERE name = 'lyrics'"), 1);
}

TEST_F(History, AFailingScriptLeavesThePreviousVersion) {
  ASSERT_TRUE(migrate_to(dir.db(), 2));
  std::vector<Migration> list(migrations::embedded().begin(), migrations::embedded().begin() + 2);
  // The first statement succeeds and the second fails, so the script stops with a table already
  // created. It takes number 3 after the two real migrations, in place of the embedded third.
  list.push_back({3, "broken", "CREATE TABLE half (x); INSERT INTO nowhere VALUES (1);"});
  auto c = test::open_writable(dir.db());
  ASSERT_TRUE(c.execute_script("PRAGMA foreign_keys = OFF"));
  auto r = migrations::run(c, list);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "миграции: while executing migration 3: no such table: nowhere");
  EXPECT_EQ(c.fetch_one<std::int64_t>("SELECT count(*) FROM _schema_migrations"), 2);
  // Finding no table "half" shows that the statement that had succeeded was undone with the rest.
  // Together with the count of 2, this means the script's changes and its history row stand or
  // fall together, and version 3 can be tried again from a clean version 2.
  EXPECT_EQ(c.fetch_one<std::int64_t>("SELECT count(*) FROM sqlite_schema WHERE name = 'half'"), 0);
}

}  // namespace
}  // namespace db
