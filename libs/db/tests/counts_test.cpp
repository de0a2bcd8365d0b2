// The stored counts after single writes and after transactions of several,
// against the counting views the migration reads from the rows, with the
// stored counts built before the writes, half built, or not built at all.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "db/browse.hpp"
#include "db/counts.hpp"
#include "db/db.hpp"
#include "db/first_fill.hpp"
#include "db/images.hpp"
#include "db/library.hpp"
#include "db/migrate.hpp"
#include "db/placeholders.hpp"
#include "db/pool.hpp"
#include "db/transaction.hpp"
#include "fixture.hpp"

namespace db {
namespace {

// Track t1 of album l1 (album artist a1) is a3's, with a composer credit for
// a4 and a stream of file f1; t2 of album l2 (album artist a2) is a5's, with
// a stream of file f3; t3 of l1 is a3's without a stream or a duration; l3
// (album artist a5) has no tracks.
constexpr const char* kLibrary =
    "INSERT INTO library_paths (id, path, added_at) VALUES ('lp', '/music', 't');"
    "INSERT INTO scan_jobs (id, library_path_id, state, phase, started_at) VALUES ('sj', 'lp', 'running', 'w', 't');"
    "INSERT INTO media_files (id, pid, library_path_id, relative_path, match_key, basename, basename_key, "
    "size_bytes, mtime, first_seen_at, updated_at, last_scan_job_id) VALUES "
    "('f1', 'p1', 'lp', '1.flac', '1.flac', '1.flac', '1', 1, 't', 't', 't', 'sj'), "
    "('f2', 'p2', 'lp', '2.flac', '2.flac', '2.flac', '2', 1, 't', 't', 't', 'sj'), "
    "('f3', 'p3', 'lp', '3.flac', '3.flac', '3.flac', '3', 1, 't', 't', 't', 'sj');"
    "INSERT INTO artists (id, group_key, created_at, updated_at) VALUES ('a1', 'a1', 't', 't'), "
    "('a2', 'a2', 't', 't'), ('a3', 'a3', 't', 't'), ('a4', 'a4', 't', 't'), ('a5', 'a5', 't', 't'), "
    "('a6', 'a6', 't', 't');"
    "INSERT INTO albums (id, group_key, artist_id, created_at, updated_at) VALUES ('l1', 'l1', 'a1', 't', 't'), "
    "('l2', 'l2', 'a2', 't', 't'), ('l3', 'l3', 'a5', 't', 't');"
    "INSERT INTO tracks (id, album_id, artist_id, duration_ms, link_key, created_at, updated_at) VALUES "
    "('t1', 'l1', 'a3', 1000, 'k1', 't', 't'), ('t2', 'l2', 'a5', 2000, 'k2', 't', 't'), "
    "('t3', 'l1', 'a3', NULL, 'k3', 't', 't');"
    "INSERT INTO track_credits (track_id, artist_id, role) VALUES ('t1', 'a4', 'composer');"
    "INSERT INTO track_streams (id, track_id, media_file_id, created_at, updated_at) VALUES "
    "('s1', 't1', 'f1', 't', 't'), ('s3', 't2', 'f3', 't', 't');";

constexpr const char* kNewTrack =
    "INSERT INTO tracks (id, album_id, artist_id, duration_ms, link_key, created_at, updated_at) VALUES "
    "('t4', 'l2', 'a6', 500, 'k4', 't', 't');";
constexpr const char* kNewStream =
    "INSERT INTO track_streams (id, track_id, media_file_id, created_at, updated_at) VALUES ('s2', 't1', 'f2', 't', "
    "'t');";

struct Case {
  const char* name;
  std::string sql;                           // one transaction
  std::vector<std::string> new_tracks = {};  // noted as new before it, as the entity apply notes them
};

const Case kCases[] = {
    {"a second stream", kNewStream},
    {"a track's only stream goes", "DELETE FROM track_streams WHERE id = 's1'"},
    {"a stream moves to another track", "UPDATE track_streams SET track_id = 't3' WHERE id = 's1'"},
    {"a stream moves to another file", "UPDATE track_streams SET media_file_id = 'f2' WHERE id = 's1'"},
    {"a track comes with a stream", std::string(kNewTrack) +
                                        "INSERT INTO track_streams (id, track_id, media_file_id, created_at, "
                                        "updated_at) VALUES ('s4', 't4', 'f2', 't', 't')"},
    {"a track noted as new comes with a stream and credits",
     std::string(kNewTrack) +
         "INSERT INTO track_streams (id, track_id, media_file_id, created_at, updated_at) VALUES ('s4', 't4', 'f2', "
         "'t', 't'); INSERT INTO track_credits (track_id, artist_id, role, ord) VALUES ('t4', 'a4', 'composer', 0), "
         "('t4', 'a5', 'feat', 0)",
     {"t4"}},
    {"a track noted as new comes and moves its stream from another",
     std::string(kNewTrack) + "UPDATE track_streams SET track_id = 't4' WHERE id = 's1'",
     {"t4"}},
    {"a track goes", "DELETE FROM track_streams WHERE track_id = 't2'; DELETE FROM tracks WHERE id = 't2'"},
    {"a track changes artist", "UPDATE tracks SET artist_id = 'a5' WHERE id = 't1'"},
    {"a track moves to another album", "UPDATE tracks SET album_id = 'l2' WHERE id = 't1'"},
    {"a duration changes and one goes",
     "UPDATE tracks SET duration_ms = 3000 WHERE id = 't1'; UPDATE tracks SET "
     "duration_ms = NULL WHERE id = 't2'"},
    {"a duration comes", "UPDATE tracks SET duration_ms = 10 WHERE id = 't3'"},
    {"a featured artist", "INSERT INTO track_credits (track_id, artist_id, role) VALUES ('t1', 'a5', 'feat')"},
    {"a composer also featured", "INSERT INTO track_credits (track_id, artist_id, role) VALUES ('t1', 'a4', 'feat')"},
    {"the track's own artist credited too",
     "INSERT INTO track_credits (track_id, artist_id, role, ord) VALUES ('t1', 'a3', 'feat', 0), ('t1', 'a3', 'composer', 1)"},
    {"a credit goes", "DELETE FROM track_credits WHERE track_id = 't1'"},
    {"a credit changes artist", "UPDATE track_credits SET artist_id = 'a6' WHERE track_id = 't1'"},
    {"a credit changes role", "UPDATE track_credits SET role = 'artist' WHERE track_id = 't1'"},
    {"a credit of a role that counts for nothing",
     "INSERT INTO track_credits (track_id, artist_id, role) VALUES ('t2', 'a6', 'producer')"},
    {"an album comes",
     "INSERT INTO albums (id, group_key, artist_id, created_at, updated_at) VALUES ('l4', 'l4', "
     "'a4', 't', 't')"},
    {"an album without artist comes",
     "INSERT INTO albums (id, group_key, created_at, updated_at) VALUES ('l4', 'l4', 't', 't')"},
    {"an album goes", "DELETE FROM albums WHERE id = 'l3'"},
    {"an album changes artist", "UPDATE albums SET artist_id = 'a2' WHERE id = 'l1'"},
    {"an album loses its artist", "UPDATE albums SET artist_id = NULL WHERE id = 'l2'"},
    {"an album's key changes", "UPDATE albums SET group_key = 'l0' WHERE id = 'l2'"},
    {"a file goes missing", "UPDATE media_files SET missing = 1 WHERE id = 'f1'"},
    {"a file without streams goes missing", "UPDATE media_files SET missing = 1 WHERE id = 'f2'"},
    {"a file changes size", "UPDATE media_files SET size_bytes = 2 WHERE id = 'f1'"},
    // Several writes to the same rows in one transaction.
    {"a track moves between artists and back",
     "UPDATE tracks SET artist_id = 'a5' WHERE id = 't1'; UPDATE tracks SET artist_id = 'a3' WHERE id = 't1'"},
    {"a track moves to another artist, then another album, then loses its file",
     "UPDATE tracks SET artist_id = 'a6' WHERE id = 't1'; UPDATE tracks SET album_id = 'l3' WHERE id = 't1'; "
     "UPDATE media_files SET missing = 1 WHERE id = 'f1'"},
    {"a file goes missing and comes back",
     "UPDATE media_files SET missing = 1 WHERE id = 'f1'; UPDATE media_files SET missing = 0 WHERE id = 'f1'"},
    {"a track comes and goes", std::string(kNewTrack) + "DELETE FROM tracks WHERE id = 't4'"},
    {"a track comes, gains a credit and moves",
     std::string(kNewTrack) + "INSERT INTO track_credits (track_id, artist_id, role) VALUES ('t4', 'a4', 'artist'); "
                              "UPDATE tracks SET album_id = 'l1' WHERE id = 't4'"},
    {"an album empties and goes",
     "DELETE FROM track_streams WHERE track_id = 't2'; DELETE FROM tracks WHERE id = 't2'; DELETE FROM albums WHERE "
     "id = 'l2'; DELETE FROM artists WHERE id = 'a2'"},
    {"a composer's credit and then the composer go",
     "DELETE FROM track_credits WHERE artist_id = 'a4'; DELETE FROM artists WHERE id = 'a4'"},
    {"an album changes artist and a track of it changes album",
     "UPDATE albums SET artist_id = 'a6' WHERE id = 'l1'; UPDATE tracks SET album_id = 'l2' WHERE id = 't1'"},
    {"a stream moves before its file goes missing",
     "UPDATE track_streams SET track_id = 't2' WHERE id = 's1'; UPDATE media_files SET missing = 1 WHERE id = 'f1'"},
};

// Every artist's counts, every album's and every artist's albums, through
// the given views (0 for an artist or album without a row).
std::string everything(Connection& c, const std::string& artists, const std::string& albums, const std::string& links) {
  auto got = c.fetch_one<std::string>(
      "SELECT (SELECT COALESCE(group_concat(x, ' | '), '') FROM (SELECT a.id || ':' || COALESCE(c.albums, 0) || ',' "
      "|| COALESCE(c.tracks, 0) || ',' || COALESCE(c.appearances, 0) || ',' || COALESCE(c.all_albums, 0) || ',' || "
      "COALESCE(c.all_tracks, 0) || ',' || COALESCE(c.all_appearances, 0) AS x FROM artists a LEFT JOIN " +
      artists +
      " c ON c.artist_id = a.id ORDER BY a.id)) || ' || ' || (SELECT COALESCE(group_concat(x, ' | '), '') FROM "
      "(SELECT al.id || ':' || COALESCE(c.tracks, 0) || ',' || COALESCE(c.duration_ms, '-') || ',' || "
      "COALESCE(c.all_tracks, 0) || ',' || COALESCE(c.all_duration_ms, '-') AS x FROM albums al LEFT JOIN " +
      albums +
      " c ON c.album_id = al.id ORDER BY al.id)) || ' || ' || (SELECT COALESCE(group_concat(x, ' | '), '') FROM "
      "(SELECT DISTINCT artist_id || '-' || album_id AS x FROM " +
      links + " ORDER BY 1))");
  return got ? *got : "error: " + got.error().text();
}

std::string stored(Connection& c) { return everything(c, "artist_counts", "album_counts", "artist_albums"); }
std::string counted(Connection& c) {
  return everything(c, "counted_artist_counts", "counted_album_counts", "counted_artist_albums");
}

// The ties whose stored key is not their album's.
std::string misordered_ties(Connection& c) {
  auto got = c.fetch_one<std::string>(
      "SELECT COALESCE(group_concat(t.artist_id || '-' || t.album_id || ':' || t.group_key, ' '), '') FROM "
      "artist_album_ties t LEFT JOIN albums al ON al.id = t.album_id WHERE al.group_key IS NOT t.group_key");
  return got ? *got : "error: " + got.error().text();
}

tl::expected<void, DbError> build_all(Connection& c) {
  for (;;) {
    auto done = counts::build_step(c, 1000);
    if (!done) return tl::unexpected(done.error());
    if (*done) return {};
  }
}

std::int64_t notes(Connection& c) {
  auto n = c.fetch_one<std::int64_t>(
      "SELECT (SELECT count(*) FROM counts_tracks_due) + (SELECT count(*) FROM counts_ties_due) + (SELECT count(*) "
      "FROM counts_albums_due) + (SELECT count(*) FROM counts_pairs_due)");
  return n ? *n : -1;
}

// Keeps the migration's counting views under other names on this
// connection: the views of the real names read the stored counts once the
// build is done.
void keep_counting_views(Connection& c) {
  for (const char* view : {"artist_counts", "album_counts", "artist_albums"}) {
    auto sql = c.fetch_one<std::string>("SELECT sql FROM sqlite_schema WHERE type = 'view' AND name = ?", view);
    ASSERT_TRUE(sql) << view;
    const std::string prefix = std::string("CREATE VIEW ") + view;
    ASSERT_EQ(sql->rfind(prefix, 0), 0u) << *sql;
    ASSERT_TRUE(c.execute_script("CREATE TEMP VIEW counted_" + std::string(view) + sql->substr(prefix.size())));
  }
}

// The library on a migrated file, with the counting views kept on the
// test's own connection.
class CountsBuild : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(migrate(dir.db()));
    conn.emplace(test::open_writable(dir.db()));
    ASSERT_TRUE(conn->execute_script(kLibrary));
    keep_counting_views(*conn);
    if (HasFatalFailure()) return;
    before = counted(*conn);
  }
  test::TempDir dir;
  std::optional<Connection> conn;
  std::string before;  // the counts before any write
};

