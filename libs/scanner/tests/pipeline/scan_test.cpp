// Whole scan jobs over libraries written at test time.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>

#include "fixture_gen/dsf.hpp"
#include "fixture_gen/sacd.hpp"
#include "pictures.hpp"
#include "scan_fixture.hpp"
#include "db/scan/clean.hpp"
#include "scanner/pipeline/phases.hpp"
#include "scanner/probe/probe.hpp"
#include "shared_types/log.hpp"
#include "shared_types/expected.hpp"

namespace {

using namespace pipeline_test;
using db::library::ScanJobState;

// CUE positions are minutes:seconds:frames, so 00:05:00 is five seconds, not five minutes. A sheet
// gives starts but no ends: a track ends where the next one starts, and the last one needs the
// length of the image.
const char* kSheet =
    "REM GENRE Jazz\n"
    "REM DISCNUMBER 1\n"
    "PERFORMER \"Cue Artist\"\n"
    "TITLE \"Cue Album\"\n"
    "FILE \"image.flac\" WAVE\n"
    "  TRACK 01 AUDIO\n    TITLE \"First\"\n    INDEX 01 00:00:00\n"
    "  TRACK 02 AUDIO\n    TITLE \"Second\"\n    INDEX 01 00:05:00\n"
    "  TRACK 03 AUDIO\n    TITLE \"Third\"\n    INDEX 01 00:10:00\n";

// WAV, FLAC with Vorbis comments, MP3 with ID3v2, DSF, a CUE image of three
// tracks, an SACD image and an LRC sidecar.
void write_small_tree(const fs::path& root) {
  // These titles differ from the file names on purpose, so a title taken from "01 Song" instead of
  // the tag would show up in the counts below.
  const std::vector<std::pair<std::string, std::string>> tags = {
      {"title", "Song From Tags"}, {"artist", "Artist A"}, {"album", "Album One"}, {"track", "1"}};
  write_audio(root / "Artist A/Album One/01 Song.flac", 1.0, tags);
  // The blank line and indent around the lyrics are there to be trimmed: the scan is expected to
  // store "Plain words".
  write_audio(root / "Artist A/Album One/03 Third.flac", 1.0,
              {{"title", "Third"},
               {"artist", "Artist A"},
               {"album", "Album One"},
               {"track", "3"},
               {"lyrics", "\n  Plain words\n"}});
  write_audio(root / "Artist A/Album One/02 Other.mp3", 1.0,
              {{"title", "Other From Tags"}, {"artist", "Artist A"}, {"album", "Album One"}, {"track", "2"}},
              {"-c:a", "libmp3lame", "-id3v2_version", "3"});
  write_audio(root / "Loose/tone.wav", 0.5, {}, {"-c:a", "pcm_s16le"});
  // The 15 seconds are what closes the last CUE track: it starts at 10 s, so it must come out as
  // 10000-15000 ms. A different length changes the offsets expected in FillsEveryTable.
  write_audio(root / "Cue Album/image.flac", 15.0, {});
  write_text(root / "Cue Album/image.cue", kSheet);
  // The time stamps make this sidecar count as synced lyrics. Its base name must match "01
  // Song.flac", which carries no lyrics tag of its own.
  write_text(root / "Artist A/Album One/01 Song.lrc", "[ar:Artist A]\n[00:01.00]Hello\n[00:02.50]World\n");
  fs::create_directories(root / "DSD");
  // ASSERT_* leaves the enclosing function with a plain return, so this helper has to return void.
  ASSERT_TRUE(fixture_gen::dsf::write(fixture_gen::dsf::Params{}, root / "DSD/track.dsf"));
  fs::create_directories(root / "SACD");
  ASSERT_TRUE(fixture_gen::sacd::write(fixture_gen::sacd::typical(), root / "SACD/disc.iso"));
  // Never recorded as media: a picture, or a skipped name.
  cover_pictures::write_file(root / "Artist A/Album One/cover.jpg", cover_pictures::jpeg(16, 16));
  // The file has a media extension but sits in a dot folder, so neither the file nor the folder
  // may appear in the results. The countable files are thus three in Album One, the WAV, the image
  // and its sheet, the DSF and the ISO: 8.
  write_text(root / ".hidden/x.flac", "x");
}

// Counts calls to the probe while still doing the real probing. The counter is held by shared_ptr,
// so the callback handed to the scan and the test read the same number, and it is atomic so that
// the count holds if probes run on several threads.
struct Counting {
  std::shared_ptr<std::atomic<int>> probes = std::make_shared<std::atomic<int>>(0);
  scanner::pipeline::RunOptions options() const {
    scanner::pipeline::RunOptions o;
    // The lambda copies the pointer rather than capturing this, so the options stay usable after
    // the Counting object is gone.
    o.probe = [n = probes](const fs::path& p) {
      ++*n;
      return scanner::probe::probe_file(p);
    };
    return o;
  }
};

// Each test of this fixture starts from a library that has already had one full scan of the small
// tree. Tests then change files under lib.root() and run another job for the same path_id, so what
// they check is the difference a second scan makes.
class FirstScan : public ::testing::Test {
 protected:
  // The tree has to be on disk before the job runs. A fatal failure here makes GoogleTest skip the
  // test body, so no test reads a summary that was never set.
  void SetUp() override {
    write_small_tree(lib.root());
    path_id = lib.add_path(lib.root().string());
    auto summary = lib.run(lib.add_job("full", path_id));
    ASSERT_TRUE(summary) << summary.error().text();
    first = *summary;
  }
  std::string q(const std::string& sql) { return lib.text(sql); }

