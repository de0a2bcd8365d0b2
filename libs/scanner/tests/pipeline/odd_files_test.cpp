// Scans of libraries holding what real shares hold: names that are not UTF-8,
// special files named like sidecars, copies of files.

#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "covers_fixture.hpp"
#include "fixture_gen/dff.hpp"
#include "fixture_gen/sacd.hpp"
#include "fixture_gen/temp_dir.hpp"
#include "pictures.hpp"
#include "scan_fixture.hpp"
#include "scanner/probe/probe.hpp"
#include "shared_types/text.hpp"
#include "shared_types/expected.hpp"

namespace {

using namespace pipeline_test;
using db::library::ScanJobState;

// image.flac of `seconds` in `folder` with image.cue: `head`, then two
// tracks "One" and "Two", the second from `second_at`.
void write_two_track_image(const fs::path& folder, double seconds, const std::string& head,
                           const std::string& second_at) {
  write_audio(folder / "image.flac", seconds, {});
  write_text(folder / "image.cue", head +
                                       "FILE \"image.flac\" WAVE\n  TRACK 01 AUDIO\n    TITLE \"One\"\n    INDEX 01 "
                                       "00:00:00\n  TRACK 02 AUDIO\n    TITLE \"Two\"\n    INDEX 01 " +
                                       second_at + "\n");
}

std::string errors_of(Library& lib) {
  return lib.text("SELECT ifnull(group_concat(kind || ' ' || path || ' ' || message, '; '), '') FROM scan_errors");
}

TEST(OddFiles, LatinOneNamesAreStoredAsTextAndReopened) {
  Library lib;
  // "café" and "Été" in ISO 8859-1: one byte that is not UTF-8 each.
  const std::string cafe = "caf\xe9";
  const fs::path album = lib.root() / ("\xc9t\xe9");
  write_audio(album / (cafe + ".flac"), 6.0, {{"title", "Whole"}, {"artist", "A"}, {"album", "Summer"}});
  write_text(album / (cafe + ".lrc"), "[00:01.00]Bonjour\n");
  // A sheet in Latin-1 too: its texts are decoded, and its FILE line still
  // finds the file by the name's raw bytes.
  write_text(album / (cafe + ".cue"),
             "TITLE \"\xc9t\xe9 \xe0 Montr\xe9"
             "al, chansons fran\xe7"
             "aises\"\nFILE \"caf\xe9.flac\" WAVE\n"
             "  TRACK 01 AUDIO\n    TITLE \"D\xe9j\xe0 l'\xe9t\xe9\"\n    INDEX 01 00:00:00\n"
             "  TRACK 02 AUDIO\n    TITLE \"L'hymne \xe0 l'amour\"\n    INDEX 01 00:03:00\n");
  const std::string path_id = lib.add_path(lib.root().string());

  for (const char* mode : {"full", "quick"}) {
    auto summary = lib.run(lib.add_job(mode, path_id));
    ASSERT_TRUE(summary) << summary.error().text();
    EXPECT_EQ(summary->state, ScanJobState::finished) << mode << ": " << errors_of(lib);
  }
  // Each byte that is not UTF-8 is kept, escaped after a U+FFFD.
  const std::string replaced =
      "\xef\xbf\xbd"
      "C9t\xef\xbf\xbd"
      "E9/caf\xef\xbf\xbd"
      "E9";
  EXPECT_EQ(lib.texts("SELECT relative_path FROM media_files ORDER BY relative_path"),
            (std::vector<std::string>{replaced + ".cue", replaced + ".flac"}));
  for (const auto& text : lib.texts("SELECT relative_path FROM folders UNION ALL SELECT path FROM scan_errors"))
    EXPECT_TRUE(shared_types::text::is_valid_utf8(text)) << text;
  // The sheet and the sidecar were reopened under their raw names.
  EXPECT_EQ(lib.texts("SELECT title FROM tracks ORDER BY title"),
            (std::vector<std::string>{"Déjà l'été", "L'hymne à l'amour"}));
  EXPECT_GE(lib.count("SELECT count(*) FROM lyrics WHERE source = 'sidecar'"), 1);
  EXPECT_EQ(lib.count("SELECT count(*) FROM folders"), 2);

  // Deleting the sheet heals: the next scan cleans it away.
  fs::remove(album / (cafe + ".cue"));
  auto summary = lib.run(lib.add_job("full", path_id));
  ASSERT_TRUE(summary) << summary.error().text();
  EXPECT_EQ(summary->state, ScanJobState::finished) << errors_of(lib);
  EXPECT_EQ(lib.count("SELECT missing FROM media_files WHERE container = 'cue'"), 1);
}

// Names that differ only in bytes that are not UTF-8 stay two files, each
// with its own facts and track, and are reopened under their own raw name.
TEST(OddFiles, NamesThatDifferOnlyInInvalidBytesStayApart) {
  Library lib;
  const fs::path album = lib.root() / "Album";
  write_audio(album / "caf\xe9.flac", 2.0, {{"title", "E acute"}, {"album", "Summer"}, {"track", "1"}});
  write_audio(album / "caf\xe8.flac", 3.0, {{"title", "E grave"}, {"album", "Summer"}, {"track", "2"}});
  write_text(album / "caf\xe8.lrc", "[00:01.00]Grave\n");
  const std::string path_id = lib.add_path(lib.root().string());
  for (const char* mode : {"full", "quick"}) {
    auto summary = lib.run(lib.add_job(mode, path_id));
    ASSERT_TRUE(summary) << summary.error().text();
    EXPECT_EQ(summary->errors, 0) << mode << ": " << errors_of(lib);
  }
  EXPECT_EQ(lib.count("SELECT count(DISTINCT relative_path) FROM media_files WHERE missing = 0"), 2);
  EXPECT_EQ(
      lib.texts("SELECT t.title || ' ' || (m.duration_ms / 1000) FROM tracks t JOIN track_streams s ON s.track_id "
                "= t.id JOIN media_files m ON m.id = s.media_file_id ORDER BY t.title"),
      (std::vector<std::string>{"E acute 2", "E grave 3"}));
  for (const auto& text :
       lib.texts("SELECT relative_path FROM media_files UNION ALL SELECT relative_path FROM folders"))
    EXPECT_TRUE(shared_types::text::is_valid_utf8(text)) << text;
  // The sidecar of one of them was found under its own raw name.
  EXPECT_EQ(lib.texts("SELECT t.title FROM lyrics l JOIN tracks t ON t.id = l.track_id WHERE l.source = 'sidecar'"),
            std::vector<std::string>{"E grave"});
}

// The walk lists files below folders past the path limit; their pictures,
// the cover beside them and their lyrics are read as anyone else's, whether
// the lyrics come from the covers' reads or from the lyrics step's own.
TEST(OddFiles, AFilePastThePathLimitGetsItsCoversAndLyrics) {
  Library lib;
  const fs::path made = lib.root().parent_path() / "made.flac";
  covers_fixture::flac(made, {{3, cover_pictures::jpeg(16, 16, 10, 200, 30)}});
  ASSERT_TRUE(covers_fixture::run("metaflac", {"--set-tag=TITLE=Down", "--set-tag=ALBUM=Deep", made.string()}));
  // A second file whose lyrics are in its tags only.
  const fs::path worded = lib.root().parent_path() / "worded.flac";
  covers_fixture::flac(worded);
  ASSERT_TRUE(covers_fixture::run(
      "metaflac", {"--set-tag=TITLE=Up", "--set-tag=ALBUM=Deep", "--set-tag=LYRICS=Inside", worded.string()}));
  const std::string part(200, 'n');
  const std::string lrc = "[00:00.05]Far below";
  const std::vector<std::pair<std::string, cover_pictures::Bytes>> files = {
      {"deep.flac", cover_pictures::read_file(made)},
      {"cover.jpg", cover_pictures::jpeg(16, 16, 200, 10, 30)},
      {"deep.lrc", cover_pictures::Bytes(lrc.begin(), lrc.end())},
      {"worded.flac", cover_pictures::read_file(worded)},
  };
  std::string relative;
  for (const auto& [name, bytes] : files) {
    const auto written = fixture_gen::write_deep_file(lib.root() / "Deep", part, 25, name, bytes);
    ASSERT_TRUE(written) << name;
    relative = *written;
  }
  ASSERT_GT((lib.root() / "Deep" / relative).native().size(), static_cast<std::size_t>(PATH_MAX));
  const std::string path_id = lib.add_path(lib.root().string());

  struct Step {
    const char* name;
    bool second_path;  // a disabled second path: the lyrics step reads every file itself
  };
  for (const Step step : {Step{"from the covers' reads", false}, Step{"read alone", true}}) {
    SCOPED_TRACE(step.name);
    if (step.second_path) lib.add_path((lib.root().parent_path() / "elsewhere").string(), false);
    auto summary = lib.run(lib.add_job("full", path_id));
    ASSERT_TRUE(summary) << summary.error().text();
    EXPECT_EQ(summary->errors, 0) << errors_of(lib);
    EXPECT_EQ(lib.texts("SELECT a.title || ' ' || l.source FROM album_images l JOIN albums a ON a.id = l.album_id "
                        "ORDER BY l.source"),
              (std::vector<std::string>{"Deep sidecar", "Deep tag"}));
    EXPECT_EQ(lib.texts("SELECT t.title || ' ' || l.source || ' ' || l.text FROM lyrics l JOIN tracks t ON t.id = "
                        "l.track_id ORDER BY t.title"),
              (std::vector<std::string>{"Down sidecar " + lrc, "Up embedded Inside"}));
  }
}

}  // namespace