// How many tracks are counted before the writes: all, the first, none.
class StoredCounts : public CountsBuild, public ::testing::WithParamInterface<int> {};

TEST_P(StoredCounts, FollowEachTransaction) {
  Connection& c = *conn;
  const int counted_tracks = GetParam();
  if (counted_tracks < 0) {
    ASSERT_TRUE(build_all(c));
  } else if (counted_tracks > 0) {
    auto done = counts::build_step(c, counted_tracks);
    ASSERT_TRUE(done);
    ASSERT_FALSE(*done);
  }
  // Until the build is done the readers' views count from the rows.
  auto is_built = counts::built(c);
  ASSERT_TRUE(is_built);
  EXPECT_EQ(*is_built, counted_tracks < 0);
  EXPECT_EQ(stored(c), before);

  for (const Case& k : kCases) {
    SCOPED_TRACE(k.name);
    ASSERT_TRUE(c.execute_script("SAVEPOINT k"));
    if (!k.new_tracks.empty()) {
      ASSERT_TRUE(counts::note_new_tracks(c, k.new_tracks));
    }
    auto r = c.execute_script(k.sql);
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_TRUE(counts::settle(c));
    EXPECT_EQ(notes(c), 0);
    EXPECT_EQ(misordered_ties(c), "");
    ASSERT_TRUE(build_all(c));
    EXPECT_EQ(stored(c), counted(c));
    EXPECT_EQ(misordered_ties(c), "");
    ASSERT_TRUE(c.execute_script("ROLLBACK TO k; RELEASE k"));
  }
}

