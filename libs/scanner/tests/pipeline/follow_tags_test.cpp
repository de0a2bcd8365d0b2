// Rows follow the files: what every file of an album or artist now says is
// what the album or artist says after the next scan, and a quick scan finds
// what changed beside the audio as well as in it.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "covers_fixture.hpp"
#include "pictures.hpp"
#include "scan_fixture.hpp"
#include "tag_fixtures.hpp"

namespace {

using namespace pipeline_test;

// metaflac rewrites the tags in the padding, so size and time may both stay;
// the time is moved on so that a quick scan sees the change whatever the
// clock did meanwhile.
void retag(const fs::path& file, const std::vector<std::string>& args) {
  // The file goes last, since metaflac takes its options before the file names.
  std::vector<std::string> all = args;
  all.push_back(file.string());
  // A failed ASSERT leaves only this helper, not the test that called it, and the file's time then
  // stays as it was.
  ASSERT_TRUE(covers_fixture::run("metaflac", all)) << file;
  // The counter lives as long as the program and is shared by the calls, so the shift grows each
  // time: 110 s, then 120 s. Two rewrites that got the same clock time would still end with
  // different times.
  static int step = 0;
  fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(100 + 10 * ++step));
}

// Moves a folder's time on by a growing shift, with a counter of its own. Writing, renaming or
// deleting an entry sets the folder's time to the present, so a fixed shift could give two quick
// changes the same time; 110 s and then 120 s cannot.
void touch_folder(const fs::path& folder) {
  static int step = 0;
  fs::last_write_time(folder, fs::last_write_time(folder) + std::chrono::seconds(100 + 10 * ++step));
}

// Joins the stored scan errors, of whichever job, into one line for a failure message.
// group_concat gives NULL when there are no rows, which ifnull turns into an empty text.
std::string tag_scan_errors(Library& lib) {
  return lib.text("SELECT ifnull(group_concat(kind || ' ' || path || ' ' || message, '; '), '') FROM scan_errors");
}

// Queues one job of the given mode for the path and runs it to its end. A run that fails is
// reported and leaves this helper only, so the calling test goes on to its own checks. A run that
// succeeds must also have counted no errors; the stored ones are read for the message only when
// that check fails.
void scan(Library& lib, const std::string& path, const char* mode) {
  auto r = lib.run(lib.add_job(mode, path));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->errors, 0) << tag_scan_errors(lib);
}

// Scans a library in full, rewrites the tags of every file, scans again in the mode under test and
// compares the rows. Each mode gets a library of its own, so the full round cannot profit from
// what the quick one stored.
TEST(FollowTags, AlbumAndArtistSayWhatEveryFileNowSays) {
  for (const char* mode : {"quick", "full"}) {
    SCOPED_TRACE(mode);
    Library lib;
    const fs::path album = lib.root() / "Pink Band" / "Sky";
    std::vector<fs::path> files;
    for (int k = 1; k <= 3; ++k) {
      // The names run from "01 Song.flac" to "03 Song.flac"; the titles differ too, which gives
      // the track query below a fixed order.
      files.push_back(album / ("0" + std::to_string(k) + " Song.flac"));
      write_audio(files.back(), 1.0,
                  {{"artist", "Pink Band"},
                   {"album", "Sky"},
                   {"title", "Song " + std::to_string(k)},
                   {"track", std::to_string(k)},
                   {"date", "2019"},
                   {"genre", "Folk"}});
    }
    // A second artist with a single file, for a change of name that is more than letter case: it
    // later gains a "The", while the other artist only turns to capitals.
    write_audio(lib.root() / "Lyric Artist" / "Words" / "01 Word.flac", 1.0,
                {{"artist", "Lyric Artist"}, {"album", "Words"}, {"title", "Word"}, {"track", "1"}});
    const std::string path = lib.add_path(lib.root().string());
    scan(lib, path, "full");
    // Kept from before the tags change: the check after the second scan expects this same id, so
    // an album deleted and made anew with the right values would still fail.
    const std::string album_id = lib.text("SELECT id FROM albums WHERE title = 'Sky'");

    // metaflac carries out its options in order, and --set-tag adds a value beside those already
    // there. Without the removals first, a file would hold both 2019 and 2018 as its date.
    for (const fs::path& f : files) {
      retag(f, {"--remove-tag=DATE", "--remove-tag=GENRE", "--remove-tag=ARTIST", "--set-tag=DATE=2018",
                "--set-tag=GENRE=Ambient", "--set-tag=ARTIST=PINK BAND"});
    }
    retag(lib.root() / "Lyric Artist" / "Words" / "01 Word.flac",
          {"--remove-tag=ARTIST", "--set-tag=ARTIST=The Lyric Artist"});
    // Only this second scan varies; the first one is full in both rounds, so both start from the
    // same rows.
    scan(lib, path, mode);

    EXPECT_EQ(lib.texts("SELECT id || ' ' || release_date || ' ' || genre FROM albums WHERE title = 'Sky'"),
              std::vector<std::string>{album_id + " 2018 Ambient"});
    // By title the order is Song 1, Song 2, Song 3, Word, hence three times the band and then the
    // other artist.
    EXPECT_EQ(lib.texts("SELECT ar.name FROM tracks t JOIN artists ar ON ar.id = t.artist_id ORDER BY t.title"),
              (std::vector<std::string>{"PINK BAND", "PINK BAND", "PINK BAND", "The Lyric Artist"}));
    EXPECT_EQ(lib.texts("SELECT ar.name FROM albums al JOIN artists ar ON ar.id = al.artist_id ORDER BY al.title"),
              (std::vector<std::string>{"PINK BAND", "The Lyric Artist"}));
    // Searching finds the new spelling and genre.
    EXPECT_EQ(lib.count("SELECT count(*) FROM search_docs WHERE kind = 'album' AND fold LIKE '%ambient%'"), 1);
  }
}