TEST(OddFiles, SpecialFilesNamedLikeSidecarsAreNotWaitedFor) {
  Library lib;
  const fs::path album = lib.root() / "Album";
  write_audio(album / "01.flac", 1.0, {{"title", "One"}, {"album", "Album"}});
  for (const char* name : {"01.lrc", "cover.jpg", "folder.png", "sheet.cue"})
    ASSERT_EQ(::mkfifo((album / name).c_str(), 0600), 0) << name;
  const std::string path_id = lib.add_path(lib.root().string());
  auto summary = lib.run(lib.add_job("full", path_id));
  ASSERT_TRUE(summary) << summary.error().text();
  EXPECT_EQ(summary->state, ScanJobState::finished) << errors_of(lib);
  EXPECT_EQ(lib.count("SELECT count(*) FROM tracks"), 1);
  EXPECT_EQ(lib.count("SELECT count(*) FROM lyrics"), 0);
}

TEST(OddFiles, ACopyGetsItsOwnRowAndTheOriginalKeepsIts) {
  Library lib;
  write_audio(lib.root() / "Album/01.flac", 1.0, {{"title", "One"}, {"album", "Album"}});
  const std::string path_id = lib.add_path(lib.root().string());
  ASSERT_TRUE(lib.run(lib.add_job("full", path_id)));
  const std::string before = lib.text("SELECT id || ' ' || first_seen_at FROM media_files");

  fs::create_directories(lib.root() / "Copy");
  fs::copy_file(lib.root() / "Album/01.flac", lib.root() / "Copy/01.flac");
  // A scan that meets the copy before (here: without) the original.
  auto summary = lib.run(lib.add_job("full", path_id, "Copy"));
  ASSERT_TRUE(summary) << summary.error().text();
  EXPECT_EQ(lib.text("SELECT id || ' ' || first_seen_at FROM media_files WHERE relative_path = 'Album/01.flac'"),
            before);
  EXPECT_EQ(lib.count("SELECT count(*) FROM media_files WHERE relative_path = 'Copy/01.flac'"), 1);

  // A real move still keeps the row.
  fs::remove_all(lib.root() / "Copy");
  fs::create_directories(lib.root() / "Moved");
  fs::rename(lib.root() / "Album/01.flac", lib.root() / "Moved/01.flac");
  ASSERT_TRUE(lib.run(lib.add_job("full", path_id)));
  EXPECT_EQ(lib.text("SELECT id || ' ' || first_seen_at FROM media_files WHERE relative_path = 'Moved/01.flac'"),
            before);
}