INSTANTIATE_TEST_SUITE_P(Built, StoredCounts, ::testing::Values(-1, 1, 0), [](const auto& info) {
  return info.param < 0 ? std::string("Before") : info.param == 0 ? std::string("Not") : std::string("Halfway");
});

// Artists and albums whose key order is not their id order: every album
// of ar_many but m3 and m4 has no picture, m3's links differ in every key
// of the image order; ar_own has a picture of its own; ar_feat's only
// album with a picture comes by a "feat" credit; ar_none's albums have no
// picture; ar_bare has no album at all.
constexpr const char* kPictures =
    "INSERT INTO artists (id, group_key, created_at, updated_at) VALUES ('ar_many', 'ar_many', 't', 't'), "
    "('ar_own', 'ar_own', 't', 't'), ('ar_feat', 'ar_feat', 't', 't'), ('ar_none', 'ar_none', 't', 't'), "
    "('ar_bare', 'ar_bare', 't', 't');"
    "INSERT INTO albums (id, group_key, artist_id, created_at, updated_at) VALUES ('z1', 'm1', 'ar_many', 't', 't'), "
    "('y2', 'm2', 'ar_many', 't', 't'), ('x3', 'm3', 'ar_many', 't', 't'), ('w4', 'm4', 'ar_many', 't', 't'), "
    "('v5', 'm5', 'ar_own', 't', 't'), ('u6', 'm6', 'ar_none', 't', 't'), ('s7', 'm0', 'ar_feat', 't', 't');"
    "INSERT INTO tracks (id, album_id, artist_id, link_key, created_at, updated_at) VALUES "
    "('pt1', 'w4', 'ar_many', 'pk1', 't', 't'), ('pt2', 'u6', 'ar_own', 'pk2', 't', 't');"
    "INSERT INTO track_credits (track_id, artist_id, role) VALUES ('pt1', 'ar_feat', 'feat');"
    "INSERT INTO images (id, sha256, format, width, height, bytes, dominant_color, created_at, updated_at) VALUES "
    "('i1', 's1', 'jpeg', 10, 10, 1, '#010101', 't', 't'), ('i2', 's2', 'png', 20, 20, 1, NULL, 't', 't'), "
    "('i3', 's3', 'webp', 30, 30, 1, '#030303', 't', 't'), ('i4', 's4', 'jpeg', NULL, NULL, 1, NULL, 't', 't'), "
    "('i5', 's5', 'png', 50, 50, 1, '#050505', 't', 't'), ('i6', 's6', 'jpeg', 60, 60, 1, NULL, 't', 't');"
    "INSERT INTO image_variants (image_id, size, status, width, height, bytes, updated_at) VALUES "
    "('i2', 64, 'ready', 64, 64, 1, 't'), ('i2', 256, 'ready', 256, 256, 1, 't'), ('i3', 512, 'pending', 1, 1, 1, "
    "'t');"
    "INSERT INTO album_images (id, album_id, image_id, role, source, priority, created_at, manual_rank) VALUES "
    "('k1', 'x3', 'i1', 'cover', 'sidecar', 0, 't', NULL), ('k2', 'x3', 'i2', 'cover', 'tag', 0, 't', NULL), "
    "('k3', 'x3', 'i3', 'back', 'upload', 0, 't', NULL), ('k4', 'w4', 'i4', 'cover', 'upload', 0, 't', NULL), "
    "('k5', 'v5', 'i5', 'cover', 'tag', 0, 't', NULL), ('k6', 'x3', 'i6', 'booklet', 'sidecar', 3, 't', 7);"
    "INSERT INTO artist_images (id, artist_id, image_id, role, source, priority, created_at, manual_rank) VALUES "
    "('k7', 'ar_own', 'i1', 'main', 'tag', 0, 't', NULL);";