  Library lib;
  std::string path_id;
  scanner::pipeline::ScanSummary first;
};

TEST_F(FirstScan, FillsEveryTable) {
  EXPECT_EQ(first.state, ScanJobState::finished);
  EXPECT_EQ(first.files_seen, 8);
  // On a first scan no rows are stored yet, so every file seen also counts as changed.
  EXPECT_EQ(first.files_changed, 8);
  // The streamed query runs only when the check fails and puts the recorded errors into the
  // failure message.
  EXPECT_EQ(first.errors, 0) << lib.text(
      "SELECT group_concat(kind || ' ' || path || ' ' || message, '; ') FROM scan_errors");

  EXPECT_EQ(lib.count("SELECT count(*) FROM media_files WHERE missing = 0"), 8);
  EXPECT_EQ(q("SELECT container FROM media_files WHERE relative_path = 'SACD/disc.iso'"), "sacd");
  EXPECT_EQ(q("SELECT container FROM media_files WHERE relative_path = 'Cue Album/image.cue'"), "cue");
  // The prefix "local:" is 6 characters, which leaves 64 for the rest of the identifier.
  EXPECT_EQ(lib.count("SELECT count(*) FROM media_files WHERE pid LIKE 'local:%' AND length(pid) = 70"), 8);

  // One whole-file track each for two FLAC, MP3, WAV and DSF; three CUE tracks;
  // three SACD tracks. The whole-file tracks of the two images are pruned.
  EXPECT_EQ(lib.count("SELECT count(*) FROM tracks"), 11);
  // The inner query yields one row per track that has exactly one preferred stream. A track with
  // no stream forms no group, and one with two preferred streams fails the HAVING, so 11 here
  // means that the rule holds for all 11 tracks.
  EXPECT_EQ(lib.count("SELECT count(*) FROM (SELECT track_id FROM track_streams GROUP BY track_id HAVING "
                      "sum(preferred) = 1)"),
            11);
  // Titles come from the tags, not from the file names.
  EXPECT_EQ(lib.count("SELECT count(*) FROM tracks WHERE title IN ('Song From Tags', 'Other From Tags')"), 2);
  // Offsets come from the sheet in milliseconds: INDEX 01 00:05:00 becomes 5000, which ends the
  // first track and starts the second. The streams belong to the FLAC, not to the sheet, which is
  // why the join looks for image.flac.
  EXPECT_EQ(lib.texts("SELECT s.start_offset_ms || '-' || s.end_offset_ms FROM track_streams s JOIN media_files m "
                      "ON m.id = s.media_file_id WHERE m.relative_path = 'Cue Album/image.flac' ORDER BY "
                      "s.start_offset_ms"),
            (std::vector<std::string>{"0-5000", "5000-10000", "10000-15000"}));
  // Only streams cut out by a CUE sheet are expected to have a millisecond start, so the filter
  // picks the three sheet tracks without naming the file. The disc number 1 is the sheet's REM
  // DISCNUMBER.
  EXPECT_EQ(lib.texts("SELECT t.title || ':' || t.disc_number FROM tracks t JOIN track_streams s ON s.track_id = "
                      "t.id WHERE s.start_offset_ms IS NOT NULL ORDER BY s.start_offset_ms"),
            (std::vector<std::string>{"First:1", "Second:1", "Third:1"}));
  // SACD tracks are addressed in frames instead of milliseconds, as start and length. Each start
  // is the sum of the lengths before it: 0, 750, 1500.
  EXPECT_EQ(lib.texts("SELECT s.start_frame || '+' || s.frames FROM track_streams s JOIN media_files m ON m.id = "
                      "s.media_file_id WHERE m.relative_path = 'SACD/disc.iso' ORDER BY s.start_frame"),
            (std::vector<std::string>{"0+750", "750+750", "1500+750"}));

  // Album One names no album artist: the vote gives it the track artist.
  EXPECT_EQ(q("SELECT a.name FROM albums al JOIN artists a ON a.id = al.artist_id WHERE al.title = 'Album One'"),
            "Artist A");
  EXPECT_EQ(lib.count("SELECT count(*) FROM albums WHERE artist_id IS NULL"), 0);

  EXPECT_EQ(q("SELECT l.source || ' ' || l.synced FROM lyrics l JOIN track_streams s ON s.track_id = l.track_id "
              "JOIN media_files m ON m.id = s.media_file_id WHERE m.relative_path = 'Artist A/Album One/01 Song.flac'"),
            "sidecar 1");
  // The last column compares the lyrics row's media file with the track's own: embedded text is
  // tied to the file it was read from. The file has no time stamps in its lyrics, hence synced 0.
  EXPECT_EQ(q("SELECT l.source || ' ' || l.synced || ' ' || l.text || ' ' || (l.media_file_id = m.id) FROM lyrics l "
              "JOIN track_streams s ON s.track_id = l.track_id JOIN media_files m ON m.id = s.media_file_id WHERE "
              "m.relative_path = 'Artist A/Album One/03 Third.flac'"),
            "embedded 0 Plain words 1");

  // The root itself is the row with the empty path. "Artist A" holds no files directly but is
  // listed as the parent of "Album One".
  EXPECT_EQ(lib.texts("SELECT relative_path FROM folders ORDER BY relative_path"),
            (std::vector<std::string>{"", "Artist A", "Artist A/Album One", "Cue Album", "DSD", "Loose", "SACD"}));
  // An underscore is a wildcard in LIKE, so it is escaped to match itself; the doubled backslash
  // in C++ reaches SQLite as one. "fo_" is 3 characters, which leaves 16 for the rest of the id.
  EXPECT_EQ(lib.count("SELECT count(*) FROM folders WHERE id LIKE 'fo\\_%' ESCAPE '\\' AND length(id) = 19"), 7);
  // The folder holds two media files but three tracks, since the count follows the sheet's tracks
  // and not the files.
  EXPECT_EQ(lib.count("SELECT track_count FROM folders WHERE relative_path = 'Cue Album'"), 3);

  // Search documents are found by a three-character substring.
  EXPECT_GE(lib.count("SELECT count(*) FROM library_fts WHERE library_fts MATCH 'lbu'"), 1);
  // "hir" occurs in "Third". The index row and its document share a number, so the join on rowid
  // tells which kind of entity was found.
  EXPECT_GE(lib.count("SELECT count(*) FROM search_docs d JOIN library_fts f ON f.rowid = d.id WHERE d.kind = "
                      "'track' AND library_fts MATCH 'hir'"),
            1);

  // Reading the row without a filter works because this is the only job so far. changes_detected
  // is a flag, not a count: it is 1 although 8 files changed. The phase keeps the last one
  // reached, "images".
  EXPECT_EQ(q("SELECT state || ' ' || phase || ' ' || files_seen || ' ' || files_changed || ' ' || errors || ' ' || "
              "changes_detected || ' ' || files_total FROM scan_jobs"),
            "finished images 8 8 0 1 8");
  EXPECT_EQ(lib.count("SELECT root_accessible FROM library_paths"), 1);
  // Fatal, because back() on an empty vector is undefined.
  ASSERT_FALSE(lib.progress.empty());
  EXPECT_TRUE(lib.progress.back().finished);
  EXPECT_EQ(lib.progress.back().path_id, path_id);
}

// The walk still visits and counts all 8 files. What a quick scan saves is the probe of a file
// that looks the same as its stored state, so the counter must stay at zero.
TEST_F(FirstScan, QuickRescanProbesNothingWhenNothingChanged) {
  Counting counting;
  auto summary = lib.run(lib.add_job("quick", path_id), counting.options());
  ASSERT_TRUE(summary) << summary.error().text();
  EXPECT_EQ(*counting.probes, 0);
  EXPECT_EQ(summary->files_seen, 8);
  EXPECT_EQ(summary->files_changed, 0);
  EXPECT_EQ(summary->missing, 0);
  EXPECT_EQ(lib.count("SELECT count(*) FROM tracks"), 11);
  // Two jobs can start at the same recorded time, so rowid breaks the tie and the newest job is
  // read.
  EXPECT_EQ(lib.count("SELECT changes_detected FROM scan_jobs ORDER BY started_at DESC, rowid DESC LIMIT 1"), 0);
}

// A full rescan probes every file again, but one whose probe gives what is
// stored counts as unchanged and keeps its media row untouched.
TEST_F(FirstScan, FullRescanChangesNothingWhenNothingChanged) {
  // Pairing id with updated_at catches both a row replaced under a new id and a row rewritten in
  // place.
  const auto before = lib.texts("SELECT id || ' ' || updated_at FROM media_files ORDER BY id");
  auto summary = lib.run(lib.add_job("full", path_id));
  ASSERT_TRUE(summary) << summary.error().text();
  EXPECT_EQ(summary->files_seen, 8);
  EXPECT_EQ(summary->files_changed, 0);
  EXPECT_EQ(lib.count("SELECT changes_detected FROM scan_jobs ORDER BY started_at DESC, rowid DESC LIMIT 1"), 0);
  EXPECT_EQ(lib.texts("SELECT id || ' ' || updated_at FROM media_files ORDER BY id"), before);
}

TEST_F(FirstScan, MovedFileKeepsItsRow) {
  // The id and first_seen_at together stand for the row's identity: a row inserted anew for the
  // moved file would differ in its id.
  const std::string before = q(
      "SELECT id || ' ' || first_seen_at FROM media_files WHERE relative_path = 'Artist A/Album One/02 Other.mp3'");
  fs::create_directories(lib.root() / "Moved");
  fs::rename(lib.root() / "Artist A/Album One/02 Other.mp3", lib.root() / "Moved/02 Other.mp3");
  auto summary = lib.run(lib.add_job("full", path_id));
  ASSERT_TRUE(summary) << summary.error().text();
  EXPECT_EQ(q("SELECT id || ' ' || first_seen_at FROM media_files WHERE relative_path = 'Moved/02 Other.mp3'"), before);
  // Still 8 rows with none missing means that the old row took the new path. Had the move been
  // treated as a deletion and an addition, there would be 9 rows, one of them missing.
  EXPECT_EQ(lib.count("SELECT count(*) FROM media_files"), 8);
  EXPECT_EQ(lib.count("SELECT count(*) FROM media_files WHERE missing = 1"), 0);
}

// Rows that all went missing are still rows stored before the walk: a file
// coming back under another folder takes its old row over.
TEST(ScanJob, AFileBackAfterItsWholePathWentMissingKeepsItsRow) {
  Library lib;
  write_silent_wav(lib.root() / "Album/a.wav");
  const std::string path_id = lib.add_path(lib.root().string());
  ASSERT_TRUE(lib.run(lib.add_job("full", path_id)));
  const std::string id = lib.text("SELECT id FROM media_files");

  // The parent of the root lies outside the walk, so a file parked there is gone as far as the
  // scan can tell, with its content unchanged.
  const fs::path aside = lib.root().parent_path() / "a.wav";
  fs::rename(lib.root() / "Album/a.wav", aside);
  fs::create_directories(lib.root() / "Empty");  // a root that lists nothing is taken for an unmounted disk
  auto gone = lib.run(lib.add_job("full", path_id));
  ASSERT_TRUE(gone) << gone.error().text();
  // The rest of the test depends on this state: the row must already be missing before the file
  // returns, otherwise this would be an ordinary move within one scan.
  ASSERT_EQ(lib.count("SELECT count(*) FROM media_files WHERE missing = 0"), 0);

  fs::create_directories(lib.root() / "Moved");
  fs::rename(aside, lib.root() / "Moved/a.wav");
  auto back = lib.run(lib.add_job("full", path_id));
  ASSERT_TRUE(back) << back.error().text();
  // Comparing the whole list also checks that there is exactly one row, with its old id, the new
  // path and the missing mark cleared.
  EXPECT_EQ(lib.texts("SELECT id || ' ' || relative_path || ' ' || missing FROM media_files"),
            std::vector<std::string>{id + " Moved/a.wav 0"});
}

TEST_F(FirstScan, DeletedFileIsMissingAndComesBack) {
  const fs::path wav = lib.root() / "Loose/tone.wav";
  const fs::path kept = lib.root().parent_path() / "tone.wav";
  // Renaming instead of deleting keeps the content, so the same file can be put back further down.
  fs::rename(wav, kept);
  auto gone = lib.run(lib.add_job("full", path_id));
  ASSERT_TRUE(gone) << gone.error().text();
  EXPECT_EQ(gone->missing, 1);
  EXPECT_EQ(q("SELECT missing || ' ' || (missing_since IS NOT NULL) FROM media_files WHERE relative_path = "
              "'Loose/tone.wav'"),
            "1 1");
  // Its track stays (history refers to it) but leaves the folder tree.
  EXPECT_EQ(lib.count("SELECT count(*) FROM tracks"), 11);
  // tone.wav was the only file in "Loose", so the folder has nothing present left to show.
  EXPECT_EQ(lib.count("SELECT count(*) FROM folders WHERE relative_path = 'Loose'"), 0);

  fs::rename(kept, wav);
  // A quick scan must be enough to bring the file back. Its missing row counts as a change even
  // though the file is the same as before, hence files_changed 1 below.
  auto back = lib.run(lib.add_job("quick", path_id));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(q("SELECT missing || ' ' || ifnull(missing_since, '-') FROM media_files WHERE relative_path = "
              "'Loose/tone.wav'"),
            "0 -");
  EXPECT_EQ(back->files_changed, 1);
}

// A quick rescan marks the files it finds unchanged as seen in their walk
// state only; cleaning must still take exactly the vanished files for
// missing, in either mode.
TEST(Cleaning, MarksMissingExactlyTheFilesTheWalkNoLongerFinds) {
  // One change made to the tree between two scans, with the paths that must be missing after the
  // second.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
    std::vector<std::string> missing;
    std::int64_t present;  // media rows not missing afterwards
  };
  // The replaced file tests that an existing path is not enough: Album/b.wav is still there, but
  // as a folder, so its row goes missing. Present are then a, c, d and the new inner.wav, which
  // makes 4.
  const std::vector<Case> cases = {
      {"nothing changed", [](const fs::path&) {}, {}, 4},
      {"a file deleted", [](const fs::path& root) { fs::remove(root / "Loose/a.wav"); }, {"Loose/a.wav"}, 3},
      {"a file replaced by a folder of its name",
       [](const fs::path& root) {
         // The file has to go first, as a folder cannot be created under a name that a file still
         // holds.
         fs::remove(root / "Album/b.wav");
         write_silent_wav(root / "Album/b.wav/inner.wav");
       },
       {"Album/b.wav"},
       4},
  };
  // Every pairing of mode and change gets a fresh library, and the first scan is full in both
  // modes, so the mode under test applies to the second scan alone.
  for (const char* mode : {"quick", "full"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(mode) + ": " + c.name);
      Library lib;
      for (const char* relative : {"Loose/a.wav", "Album/b.wav", "Album/c.wav", "Album/d.wav"})
        write_silent_wav(lib.root() / relative);
      const std::string path_id = lib.add_path(lib.root().string());
      ASSERT_TRUE(lib.run(lib.add_job("full", path_id)));
      c.change(lib.root());
      auto summary = lib.run(lib.add_job(mode, path_id));
      ASSERT_TRUE(summary) << summary.error().text();
      EXPECT_EQ(summary->missing, static_cast<std::int64_t>(c.missing.size()));
      // The summary's number alone could be right with the wrong files; comparing the sorted paths
      // pins down which ones were marked.
      EXPECT_EQ(lib.texts("SELECT relative_path FROM media_files WHERE missing = 1 ORDER BY 1"), c.missing);
      EXPECT_EQ(lib.count("SELECT count(*) FROM media_files WHERE missing = 0"), c.present);
    }
  }
}

