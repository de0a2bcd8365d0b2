// What a rescan stores, row by row: a rescan of an unchanged library leaves
// every row as it was (ids included), and a full rescan after an edit stores
// what a first scan of the edited library stores. The apply skips statements
// it proves to be no-ops; these tables catch a skip that was not one.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "pictures.hpp"
#include "scan_fixture.hpp"

namespace {

using namespace pipeline_test;

using Tags = std::vector<std::pair<std::string, std::string>>;
const std::vector<std::string> kHiRes = {"-c:a", "flac", "-sample_fmt", "s32", "-ar", "96000"};
const std::vector<std::string> kWav = {"-c:a", "pcm_s16le"};

Tags album_tags(const std::string& title, const std::string& track, const std::string& artist = "Main Artist") {
  return {{"title", title}, {"artist", artist}, {"album", "Shared Album"}, {"album_artist", "Band"}, {"track", track}};
}

Tags with(Tags tags, const std::string& key, const std::string& value) {
  tags.emplace_back(key, value);
  return tags;
}

// Every stored column but times and job ids, one line a row. Entities are
// named by their keys so that two databases compare; `ids` adds the row ids
// for comparing one database with itself.
std::vector<std::string> dump(Library& lib, bool ids) {
  const std::string artist_key = "(SELECT group_key FROM artists WHERE id = ";
  const std::string track_key =
      "(SELECT al.group_key || '/' || t.link_key FROM tracks t JOIN albums al ON al.id = t.album_id WHERE t.id = ";
  auto id = [&](const std::string& column) { return ids ? " || ' ' || " + column : std::string(); };
  const std::vector<std::string> queries = {
      "SELECT 'artist ' || quote(group_key) || ' ' || quote(name) || ' ' || quote(pid)" + id("id") + " FROM artists",
      "SELECT 'album ' || quote(group_key) || ' ' || quote(" + artist_key +
          "artist_id)) || ' ' || quote(title) || ' ' || quote(release_date) || ' ' || quote(original_date) || ' ' || "
          "quote(genre) || ' ' || quote(label) || ' ' || quote(catalog_number) || ' ' || compilation || ' ' || "
          "quote(disc_total) || ' ' || quote(mbid_release_group)" +
          id("id") + " FROM albums",
      "SELECT 'track ' || " + track_key + "tracks.id) || ' ' || quote(pid) || ' ' || " + artist_key +
          "artist_id) || ' ' || quote(title) || ' ' || quote(track_number) || ' ' || quote(disc_number) || ' ' || "
          "quote(track_total) || ' ' || quote(disc_total) || ' ' || quote(duration_ms) || ' ' || quote(work) || ' ' "
          "|| quote(movement) || ' ' || quote(movement_number)" +
          id("id") + " FROM tracks",
      "SELECT 'stream ' || " + track_key +
          "s.track_id) || ' ' || m.relative_path || ' ' || s.preferred || ' ' || quote(s.start_offset_ms) || ' ' || "
          "quote(s.end_offset_ms) || ' ' || quote(s.start_frame) || ' ' || quote(s.frames)" +
          id("s.id") + " FROM track_streams s JOIN media_files m ON m.id = s.media_file_id",
      "SELECT 'credit ' || " + track_key + "track_id) || ' ' || role || ' ' || ord || ' ' || " + artist_key +
          "artist_id) || ' ' || source FROM track_credits",
      "SELECT 'file ' || relative_path || ' ' || pid || ' ' || match_key || ' ' || basename || ' ' || basename_key "
      "|| ' ' || size_bytes || ' ' || mtime || ' ' || quote(container) || ' ' || quote(codec) || ' ' || "
      "quote(duration_ms) || ' ' || quote(sample_rate) || ' ' || quote(bit_depth) || ' ' || quote(channels) || ' ' "
      "|| quote(bitrate_bps) || ' ' || quote(probe_data) || ' ' || quote(probe_error) || ' ' || missing || ' ' || "
      "quote(missing_since) || ' ' || quote(rg_track_gain_db) || ' ' || quote(rg_album_gain_db)" +
          id("id") + " FROM media_files",
      "SELECT 'state ' || relative_path || ' ' || match_key || ' ' || kind || ' ' || quote(size_bytes) || ' ' || "
      "mtime FROM scan_files_state",
      "SELECT 'doc ' || kind || ' ' || quote(CASE kind WHEN 'artist' THEN " + artist_key +
          "entity_id) WHEN 'album' THEN (SELECT group_key FROM albums WHERE id = entity_id) ELSE " + track_key +
          "entity_id) END) || ' ' || fold FROM search_docs",
      "SELECT 'error ' || path || ' ' || kind || ' ' || (resolved_at IS NULL) FROM scan_errors",
  };
  std::vector<std::string> out;
  for (const std::string& sql : queries) {
    auto rows = lib.texts(sql + " ORDER BY 1");
    out.insert(out.end(), rows.begin(), rows.end());
  }
  return out;
}

void scan(Library& lib, const std::string& path_id, const std::string& mode) {
  auto summary = lib.run(lib.add_job(mode, path_id));
  ASSERT_TRUE(summary) << summary.error().text();
}

const char* kSheet =
    "PERFORMER \"Cue Artist\"\n"
    "TITLE \"Cue Album\"\n"
    "FILE \"image.flac\" WAVE\n"
    "  TRACK 01 AUDIO\n    TITLE \"First\"\n    INDEX 01 00:00:00\n"
    "  TRACK 02 AUDIO\n    TITLE \"Second\"\n    INDEX 01 00:02:00\n";

struct Shape {
  const char* name;
  std::function<void(const fs::path&)> write;
};

const std::vector<Shape> kShapes = {
    {"an album with featured artists, composers and an untitled track",
     [](const fs::path& root) {
       write_audio(root / "Band/Album/01.flac", 0.3,
                   with(album_tags("One", "1", "Main Artist feat. Guest"), "composer", "Writer A; Writer B"));
       write_audio(root / "Band/Album/02.flac", 0.3, with(album_tags("Two", "2"), "composer", "Writer B"));
       write_audio(root / "Band/Album/x.flac", 0.3, {{"artist", "Main Artist"}, {"album", "Shared Album"}});
     }},
    {"two copies of one track and an untagged file",
     [](const fs::path& root) {
       write_audio(root / "Band/Album/01 hi.flac", 0.3, album_tags("One", "1"), kHiRes);
       write_audio(root / "Band/Album/01 cd.wav", 0.3, album_tags("One", "1"), kWav);
       write_audio(root / "Loose/Folder/tone.wav", 0.3, {}, kWav);
     }},
    {"a CUE image cut into tracks",
     [](const fs::path& root) {
       write_audio(root / "Cue/image.flac", 4.0, {});
       write_text(root / "Cue/image.cue", kSheet);
     }},
};

TEST(RescanRows, ARescanOfAnUnchangedLibraryLeavesEveryRow) {
  for (const Shape& shape : kShapes) {
    SCOPED_TRACE(shape.name);
    Library lib;
    shape.write(lib.root());
    const std::string path_id = lib.add_path(lib.root().string());
    scan(lib, path_id, "full");
    const auto first = dump(lib, true);
    ASSERT_FALSE(first.empty());
    for (const char* mode : {"full", "quick", "full"}) {
      SCOPED_TRACE(mode);
      scan(lib, path_id, mode);
      EXPECT_EQ(dump(lib, true), first);
    }
  }
}

struct Edit {
  const char* name;
  std::function<void(const fs::path&)> before;
  std::function<void(const fs::path&)> after;
};

const std::vector<Edit> kEdits = {
    {"two files swap their track numbers",
     [](const fs::path& root) {
       write_audio(root / "Band/Album/a.flac", 0.3, album_tags("A", "1"));
       write_audio(root / "Band/Album/b.flac", 0.4, album_tags("B", "2"));
     },
     [](const fs::path& root) {
       write_audio(root / "Band/Album/a.flac", 0.3, album_tags("A", "2"));
       write_audio(root / "Band/Album/b.flac", 0.4, album_tags("B", "1"));
     }},
    {"credits change their names, order and roles",
     [](const fs::path& root) {
       write_audio(root / "Band/Album/a.flac", 0.3,
                   with(with(album_tags("A", "1", "Main Artist feat. Guest"), "composer", "Writer A; Writer B"),
                        "conductor", "Maestro"));
     },
     [](const fs::path& root) {
       write_audio(root / "Band/Album/a.flac", 0.3,
                   with(album_tags("A", "1", "Main Artist feat. Other"), "composer", "Writer B; Writer C; Writer A"));
     }},
    {"an untitled track gets a title and another artist",
     [](const fs::path& root) {
       write_audio(root / "Band/Album/x.flac", 0.3, {{"artist", "Main Artist"}, {"album", "Shared Album"}});
       write_audio(root / "Band/Album/y.flac", 0.3, album_tags("Kept", "4"));
     },
     [](const fs::path& root) {
       write_audio(root / "Band/Album/x.flac", 0.3,
                   {{"title", "Named"}, {"artist", "New Artist"}, {"album", "Shared Album"}});
       write_audio(root / "Band/Album/y.flac", 0.3, album_tags("Kept", "4"));
     }},
    {"a better copy of a track appears",
     [](const fs::path& root) { write_audio(root / "Band/Album/01 cd.wav", 0.3, album_tags("One", "1"), kWav); },
     [](const fs::path& root) {
       write_audio(root / "Band/Album/01 cd.wav", 0.3, album_tags("One", "1"), kWav);
       write_audio(root / "Band/Album/01 hi.flac", 0.3, album_tags("One", "1"), kHiRes);
     }},
    // The copy left as it was must take over as the track's best one.
    {"the better copy is re-encoded below the other",
     [](const fs::path& root) {
       write_audio(root / "Band/Album/01 cd.wav", 0.3, album_tags("One", "1"), kWav);
       write_audio(root / "Band/Album/01 hi.flac", 0.3, album_tags("One", "1"), kHiRes);
     },
     [](const fs::path& root) {
       write_audio(root / "Band/Album/01 hi.flac", 0.5, album_tags("One", "1"), {"-c:a", "flac", "-ar", "22050"});
     }},
};

// Copies a library with its files' times, so that both databases hold the
// same file rows.
void copy_tree(const fs::path& from, const fs::path& to) {
  for (const auto& entry : fs::recursive_directory_iterator(from)) {
    const fs::path target = to / fs::relative(entry.path(), from);
    if (entry.is_directory()) {
      fs::create_directories(target);
    } else {
      fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing);
      fs::last_write_time(target, fs::last_write_time(entry.path()));
    }
  }
  // Folder times last: copying into a folder moves its time.
  for (const auto& entry : fs::recursive_directory_iterator(from)) {
    if (entry.is_directory())
      fs::last_write_time(to / fs::relative(entry.path(), from), fs::last_write_time(entry.path()));
  }
  fs::last_write_time(to, fs::last_write_time(from));
}