// Every column of each cover, one text per artist in id order.
std::vector<std::string> cover_texts(std::vector<images::OwnedImageRow> rows) {
  std::vector<std::string> out;
  for (auto& r : rows) {
    std::sort(r.ready_sizes.begin(), r.ready_sizes.end());
    std::string sizes;
    for (std::int64_t z : r.ready_sizes) sizes += std::to_string(z) + ",";
    auto opt = [](const auto& v) {
      if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::optional<std::string>>)
        return v.value_or("-");
      else
        return v ? std::to_string(*v) : std::string("-");
    };
    out.push_back(r.owner_id + "|" + r.image_id + "|" + r.sha256 + "|" + r.format + "|" + r.role + "|" + r.source +
                  "|" + opt(r.width) + "|" + opt(r.height) + "|" + opt(r.dominant_color) + "|" + opt(r.ready_size) +
                  "|" + sizes);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The covers as ranked over every tie the relation itself gives: the best
// link of the artist's first album by key that has any, with own pictures
// first for artist_covers.
std::vector<std::string> ranked_covers(const pool::Pool& pool, const std::vector<std::string>& ids, bool own_first) {
  const std::string in = "(" + placeholders(ids.size()) + ")";
  const std::string borrowed = images::first_links_sql(
      "src.artist_id", "album_images",
      "(" + library::artist_album_links_sql() +
          ") src JOIN album_images l ON l.album_id = src.album_id JOIN images i ON i.id = l.image_id JOIN albums al ON "
          "al.id = l.album_id",
      "src.artist_id IN " + in +
          (own_first ? " AND src.artist_id NOT IN (SELECT artist_id FROM artist_images)" : std::string()),
      "al.group_key, " + images::image_order_sql("cover"));
  const std::string own = images::first_links_sql("l.artist_id", "artist_images",
                                                  images::image_join_sql("artist_images", ""), "l.artist_id IN " + in,
                                                  images::image_order_sql("main"));
  const std::string sql = own_first ? own + " UNION ALL " + borrowed : borrowed;
  auto rows = pool.read([&](Connection& c) {
    return own_first ? c.fetch_all<images::OwnedImageRow>(sql, ids, ids) : c.fetch_all<images::OwnedImageRow>(sql, ids);
  });
  EXPECT_TRUE(rows) << rows.error().text();
  return rows ? cover_texts(std::move(*rows)) : std::vector<std::string>{};
}

// The borrowed covers, read while the ties are built and from the stored
// ties after, answer what ranking every tie answers, column for column;
// also after an album's key moves it ahead of another artist's album.
TEST_F(CountsBuild, BorrowedCoversAsRankedOverEveryTie) {
  Connection& c = *conn;
  {
    auto tx = Transaction::begin(c);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(c.execute_script(kPictures));
    ASSERT_TRUE(counts::settle(c));
    ASSERT_TRUE(tx->commit());
  }
  auto pool = pool::connect(dir.db(), 1);
  ASSERT_TRUE(pool) << pool.error().text();
  const std::vector<std::string> ids = {"a1",      "a2",     "a3",      "a4",      "a5",     "a6",
                                        "ar_many", "ar_own", "ar_feat", "ar_none", "ar_bare"};
  auto borrowed_image = [&](const std::string& artist) {
    auto rows = browse::artist_album_covers(*pool, {artist});
    EXPECT_TRUE(rows);
    return rows && rows->size() == 1 ? rows->front().image_id : std::string("none");
  };
  auto expect_as_ranked = [&](const char* when) {
    SCOPED_TRACE(when);
    auto borrowed = browse::artist_album_covers(*pool, ids);
    ASSERT_TRUE(borrowed) << borrowed.error().text();
    EXPECT_EQ(cover_texts(*borrowed), ranked_covers(*pool, ids, false));
    auto covers = browse::artist_covers(*pool, ids);
    ASSERT_TRUE(covers) << covers.error().text();
    EXPECT_EQ(cover_texts(*covers), ranked_covers(*pool, ids, true));
    EXPECT_EQ(borrowed_image("ar_own"), "i5");
    EXPECT_EQ(borrowed_image("ar_feat"), "i4");
    EXPECT_EQ(borrowed_image("ar_none"), "none");
    EXPECT_EQ(borrowed_image("ar_bare"), "none");
  };
  expect_as_ranked("while the ties are built");
  EXPECT_EQ(borrowed_image("ar_many"), "i6");
  ASSERT_TRUE(build_all(c));
  ASSERT_TRUE(*counts::built(c));
  expect_as_ranked("from the stored ties");
  EXPECT_EQ(borrowed_image("ar_many"), "i6");
  ASSERT_TRUE(c.execute_script("UPDATE albums SET group_key = 'm25' WHERE id = 'w4'"));
  expect_as_ranked("after an album's key moved");
  EXPECT_EQ(borrowed_image("ar_many"), "i4");
  EXPECT_EQ(misordered_ties(c), "");
}

// One write of the scan's kind on a program's writer: its own transaction,
// settled before it commits.
writer::Reply<void> submit_write(const Db& program, std::string sql) {
  return program.writer().submit([sql = std::move(sql)](Connection& w) -> tl::expected<void, DbError> {
    auto tx = Transaction::begin(w);
    if (!tx) return tl::unexpected(tx.error());
    if (auto r = w.execute_script(sql); !r) return r;
    if (auto r = counts::settle(w); !r) return r;
    return tx->commit();
  });
}

void expect_all_written(std::vector<writer::Reply<void>>& writes) {
  for (auto& w : writes) {
    auto r = w.get();
    EXPECT_TRUE(r) << r.error().text();
  }
}

// Once a program's build has ended: built, and what it reads is what the
// rows count.
void expect_built_as_counted(Connection& c, Db& program) {
  program.wait_for_counts();
  auto is_built = counts::built(c);
  ASSERT_TRUE(is_built);
  EXPECT_TRUE(*is_built);
  EXPECT_EQ(stored(c), counted(c));
  auto read = program.pool().read([](Connection& r) -> tl::expected<std::string, DbError> { return stored(r); });
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, counted(c));
}