// A compilation whose files name no album artist takes the track artist with
// the most tracks on it; a tie goes to the artist whose group key sorts first,
// whatever the order of the files or of the artists' ids.
// The vote and the refresh of what it touched go by groups of albums: every
// album of every group gets its artist, in its row and in its document.
TEST(Cleaning, TheVoteReachesEveryGroupOfAlbums) {
  Library lib;
  const std::string path_id = lib.add_path(lib.root().string());
  // With 850 albums there are three groups and a short last one for any group size from 284 to
  // 424. Outside that range the number has to be chosen again for the test to cover a partial last
  // group.
  constexpr int kAlbums = 850;  // three groups, the last one short
  // Rows are inserted directly, with no files on disk, so that clean_root can be run on its own.
  // The return type is spelled out because the lambda returns both an error and an empty success
  // value.
  auto filled = lib.database().writer().call([&](db::Connection& c) -> tl::expected<void, db::DbError> {
    const std::string at = "'2026-01-01T00:00:00Z'";
    for (int i = 0; i < kAlbums; ++i) {
      // Padding to three digits keeps one number from being the start of another: "singer 1" would
      // also be found inside "singer 10", while "singer 001" is not found inside "singer 010".
      const std::string n = fmt::format("{:03}", i);
      // Parents come before the rows that refer to them: artist and album, then the track, then
      // the file, then the stream joining the last two. Albums are left without an artist, which
      // is what the vote has to fill in. The files carry the same job id that is passed to
      // clean_root below.
      for (const std::string& sql :
           {"INSERT INTO artists (id, name, group_key, created_at, updated_at) VALUES ('ar" + n + "', 'Singer " + n +
                "', 'singer " + n + "', " + at + ", " + at + ")",
            "INSERT INTO albums (id, group_key, title, created_at, updated_at) VALUES ('al" + n + "', 'al" + n +
                "', 'Record " + n + "', " + at + ", " + at + ")",
            "INSERT INTO tracks (id, album_id, artist_id, title, link_key, created_at, updated_at) VALUES ('tr" + n +
                "', 'al" + n + "', 'ar" + n + "', 'Song', 'tr" + n + "', " + at + ", " + at + ")",
            "INSERT INTO media_files (id, pid, library_path_id, relative_path, match_key, basename, basename_key, "
            "size_bytes, mtime, first_seen_at, updated_at, last_scan_job_id) VALUES ('mf" +
                n + "', 'mf" + n + "', '" + path_id + "', '" + n + ".wav', '" + n + ".wav', '" + n + ".wav', '" + n +
                ".wav', 1, " + at + ", " + at + ", " + at + ", 'sj_vote')",
            "INSERT INTO track_streams (id, track_id, media_file_id, created_at, updated_at) VALUES ('ts" + n +
                "', 'tr" + n + "', 'mf" + n + "', " + at + ", " + at + ")"}) {
        if (auto r = c.execute(sql); !r) return shared_types::forward_error(r);
      }
    }
    return {};
  });
  ASSERT_TRUE(filled) << filled.error().text();
  auto cleaned = lib.database().writer().call([&](db::Connection& c) {
    return scanner::pipeline::clean_root(c, "sj_vote", {}, path_id, "2026-02-01T00:00:00Z");
  });
  ASSERT_TRUE(cleaned) << cleaned.error().text();
  // Dropping the two-letter prefix leaves the number, so al007 must have got ar007. An album with
  // no artist drops out of the join, and one with the wrong artist fails the comparison; either
  // would bring the count below 850.
  EXPECT_EQ(lib.count("SELECT count(*) FROM albums al JOIN artists a ON a.id = al.artist_id WHERE substr(al.id, 3) = "
                      "substr(a.id, 3)"),
            kAlbums);
  // The album's search document must contain its artist's key, which shows that documents were
  // refreshed after the vote and not just the album rows.
  EXPECT_EQ(lib.count("SELECT count(*) FROM search_docs d JOIN albums al ON al.id = d.entity_id JOIN artists a ON "
                      "a.id = al.artist_id WHERE d.kind = 'album' AND instr(d.fold, a.group_key) > 0"),
            kAlbums);
}