// Runs a chain of changes on one library, with a quick scan after each. The steps build on each
// other: the cover that is replaced and then deleted is the one added before, so their order
// matters.
TEST(QuickScan, FindsSidecarsCoversAndIdentifiersThatChanged) {
  Library lib;
  const fs::path album = lib.root() / "Band" / "Sky";
  const fs::path one = album / "01 One.flac", two = album / "02 Two.flac";
  write_audio(one, 1.0, {{"artist", "Band"}, {"album", "Sky"}, {"title", "One"}, {"track", "1"}});
  write_audio(two, 1.0, {{"artist", "Band"}, {"album", "Sky"}, {"title", "Two"}, {"track", "2"}});
  write_text(album / "01 One.lrc", "[00:00.10]first words\n");
  // An MP3 whose ID3 tag is rewritten with the identifiers added.
  const fs::path three = album / "03 Three.mp3";
  // Writes the MP3 from scratch and puts a hand-made tag in front, as metaflac cannot edit this
  // format. ffmpeg is told to write no ID3v2 tag, so that the prepended one is the only one. The
  // first call, without identifiers, comes before the first scan; the second belongs to the last
  // step.
  const auto id3 = [&](bool identified) {
    write_audio(three, 1.0, {}, {"-write_id3v2", "0", "-write_xing", "0"});
    std::vector<tag_fixtures::Id3Frame> frames = {
        tag_fixtures::text_frame("TPE1", {"Band"}), tag_fixtures::text_frame("TALB", {"Sky"}),
        tag_fixtures::text_frame("TIT2", {"Three"}), tag_fixtures::text_frame("TRCK", {"3"})};
    // The track id ending in c3 and the UFID ending in 03 differ on purpose: the check expects 03
    // as the track's pid, so taking the wrong one of the two shows.
    if (identified) {
      frames.push_back(tag_fixtures::txxx("MusicBrainz Release Track Id", "6f1f5a6e-0d7b-4a7e-9a33-0000000000c3"));
      frames.push_back(tag_fixtures::ufid("http://musicbrainz.org", "6f1f5a6e-0d7b-4a7e-9a33-000000000003"));
      frames.push_back(tag_fixtures::txxx("MusicBrainz Artist Id", "6f1f5a6e-0d7b-4a7e-9a33-0000000000a1"));
      frames.push_back(tag_fixtures::txxx("MusicBrainz Release Group Id", "6f1f5a6e-0d7b-4a7e-9a33-0000000000b1"));
    }
    tag_fixtures::prepend(three, tag_fixtures::id3v2(frames));
  };
  id3(false);
  const std::string path = lib.add_path(lib.root().string());
  const std::string lyrics =
      "SELECT t.title || ' ' || l.source || ' ' || l.text FROM lyrics l JOIN tracks t ON t.id = l.track_id ORDER BY "
      "t.title";
  // Gives the hashes of the album images that came from a sidecar, or an empty text when there are
  // none, which is what the step that deletes the cover expects.
  const std::string cover =
      "SELECT ifnull(group_concat(i.sha256, ','), '') FROM album_images ai JOIN images i ON i.id = ai.image_id WHERE "
      "ai.source = 'sidecar'";

  // A new user's first scan is a quick one.
  scan(lib, path, "quick");
  EXPECT_EQ(lib.texts(lyrics), std::vector<std::string>{"One sidecar [00:00.10]first words\n"});

  struct Step {
    const char* name;
    std::function<void()> change;
    std::function<void()> check;
  };
  // Carries the hash from the check that adds the cover to the check that replaces it.
  std::string last_cover;
  const std::vector<Step> steps = {
      {"a sidecar added", [&] { write_text(album / "02 Two.lrc", "[00:00.20]second words\n"); },
       [&] {
         EXPECT_EQ(lib.texts(lyrics), (std::vector<std::string>{"One sidecar [00:00.10]first words\n",
                                                                "Two sidecar [00:00.20]second words\n"}));
       }},
      {"a cover added",
       [&] { cover_pictures::write_file(album / "cover.jpg", cover_pictures::jpeg(32, 32, 200, 10, 10)); },
       [&] {
         last_cover = lib.text(cover);
         EXPECT_FALSE(last_cover.empty());
       }},
      {"the cover replaced",
       [&] {
         // Saved as most programs save: a new file renamed over the old one.
         cover_pictures::write_file(album / "cover.jpg.new", cover_pictures::jpeg(32, 32, 10, 200, 10));
         fs::rename(album / "cover.jpg.new", album / "cover.jpg");
       },
       [&] {
         // Both pictures are 32 by 32 and differ in colour, so it is the stored hash that tells
         // whether the new one was taken in.
         const std::string now = lib.text(cover);
         EXPECT_FALSE(now.empty());
         EXPECT_NE(now, last_cover);
       }},
      {"the cover deleted", [&] { fs::remove(album / "cover.jpg"); }, [&] { EXPECT_EQ(lib.text(cover), ""); }},
      {"identifiers added to the files",
       [&] {
         // No removal is needed here, as the files were written without these fields.
         retag(one, {"--set-tag=MUSICBRAINZ_TRACKID=6f1f5a6e-0d7b-4a7e-9a33-000000000001",
                     "--set-tag=MUSICBRAINZ_ARTISTID=6f1f5a6e-0d7b-4a7e-9a33-0000000000a1",
                     "--set-tag=MUSICBRAINZ_RELEASEGROUPID=6f1f5a6e-0d7b-4a7e-9a33-0000000000b1"});
         retag(two, {"--set-tag=MUSICBRAINZ_TRACKID=6f1f5a6e-0d7b-4a7e-9a33-000000000002",
                     "--set-tag=MUSICBRAINZ_ARTISTID=6f1f5a6e-0d7b-4a7e-9a33-0000000000a1",
                     "--set-tag=MUSICBRAINZ_RELEASEGROUPID=6f1f5a6e-0d7b-4a7e-9a33-0000000000b1"});
         id3(true);
       },
       [&] {
         // Sorted by title the tracks are One, Three, Two, so the endings run 001, 003, 002.
         EXPECT_EQ(
             lib.texts("SELECT pid FROM tracks ORDER BY title"),
             (std::vector<std::string>{"6f1f5a6e-0d7b-4a7e-9a33-000000000001", "6f1f5a6e-0d7b-4a7e-9a33-000000000003",
                                       "6f1f5a6e-0d7b-4a7e-9a33-000000000002"}));
         EXPECT_EQ(lib.text("SELECT ifnull(pid, '-') FROM artists WHERE name = 'Band'"),
                   "6f1f5a6e-0d7b-4a7e-9a33-0000000000a1");
         EXPECT_EQ(lib.text("SELECT ifnull(mbid_release_group, '-') FROM albums"),
                   "6f1f5a6e-0d7b-4a7e-9a33-0000000000b1");
         EXPECT_GE(lib.count("SELECT count(*) FROM metadata_requests"), 1);
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    // This has to follow the change, which may itself set the folder's time to the present and
    // undo an earlier shift. Tags rewritten in place may leave the folder's time alone, and then
    // this call moves it.
    touch_folder(album);
    scan(lib, path, "quick");
    step.check();
  }
}

}  // namespace