TEST(RescanRows, AFullRescanAfterAnEditStoresWhatAFirstScanStores) {
  for (const Edit& edit : kEdits) {
    SCOPED_TRACE(edit.name);
    Library rescanned;
    edit.before(rescanned.root());
    const std::string path_id = rescanned.add_path(rescanned.root().string());
    scan(rescanned, path_id, "full");
    edit.after(rescanned.root());
    scan(rescanned, path_id, "full");

    Library fresh;
    copy_tree(rescanned.root(), fresh.root());
    scan(fresh, fresh.add_path(fresh.root().string()), "full");
    EXPECT_EQ(dump(rescanned, false), dump(fresh, false));
  }
}

// A user's credit keeps its position; the tag credits of its role pass over
// it on every rescan, and the unchanged rescan after that writes nothing new.
TEST(RescanRows, TagCreditsPassOverAUsersPosition) {
  Library lib;
  write_audio(lib.root() / "Band/Album/a.flac", 0.3, with(album_tags("A", "1"), "composer", "Writer A; Writer B"));
  const std::string path_id = lib.add_path(lib.root().string());
  scan(lib, path_id, "full");
  auto moved = lib.database().writer().call([](db::Connection& c) -> tl::expected<void, db::DbError> {
    if (auto r = c.execute("DELETE FROM track_credits WHERE role = 'composer' AND ord = 0"); !r)
      return tl::unexpected(r.error());
    if (auto r = c.execute(
            "INSERT INTO track_credits (track_id, artist_id, role, ord, source) SELECT track_id, artist_id, "
            "'composer', 0, 'user' FROM track_credits WHERE role = 'artist'");
        !r)
      return tl::unexpected(r.error());
    return {};
  });
  ASSERT_TRUE(moved) << moved.error().text();
  const std::vector<std::string> expected = {"composer 0 mainartist user", "composer 1 writera tag",
                                             "composer 2 writerb tag"};
  const std::string sql =
      "SELECT c.role || ' ' || c.ord || ' ' || a.group_key || ' ' || c.source FROM track_credits c JOIN artists a ON "
      "a.id = c.artist_id WHERE c.role = 'composer' ORDER BY c.ord";
  scan(lib, path_id, "full");
  EXPECT_EQ(lib.texts(sql), expected);
  scan(lib, path_id, "full");
  EXPECT_EQ(lib.texts(sql), expected);
}