TEST_F(FirstScan, EmptiedRootIsTakenForAnUnmountedDisk) {
  const fs::path aside = lib.root().parent_path() / "aside";
  fs::rename(lib.root(), aside);
  // The root must exist again, empty: this is the case of a mount point whose disk is not there,
  // as opposed to a path that does not exist.
  fs::create_directories(lib.root());
  auto summary = lib.run(lib.add_job("full", path_id));
  ASSERT_TRUE(summary) << summary.error().text();
  // The run itself returns a summary; the failure is in its state. The check after it is the point
  // of the rule: no row is marked missing because of a disk that went away.
  EXPECT_EQ(summary->state, ScanJobState::failed);
  EXPECT_EQ(lib.count("SELECT count(*) FROM media_files WHERE missing = 1"), 0);
  EXPECT_EQ(q("SELECT message FROM scan_errors WHERE kind = 'path_unavailable'"),
            "путь библиотеки недоступен: " + lib.root().string());
}

TEST(ScanJob, UnavailableRootIsRecordedAndLaterResolved) {
  Library lib;
  const std::string missing = (lib.root() / "offline").string();
  const std::string path_id = lib.add_path(missing);
  // A job without a path covers the enabled library paths, here just the one.
  auto summary = lib.run(lib.add_job("full", std::nullopt));
  ASSERT_TRUE(summary) << summary.error().text();
  EXPECT_EQ(summary->state, ScanJobState::failed);
  EXPECT_EQ(summary->errors, 1);
  EXPECT_EQ(lib.text("SELECT path || '|' || message FROM scan_errors WHERE kind = 'path_unavailable'"),
            missing + "|путь библиотеки недоступен: " + missing);
  EXPECT_EQ(lib.count("SELECT root_accessible FROM library_paths"), 0);
  // A path that could not be read keeps an empty last_scan_at, so it does not pass for scanned.
  EXPECT_EQ(lib.count("SELECT last_scan_at IS NULL FROM library_paths"), 1);
  ASSERT_FALSE(lib.progress.empty());
  // Progress repeats the job's own path, and this job was started without one.
  EXPECT_FALSE(lib.progress.back().path_id);

  // The folder is created empty and the scan still finishes. No media rows were stored under this
  // path, so there is nothing that an empty listing could contradict, unlike in
  // EmptiedRootIsTakenForAnUnmountedDisk.
  fs::create_directories(missing);
  auto again = lib.run(lib.add_job("full", path_id));
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(again->state, ScanJobState::finished);
  EXPECT_EQ(lib.count("SELECT root_accessible FROM library_paths"), 1);
  EXPECT_EQ(lib.count("SELECT count(*) FROM scan_errors WHERE kind = 'path_unavailable' AND resolved_at IS NULL"), 0);
}