// The open of a library the migration left to count returns with the build
// still to run; reads are right before, while and after it runs between the
// writer's other jobs, one track per step.
TEST_F(CountsBuild, RunsAfterOpenBetweenOtherWrites) {
  Connection& c = *conn;

  OpenOptions options;
  options.count_step = 1;
  auto db = open(dir.db(), options);
  ASSERT_TRUE(db) << db.error().text();
  auto read = db->pool().read([](Connection& r) -> tl::expected<std::string, DbError> { return stored(r); });
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, before);
  // Writes of the scan's kind, queued while the build goes on.
  std::vector<writer::Reply<void>> writes;
  const std::string sqls[] = {
      kNewStream,
      "UPDATE tracks SET artist_id = 'a5' WHERE id = 't1'",
      std::string(kNewTrack) +
          "INSERT INTO track_streams (id, track_id, media_file_id, created_at, updated_at) "
          "VALUES ('s4', 't4', 'f2', 't', 't')",
      "INSERT INTO track_credits (track_id, artist_id, role) VALUES ('t2', 'a4', 'feat')",
      "UPDATE media_files SET missing = 1 WHERE id = 'f3'",
      "UPDATE albums SET artist_id = 'a6' WHERE id = 'l1'",
      "DELETE FROM albums WHERE id = 'l3'",
  };
  for (const std::string& sql : sqls) writes.push_back(submit_write(*db, sql));
  expect_all_written(writes);
  expect_built_as_counted(c, *db);
  EXPECT_NE(counted(c), before);
  std::move(*db).close();
}

// Which programs carry the build on: the scanner alone (a scan the server
// did not start, or whose build step failed), or the scanner and the server
// together on the same file, each with its own writer.
enum class Builders { Scanner, Both };

class CountsBuildBy : public CountsBuild, public ::testing::WithParamInterface<Builders> {};

// Enough tracks that builds of one track a step in two programs take turns
// many times over.
constexpr const char* kMoreTracks =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 150) "
    "INSERT INTO tracks (id, album_id, artist_id, duration_ms, link_key, created_at, updated_at) "
    "SELECT printf('u%03d', i), CASE WHEN i % 2 THEN 'l1' ELSE 'l2' END, CASE WHEN i % 3 THEN 'a3' ELSE 'a6' END, i, "
    "printf('m%03d', i), 't', 't' FROM n; "
    "INSERT INTO track_streams (id, track_id, media_file_id, created_at, updated_at) "
    "SELECT 'v' || id, id, CASE WHEN duration_ms % 4 THEN 'f1' ELSE 'f3' END, 't', 't' FROM tracks WHERE id LIKE 'u%'; "
    "INSERT INTO track_credits (track_id, artist_id, role) SELECT id, 'a4', 'composer' FROM tracks WHERE id LIKE 'u%' "
    "AND duration_ms % 5 = 0";

TEST_P(CountsBuildBy, EndsAsCountedBetweenOtherWrites) {
  Connection& c = *conn;
  ASSERT_TRUE(c.execute_script(kMoreTracks));
  before = counted(c);
  OpenOptions options;
  options.count_step = 1;
  std::vector<Db> programs;
  auto scanner = open_scanner(dir.db(), options);
  ASSERT_TRUE(scanner) << scanner.error().text();
  programs.push_back(std::move(*scanner));
  if (GetParam() == Builders::Both) {
    auto server = open(dir.db(), options);
    ASSERT_TRUE(server) << server.error().text();
    programs.push_back(std::move(*server));
  }
  // Writes of the scan's kind, by each program in turn, while the builds go on.
  std::vector<writer::Reply<void>> writes;
  const std::string sqls[] = {
      kNewStream,
      "UPDATE tracks SET artist_id = 'a5' WHERE id = 't1'",
      std::string(kNewTrack) +
          "INSERT INTO track_streams (id, track_id, media_file_id, created_at, updated_at) "
          "VALUES ('s4', 't4', 'f2', 't', 't')",
      "INSERT INTO track_credits (track_id, artist_id, role) VALUES ('u007', 'a5', 'feat')",
      "UPDATE media_files SET missing = 1 WHERE id = 'f3'",
      "UPDATE tracks SET album_id = 'l3' WHERE id = 'u120'",
      "UPDATE albums SET artist_id = 'a6' WHERE id = 'l1'",
      "DELETE FROM track_streams WHERE track_id = 'u149'; DELETE FROM tracks WHERE id = 'u149'",
  };
  std::size_t turn = 0;
  for (const std::string& sql : sqls) writes.push_back(submit_write(programs[turn++ % programs.size()], sql));
  expect_all_written(writes);
  for (Db& program : programs) expect_built_as_counted(c, program);
  EXPECT_EQ(notes(c), 0);
  EXPECT_NE(counted(c), before);
  for (Db& program : programs) std::move(program).close();
}

// Collapses every run of white space to one blank.
std::string one_spaced(const std::string& sql) {
  std::string out;
  for (char ch : sql) {
    const bool blank = ch == ' ' || ch == '\n' || ch == '\t';
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out += blank ? ' ' : ch;
  }
  return out;
}