// The process dies inside the reader: what is on disk at that moment is the
// note of the file being probed, marked by the fault handler. The seam marks
// the note as the handler would, keeps it under the id of a process that no
// longer exists, then fails as a crash would leave the file.
void end_a_run_while_probing(Library& lib, const fs::path& journal, bool crash) {
  scanner::pipeline::RunOptions dying;
  dying.probe_journal = journal;
  dying.probe = [journal, crash](const fs::path& p) {
    if (p.filename() == "bad.flac") {
      if (crash) scanner::pipeline::ProbeJournal::mark_crash_of_this_thread();
      for (const auto& note : fs::directory_iterator(journal)) {
        std::ifstream in(note.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (text.size() == p.native().size() + 1 && text.substr(1) == p.native())
          fs::copy_file(note.path(), journal / "probing-2147483646-0");
      }
      throw std::runtime_error("the process would be gone here");
    }
    return scanner::probe::probe_file(p);
  };
  ASSERT_TRUE(lib.run(lib.add_job("full", lib.text("SELECT id FROM library_paths")), dying));
  ASSERT_TRUE(fs::exists(journal / "probing-2147483646-0")) << "no note of the file being probed";
}

TEST(OddFiles, AFileThatEndedARunIsSkippedWithOneErrorAfterwards) {
  Library lib;
  write_audio(lib.root() / "good.flac", 1.0, {{"title", "Good"}});
  write_audio(lib.root() / "bad.flac", 1.0, {{"title", "Bad"}});
  const std::string path_id = lib.add_path(lib.root().string());
  const fs::path journal = lib.root().parent_path() / "probing";
  end_a_run_while_probing(lib, journal, true);

  for (const char* mode : {"full", "quick", "full"}) {
    scanner::pipeline::RunOptions after;
    after.probe_journal = journal;
    after.probe = [](const fs::path& p) {
      EXPECT_NE(p.filename(), "bad.flac") << "probed again";
      return scanner::probe::probe_file(p);
    };
    auto summary = lib.run(lib.add_job(mode, path_id), after);
    ASSERT_TRUE(summary) << summary.error().text();
    EXPECT_EQ(summary->state, ScanJobState::finished) << mode;
    // A full scan reports it again; a quick one leaves the unchanged file,
    // and its open error, alone.
    EXPECT_EQ(summary->errors, std::string(mode) == "full" ? 1 : 0) << mode << ": " << errors_of(lib);
    EXPECT_EQ(lib.count("SELECT count(*) FROM scan_errors WHERE resolved_at IS NULL AND kind = 'probe_crashed'"), 1)
        << mode;
  }
  EXPECT_EQ(lib.text("SELECT probe_error FROM media_files WHERE relative_path = 'bad.flac'"), "probe_crashed");
  EXPECT_EQ(lib.text("SELECT ifnull(probe_error, '-') FROM media_files WHERE relative_path = 'good.flac'"), "-");

  // Once the file changes it is read again.
  write_audio(lib.root() / "bad.flac", 2.0, {{"title", "Mended"}});
  scanner::pipeline::RunOptions plain;
  plain.probe_journal = journal;
  ASSERT_TRUE(lib.run(lib.add_job("quick", path_id), plain));
  EXPECT_EQ(lib.text("SELECT ifnull(probe_error, '-') FROM media_files WHERE relative_path = 'bad.flac'"), "-");
}

// A run killed, stopped or cut off while it probed an ordinary file leaves
// a note no fault marked: the file is read again and catalogued.
TEST(OddFiles, AFileARunWasProbingWhenItWasKilledIsReadAgain) {
  Library lib;
  write_audio(lib.root() / "good.flac", 1.0, {{"title", "Good"}});
  write_audio(lib.root() / "bad.flac", 1.0, {{"title", "Bad"}});
  lib.add_path(lib.root().string());
  const fs::path journal = lib.root().parent_path() / "probing";
  end_a_run_while_probing(lib, journal, false);

  scanner::pipeline::RunOptions after;
  after.probe_journal = journal;
  auto summary = lib.run(lib.add_job("full", lib.text("SELECT id FROM library_paths")), after);
  ASSERT_TRUE(summary) << summary.error().text();
  EXPECT_EQ(summary->errors, 0) << errors_of(lib);
  EXPECT_EQ(lib.texts("SELECT title FROM tracks ORDER BY title"), (std::vector<std::string>{"Bad", "Good"}));
  EXPECT_EQ(lib.count("SELECT count(*) FROM media_files WHERE probe_error IS NULL AND sample_rate > 0"), 2);
}

TEST(OddFiles, UntaggedFilesOfOneTitleStayTwoTracks) {
  Library lib;
  for (const char* name : {"02 - Ocean.wav", "10 - Ocean.wav", "Ocean.wav"})
    write_audio(lib.root() / "Artist/Album" / name, 0.3, {}, {"-c:a", "pcm_s16le"});
  const std::string path_id = lib.add_path(lib.root().string());
  ASSERT_TRUE(lib.run(lib.add_job("full", path_id)));
  EXPECT_EQ(lib.texts("SELECT title || ':' || ifnull(track_number, '-') FROM tracks ORDER BY track_number"),
            (std::vector<std::string>{"Ocean:-", "Ocean:2", "Ocean:10"}));
}

// Only tags can say that files of two folders play one recording: numbers
// and titles taken from names hold within their folder, and a disc folder's
// number keeps the discs of one album apart.
TEST(OddFiles, FilesOfDifferentFoldersAreNeverOneTrackByTheirNames) {
  struct Case {
    const char* what;
    std::vector<std::string> files;
    std::vector<std::pair<std::string, std::string>> tags;  // given to every file
    std::vector<std::string> tracks;                        // title:disc:number, ordered
  };
  const Case cases[] = {
      {"untagged album folders",
       {"First/01 Intro.wav", "First/02 Song.wav", "Second/01 Intro.wav", "Second/02 Other.wav", "Third/01 Intro.wav",
        "Loose 01.wav", "Loose 02.wav"},
       {},
       {"Loose 01:-:-", "Loose 02:-:-", "Intro:-:1", "Intro:-:1", "Intro:-:1", "Other:-:2", "Song:-:2"}},
      {"one folder, one number, two titles", {"A/B/01 Up.wav", "A/B/01 Down.wav"}, {}, {"Down:-:1", "Up:-:1"}},
      {"untagged disc folders",
       {"A/B/CD1/01 One.wav", "A/B/CD1/02 Two.wav", "A/B/CD2/01 Three.wav", "A/B/CD2/02 Four.wav",
        "C/D/Disc 1/01 Five.wav", "C/D/Disk 2/01 Six.wav", "C/D/disc_3/01 Seven.wav"},
       {},
       {"Five:1:1", "One:1:1", "Two:1:2", "Six:2:1", "Three:2:1", "Four:2:2", "Seven:3:1"}},
      {"tagged album, numbers, no disc tag",
       {"A/B/CD1/01.wav", "A/B/CD2/01.wav"},
       {{"album", "Double"}, {"track", "1"}, {"title", "Same"}},
       {"Same:1:1", "Same:2:1"}},
      {"numbers tagged, album not",
       {"X/one.wav", "Y/two.wav"},
       {{"track", "1"}, {"artist", "Solo"}},
       {"one:-:1", "two:-:1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Library lib;
    for (const std::string& file : c.files) {
      if (c.tags.empty())
        write_silent_wav(lib.root() / file);
      else
        write_audio(lib.root() / file, 0.2, c.tags, {"-c:a", "pcm_s16le"});
    }
    const std::string path_id = lib.add_path(lib.root().string());
    auto summary = lib.run(lib.add_job("full", path_id));
    ASSERT_TRUE(summary) << summary.error().text();
    EXPECT_EQ(lib.texts("SELECT ifnull(title, '-') || ':' || ifnull(disc_number, '-') || ':' || "
                        "ifnull(track_number, '-') FROM tracks ORDER BY disc_number, track_number, title"),
              c.tracks);
    EXPECT_EQ(lib.count("SELECT count(*) FROM track_streams"), static_cast<std::int64_t>(c.files.size()));
  }
}

// A file that cannot be read is read again only once it changes: a quick
// scan of an unchanged library probes nothing and reports no change, and
// the file's error stays open.
TEST(OddFiles, AQuickScanLeavesAnUnchangedUnreadableFileAlone) {
  Library lib;
  write_audio(lib.root() / "good.flac", 1.0, {{"title", "Good"}});
  write_text(lib.root() / "bad.flac", std::string(4096, '\x5a'));
  const std::string path_id = lib.add_path(lib.root().string());
  auto first = lib.run(lib.add_job("full", path_id));
  ASSERT_TRUE(first) << first.error().text();
  ASSERT_EQ(first->errors, 1) << errors_of(lib);

  auto probes = std::make_shared<int>(0);
  scanner::pipeline::RunOptions counting;
  counting.probe = [probes](const fs::path& p) {
    ++*probes;
    return scanner::probe::probe_file(p);
  };
  auto quick = lib.run(lib.add_job("quick", path_id), counting);
  ASSERT_TRUE(quick) << quick.error().text();
  EXPECT_EQ(*probes, 0);
  EXPECT_EQ(quick->files_changed, 0);
  EXPECT_EQ(lib.count("SELECT count(*) FROM scan_errors WHERE resolved_at IS NULL"), 1) << errors_of(lib);
  EXPECT_EQ(lib.count("SELECT changes_detected FROM scan_jobs ORDER BY started_at DESC, rowid DESC LIMIT 1"), 0);

  // Changed, it is read again.
  write_text(lib.root() / "bad.flac", std::string(8192, '\x5a'));
  ASSERT_TRUE(lib.run(lib.add_job("quick", path_id), counting));
  EXPECT_EQ(*probes, 1);
}

// The error of a file that is deleted goes with it at the next scan.
TEST(OddFiles, TheErrorOfADeletedFileIsResolved) {
  for (const char* mode : {"full", "quick"}) {
    SCOPED_TRACE(mode);
    Library lib;
    write_audio(lib.root() / "good.flac", 1.0, {{"title", "Good"}});
    write_text(lib.root() / "Odd/bad.flac", std::string(4096, '\x5a'));
    const std::string path_id = lib.add_path(lib.root().string());
    ASSERT_TRUE(lib.run(lib.add_job("full", path_id)));
    ASSERT_EQ(lib.count("SELECT count(*) FROM scan_errors WHERE resolved_at IS NULL"), 1) << errors_of(lib);
    fs::remove(lib.root() / "Odd/bad.flac");
    ASSERT_TRUE(lib.run(lib.add_job(mode, path_id)));
    EXPECT_EQ(lib.count("SELECT missing FROM media_files WHERE relative_path = 'Odd/bad.flac'"), 1);
    EXPECT_EQ(lib.count("SELECT count(*) FROM scan_errors WHERE resolved_at IS NULL"), 0) << errors_of(lib);
  }
}

// A picture file beside an album that the scan cannot take in (unreadable,
// no picture, or a picture that does not decode) is one scan error at its
// path, where the user sees it, and the scan goes on; once it is mended or
// gone, the next full scan resolves the error.
TEST(OddFiles, ACoverThatCannotBeTakenInIsOneScanError) {
  Library lib;
  const cover_pictures::Bytes good = cover_pictures::jpeg(32, 32);
  write_audio(lib.root() / "Dangling/01.flac", 0.5, {{"title", "One"}, {"album", "Dangling"}});
  fs::create_symlink(lib.root() / "nowhere.jpg", lib.root() / "Dangling/cover.jpg");
  write_audio(lib.root() / "Text/01.flac", 0.5, {{"title", "Two"}, {"album", "Text"}});
  write_text(lib.root() / "Text/folder.jpg", "not a picture at all");
  // A JPEG cut off half way: it is stored, but never decodes into variants.
  write_audio(lib.root() / "Cut/01.flac", 0.5, {{"title", "Four"}, {"album", "Cut"}});
  const cover_pictures::Bytes whole = cover_pictures::jpeg(64, 64, 10, 200, 30);
  cover_pictures::write_file(
      lib.root() / "Cut/cover.jpg",
      cover_pictures::Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2)));
  write_audio(lib.root() / "Fine/01.flac", 0.5, {{"title", "Three"}, {"album", "Fine"}});
  cover_pictures::write_file(lib.root() / "Fine/cover.jpg", good);
  const std::string path_id = lib.add_path(lib.root().string());
  const std::string root = fs::canonical(lib.root()).string();
  const std::string open_errors = "SELECT kind || ' ' || path FROM scan_errors WHERE resolved_at IS NULL ORDER BY path";
  const std::string covered = "SELECT a.title FROM albums a JOIN album_images l ON l.album_id = a.id ORDER BY a.title";

  for (const char* mode : {"full", "quick", "full"}) {
    SCOPED_TRACE(mode);
    auto summary = lib.run(lib.add_job(mode, path_id));
    ASSERT_TRUE(summary) << summary.error().text();
    EXPECT_EQ(summary->state, ScanJobState::finished);
    EXPECT_EQ(lib.texts(open_errors), (std::vector<std::string>{"probe_unreadable " + root + "/Cut/cover.jpg",
                                                                "file_unreadable " + root + "/Dangling/cover.jpg",
                                                                "probe_unreadable " + root + "/Text/folder.jpg"}));
    if (std::string(mode) == "full") {
      EXPECT_EQ(summary->errors, 3);
    }
    EXPECT_EQ(lib.texts(covered), (std::vector<std::string>{"Cut", "Fine"}));
  }

  fs::remove(lib.root() / "Dangling/cover.jpg");
  cover_pictures::write_file(lib.root() / "Dangling/cover.jpg", good);
  fs::remove(lib.root() / "Text/folder.jpg");
  cover_pictures::write_file(lib.root() / "Cut/cover.jpg", whole);
  auto summary = lib.run(lib.add_job("full", path_id));
  ASSERT_TRUE(summary) << summary.error().text();
  EXPECT_EQ(summary->errors, 0);
  EXPECT_EQ(lib.texts(open_errors), std::vector<std::string>{});
  EXPECT_EQ(lib.texts(covered), (std::vector<std::string>{"Cut", "Dangling", "Fine"}));
}

// A sheet's date is its album's, as a file's date tag is.
TEST(OddFiles, ASheetsDateReachesItsAlbum) {
  Library lib;
  write_two_track_image(lib.root() / "Cue", 4.0, "REM DATE 2018\nTITLE \"Dated\"\n", "00:02:00");
  const std::string path_id = lib.add_path(lib.root().string());
  ASSERT_TRUE(lib.run(lib.add_job("full", path_id)));
  EXPECT_EQ(lib.texts("SELECT ifnull(release_date, '-') FROM albums WHERE title = 'Dated'"),
            std::vector<std::string>{"2018"});
}

// A quick scan that walks the whole path sweeps the folder rows no track
// stands for any more: a moved folder shows once, under its new name.
TEST(OddFiles, AQuickScanSweepsTheFolderRowsOfAMovedFolder) {
  Library lib;
  write_audio(lib.root() / "Old/01.flac", 1.0, {{"title", "One"}, {"album", "Album"}});
  const std::string path_id = lib.add_path(lib.root().string());
  ASSERT_TRUE(lib.run(lib.add_job("full", path_id)));
  ASSERT_EQ(lib.texts("SELECT relative_path FROM folders ORDER BY relative_path"),
            (std::vector<std::string>{"", "Old"}));

  fs::rename(lib.root() / "Old", lib.root() / "New");
  auto summary = lib.run(lib.add_job("quick", path_id));
  ASSERT_TRUE(summary) << summary.error().text();
  EXPECT_EQ(lib.texts("SELECT relative_path FROM folders ORDER BY relative_path"),
            (std::vector<std::string>{"", "New"}));
}

// An earlier job could not list a folder; a walk that lists it (or walks
// where it stood) resolves that error, a walk elsewhere leaves it open.
TEST(OddFiles, AFolderReadableAgainResolvesItsError) {
  Library lib;
  write_audio(lib.root() / "Locked/01.flac", 1.0, {{"title", "One"}});
  write_audio(lib.root() / "Other/01.flac", 1.0, {{"title", "Two"}});
  const std::string path_id = lib.add_path(lib.root().string());
  const std::string old_job = lib.add_job("full", path_id);
  const std::string locked = (lib.root() / "Locked").string();
  auto injected = lib.database().writer().call([&](db::Connection& c) -> tl::expected<void, db::DbError> {
    for (const std::string& sql :
         {"INSERT INTO scan_errors (id, scan_job_id, path, kind, message, created_at) VALUES ('se_old', '" + old_job +
              "', '" + locked + "', 'directory_unreadable', 'Permission denied', '2026-01-01T00:00:00Z')",
          "UPDATE scan_jobs SET state = 'failed' WHERE id = '" + old_job + "'"}) {
      if (auto r = c.execute(sql); !r) return shared_types::forward_error(r);
    }
    return {};
  });
  ASSERT_TRUE(injected) << injected.error().text();
  const auto open = [&] { return lib.count("SELECT count(*) FROM scan_errors WHERE resolved_at IS NULL"); };

  struct Step {
    const char* mode;
    std::optional<std::string> target;
    std::int64_t open_after;
  };
  const Step steps[] = {{"selective", "Other", 1}, {"quick", std::nullopt, 0}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.mode);
    auto summary = lib.run(lib.add_job(step.mode, path_id, step.target));
    ASSERT_TRUE(summary) << summary.error().text();
    EXPECT_EQ(open(), step.open_after) << errors_of(lib);
  }
}