TEST(ScanJob, CueSheetErrorsCarryTheirKindsAndMessages) {
  Library lib;
  const fs::path r = lib.root();
  // The sheets that name CD1.flac need it to exist, otherwise they could stop at a missing image
  // before reaching the error they are written for.
  write_audio(r / "A/CD1.flac", 2.0, {});
  struct Case {
    const char* sheet;
    const char* text;
    const char* kind;
    std::string message;
  };
  // Each sheet has one defect. Seconds run to 59, so 00:60:00 is out of range. There are 75 frames
  // to a second, so 00:00:10 is about 0.13 s and lies before the first track's 00:01:00. The
  // missing image is reported as A/CD9.wav: the FILE name is resolved against the sheet's folder
  // and shown relative to the root.
  const std::vector<Case> cases = {
      {"A/bad_time.cue", "FILE CD1.flac WAVE\nTRACK 01 AUDIO\nINDEX 01 00:60:00\n", "cue_bad_time",
       "некорректная позиция: 00:60:00"},
      {"A/reversed.cue", "FILE CD1.flac WAVE\nTRACK 01 AUDIO\nINDEX 01 00:01:00\nTRACK 02 AUDIO\nINDEX 01 00:00:10\n",
       "cue_reversed", "трек 02 начинается раньше трека 01"},
      {"A/unindexed.cue",
       "FILE CD1.flac WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nTRACK 03 AUDIO\nINDEX 01 00:01:00\n",
       "cue_missing_index", "у треков 02 нет INDEX 01 — они пропущены"},
      {"A/file_missing.cue", "FILE CD9.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", "cue_file_missing",
       "образ A/CD9.wav не найден в библиотеке"},
      {"A/no_tracks.cue", "FILE CD1.flac WAVE\n", "cue_no_tracks", "в листе нет ни одного трека"},
      {"A/no_file.cue", "TRACK 01 AUDIO\nINDEX 01 00:00:00\n", "cue_no_file", "в листе нет ни одного FILE"},
  };
  for (const auto& c : cases) write_text(r / c.sheet, c.text);
  // A sheet past the 1 MiB cap is refused before it is read whole.
  write_text(r / "A/huge.cue", "REM " + std::string(1024 * 1024, 'x') + "\n");

  auto summary = lib.run(lib.add_job("full", lib.add_path(r.string())));
  ASSERT_TRUE(summary) << summary.error().text();
  for (const auto& c : cases) {
    const std::string path = (r / c.sheet).string();
    // Errors are stored under the absolute path of the sheet, and reading a single text per path
    // relies on one record for each.
    EXPECT_EQ(lib.text("SELECT kind || '|' || message FROM scan_errors WHERE path = '" + path + "'"),
              std::string(c.kind) + "|" + c.message)
        << c.sheet;
  }
  EXPECT_EQ(lib.text("SELECT kind FROM scan_errors WHERE path = '" + (r / "A/huge.cue").string() + "'"),
            "cue_too_large");
  // The unindexed sheet still cuts its two indexed tracks, the first ending
  // where the third starts.
  EXPECT_EQ(lib.count("SELECT count(*) FROM track_streams WHERE end_offset_ms = 1000 AND start_offset_ms = 0"), 1);
  // Six sheets from the table and the oversized one, one error each.
  EXPECT_EQ(summary->errors, 7);
}

