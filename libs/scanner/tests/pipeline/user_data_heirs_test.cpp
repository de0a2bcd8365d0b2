// What a listener did stays with the recording when a retag, a rename or a
// new library path gives it new rows: favorites, ratings, plays and playlist
// entries of a track, favorites and ratings of its album, none deleted and
// none left on a row that is gone.

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <functional>

#include "db/counts.hpp"
#include "db/entities.hpp"
#include "db/library.hpp"
#include "scan_fixture.hpp"

namespace {

using namespace pipeline_test;
using Tags = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kNow = "2026-03-01T00:00:00Z";

// Rewrites a file with other tags and a later time, so a quick scan sees it.
void set_tags(const fs::path& file, const Tags& tags) {
  const auto before = fs::last_write_time(file);
  write_audio(file, 1.0, tags);
  fs::last_write_time(file, before + std::chrono::seconds(10));
}

std::string q(const std::string& text) { return "'" + text + "'"; }

std::string track_of(Library& lib, const std::string& relative_path) {
  return lib.text(
      "SELECT s.track_id FROM track_streams s JOIN media_files m ON m.id = s.media_file_id WHERE m.missing = 0 AND "
      "m.relative_path = " +
      q(relative_path));
}

std::string album_of(Library& lib, const std::string& track_id) {
  return lib.text("SELECT album_id FROM tracks WHERE id = " + q(track_id));
}

// Marks the track of a file and its album with every kind of user data.
void mark(Library& lib, const std::string& relative_path) {
  const std::string track = track_of(lib, relative_path);
  const std::string album = album_of(lib, track);
  ASSERT_FALSE(track.empty());
  auto r = lib.database().writer().call([&](db::Connection& c) {
    return c.execute_script(
        "INSERT OR IGNORE INTO users VALUES ('us_1', 'owner', 'h', 0, 't', 't');"
        "INSERT INTO favorites (user_id, kind, entity_id, created_at) VALUES ('us_1', 'track', " +
        q(track) + ", 't1'), ('us_1', 'album', " + q(album) +
        ", 't1');"
        "INSERT INTO ratings (user_id, kind, entity_id, value, updated_at) VALUES ('us_1', 'track', " +
        q(track) + ", 4, 't1'), ('us_1', 'album', " + q(album) +
        ", 5, 't1');"
        "INSERT INTO play_history (id, user_id, track_id, played_at, watched_ms, completed, context) VALUES "
        "('ph_1', 'us_1', " +
        q(track) + ", 't1', 60000, 1, 'album'), ('ph_2', 'us_1', " + q(track) +
        ", 't2', 30000, 0, 'album');"
        "INSERT INTO playlists (id, user_id, name, created_at, updated_at) VALUES ('pl_1', 'us_1', 'Mine', 't', 't');"
        "INSERT INTO playlist_items (id, playlist_id, track_id, ord, added_at) VALUES ('pi_1', 'pl_1', " +
        q(track) + ", 1, 't');");
  });
  ASSERT_TRUE(r) << r.error().text();
}

// Every mark on the track that plays the file now and on its album; nothing
// kept apart, no row left that no file plays.
void expect_marks_on(Library& lib, const std::string& relative_path) {
  const std::string track = track_of(lib, relative_path);
  ASSERT_FALSE(track.empty()) << relative_path;
  const std::string album = album_of(lib, track);
  EXPECT_EQ(lib.texts("SELECT kind || ' ' || entity_id FROM favorites ORDER BY kind"),
            (std::vector<std::string>{"album " + album, "track " + track}));
  EXPECT_EQ(lib.texts("SELECT kind || ' ' || entity_id || ' ' || value FROM ratings ORDER BY kind"),
            (std::vector<std::string>{"album " + album + " 5", "track " + track + " 4"}));
  EXPECT_EQ(lib.texts("SELECT id || ' ' || track_id FROM play_history ORDER BY id"),
            (std::vector<std::string>{"ph_1 " + track, "ph_2 " + track}));
  EXPECT_EQ(lib.texts("SELECT id || ' ' || track_id FROM playlist_items"), (std::vector<std::string>{"pi_1 " + track}));
  EXPECT_EQ(lib.count("SELECT count(*) FROM kept_entities"), 0);
  EXPECT_EQ(lib.count("SELECT count(*) FROM tracks t WHERE NOT EXISTS (SELECT 1 FROM track_streams s JOIN "
                      "media_files m ON m.id = s.media_file_id WHERE s.track_id = t.id AND m.missing = 0)"),
            0);
  EXPECT_EQ(lib.count("SELECT count(*) FROM albums a WHERE NOT EXISTS (SELECT 1 FROM tracks t WHERE t.album_id = "
                      "a.id)"),
            0);
}

// Two library paths, "one" and "two", added in this order and scanned
// together.
struct Step {
  const char* name;
  std::vector<std::pair<std::string, Tags>> files;  // below the library root; the first is marked
  std::function<void(Library&, const fs::path& root)> change;
  std::string marked_after;  // where the marked file lies after the change, below its library path
};

// The part of a path below its library path.
std::string below_path(const std::string& path) { return path.substr(path.find('/') + 1); }

Tags tagged(const std::string& artist, const std::string& album, const std::string& title, const std::string& n) {
  return {{"artist", artist}, {"album", album}, {"title", title}, {"track", n}};
}

const std::vector<Step> kSteps = {
    {"retagged artist",
     {{"one/Lyric/01 One.flac", tagged("Lyric Artist", "Songs", "One", "1")},
      {"one/Lyric/02 Two.flac", tagged("Lyric Artist", "Songs", "Two", "2")}},
     [](Library&, const fs::path& root) {
       set_tags(root / "one/Lyric/01 One.flac", tagged("Lyrical Artist", "Songs", "One", "1"));
       set_tags(root / "one/Lyric/02 Two.flac", tagged("Lyrical Artist", "Songs", "Two", "2"));
     },
     "Lyric/01 One.flac"},
    {"retagged album title",
     {{"one/Hits/01 One.flac", tagged("Band", "Greatest Hits", "One", "1")},
      {"one/Hits/02 Two.flac", tagged("Band", "Greatest Hits", "Two", "2")}},
     [](Library&, const fs::path& root) {
       set_tags(root / "one/Hits/01 One.flac", tagged("Band", "Greatest Hits Vol. 1", "One", "1"));
       set_tags(root / "one/Hits/02 Two.flac", tagged("Band", "Greatest Hits Vol. 1", "Two", "2"));
     },
     "Hits/01 One.flac"},
    {"retagged album title of a file with a recording id",
     {{"one/MB/01 One.flac",
       {{"artist", "Band"},
        {"album", "MB Album"},
        {"title", "One"},
        {"track", "1"},
        {"MUSICBRAINZ_TRACKID", "4f1c7d3e-0000-4000-8000-000000000001"}}}},
     [](Library&, const fs::path& root) {
       set_tags(root / "one/MB/01 One.flac", {{"artist", "Band"},
                                              {"album", "MB Album (Remastered)"},
                                              {"title", "One"},
                                              {"track", "1"},
                                              {"MUSICBRAINZ_TRACKID", "4f1c7d3e-0000-4000-8000-000000000001"}});
     },
     "MB/01 One.flac"},
    {"renamed untagged folder",
     {{"one/Artist P/Untagged One/01 a.flac", {}}, {"one/Artist P/Untagged One/02 b.flac", {}}},
     [](Library&, const fs::path& root) {
       fs::rename(root / "one/Artist P/Untagged One", root / "one/Artist P/Untagged Uno");
     },
     "Artist P/Untagged Uno/01 a.flac"},
    {"renamed folder of untagged artist",
     {{"one/Artist P/Album/01 a.flac", {}}},
     [](Library&, const fs::path& root) { fs::rename(root / "one/Artist P", root / "one/Artist P renamed"); },
     "Artist P renamed/Album/01 a.flac"},
    {"renamed tagged folder",
     {{"one/Tagged/01 One.flac", tagged("Band", "Named", "One", "1")}},
     [](Library&, const fs::path& root) { fs::rename(root / "one/Tagged", root / "one/Tagged renamed"); },
     "Tagged renamed/01 One.flac"},
    {"untagged file renamed in a renamed folder",
     {{"one/Artist R/Old Name/01 a.flac", {}}},
     [](Library&, const fs::path& root) {
       fs::rename(root / "one/Artist R/Old Name", root / "one/Artist R/New Name");
       fs::rename(root / "one/Artist R/New Name/01 a.flac", root / "one/Artist R/New Name/07 renamed.flac");
     },
     "Artist R/New Name/07 renamed.flac"},
    {"untagged folder moved to a later library path",
     {{"one/Artist Q/Untagged/01 a.flac", {}}},
     [](Library&, const fs::path& root) {
       fs::create_directories(root / "two/Elsewhere");
       fs::rename(root / "one/Artist Q/Untagged", root / "two/Elsewhere/Untagged");
     },
     "Elsewhere/Untagged/01 a.flac"},
    {"untagged folder moved to an earlier library path",
     {{"two/Artist Q/Untagged/01 a.flac", {}}},
     [](Library&, const fs::path& root) {
       fs::create_directories(root / "one/Elsewhere");
       fs::rename(root / "two/Artist Q/Untagged", root / "one/Elsewhere/Untagged");
     },
     "Elsewhere/Untagged/01 a.flac"},
};

void PrintTo(const Step& step, std::ostream* os) { *os << step.name; }

class UserDataHeirs : public ::testing::TestWithParam<Step> {};

TEST_P(UserDataHeirs, FollowTheRecording) {
  const Step& step = GetParam();
  Library lib;
  const fs::path root = lib.root();
  // A path left without files is not cleaned (its disk may be away): each
  // keeps one.
  for (const char* path : {"one", "two"}) {
    write_silent_wav(root / path / "stays.wav");
    lib.add_path((root / path).string());
  }
  for (const auto& [path, tags] : step.files) write_audio(root / path, 1.0, tags);
  ASSERT_TRUE(lib.run(lib.add_job("full", std::nullopt)));
  mark(lib, below_path(step.files.front().first));

  step.change(lib, root);
  auto rescan = lib.run(lib.add_job("quick", std::nullopt));
  ASSERT_TRUE(rescan) << rescan.error().text();
  expect_marks_on(lib, step.marked_after);
}

// A case's name as a test name.
std::string case_name(std::string_view text) {
  std::string name;
  for (char ch : text) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Changes, UserDataHeirs, ::testing::ValuesIn(kSteps),
                         [](const ::testing::TestParamInfo<Step>& info) { return case_name(info.param.name); });

// The same audio in another file that was there all along is a copy, not
// the deleted file moved: the marks stay where they were made.
TEST(UserDataHeirs, StayWithADeletedFileWhoseTwinWasThereBefore) {
  Library lib;
  const fs::path root = lib.root() / "one";
  write_audio(root / "Artist A/First/01 a.flac", 1.0, {{"comment", "aaaa"}});
  write_audio(root / "Artist B/Second/01 a.flac", 1.0, {{"comment", "bbbb"}});
  write_silent_wav(root / "stays.wav");
  const std::string path_id = lib.add_path(root.string());
  ASSERT_TRUE(lib.run(lib.add_job("full", path_id)));
  ASSERT_EQ(lib.count("SELECT count(DISTINCT content_key) FROM media_files WHERE relative_path LIKE 'Artist%'"), 1);
  const std::string marked = track_of(lib, "Artist A/First/01 a.flac");
  mark(lib, "Artist A/First/01 a.flac");
  fs::remove(root / "Artist A/First/01 a.flac");
  ASSERT_TRUE(lib.run(lib.add_job("quick", path_id)));
  EXPECT_EQ(lib.texts("SELECT DISTINCT entity_id FROM favorites WHERE kind = 'track'"),
            (std::vector<std::string>{marked}));
  EXPECT_EQ(lib.texts("SELECT DISTINCT track_id FROM play_history"), (std::vector<std::string>{marked}));
}

TEST(UserDataHeirs, RecordingIdFollowsToTheRetaggedTrack) {
  Library lib;
  const fs::path root = lib.root() / "one";
  const Tags before = {{"artist", "Band"},
                       {"album", "MB Album"},
                       {"title", "One"},
                       {"track", "1"},
                       {"MUSICBRAINZ_TRACKID", "4f1c7d3e-0000-4000-8000-000000000002"}};
  write_audio(root / "MB/01 One.flac", 1.0, before);
  const std::string path_id = lib.add_path(root.string());
  ASSERT_TRUE(lib.run(lib.add_job("full", path_id)));
  Tags after = before;
  after[1].second = "MB Album (Remastered)";
  set_tags(root / "MB/01 One.flac", after);
  ASSERT_TRUE(lib.run(lib.add_job("quick", path_id)));
  EXPECT_EQ(lib.texts("SELECT quote(pid) FROM tracks"),
            (std::vector<std::string>{"'4f1c7d3e-0000-4000-8000-000000000002'"}));
}

// A removed library path takes its tracks out of the library; what the
// listener did with them waits, and comes back when the same files are
// scanned under another path.
TEST(UserDataHeirs, ComeBackWhenARemovedPathsFilesAreAddedAgain) {
  Library lib;
  const fs::path old_root = lib.root() / "old disk";
  write_audio(old_root / "Band/Songs/01 One.flac", 1.0, tagged("Band", "Songs", "One", "1"));
  write_audio(old_root / "Untagged/01 a.flac", 1.0, {});
  const std::string old_id = lib.add_path(old_root.string());
  ASSERT_TRUE(lib.run(lib.add_job("full", old_id)));
  mark(lib, "Band/Songs/01 One.flac");
  const std::string untagged = track_of(lib, "Untagged/01 a.flac");
  ASSERT_TRUE(lib.database().writer().call([&](db::Connection& c) {
    return c.execute("INSERT INTO favorites (user_id, kind, entity_id, created_at) VALUES ('us_1', 'track', ?, 't3')",
                     untagged);
  }));

  auto removed = lib.database().writer().call(
      [&](db::Connection& c) { return db::library::remove_library_path(c, old_id, kNow); });
  ASSERT_TRUE(removed && *removed == db::library::RemoveOutcome::removed);
  // Detached meanwhile: nothing points at a row that is gone.
  EXPECT_EQ(lib.count("SELECT count(*) FROM tracks"), 0);
  EXPECT_EQ(lib.count("SELECT count(*) FROM favorites"), 0);
  EXPECT_EQ(lib.count("SELECT count(*) FROM kept_plays"), 2);

  const fs::path new_root = lib.root() / "new disk";
  fs::rename(old_root, new_root);
  const std::string new_id = lib.add_path(new_root.string());
  ASSERT_TRUE(lib.run(lib.add_job("quick", new_id)));
  EXPECT_EQ(lib.text("SELECT group_concat(entity_id) FROM favorites WHERE created_at = 't3'"),
            track_of(lib, "Untagged/01 a.flac"));
  ASSERT_TRUE(lib.database().writer().call(
      [](db::Connection& c) { return c.execute("DELETE FROM favorites WHERE created_at = 't3'"); }));
  expect_marks_on(lib, "Band/Songs/01 One.flac");
}

// A file's identity is its name, size and length; two recordings can share
// all three ("01.flac" of the same length on two albums). Their audio tells
// them apart: the marks go to neither the other recording nor its track, and
// come back to the same file under a new path.
TEST(UserDataHeirs, SkipAnotherRecordingOfTheSameNameSizeAndLength) {
  Library lib;
  const fs::path old_root = lib.root() / "old disk";
  const fs::path other_root = lib.root() / "other disk";
  write_audio(old_root / "Band/01.flac", 1.0, tagged("Band", "Named", "Named One", "1"));
  write_audio(other_root / "Other/01.flac", 1.0, tagged("Other", "Other Album", "Other One", "1"),
              {"-af", "volume=0.5"});
  const std::string old_id = lib.add_path(old_root.string());
  lib.add_path(other_root.string());
  ASSERT_TRUE(lib.run(lib.add_job("full", std::nullopt)));
  const std::string other = track_of(lib, "Other/01.flac");
  const auto same_identity = [&] {
    ASSERT_TRUE(lib.database().writer().call([&](db::Connection& c) {
      return c.execute(
          "UPDATE media_files SET pid = (SELECT pid FROM media_files WHERE relative_path = 'Band/01.flac') WHERE "
          "relative_path = 'Other/01.flac'");
    }));
    ASSERT_EQ(lib.count("SELECT count(DISTINCT pid) FROM media_files"), 1);
    ASSERT_EQ(lib.count("SELECT count(DISTINCT content_key) FROM media_files WHERE content_key GLOB 'f*'"), 2);
  };
  const auto nothing_on_other = [&](const char* step) {
    EXPECT_EQ(lib.count("SELECT count(*) FROM favorites WHERE entity_id = " + q(other)), 0) << step;
    EXPECT_EQ(lib.count("SELECT count(*) FROM play_history WHERE track_id = " + q(other)), 0) << step;
    EXPECT_EQ(lib.count("SELECT count(*) FROM playlist_items WHERE track_id = " + q(other)), 0) << step;
  };
  same_identity();
  mark(lib, "Band/01.flac");

  auto removed = lib.database().writer().call(
      [&](db::Connection& c) { return db::library::remove_library_path(c, old_id, kNow); });
  ASSERT_TRUE(removed && *removed == db::library::RemoveOutcome::removed);
  nothing_on_other("path removed");
  EXPECT_EQ(lib.count("SELECT count(*) FROM kept_plays"), 2);

  // Kept by the identity of its file, not taken by a file that merely shares it.
  auto settled = lib.database().writer().call(
      [&](db::Connection& c) { return db::entities::prune_with_heirs(c, kNow); });
  ASSERT_TRUE(settled) << settled.error().text();
  nothing_on_other("settled again");
  EXPECT_EQ(lib.count("SELECT count(*) FROM kept_plays"), 2);

  const fs::path new_root = lib.root() / "new disk";
  fs::rename(old_root, new_root);
  const std::string new_id = lib.add_path(new_root.string());
  ASSERT_TRUE(lib.run(lib.add_job("quick", new_id)));
  nothing_on_other("added under another path");
  expect_marks_on(lib, "Band/01.flac");
}

// A deleted file is not moved to a new file of another recording that
// shares its identity: the marks stay where they were made.
TEST(UserDataHeirs, StayWithADeletedFileWhenAnotherRecordingTakesItsIdentity) {
  Library lib;
  const fs::path root = lib.root() / "one";
  write_audio(root / "Band/01.flac", 1.0, tagged("Band", "Named", "Named One", "1"));
  write_silent_wav(root / "stays.wav");
  const std::string path_id = lib.add_path(root.string());
  ASSERT_TRUE(lib.run(lib.add_job("full", path_id)));
  const std::string marked = track_of(lib, "Band/01.flac");
  mark(lib, "Band/01.flac");
  fs::remove(root / "Band/01.flac");
  write_audio(root / "Other/01.flac", 1.0, tagged("Other", "Other Album", "Other One", "1"), {"-af", "volume=0.5"});
  const std::string job = lib.add_job("quick", path_id);
  ASSERT_TRUE(lib.run(job));
  // The job's cleaning again, as if the new file had come with the same name,
  // size and length.
  auto cleaned = lib.database().writer().call([&](db::Connection& c) -> tl::expected<std::int64_t, db::DbError> {
    if (auto r = c.execute("UPDATE media_files SET pid = (SELECT pid FROM media_files WHERE relative_path = "
                           "'Band/01.flac') WHERE relative_path = 'Other/01.flac'");
        !r)
      return shared_types::forward_error(r);
    return db::entities::prune_with_heirs(c, kNow, job);
  });
  ASSERT_TRUE(cleaned) << cleaned.error().text();
  ASSERT_EQ(lib.count("SELECT count(DISTINCT pid) FROM media_files WHERE relative_path LIKE '%01.flac'"), 1);
  EXPECT_EQ(lib.texts("SELECT DISTINCT entity_id FROM favorites WHERE kind = 'track'"),
            (std::vector<std::string>{marked}));
  EXPECT_EQ(lib.texts("SELECT DISTINCT track_id FROM play_history"), (std::vector<std::string>{marked}));
  EXPECT_EQ(lib.count("SELECT count(*) FROM kept_entities"), 0);
}

// Kept data that no scan claims is forgotten after a year, not before.
TEST(UserDataHeirs, KeptDataIsForgottenAfterAYear) {
  Library lib;
  const fs::path root = lib.root() / "disk";
  write_audio(root / "Band/01 One.flac", 1.0, tagged("Band", "Songs", "One", "1"));
  const std::string path_id = lib.add_path(root.string());
  ASSERT_TRUE(lib.run(lib.add_job("full", path_id)));
  mark(lib, "Band/01 One.flac");
  auto removed = lib.database().writer().call(
      [&](db::Connection& c) { return db::library::remove_library_path(c, path_id, "2025-01-01T00:00:00Z"); });
  ASSERT_TRUE(removed);
  ASSERT_GT(lib.count("SELECT count(*) FROM kept_entities"), 0);
  for (const auto& [now, kept] :
       std::vector<std::pair<std::string, bool>>{{"2025-12-31T00:00:00Z", true}, {"2026-01-02T00:00:00Z", false}}) {
    auto settled = lib.database().writer().call(
        [&](db::Connection& c) { return db::entities::prune_with_heirs(c, now); });
    ASSERT_TRUE(settled) << settled.error().text();
    EXPECT_EQ(lib.count("SELECT count(*) FROM kept_entities") > 0, kept) << now;
  }
}

// A folder moved and one of its files retagged in the same sitting (a tagger
// that renames folders after fixing tags): the retagged file is new to the
// scan and meets its old track while the old file still looks present.

Tags record_song(int n, const std::string& title, Tags more = {}) {
  Tags tags = {{"artist", "Band"}, {"album", "Record"}, {"title", title}, {"track", std::to_string(n)}};
  tags.insert(tags.end(), more.begin(), more.end());
  return tags;
}

void write_record(const fs::path& folder) {
  for (int n = 1; n <= 3; ++n)
    write_audio(folder / ("0" + std::to_string(n) + ".flac"), 1.0, record_song(n, "Song " + std::to_string(n)));
}

// Retags a file so that its size changes: no move can pair it with its row.
void retag_resized(const fs::path& file, const Tags& tags) {
  const auto size = fs::file_size(file);
  set_tags(file, tags);
  ASSERT_NE(fs::file_size(file), size) << file;
}

void move_record_retagging_song_2(const fs::path& root, const Tags& tags) {
  fs::create_directories(root / "Moved/Deeper");
  fs::rename(root / "Band/Record", root / "Moved/Deeper/Record");
  retag_resized(root / "Moved/Deeper/Record/02.flac", tags);
}

std::string title_of(Library& lib, const std::string& track_id) {
  return lib.text("SELECT ifnull(title, '') || ' #' || ifnull(track_number, '') FROM tracks WHERE id = " + q(track_id));
}

std::vector<std::string> credits_of(Library& lib, const std::string& track_id) {
  return lib.texts(
      "SELECT c.role || ' ' || c.ord || ' ' || a.name || ' ' || c.source FROM track_credits c JOIN artists a ON a.id "
      "= c.artist_id WHERE c.track_id = " +
      q(track_id) + " ORDER BY 1");
}

// What a listener sees of a library, without ids: tracks with their albums,
// artists, keys, credits (not where each stands among its role) and present
// files, the counts shown beside them and the searchable texts.
std::vector<std::string> catalogue(Library& lib) {
  return lib.texts(
      "SELECT al.title || ' | ' || ifnull(aa.name, '-') || ' | ' || ta.name || ' | ' || ifnull(t.disc_number, '') || "
      "'-' || ifnull(t.track_number, '') || ' ' || ifnull(t.title, '') || ' | ' || replace(t.link_key, char(31), "
      "'/') || ' | ' || ifnull(t.duration_ms, '') || ' | ' || ifnull((SELECT group_concat(m.relative_path || ':' || "
      "s.preferred, ',') FROM track_streams s JOIN media_files m ON m.id = s.media_file_id WHERE s.track_id = t.id AND "
      "m.missing = 0), '') || ' | ' || (SELECT group_concat(c.role || ' ' || a.name, ', ') FROM "
      "track_credits c JOIN artists a ON a.id = c.artist_id WHERE c.track_id = t.id) FROM tracks t JOIN albums al ON "
      "al.id = t.album_id LEFT JOIN artists aa ON aa.id = al.artist_id JOIN artists ta ON ta.id = t.artist_id UNION "
      "ALL SELECT 'album ' || al.title || ': ' || x.tracks || '/' || x.all_tracks || ' ' || x.duration_ms FROM "
      "album_tally x JOIN albums al ON al.id = x.album_id UNION ALL SELECT 'artist ' || ifnull(ar.name, ar.group_key) "
      "|| ': ' || x.albums || ' ' || x.tracks || ' ' || x.appearances FROM artist_tally x JOIN artists ar ON ar.id = "
      "x.artist_id UNION ALL SELECT 'doc ' || kind || ' ' || fold FROM search_docs ORDER BY 1");
}

TEST(UserDataHeirs, StayOnTheTrackOfAFileMovedAndRetaggedAtOnce) {
  for (const char* mode : {"quick", "full"}) {
    SCOPED_TRACE(mode);
    Library lib;
    const fs::path root = lib.root() / "one";
    write_record(root / "Band/Record");
    const std::string path_id = lib.add_path(root.string());
    ASSERT_TRUE(lib.run(lib.add_job("full", path_id)));
    const std::string song2 = track_of(lib, "Band/Record/02.flac");
    const std::string song1 = track_of(lib, "Band/Record/01.flac");
    mark(lib, "Band/Record/02.flac");
    // A composer someone named by hand holds the first place of the role.
    ASSERT_TRUE(lib.database().writer().call([&](db::Connection& c) {
      return c.execute(
          "INSERT INTO track_credits (track_id, artist_id, role, ord, source) SELECT ?, artist_id, 'composer', 0, "
          "'user' FROM tracks WHERE id = ?",
          song2, song2);
    }));

    move_record_retagging_song_2(root, record_song(2, "Song 2 (fixed)", {{"composer", "Writer"}}));
    auto rescan = lib.run(lib.add_job(mode, path_id));
    ASSERT_TRUE(rescan) << rescan.error().text();

    EXPECT_EQ(track_of(lib, "Moved/Deeper/Record/01.flac"), song1);
    EXPECT_EQ(track_of(lib, "Moved/Deeper/Record/02.flac"), song2);
    EXPECT_EQ(title_of(lib, song2), "Song 2 (fixed) #2");
    // The old file stays as a missing row; the new one is what plays.
    EXPECT_EQ(lib.texts("SELECT m.relative_path FROM track_streams s JOIN media_files m ON m.id = s.media_file_id "
                        "WHERE s.preferred = 1 AND s.track_id = " +
                        q(song2)),
              std::vector<std::string>{"Moved/Deeper/Record/02.flac"});
    EXPECT_EQ(credits_of(lib, song2),
              (std::vector<std::string>{"artist 0 Band tag", "composer 0 Band user", "composer 1 Writer tag"}));
    expect_marks_on(lib, "Moved/Deeper/Record/02.flac");

    ASSERT_TRUE(lib.database().writer().call([&](db::Connection& c) -> tl::expected<void, db::DbError> {
      if (auto r = c.execute("DELETE FROM track_credits WHERE source = 'user'"); !r) return tl::unexpected(r.error());
      return db::counts::settle(c);
    }));
    Library fresh;
    fs::copy(root, fresh.root() / "one", fs::copy_options::recursive);
    ASSERT_TRUE(fresh.run(fresh.add_job("full", fresh.add_path((fresh.root() / "one").string()))));
    EXPECT_EQ(catalogue(lib), catalogue(fresh));
    // Rescans find the same rows.
    ASSERT_TRUE(lib.run(lib.add_job("full", path_id)));
    EXPECT_EQ(track_of(lib, "Moved/Deeper/Record/02.flac"), song2);
    EXPECT_EQ(catalogue(lib), catalogue(fresh));
  }
}

// Where the retagged file is another recording beside the old one, or the
// old track lost its file some other way, the tracks stay apart.
struct Apart {
  const char* name;
  std::vector<std::pair<std::string, Tags>> added;  // to Band/Record/01..03.flac, and scanned, before the change
  std::function<void(const fs::path& root)> change;
  std::string other;  // the file that must not play the old Song 2
  std::string other_title;
};

const std::vector<Apart> kApart = {
    {"old file still there",
     {},
     [](const fs::path& root) {
       fs::create_directories(root / "Moved/Deeper");
       fs::copy(root / "Band/Record", root / "Moved/Deeper/Record");
       retag_resized(root / "Moved/Deeper/Record/02.flac", record_song(2, "Song 2 (fixed)"));
     },
     "Moved/Deeper/Record/02.flac",
     "Song 2 (fixed) #2"},
    {"the old track keeps a copy",
     {{"Band/Record/02 copy.flac", record_song(2, "Song 2")}},
     [](const fs::path& root) {
       fs::create_directories(root / "Moved/Deeper/Record");
       fs::rename(root / "Band/Record/02.flac", root / "Moved/Deeper/Record/02.flac");
       retag_resized(root / "Moved/Deeper/Record/02.flac", record_song(2, "Song 2 (fixed)"));
     },
     "Moved/Deeper/Record/02.flac",
     "Song 2 (fixed) #2"},
    {"moved and renumbered",
     {},
     [](const fs::path& root) { move_record_retagging_song_2(root, record_song(4, "Song 2 (fixed)")); },
     "Moved/Deeper/Record/02.flac",
     "Song 2 (fixed) #4"},
    {"the original of a demo split off earlier deleted",
     {{"Band/Record/02 Demo.flac", record_song(2, "Song 2 (Demo)")}},
     [](const fs::path& root) { fs::remove(root / "Band/Record/02.flac"); },
     "Band/Record/02 Demo.flac",
     "Song 2 (Demo) #2"},
};

void PrintTo(const Apart& apart, std::ostream* os) { *os << apart.name; }

class SplitTracks : public ::testing::TestWithParam<Apart> {};

TEST_P(SplitTracks, StayApart) {
  const Apart& apart = GetParam();
  Library lib;
  const fs::path root = lib.root() / "one";
  write_record(root / "Band/Record");
  const std::string path_id = lib.add_path(root.string());
  ASSERT_TRUE(lib.run(lib.add_job("full", path_id)));
  const std::string song2 = track_of(lib, "Band/Record/02.flac");
  for (const auto& [path, tags] : apart.added) write_audio(root / path, 1.0, tags);
  ASSERT_TRUE(lib.run(lib.add_job("quick", path_id)));
  ASSERT_EQ(track_of(lib, "Band/Record/02.flac"), song2);
  const std::string other_before = fs::exists(root / apart.other) ? track_of(lib, apart.other) : "";

  apart.change(root);
  auto rescan = lib.run(lib.add_job("quick", path_id));
  ASSERT_TRUE(rescan) << rescan.error().text();

  EXPECT_EQ(title_of(lib, song2), "Song 2 #2");
  const std::string other = track_of(lib, apart.other);
  EXPECT_NE(other, song2);
  EXPECT_EQ(title_of(lib, other), apart.other_title);
  if (!other_before.empty()) EXPECT_EQ(other, other_before);
}

INSTANTIATE_TEST_SUITE_P(Changes, SplitTracks, ::testing::ValuesIn(kApart),
                         [](const ::testing::TestParamInfo<Apart>& info) { return case_name(info.param.name); });

}  // namespace