// A selective scan does not reach the sheet phases: a CUE image or an SACD
// image it walks must not come back as a whole-file track beside the tracks
// the sheet or the disc table cut it into.
TEST(OddFiles, ASelectiveScanOfAnImageFolderAddsNoWholeFileTrack) {
  Library lib;
  write_two_track_image(lib.root() / "Cue", 10.0, "TITLE \"Sheet\"\n", "00:05:00");
  fs::create_directories(lib.root() / "SACD");
  ASSERT_TRUE(fixture_gen::sacd::write(fixture_gen::sacd::typical(), lib.root() / "SACD/disc.iso"));
  const std::string path_id = lib.add_path(lib.root().string());
  ASSERT_TRUE(lib.run(lib.add_job("full", path_id)));
  const auto tracks_of = [&](const std::string& file) {
    return lib.count(
        "SELECT count(*) FROM track_streams s JOIN media_files m ON m.id = s.media_file_id WHERE "
        "m.relative_path = '" +
        file + "'");
  };
  const auto whole_of = [&](const std::string& file) {
    return lib.count(
        "SELECT count(*) FROM track_streams s JOIN media_files m ON m.id = s.media_file_id WHERE "
        "m.relative_path = '" +
        file + "' AND s.start_offset_ms IS NULL AND s.start_frame IS NULL");
  };
  const std::int64_t cue_tracks = tracks_of("Cue/image.flac");
  const std::int64_t sacd_tracks = tracks_of("SACD/disc.iso");
  ASSERT_EQ(cue_tracks, 2);
  ASSERT_GT(sacd_tracks, 0);
  const std::int64_t all = lib.count("SELECT count(*) FROM tracks");

  for (const char* target : {"Cue", "SACD"}) {
    SCOPED_TRACE(target);
    auto summary = lib.run(lib.add_job("selective", path_id, std::string(target)));
    ASSERT_TRUE(summary) << summary.error().text();
    EXPECT_EQ(whole_of("Cue/image.flac"), 0);
    EXPECT_EQ(whole_of("SACD/disc.iso"), 0);
    EXPECT_EQ(tracks_of("Cue/image.flac"), cue_tracks);
    EXPECT_EQ(tracks_of("SACD/disc.iso"), sacd_tracks);
    EXPECT_EQ(lib.count("SELECT count(*) FROM tracks"), all);
  }
}