// Two discs of one set carry the same album texts and track titles: only
// the disc number keeps disc 2's tracks from merging into disc 1's.
TEST(ScanJob, SacdSetKeepsEachDiscsTracks) {
  Library lib;
  const fs::path r = lib.root();
  fs::create_directories(r / "Set");
  fs::create_directories(r / "Single");
  struct Disc {
    const char* path;
    std::uint16_t set_size, sequence;
    const char* album;
  };
  // A set size and sequence of zero stand for a disc that does not state its place in a set.
  const Disc discs[] = {
      {"Set/disc 1.iso", 2, 1, "Album"}, {"Set/disc 2.iso", 2, 2, "Album"}, {"Single/disc.iso", 0, 0, "Unnumbered"}};
  for (const auto& d : discs) {
    auto p = fixture_gen::sacd::typical();
    p.set_size = d.set_size, p.sequence_number = d.sequence;
    // The first text is the album title. The other texts and the tracks stay the same on all
    // discs, which is what makes the two discs of the set look alike.
    p.texts[0] = d.album;
    ASSERT_TRUE(fixture_gen::sacd::write(p, r / d.path));
  }
  auto summary = lib.run(lib.add_job("full", lib.add_path(r.string())));
  ASSERT_TRUE(summary) << summary.error().text();
  EXPECT_EQ(summary->errors, 0) << lib.text("SELECT group_concat(kind || ' ' || message, '; ') FROM scan_errors");

  // The last column counts the streams of a track. Had the discs merged, there would be three
  // rows' worth of tracks with two streams each instead of six tracks with one.
  EXPECT_EQ(lib.texts("SELECT m.relative_path || ' ' || ifnull(t.disc_number, '-') || '/' || ifnull(t.disc_total, "
                      "'-') || ' ' || t.track_number || ' ' || (SELECT count(*) FROM track_streams x WHERE "
                      "x.track_id = t.id) FROM tracks t JOIN albums al ON al.id = t.album_id JOIN track_streams s "
                      "ON s.track_id = t.id JOIN media_files m ON m.id = s.media_file_id WHERE al.title = 'Album' "
                      "ORDER BY t.disc_number, t.track_number"),
            (std::vector<std::string>{"Set/disc 1.iso 1/2 1 1", "Set/disc 1.iso 1/2 2 1", "Set/disc 1.iso 1/2 3 1",
                                      "Set/disc 2.iso 2/2 1 1", "Set/disc 2.iso 2/2 2 1", "Set/disc 2.iso 2/2 3 1"}));
  // The discs must stay apart as tracks yet still share a single album.
  EXPECT_EQ(lib.count("SELECT count(*) FROM albums WHERE title = 'Album'"), 1);
  EXPECT_EQ(lib.count("SELECT disc_total FROM albums WHERE title = 'Album'"), 2);
  // A disc that leaves its place unset gives tracks without a disc number.
  EXPECT_EQ(lib.count("SELECT count(*) FROM tracks t JOIN albums al ON al.id = t.album_id WHERE al.title = "
                      "'Unnumbered' AND t.disc_number IS NULL AND t.disc_total IS NULL"),
            3);
}

TEST(ScanJob, SelectiveTargetOutsideTheRootFailsTheJob) {
  Library lib;
  write_audio(lib.root() / "A/x.wav", 0.2, {}, {"-c:a", "pcm_s16le"});
  const std::string path_id = lib.add_path(lib.root().string());
  // The targets leave the root in three ways: through a parent step, as an absolute path, and with
  // a backslash as separator. The run returns an error here, whereas an unavailable root gives a
  // summary in the failed state.
  for (const char* target : {"../outside", "/etc", "..\\outside"}) {
    auto summary = lib.run(lib.add_job("selective", path_id, std::string(target)));
    ASSERT_FALSE(summary) << target;
    EXPECT_EQ(summary.error().text(), std::string("путь вне библиотечного корня: ") + target);
  }
  EXPECT_EQ(lib.count("SELECT count(*) FROM scan_jobs WHERE state = 'failed'"), 3);
  // Each record resolves the one before it.
  EXPECT_EQ(lib.count("SELECT count(*) FROM scan_errors WHERE kind = 'scan_aborted' AND path = 'scan'"), 3);
  // The three records share kind and path, so a newer one closes the older: 3 in all, 1 still
  // open.
  EXPECT_EQ(lib.count("SELECT count(*) FROM scan_errors WHERE kind = 'scan_aborted' AND resolved_at IS NULL"), 1);
  EXPECT_EQ(lib.count("SELECT count(*) FROM media_files"), 0);

  // The same path works after the failed jobs, with the target read relative to the root.
  auto inside = lib.run(lib.add_job("selective", path_id, std::string("A")));
  ASSERT_TRUE(inside) << inside.error().text();
  EXPECT_EQ(inside->files_seen, 1);

  // ":" is an ordinary character of a folder name on this host.
  write_audio(lib.root() / "Live: 1999/y.wav", 0.2, {}, {"-c:a", "pcm_s16le"});
  auto live = lib.run(lib.add_job("selective", path_id, std::string("Live: 1999")));
  ASSERT_TRUE(live) << live.error().text();
  EXPECT_EQ(live->files_seen, 1);
}