std::vector<std::string> view_texts(Connection& c) {
  auto rows = c.fetch_all<std::string>("SELECT sql FROM sqlite_schema WHERE type = 'view' ORDER BY name");
  EXPECT_TRUE(rows);
  std::vector<std::string> out;
  if (rows)
    for (const std::string& sql : *rows) out.push_back(one_spaced(sql));
  return out;
}

std::int64_t scalar(Connection& c, const std::string& sql) {
  auto n = c.fetch_one<std::int64_t>(sql);
  EXPECT_TRUE(n) << sql;
  return n ? *n : -1;
}

// A first fill writes the library without triggers, on a catalogue whose
// counts were built: until it closes the readers count from the rows, a
// counts build leaves it to its scan while that runs, and finishes it once
// the scan is no longer running (killed, then closed by the server).
TEST(FirstFill, IsClosedByTheCountsBuildOnceItsScanIsNoLongerRunning) {
  test::TempDir dir;
  ASSERT_TRUE(migrate(dir.db()));
  Connection c = test::open_writable(dir.db());
  const std::vector<std::string> counting_views = view_texts(c);
  ASSERT_TRUE(build_all(c));
  ASSERT_TRUE(*counts::built(c));

  auto begun = first_fill::begin(c, "sj", "t");
  ASSERT_TRUE(begun) << begun.error().text();
  ASSERT_TRUE(*begun);
  // The views read the rows again, as the migration made them.
  EXPECT_EQ(view_texts(c), counting_views);
  EXPECT_FALSE(*counts::built(c));
  const std::int64_t version = scalar(c, "SELECT source_version FROM folder_tree_state");

  first_fill::set_triggers(c, false);
  ASSERT_TRUE(c.execute_script(std::string(kLibrary) +
                               "INSERT INTO search_docs (kind, entity_id, fold, updated_at) VALUES ('track', 't1', "
                               "'opening night', 't');"));
  first_fill::set_triggers(c, true);
  keep_counting_views(c);
  if (HasFatalFailure()) return;
  EXPECT_EQ(stored(c), counted(c));
  EXPECT_EQ(notes(c), 0);
  // Nothing the triggers keep has seen the rows.
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM library_fts WHERE library_fts MATCH '\"opening\"'"), 0);
  EXPECT_EQ(scalar(c, "SELECT source_version FROM folder_tree_state"), version);

  auto step = counts::build_step(c, 1000);
  ASSERT_TRUE(step) << step.error().text();
  EXPECT_TRUE(*step);
  EXPECT_EQ(*first_fill::open_job(c), std::optional<std::string>("sj")) << "left to its running scan";
  EXPECT_FALSE(*counts::built(c));

  ASSERT_TRUE(c.execute("UPDATE scan_jobs SET state = 'failed' WHERE id = 'sj'"));
  // A step of the close a call, each the caller's transaction.
  ASSERT_TRUE(build_all(c));
  EXPECT_EQ(*first_fill::open_job(c), std::nullopt);
  EXPECT_TRUE(*counts::built(c));
  EXPECT_EQ(stored(c), counted(c));
  EXPECT_EQ(misordered_ties(c), "");
  EXPECT_EQ(notes(c), 0);
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM library_fts WHERE library_fts MATCH '\"opening\"'"), 1);
  EXPECT_GT(scalar(c, "SELECT source_version FROM folder_tree_state"), version);
}

// A fill is opened only on a catalogue without a track, and only once.
TEST(FirstFill, OpensOnlyOnACatalogueWithoutTracks) {
  test::TempDir dir;
  ASSERT_TRUE(migrate(dir.db()));
  Connection c = test::open_writable(dir.db());
  ASSERT_TRUE(c.execute_script(kLibrary));
  auto begun = first_fill::begin(c, "sj", "t");
  ASSERT_TRUE(begun);
  EXPECT_FALSE(*begun);
  ASSERT_TRUE(c.execute_script("DELETE FROM track_streams; DELETE FROM track_credits; DELETE FROM tracks;"));
  begun = first_fill::begin(c, "sj", "t");
  ASSERT_TRUE(begun);
  EXPECT_TRUE(*begun);
  begun = first_fill::begin(c, "sj2", "t");
  ASSERT_TRUE(begun);
  EXPECT_FALSE(*begun);
  EXPECT_EQ(*first_fill::open_job(c), std::optional<std::string>("sj"));
  auto finished = first_fill::finish(c);
  ASSERT_TRUE(finished);
  EXPECT_TRUE(*finished);
  EXPECT_TRUE(*counts::built(c));
  finished = first_fill::finish(c);
  ASSERT_TRUE(finished);
  EXPECT_FALSE(*finished);
}