// A DSD file in a form that is not played (DST-compressed) is catalogued,
// makes no track, and leaves one scan error that says why, scan after scan.
TEST(OddFiles, ACompressedDsdFileIsOneScanErrorThatSaysWhy) {
  Library lib;
  write_audio(lib.root() / "good.flac", 1.0, {{"title", "Good"}});
  fixture_gen::dff::Params dst;
  dst.compression = "DST ";
  ASSERT_TRUE(fixture_gen::dff::write(dst, lib.root() / "dst.dff"));
  const std::string path_id = lib.add_path(lib.root().string());
  for (const char* mode : {"full", "full", "quick"}) {
    SCOPED_TRACE(mode);
    auto summary = lib.run(lib.add_job(mode, path_id));
    ASSERT_TRUE(summary) << summary.error().text();
    EXPECT_EQ(lib.count("SELECT count(*) FROM media_files WHERE relative_path = 'dst.dff'"), 1);
    EXPECT_EQ(lib.count("SELECT count(*) FROM tracks"), 1);
    EXPECT_EQ(lib.count("SELECT count(*) FROM scan_errors WHERE resolved_at IS NULL"), 1) << errors_of(lib);
    EXPECT_EQ(lib.count("SELECT count(*) FROM scan_errors WHERE resolved_at IS NULL AND path LIKE '%/dst.dff' AND "
                        "message LIKE '%DST%'"),
              1)
        << errors_of(lib);
  }
}