// The tree is listed ahead of the apply: when a group fails to apply, the
// walk stops there, with more of the tree still to list, and the job fails
// with what the writer said; the groups committed before it stay.
TEST(ScanJob, AFailedApplyStopsTheWalkAheadOfIt) {
  Library lib;
  // 60 folders of 100 files make 6000, four times what the trigger lets through, so much of the
  // tree is still ahead when the apply fails.
  constexpr int kFolders = 60;
  constexpr int kFiles = 100;
  for (int d = 0; d < kFolders; ++d) {
    for (int f = 0; f < kFiles; ++f) write_text(lib.root() / fmt::format("d{:02}/f{:03}.wav", d, f), "not audio");
  }
  const std::string path_id = lib.add_path(lib.root().string());
  // The trigger refuses an insert once 1500 state rows exist, and RAISE(ABORT) hands its text back
  // as the statement's error. It has to be in place before the job starts.
  auto trigger = lib.database().writer().call([](db::Connection& c) {
    return c.execute(
        "CREATE TRIGGER refuse_half BEFORE INSERT ON scan_files_state WHEN (SELECT count(*) FROM "
        "scan_files_state) >= 1500 BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
  });
  ASSERT_TRUE(trigger) << trigger.error().text();

  auto summary = lib.run(lib.add_job("full", path_id));
  ASSERT_FALSE(summary);
  EXPECT_NE(summary.error().text().find("refused by the test"), std::string::npos) << summary.error().text();
  EXPECT_EQ(lib.count("SELECT count(*) FROM scan_jobs WHERE state = 'failed'"), 1);
  const std::int64_t kept = lib.count("SELECT count(*) FROM media_files");
  EXPECT_GT(kept, 0);
  // The group that hits the limit is rolled back whole. With groups of 512, for example, two would
  // be kept, 1024 files, and the third refused. The strict bound assumes that no group ends
  // exactly at 1500.
  EXPECT_LT(kept, 1500);
}

TEST(ScanJob, UnknownJobWritesNothing) {
  Library lib;
  auto none = lib.run("sj_nope");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "задача скана sj_nope не найдена");
  // With no job row there is nothing to attach an error to, so the failure is returned to the
  // caller and not recorded.
  EXPECT_EQ(lib.count("SELECT count(*) FROM scan_errors"), 0);
}

TEST(ScanJob, NoEnabledPathsFinishesAtOnce) {
  Library lib;
  // The false registers the path as disabled, which leaves the job with nothing to walk.
  lib.add_path(lib.root().string(), false);
  auto summary = lib.run(lib.add_job("full", std::nullopt));
  ASSERT_TRUE(summary) << summary.error().text();
  EXPECT_EQ(summary->state, ScanJobState::finished);
  // The phase stays at "walking" because no later phase is entered, yet the job ends as finished,
  // and listeners still get a single closing event.
  EXPECT_EQ(lib.text("SELECT state || ' ' || phase FROM scan_jobs"), "finished walking");
  ASSERT_EQ(lib.progress.size(), 1u);
  EXPECT_TRUE(lib.progress[0].finished);
}