// A library of `tracks` tracks in 15 albums of 9 artists, with composers,
// featured artists, tracks without a duration or a present file, and a
// document a track, written as a first fill writes it: its triggers off.
void write_filled_library(Connection& c, int tracks) {
  ASSERT_TRUE(*first_fill::begin(c, "sj", "t"));
  first_fill::set_triggers(c, false);
  const std::string n = std::to_string(tracks);
  const std::string numbers = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + n + ") ";
  ASSERT_TRUE(c.execute_script(
      "INSERT INTO library_paths (id, path, added_at) VALUES ('lp', '/music', 't');"
      "INSERT INTO scan_jobs (id, library_path_id, state, phase, started_at) VALUES ('sj', 'lp', 'running', 'w', "
      "'t');" +
      numbers +
      "INSERT INTO artists (id, group_key, created_at, updated_at) SELECT 'a' || i, 'a' || i, 't', 't' FROM n WHERE "
      "i <= 9;" +
      numbers +
      "INSERT INTO albums (id, group_key, artist_id, created_at, updated_at) SELECT 'l' || i, 'l' || i, CASE WHEN i "
      "% 5 = 0 THEN NULL ELSE 'a' || (i % 9 + 1) END, 't', 't' FROM n WHERE i <= 15;" +
      numbers +
      "INSERT INTO tracks (id, album_id, artist_id, duration_ms, link_key, created_at, updated_at) SELECT printf('t%06d', "
      "i), 'l' || (i % 15 + 1), 'a' || (i % 7 + 1), CASE WHEN i % 11 = 0 THEN NULL ELSE i * 10 END, 'k' || i, 't', "
      "'t' FROM n;" +
      numbers +
      "INSERT INTO track_credits (track_id, artist_id, role) SELECT printf('t%06d', i), 'a' || (i % 4 + 1), CASE "
      "WHEN i % 2 = 0 THEN 'composer' ELSE 'feat' END FROM n WHERE i % 3 = 0;" +
      numbers +
      "INSERT INTO media_files (id, pid, library_path_id, relative_path, match_key, basename, basename_key, "
      "size_bytes, mtime, first_seen_at, updated_at, last_scan_job_id, missing) SELECT 'f' || i, 'p' || i, 'lp', i "
      "|| '.flac', i || '.flac', i || '.flac', '' || i, 1, 't', 't', 't', 'sj', i % 13 = 0 FROM n WHERE i % 4 != "
      "0;" +
      numbers +
      "INSERT INTO track_streams (id, track_id, media_file_id, created_at, updated_at) SELECT 's' || i, "
      "printf('t%06d', i), 'f' || i, 't', 't' FROM n WHERE i % 4 != 0;" +
      numbers +
      "INSERT INTO search_docs (kind, entity_id, fold, updated_at) SELECT 'track', printf('t%06d', i), 'take ' || "
      "i || ' of band ' || (i % 7), 't' FROM n;"));
  first_fill::set_triggers(c, true);
}

// The tables, indexes and triggers as their texts stand, by name.
std::vector<std::string> schema_texts(Connection& c) {
  auto texts = c.fetch_all<std::string>(
      "SELECT type || ' ' || name || ': ' || sql FROM sqlite_schema WHERE type IN ('table', 'index', 'trigger') AND "
      "sql IS NOT NULL ORDER BY type, name");
  EXPECT_TRUE(texts) << texts.error().text();
  return texts ? *texts : std::vector<std::string>{};
}

// What the migrations alone make of the schema.
const std::vector<std::string>& migrated_schema() {
  static const std::vector<std::string> texts = [] {
    test::TempDir dir;
    EXPECT_TRUE(migrate(dir.db()));
    Connection c = test::open_writable(dir.db());
    return schema_texts(c);
  }();
  return texts;
}

// What a closed fill must stand as: the stored counts as the rows count,
// the index as the documents, the schema as the migrations made it,
// nothing left of the close.
void expect_closed(Connection& c, int tracks) {
  EXPECT_EQ(schema_texts(c), migrated_schema());
  EXPECT_EQ(*first_fill::open_job(c), std::nullopt);
  EXPECT_TRUE(*counts::built(c));
  EXPECT_EQ(stored(c), counted(c));
  EXPECT_EQ(misordered_ties(c), "");
  EXPECT_EQ(notes(c), 0);
  EXPECT_TRUE(c.execute("INSERT INTO library_fts (library_fts) VALUES ('integrity-check')"));
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM library_fts WHERE library_fts MATCH '\"band 3\"'"),
            scalar(c, "SELECT count(*) FROM search_docs WHERE fold LIKE '%band 3%'"));
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM library_fts WHERE library_fts MATCH '\"take\"'"), tracks);
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM settings WHERE key LIKE 'first_fill%'"), 0);
  EXPECT_EQ(scalar(c, "SELECT integrity_check = 'ok' FROM pragma_integrity_check"), 1);
}

// Closes the fill on `c`, which keeps the counting views, and checks it
// closed.
void finish_and_expect_closed(Connection& c, const first_fill::CloseSteps& steps, int tracks) {
  keep_counting_views(c);
  if (::testing::Test::HasFatalFailure()) return;
  auto finished = first_fill::finish(c, steps);
  ASSERT_TRUE(finished) << finished.error().text();
  EXPECT_TRUE(*finished);
  expect_closed(c, tracks);
}

// A scan killed between two steps of its close leaves the fill open; the
// next close takes it up at the step it reached and ends as one that ran
// through. Each step is its own transaction, so a kill inside one is a kill
// after the step before it.
TEST(FirstFill, CloseKilledAtAnyStepResumesToTheSameResult) {
  constexpr int kTracks = 40;
  const first_fill::CloseSteps steps{.tracks = 7, .docs = 9, .pause = std::chrono::milliseconds(0)};
  // 7 dropped indexes made again, 6 counting steps, 5 of the full-text
  // index.
  for (int killed_after : {0, 1, 4, 7, 8, 10, 13, 14, 17}) {
    SCOPED_TRACE(killed_after);
    test::TempDir dir;
    ASSERT_TRUE(migrate(dir.db()));
    {
      Connection c = test::open_writable(dir.db());
      write_filled_library(c, kTracks);
      if (HasFatalFailure()) return;
      for (int i = 0; i < killed_after; ++i) {
        auto closed = first_fill::close_step(c, steps);
        ASSERT_TRUE(closed) << closed.error().text();
        ASSERT_FALSE(*closed) << "closed after " << i + 1 << " steps";
      }
      EXPECT_EQ(*first_fill::open_job(c), std::optional<std::string>("sj"));
    }
    Connection c = test::open_writable(dir.db());
    finish_and_expect_closed(c, steps, kTracks);
  }
}