// A link to a folder is not followed; the user learns so from one scan error
// at the link, which goes once the link does.
TEST(OddFiles, ASkippedFolderLinkIsOneScanErrorUntilItGoes) {
  Library lib;
  write_audio(lib.root() / "good.flac", 1.0, {{"title", "Good"}});
  fixture_gen::TempDir elsewhere{"linked"};
  write_audio(elsewhere.path() / "far.flac", 1.0, {{"title", "Far"}});
  fs::create_directory_symlink(elsewhere.path(), lib.root() / "Linked");
  const std::string path_id = lib.add_path(lib.root().string());
  const std::string open = "SELECT count(*) FROM scan_errors WHERE resolved_at IS NULL";
  for (const char* mode : {"full", "quick"}) {
    SCOPED_TRACE(mode);
    ASSERT_TRUE(lib.run(lib.add_job(mode, path_id)));
    EXPECT_EQ(lib.count("SELECT count(*) FROM tracks"), 1);
    EXPECT_EQ(lib.count(open), 1) << errors_of(lib);
    EXPECT_EQ(lib.count(open + " AND kind = 'folder_link_skipped' AND path LIKE '%/Linked'"), 1) << errors_of(lib);
  }
  fs::remove(lib.root() / "Linked");
  ASSERT_TRUE(lib.run(lib.add_job("quick", path_id)));
  EXPECT_EQ(lib.count(open), 0) << errors_of(lib);
}