// Lyrics of 600 files, more than two windows of files read side by side:
// each track gets the text of its own file and sidecar, and a rescan
// rewrites only the rows whose winner changed.
TEST(ScanJob, LyricsOfManyFilesFollowTheirOwnFiles) {
  Library lib;
  const fs::path r = lib.root();
  // Four files are encoded once and copied 600 times. The folder lies beside the root so that the
  // templates are not scanned themselves.
  const fs::path templates = r.parent_path() / "templates";
  const std::pair<const char*, const char*> embedded[] = {
      {"plain", nullptr}, {"a", "\n  Words A \n"}, {"b", "[00:01.00]Sung B"}, {"c", "Words C"}};
  for (const auto& [name, text] : embedded) {
    std::vector<std::pair<std::string, std::string>> tags;
    if (text) tags.emplace_back("lyrics", text);
    write_audio(templates / (std::string(name) + ".flac"), 0.1, tags);
  }
  // By i % 6: nothing; A; B (synced); a plain sidecar; C and a synced
  // sidecar; B and a plain sidecar. Every twelfth file has a blank sidecar.
  struct Kind {
    const char* file;
    const char* sidecar;  // %d is the file's number
  };
  const Kind kinds[] = {{"plain", nullptr},         {"a", nullptr},  {"b", nullptr}, {"plain", "Side %d\n"},
                        {"c", "[00:02.00]Side %d"}, {"b", "Side %d"}};
  // Twenty files to a folder gives 30 folders; number 123 becomes "F06/123 x". The zero padding
  // keeps names in number order when sorted as text.
  auto name = [](int i) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "F%02d/%03d x", i / 20, i);
    return std::string(buf);
  };
  auto sidecar_text = [](const char* format, int i) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, i);
    return std::string(buf);
  };
  std::map<std::string, std::string> expected;  // relative path -> "source synced text"
  for (int i = 0; i < 600; ++i) {
    const Kind& k = kinds[i % 6];
    const fs::path file = r / (name(i) + ".flac");
    fs::create_directories(file.parent_path());
    fs::copy_file(templates / (std::string(k.file) + ".flac"), file);
    if (k.sidecar) write_text(r / (name(i) + ".lrc"), sidecar_text(k.sidecar, i));
    // Multiples of 12 are also multiples of 6, so this falls on files with no lyrics of any kind
    // and does not overwrite a sidecar. A blank sidecar must give no lyrics row, so nothing is
    // expected for it.
    if (i % 12 == 0) write_text(r / (name(i) + ".lrc"), "  \n\n");
    const std::string rel = name(i) + ".flac";
    // Synced text beats plain text wherever it comes from: in case 4 the synced sidecar wins over
    // the embedded words, in case 5 the embedded synced text wins over the plain sidecar. Embedded
    // text is expected trimmed, while the sidecar text is compared as written, with its closing
    // newline.
    switch (i % 6) {
      case 1: expected[rel] = "embedded 0 Words A"; break;
      case 2:
      case 5: expected[rel] = "embedded 1 [00:01.00]Sung B"; break;
      case 3: expected[rel] = "sidecar 0 " + sidecar_text(k.sidecar, i); break;
      case 4: expected[rel] = "sidecar 1 " + sidecar_text(k.sidecar, i); break;
      default: break;
    }
  }
  // IS yields 0 when the lyrics row names no media file; with = the result would be NULL and would
  // turn the whole joined string into NULL.
  auto rows = [&] {
    return lib.texts(
        "SELECT m.relative_path || '|' || l.source || ' ' || l.synced || ' ' || l.text || '|' || "
        "(l.media_file_id IS m.id) FROM lyrics l JOIN track_streams s ON s.track_id = l.track_id JOIN media_files m "
        "ON m.id = s.media_file_id ORDER BY m.relative_path");
  };
  // The map is sorted by relative path, which matches the ORDER BY in rows(). Embedded lyrics must
  // point at the track's own file and sidecar lyrics must not; the first letter of the row tells
  // the two apart.
  auto want = [&] {
    std::vector<std::string> out;
    for (const auto& [rel, row] : expected) out.push_back(rel + "|" + row + "|" + (row[0] == 'e' ? "1" : "0"));
    return out;
  };
  const std::string path_id = lib.add_path(r.string());
  auto first = lib.run(lib.add_job("full", path_id));
  ASSERT_TRUE(first) << first.error().text();
  // Many of the files are byte-for-byte copies of one template, and each must still become a track
  // of its own.
  EXPECT_EQ(lib.count("SELECT count(*) FROM tracks"), 600);
  EXPECT_EQ(rows(), want());

  auto exec = [&](const std::string& sql) {
    ASSERT_TRUE(lib.database().writer().call([&](db::Connection& c) { return c.execute(sql); }));
  };
  // An old date put on all rows marks them: whatever the next scan rewrites will carry another
  // one.
  exec("UPDATE lyrics SET updated_at = '2000-01-01T00:00:00Z'");
  // Three kinds of change: file 3 loses its sidecar and had no other lyrics, so its row must go;
  // file 9 gets a new text; file 6 had nothing and gains a synced sidecar. 6 is not a multiple of
  // 12, so it had no blank sidecar before.
  fs::remove(r / (name(3) + ".lrc"));
  expected.erase(name(3) + ".flac");
  write_text(r / (name(9) + ".lrc"), "New 9");
  expected[name(9) + ".flac"] = "sidecar 0 New 9";
  write_text(r / (name(6) + ".lrc"), "[00:03.00]Added 6");
  expected[name(6) + ".flac"] = "sidecar 1 [00:03.00]Added 6";
  auto again = lib.run(lib.add_job("full", path_id));
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(rows(), want());
  // Rows 6 and 9 are the ones written. File 3 is absent because its row no longer exists, and the
  // untouched rows keep the old date.
  EXPECT_EQ(
      lib.texts("SELECT m.relative_path FROM lyrics l JOIN track_streams s ON s.track_id = l.track_id JOIN "
                "media_files m ON m.id = s.media_file_id WHERE l.updated_at <> '2000-01-01T00:00:00Z' ORDER BY 1"),
      (std::vector<std::string>{name(6) + ".flac", name(9) + ".flac"}));
}

// Two requests are due from four rows: one for the artist with an identifier, none for the artist
// whose identifier is empty, and one for the release group that both albums share.
TEST(MetadataIntents, ReleaseGroupSharedByTwoAlbumsIsQueuedOnce) {
  Library lib;
  auto r = lib.database().writer().call([](db::Connection& c) -> tl::expected<std::int64_t, db::DbError> {
    for (const char* sql :
         {"INSERT INTO artists (id, name, group_key, pid, created_at, updated_at) VALUES ('ar_1', 'A', 'a', "
          "'11111111-1111-1111-1111-111111111111', 't', 't')",
          "INSERT INTO artists (id, name, group_key, pid, created_at, updated_at) VALUES ('ar_2', 'B', 'b', '', 't', "
          "'t')",
          "INSERT INTO albums (id, group_key, title, mbid_release_group, created_at, updated_at) VALUES ('al_1', "
          "'k1', 'Disc 1', '22222222-2222-2222-2222-222222222222', 't', 't')",
          "INSERT INTO albums (id, group_key, title, mbid_release_group, created_at, updated_at) VALUES ('al_2', "
          "'k2', 'Disc 2', '22222222-2222-2222-2222-222222222222', 't', 't')"}) {
      if (auto e = c.execute(sql); !e) return e;
    }
    auto first = db::scan::queue_metadata_intents(c, "2026-01-01T00:00:00Z");
    // A first count other than 2 is passed out as the result and fails the check for 0 below; a
    // first count of 0 would pass that check but fail the count of stored requests.
    if (!first || *first != 2) return first;
    // The second call uses a later time to show that requests already queued are not queued again,
    // hence the expected 0.
    return db::scan::queue_metadata_intents(c, "2026-01-02T00:00:00Z");
  });
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, 0);
  EXPECT_EQ(lib.count("SELECT count(*) FROM metadata_requests"), 2);
}

}  // namespace