// A quick rescan keeps the walk state of exactly what is still there: the
// states of whatever went are dropped, also when everything left is
// unchanged (a rescan that only marks its states seen).
TEST(RescanRows, AQuickRescanKeepsTheWalkStateOfWhatIsStillThere) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
  };
  const std::vector<Case> cases{
      {"nothing gone", [](const fs::path&) {}},
      {"a file gone", [](const fs::path& root) { fs::remove(root / "A/02.wav"); }},
      {"a folder gone with its files", [](const fs::path& root) { fs::remove_all(root / "B"); }},
      {"a file gone, another changed",
       [](const fs::path& root) {
         fs::remove(root / "A/01.wav");
         write_silent_wav(root / "B/03.wav");
         fs::last_write_time(root / "B/03.wav", fs::last_write_time(root / "B/03.wav") + std::chrono::seconds(100));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Library lib;
    for (const char* f : {"A/01.wav", "A/02.wav", "B/03.wav", "B/C/04.wav"}) write_silent_wav(lib.root() / f);
    const std::string path_id = lib.add_path(lib.root().string());
    scan(lib, path_id, "full");
    scan(lib, path_id, "quick");
    c.change(lib.root());
    const std::string job = lib.add_job("quick", path_id);
    auto summary = lib.run(job);
    ASSERT_TRUE(summary) << summary.error().text();

    std::vector<std::string> on_disk;
    for (const auto& entry : fs::recursive_directory_iterator(lib.root()))
      on_disk.push_back(fs::relative(entry.path(), lib.root()).generic_string());
    on_disk.push_back("");
    std::sort(on_disk.begin(), on_disk.end());
    EXPECT_EQ(lib.texts("SELECT relative_path FROM scan_files_state ORDER BY relative_path"), on_disk);
    EXPECT_EQ(lib.count("SELECT count(*) FROM scan_files_state WHERE last_seen_job <> '" + job + "'"), 0);
  }
}

// A full rescan leaves the rows of files it finds unchanged as they are,
// times included, so none of them becomes due for its pictures; the
// pictures of every album are rebuilt by a full scan all the same. A
// sidecar cover deleted while the audio stayed put goes with the next full
// rescan, and a quick one leaves it while the folder's write time has not
// moved (a coarse clock; a moved one makes its files due again).
TEST(RescanRows, AFullRescanOfUnchangedAudioStillRebuildsThePictures) {
  Library lib;
  write_silent_wav(lib.root() / "Album/01.wav");
  write_silent_wav(lib.root() / "Album/02.wav");
  cover_pictures::write_file(lib.root() / "Album/cover.jpg", cover_pictures::jpeg(40, 40));
  const std::string path_id = lib.add_path(lib.root().string());
  scan(lib, path_id, "full");
  const std::string links = "SELECT count(*) FROM album_images WHERE source = 'sidecar'";
  ASSERT_EQ(lib.count(links), 1);
  scan(lib, path_id, "full");
  EXPECT_EQ(lib.count(links), 1);

  const auto folder_time = std::filesystem::last_write_time(lib.root() / "Album");
  std::filesystem::remove(lib.root() / "Album/cover.jpg");
  std::filesystem::last_write_time(lib.root() / "Album", folder_time);
  scan(lib, path_id, "quick");
  EXPECT_EQ(lib.count(links), 1);
  scan(lib, path_id, "full");
  EXPECT_EQ(lib.count(links), 0);
  // Nothing is left due for its pictures after a full rescan.
  EXPECT_EQ(lib.count("SELECT count(*) FROM media_files WHERE image_scan_at IS NULL OR image_scan_at < updated_at"), 0);
}

}  // namespace