// The close counts a track present as the rows do, whether a file is
// missing or none is, wherever the missing one lies: a track whose only
// file is missing is not present, a file of another path counts as well.
TEST(FirstFill, CloseCountsPresenceAsTheRowsDo) {
  constexpr int kTracks = 40;
  const first_fill::CloseSteps steps{.tracks = 7, .docs = 9, .pause = std::chrono::milliseconds(0)};
  const std::string none = "UPDATE media_files SET missing = 0;";
  const std::string other_path =
      "INSERT INTO library_paths (id, path, added_at) VALUES ('lq', '/more', 't');"
      "INSERT INTO media_files (id, pid, library_path_id, relative_path, match_key, basename, basename_key, "
      "size_bytes, mtime, first_seen_at, updated_at, last_scan_job_id, missing) VALUES ('g1', 'q1', 'lq', 'x.flac', "
      "'x.flac', 'x.flac', 'x', 1, 't', 't', 't', 'sj', 1);"
      "UPDATE track_streams SET media_file_id = 'g1' WHERE id = 's1';";
  const struct {
    const char* name;
    std::string sql;
  } cases[] = {
      {"some files missing", ""},
      {"no file missing", none},
      {"only a file of another path missing", none + other_path},
      {"only a file without a stream missing",
       none + "DELETE FROM track_streams WHERE id = 's2'; UPDATE media_files SET missing = 1 WHERE id = 'f2';"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    test::TempDir dir;
    ASSERT_TRUE(migrate(dir.db()));
    Connection c = test::open_writable(dir.db());
    write_filled_library(c, kTracks);
    if (HasFatalFailure()) return;
    first_fill::set_triggers(c, false);
    ASSERT_TRUE(c.execute_script(k.sql));
    first_fill::set_triggers(c, true);
    finish_and_expect_closed(c, steps, kTracks);
  }
}

// A fill goes without the indexes none of its statements reads by, and
// readers meanwhile answer as with them; a migration that comes while a
// killed fill is open meets them again (one that rebuilt an index found
// none), and the fill closes as usual afterwards.
TEST(FirstFill, GoesWithoutSomeIndexesUntilItsClose) {
  constexpr int kTracks = 60;
  test::TempDir dir;
  ASSERT_TRUE(migrate(dir.db()));
  const char* reads[] = {
      "SELECT count(*) FROM tracks WHERE title_key = ''",
      "SELECT count(*) FROM track_streams WHERE media_file_id = 'f7'",
      "SELECT count(*) FROM track_streams WHERE track_id = 't000005' AND preferred = 1",
      "SELECT count(*) FROM media_files WHERE pid = 'p9'",
      "SELECT count(*) FROM media_files WHERE library_path_id = 'lp' AND missing = 1",
  };
  std::vector<std::int64_t> answers;
  {
    Connection c = test::open_writable(dir.db());
    write_filled_library(c, kTracks);
    if (HasFatalFailure()) return;
    EXPECT_NE(schema_texts(c), migrated_schema());
    for (const char* sql : reads) answers.push_back(scalar(c, sql));
  }
  std::vector<Migration> list(migrations::embedded().begin(), migrations::embedded().end());
  list.push_back({list.back().version + 1, "rebuilt index",
                  "DROP INDEX idx_tracks_title_key; CREATE INDEX idx_tracks_title_key ON tracks (title_key, id);"});
  {
    Connection c = test::open_writable(dir.db());
    ASSERT_TRUE(c.execute_script("PRAGMA foreign_keys = OFF"));
    auto migrated = migrations::run(c, list);
    ASSERT_TRUE(migrated) << migrated.error().text();
    EXPECT_EQ(*first_fill::open_job(c), std::optional<std::string>("sj"));
  }
  Connection c = test::open_writable(dir.db());
  keep_counting_views(c);
  if (HasFatalFailure()) return;
  auto finished = first_fill::finish(c, {.pause = std::chrono::milliseconds(0)});
  ASSERT_TRUE(finished) << finished.error().text();
  EXPECT_TRUE(*finished);
  expect_closed(c, kTracks);
  std::vector<std::int64_t> closed;
  for (const char* sql : reads) closed.push_back(scalar(c, sql));
  EXPECT_EQ(answers, closed);
}

// Another program's write waits at most its busy timeout for the lock: the
// close must give the lock up between its steps, and for long enough that
// SQLite's retries meet a pause (within 200 ms they come at most 50 ms
// apart). Over this library one transaction for the whole close held the
// lock for a second, and every write here failed. The close pauses after
// every step here, where a real one holds the lock up to a second, well
// inside the server writer's wait of 10 s.
TEST(FirstFill, CloseLetsAnotherWriterInBetweenItsSteps) {
  constexpr int kTracks = 80000;
  test::TempDir dir;
  ASSERT_TRUE(migrate(dir.db()));
  Connection c = test::open_writable(dir.db());
  write_filled_library(c, kTracks);
  if (HasFatalFailure()) return;
  keep_counting_views(c);
  if (HasFatalFailure()) return;
  Connection other = test::open_writable(dir.db());
  std::atomic<bool> closing{true};
  std::thread closer([&] {
    auto finished = first_fill::finish(
        c,
        {.tracks = 1000, .docs = 2500, .pause = std::chrono::milliseconds(60), .hold = std::chrono::milliseconds(0)});
    EXPECT_TRUE(finished && *finished);
    closing = false;
  });
  int written = 0;
  for (int i = 0; i < 5 && closing; ++i) {
    // Only while the close holds the lock.
    sqlite3_busy_timeout(other.raw(), 0);
    bool held = false;
    while (closing && !held) {
      if (other.execute("BEGIN IMMEDIATE")) {
        ASSERT_TRUE(other.execute("ROLLBACK"));
      } else {
        held = true;
      }
    }
    if (!held) break;
    sqlite3_busy_timeout(other.raw(), 200);
    auto r = other.execute("INSERT INTO settings (key, value, updated_at) VALUES (?, 'x', 't')",
                           "waited " + std::to_string(i));
    EXPECT_TRUE(r) << "write " << i << ": " << r.error().text();
    if (r) ++written;
  }
  closer.join();
  EXPECT_GT(written, 0) << "the close ran out before any write met its lock";
  expect_closed(c, kTracks);
}

INSTANTIATE_TEST_SUITE_P(Opens, CountsBuildBy, ::testing::Values(Builders::Scanner, Builders::Both),
                         [](const auto& info) { return info.param == Builders::Scanner ? "Scanner" : "Both"; });

}  // namespace
}  // namespace db
