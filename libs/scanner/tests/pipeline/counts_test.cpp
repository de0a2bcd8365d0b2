// The stored artist and album counts, and the stored albums of each artist,
// against what the rows themselves give, after every scan of a library that
// changes between scans: files moved, deleted, brought back, retagged,
// covers gone, and the library path removed.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "db/browse.hpp"
#include "db/images.hpp"
#include "db/library.hpp"
#include "pictures.hpp"
#include "scan_fixture.hpp"

namespace {

using namespace pipeline_test;

// " AND <track t has a file that is not missing>", or nothing.
std::string present_clause(bool present) {
  // Starts with AND and speaks of the track as t, so a query that takes it must name its tracks t
  // and already have a condition to add to. That is why one query below has a bare WHERE 1.
  return present ? " AND EXISTS (SELECT 1 FROM track_streams s JOIN media_files m ON m.id = s.media_file_id WHERE "
                   "s.track_id = t.id AND m.missing = 0)"
                 : "";
}

// Every artist's album, track and appearance counts straight from the rows,
// grouped over the whole library (the stored counts are made per artist by
// other statements): performed when the track is the artist's own or it has
// an artist/feat credit, an appearance when it only has a composer,
// conductor or lyricist credit; albums it is the album artist of. `present`
// limits all of them to tracks with a file that is not missing.
std::string counted_sql(bool present) {
  // An album counts once as soon as one of its tracks is present, which EXISTS gives without
  // multiplying rows by tracks. Over all tracks there is no such test, so an album without tracks
  // would count as well.
  const std::string p = present_clause(present);
  const std::string albums =
      present ? "SELECT al.artist_id, count(*) AS n FROM albums al WHERE EXISTS (SELECT 1 FROM tracks t WHERE "
                "t.album_id = al.id" +
                    p + ") GROUP BY al.artist_id"
              : "SELECT al.artist_id, count(*) AS n FROM albums al GROUP BY al.artist_id";
  // The inner grouping makes one row for an artist and track, and max(performed) lets performing
  // win over the other roles. An artist who is both featured on a track and its composer has the
  // rows 1 and 0, so the track adds 1 to tracks and 0 to appearances.
  const std::string ties =
      "SELECT artist_id, sum(performed) AS tracks, sum(1 - performed) AS appearances FROM (SELECT artist_id, "
      "track_id, max(performed) AS performed FROM (SELECT t.artist_id, t.id AS track_id, 1 AS performed FROM tracks "
      "t WHERE 1" +
      p +
      " UNION ALL SELECT tc.artist_id, tc.track_id, tc.role IN ('artist', 'feat') FROM track_credits tc JOIN tracks t "
      "ON t.id = tc.track_id WHERE tc.role IN ('artist', 'feat', 'composer', 'conductor', 'lyricist')" +
      p + ") GROUP BY artist_id, track_id) GROUP BY artist_id";
  // One text per artist: the key, then albums, tracks and appearances. The left joins keep artists
  // who have none of these, with zeros, so that the list has the same length as the stored one.
  return "SELECT a.group_key || ' ' || COALESCE(al.n, 0) || ' ' || COALESCE(ti.tracks, 0) || ' ' || "
         "COALESCE(ti.appearances, 0) FROM artists a LEFT JOIN (" +
         albums + ") al ON al.artist_id = a.id LEFT JOIN (" + ties + ") ti ON ti.artist_id = a.id ORDER BY a.group_key";
}

// Gives the same text as counted_sql, read from artist_counts. The plain columns hold the counts
// over present tracks and those with all_ the counts over all tracks. An artist without a row
// there reads as zeros, so a missing row and a row of zeros are equal here.
std::string stored_sql(bool present) {
  const std::string pre = present ? "" : "all_";
  return "SELECT a.group_key || ' ' || COALESCE(c." + pre + "albums, 0) || ' ' || COALESCE(c." + pre +
         "tracks, 0) || ' ' || COALESCE(c." + pre +
         "appearances, 0) FROM artists a LEFT JOIN artist_counts c ON c.artist_id = a.id ORDER BY a.group_key";
}

// Every album's tracks and their summed duration, by a join of its tracks.
std::string album_counted_sql(bool present) {
  // The clause extends the join condition and is not a WHERE, so an album whose tracks are all
  // missing stays in the list with a count of 0. Its sum is then NULL and written as '-', which
  // keeps an unknown duration apart from one of 0.
  const std::string p = present_clause(present);
  return "SELECT al.group_key || ' ' || count(t.id) || ' ' || COALESCE(sum(t.duration_ms), '-') FROM albums al LEFT "
         "JOIN tracks t ON t.album_id = al.id" +
         p + " GROUP BY al.id ORDER BY al.group_key";
}

std::string album_stored_sql(bool present) {
  // Must give the same text as album_counted_sql: a missing row or an empty duration reads as 0
  // tracks and '-'.
  const std::string pre = present ? "" : "all_";
  return "SELECT al.group_key || ' ' || COALESCE(c." + pre + "tracks, 0) || ' ' || COALESCE(c." + pre +
         "duration_ms, '-') FROM albums al LEFT JOIN album_counts c ON c.album_id = al.id ORDER BY al.group_key";
}

// Each artist's albums by the relation over albums, tracks and credits.
std::string linked_albums_sql() {
  // Keys are shown in place of ids so that a mismatch can be read. The text has the same form as
  // in stored_albums_sql, which lets the two lists be compared directly.
  return "SELECT a.group_key || ' ' || al.group_key FROM (" + db::library::artist_album_links_sql() +
         ") src JOIN artists a ON a.id = src.artist_id JOIN albums al ON al.id = src.album_id ORDER BY 1";
}

std::string stored_albums_sql() {
  return "SELECT a.group_key || ' ' || al.group_key FROM artist_albums src JOIN artists a ON a.id = src.artist_id "
         "JOIN albums al ON al.id = src.album_id ORDER BY 1";
}

// The cover each artist borrows, chosen over the relation itself: the best
// image of its first album (by group key) that has any.
std::string borrowed_covers_sql() {
  // The joins drop albums without an image before the numbering, so row 1 belongs to the artist's
  // first album that has one. The group key comes first in the order; the image order decides
  // between images of the same album.
  return "SELECT a.group_key || ' ' || x.image_id FROM (SELECT src.artist_id, l.image_id, row_number() OVER "
         "(PARTITION BY src.artist_id ORDER BY al.group_key, " +
         db::images::image_order_sql("cover") +
         ") AS n FROM album_images l JOIN images i ON i.id = l.image_id JOIN albums al ON al.id = l.album_id JOIN (" +
         db::library::artist_album_links_sql() +
         ") src ON src.album_id = al.id) x JOIN artists a ON a.id = x.artist_id WHERE x.n = 1 ORDER BY 1";
}

// The covers the artist list reads for every artist, as above.
std::vector<std::string> read_borrowed_covers(Library& lib) {
  // Asks for all artists in one call, through the function under test. Its rows name the artist by
  // id, so the keys are looked up first to write them as borrowed_covers_sql does.
  std::vector<std::string> ids = lib.texts("SELECT id FROM artists");
  std::map<std::string, std::string> keys;
  for (const std::string& id : ids) keys[id] = lib.text("SELECT group_key FROM artists WHERE id = '" + id + "'");
  auto rows = db::browse::artist_album_covers(lib.database().pool(), ids);
  EXPECT_TRUE(rows) << rows.error().text();
  std::vector<std::string> out;
  // A failed read is recorded above and then gives an empty list, so the test goes on to its other
  // checks.
  if (rows)
    for (const auto& r : *rows) out.push_back(keys[r.owner_id] + " " + r.image_id);
  // The reference list is ordered by its whole text, so this one is sorted the same way before
  // they are compared.
  std::sort(out.begin(), out.end());
  return out;
}

// Holds every stored table against its reference query. It uses EXPECT throughout, so one scan can
// report several mismatches, and when says which scan it was.
void expect_counts_hold(Library& lib, const std::string& when) {
  for (bool present : {true, false}) {
    const std::string which = when + (present ? ", present tracks" : ", all tracks");
    EXPECT_EQ(lib.texts(stored_sql(present)), lib.texts(counted_sql(present))) << which;
    EXPECT_EQ(lib.texts(album_stored_sql(present)), lib.texts(album_counted_sql(present))) << which;
  }
  EXPECT_EQ(lib.texts(stored_albums_sql()), lib.texts(linked_albums_sql())) << when;
  // Each tie keeps its album's key, the order the borrowed covers walk.
  EXPECT_EQ(
      lib.texts("SELECT t.artist_id || ' ' || t.album_id || ' ' || t.group_key FROM artist_album_ties t LEFT JOIN "
                "albums al ON al.id = t.album_id WHERE al.group_key IS NOT t.group_key"),
      std::vector<std::string>{})
      << when;
  // Here the reading side is checked too: the covers come from the browse function, the expected
  // ones from the relation over albums, tracks and credits.
  EXPECT_EQ(read_borrowed_covers(lib), lib.texts(borrowed_covers_sql())) << when;
  // All four tables must be empty once a scan or the removal of the path has ended.
  for (const char* notes : {"counts_tracks_due", "counts_ties_due", "counts_albums_due", "counts_pairs_due"})
    EXPECT_EQ(lib.count(std::string("SELECT count(*) FROM ") + notes), 0) << when << ": " << notes;
}

using Tags = std::vector<std::pair<std::string, std::string>>;

// Takes at most one further tag, and an empty key means there is none. The album artist is not
// set, unlike in the files that are written out in full.
Tags tags(const std::string& title, const std::string& artist, const std::string& album,
          const std::string& extra_key = {}, const std::string& extra_value = {}) {
  Tags t = {{"title", title}, {"artist", artist}, {"album", album}};
  if (!extra_key.empty()) t.emplace_back(extra_key, extra_value);
  return t;
}

// Two albums with covers, a featured artist, a composer who also performs
// elsewhere, a conductor and a lyricist, an album artist who performs
// nothing itself.
void write_library(const fs::path& root) {
  // The two pictures are made from different values, so that a borrowed cover shows which album it
  // came from.
  cover_pictures::write_file(root / "A/One/cover.jpg", cover_pictures::jpeg(40, 40, 200, 40, 20));
  cover_pictures::write_file(root / "B/Two/cover.jpg", cover_pictures::jpeg(40, 40, 20, 40, 200));
  write_audio(root / "A/One/1.flac", 0.2,
              {{"title", "Opening"},
               {"artist", "Anna feat. Boris"},
               {"album", "One"},
               {"ALBUMARTIST", "Anna"},
               {"COMPOSER", "Clara"}});
  // With both composers credited, Boris performs on Opening and Again and merely composes here,
  // which makes 2 tracks and 1 appearance. Clara has it the other way round, with 1 track and 2
  // appearances.
  write_audio(root / "A/One/2.flac", 0.2, tags("Second", "Anna", "One", "COMPOSER", "Clara; Boris"));
  write_audio(root / "A/One/3.flac", 0.2, tags("Third", "Anna", "One", "CONDUCTOR", "Dmitri"));
  write_audio(root / "B/Two/1.flac", 0.2,
              {{"title", "Elsewhere"},
               {"artist", "Clara"},
               {"album", "Two"},
               {"ALBUMARTIST", "Ensemble"},
               {"LYRICIST", "Anna"}});
  write_audio(root / "B/Two/2.flac", 0.2,
              {{"title", "Again"}, {"artist", "Boris"}, {"album", "Two"}, {"ALBUMARTIST", "Ensemble"}});
}

// change gets the library root and a folder outside it where files can be kept for a later step.
// Steps of a case build on each other: each starts from the files and the database the one before
// it left.
struct Step {
  const char* what;
  std::function<void(const fs::path& root, const fs::path& aside)> change;
  const char* mode;  // the scan after the change
};

// The name also becomes part of the test's name, with other characters than letters and digits
// turned into '_', so two names must still differ after that.
struct Case {
  const char* name;
  std::vector<Step> steps;
};

// For scans where no file changes: counts that were added up a second time would show here.
void nothing(const fs::path&, const fs::path&) {}

const std::vector<Case> kCases = {
    {"rescans of an unchanged library", {{"quick rescan", nothing, "quick"}, {"full rescan", nothing, "full"}}},
    {"a file moved to another folder",
     {{"move",
       [](const fs::path& root, const fs::path&) {
         fs::create_directories(root / "Moved");
         // A rename keeps content and tags, so just the folder differs. The track must not end up
         // counted at both places.
         fs::rename(root / "A/One/2.flac", root / "Moved/2.flac");
       },
       "full"}}},
    {"files deleted and brought back",
     {{"an album artist's only present track goes",
       [](const fs::path& root, const fs::path& aside) {
         // The files are moved out of the library and not deleted, so that a later step can bring
         // back the very same ones. While they are away, the counts over present tracks and those
         // over all tracks can part, and both sets are checked.
         fs::rename(root / "B/Two/1.flac", aside / "b1.flac");
         fs::rename(root / "B/Two/2.flac", aside / "b2.flac");
       },
       "quick"},
      {"a featured track goes",
       [](const fs::path& root, const fs::path& aside) { fs::rename(root / "A/One/1.flac", aside / "a1.flac"); },
       "full"},
      {"all come back",
       [](const fs::path& root, const fs::path& aside) {
         fs::rename(aside / "b1.flac", root / "B/Two/1.flac");
         fs::rename(aside / "b2.flac", root / "B/Two/2.flac");
         fs::rename(aside / "a1.flac", root / "A/One/1.flac");
       },
       "quick"}}},
    {"files retagged",
     {{"a track changes artist and loses its composer",
       [](const fs::path& root, const fs::path&) {
         // The new file takes the same path with other tags. It is also longer, 0.3 in place of
         // 0.2, so the album's summed duration has to follow along with the artists.
         fs::remove(root / "A/One/2.flac");
         write_audio(root / "A/One/2.flac", 0.3, tags("Second", "Dmitri", "One"));
       },
       "full"},
      {"an album changes album artist",
       [](const fs::path& root, const fs::path&) {
         // The other track of Two still names Ensemble, so the files of one album title now
         // disagree about its album artist.
         fs::remove(root / "B/Two/2.flac");
         write_audio(root / "B/Two/2.flac", 0.3,
                     {{"title", "Again"}, {"artist", "Boris"}, {"album", "Two"}, {"ALBUMARTIST", "Boris"}});
       },
       "full"}}},
    {"an album retitled",
     {{"two tracks of One name it Alpha, ahead of every other album",
       [](const fs::path& root, const fs::path&) {
         // 1.flac stays under One, so the old album lives on with a single track. The borrowed
         // covers go by the album's key, which is why it matters that the new title sorts first.
         fs::remove(root / "A/One/2.flac");
         fs::remove(root / "A/One/3.flac");
         write_audio(root / "A/One/2.flac", 0.3, tags("Second", "Anna", "Alpha", "COMPOSER", "Clara; Boris"));
         write_audio(root / "A/One/3.flac", 0.3, tags("Third", "Anna", "Alpha", "CONDUCTOR", "Dmitri"));
       },
       "full"},
      {"and the first of them back, under Zulu",
       [](const fs::path& root, const fs::path&) {
         // Now the three files of this folder name three albums. Zulu sorts last where Alpha
         // sorted first, so the order of the ties changes in the other direction.
         fs::remove(root / "A/One/2.flac");
         write_audio(root / "A/One/2.flac", 0.4, tags("Second", "Anna", "Zulu", "COMPOSER", "Clara; Boris"));
       },
       "quick"}}},
    {"tracks trade artists in one scan",
     {{"two files swap their artists, one moving folder as well",
       [](const fs::path& root, const fs::path&) {
         // The totals do not move: Anna still performs on 3 tracks and Boris on 2, with other
         // tracks behind the numbers. A recount that takes in one side of the trade and not the
         // other therefore shows as a wrong total.
         fs::remove(root / "A/One/3.flac");
         fs::remove(root / "B/Two/2.flac");
         write_audio(root / "A/One/3.flac", 0.3, tags("Third", "Boris", "One", "CONDUCTOR", "Dmitri"));
         fs::create_directories(root / "Moved");
         write_audio(root / "Moved/2.flac", 0.3,
                     {{"title", "Again"}, {"artist", "Anna"}, {"album", "Two"}, {"ALBUMARTIST", "Ensemble"}});
       },
       "full"},
      {"and back, the composer now featured",
       [](const fs::path& root, const fs::path&) {
         fs::remove(root / "A/One/3.flac");
         // Again returns to its old path and now features Clara, who performs on it while she is
         // still a composer on One.
         fs::remove(root / "Moved/2.flac");
         write_audio(root / "A/One/3.flac", 0.3, tags("Third", "Anna", "One", "CONDUCTOR", "Dmitri"));
         write_audio(
             root / "B/Two/2.flac", 0.3,
             {{"title", "Again"}, {"artist", "Boris feat. Clara"}, {"album", "Two"}, {"ALBUMARTIST", "Ensemble"}});
       },
       "quick"}}},
    {"a featured artist's credit and a cover go",
     {{"the featured credit goes",
       [](const fs::path& root, const fs::path&) {
         // Boris is still a composer of Second, so he keeps a tie to One, but as an appearance.
         // His tracks go from 2 to 1 while his appearances stay at 1.
         fs::remove(root / "A/One/1.flac");
         write_audio(root / "A/One/1.flac", 0.3,
                     {{"title", "Opening"}, {"artist", "Anna"}, {"album", "One"}, {"ALBUMARTIST", "Anna"}});
       },
       "full"},
      {"the featured credit comes back and the first album's cover goes",
       [](const fs::path& root, const fs::path&) {
         fs::remove(root / "A/One/1.flac");
         write_audio(root / "A/One/1.flac", 0.4,
                     {{"title", "Opening"}, {"artist", "Anna feat. Boris"}, {"album", "One"}, {"ALBUMARTIST", "Anna"}});
         // Artists who borrowed this cover must now get one from their next album that has an
         // image, or have none.
         fs::remove(root / "A/One/cover.jpg");
       },
       "full"}}},
};

// The parameter is a whole case. Each case runs as a test of its own with a new Library, so
// nothing carries over from one to another.
class StoredCounts : public ::testing::TestWithParam<Case> {};

TEST_P(StoredCounts, HoldAfterEveryScan) {
  Library lib;
  write_library(lib.root());
  // Beside the root and not below it, so that scans do not find the files put there.
  const fs::path aside = lib.root().parent_path() / "aside";
  fs::create_directories(aside);
  const std::string path_id = lib.add_path(lib.root().string());
  auto first = lib.run(lib.add_job("full", path_id));
  ASSERT_TRUE(first) << first.error().text();
  // The comparisons would also hold for empty tables. These three checks make sure the first scan
  // produced appearances, both album covers and a featured credit before anything is compared.
  ASSERT_GT(lib.count("SELECT count(*) FROM artist_counts WHERE appearances > 0"), 0);
  ASSERT_EQ(lib.count("SELECT count(*) FROM album_images"), 2);
  ASSERT_GT(lib.count("SELECT count(*) FROM track_credits WHERE role = 'feat'"), 0);
  expect_counts_hold(lib, "first scan");
  for (const Step& step : GetParam().steps) {
    step.change(lib.root(), aside);
    auto scanned = lib.run(lib.add_job(step.mode, path_id));
    // A failed scan ends the case at once, since later steps rely on the state it should have
    // left.
    ASSERT_TRUE(scanned) << step.what << ": " << scanned.error().text();
    expect_counts_hold(lib, step.what);
  }

  // The path goes with every file of it: the artists left are the
  // placeholders, whose counts are all zero again.
  auto removed = lib.database().writer().call(
      [&](db::Connection& c) { return db::library::remove_library_path(c, path_id, "2026-01-01T00:00:00Z"); });
  ASSERT_TRUE(removed) << removed.error().text();
  // The call can succeed without removing the path, so its outcome is checked apart from its
  // error.
  ASSERT_EQ(*removed, db::library::RemoveOutcome::removed);
  expect_counts_hold(lib, "path removed");
  // Looks for a row with any of these four above zero. Appearances are not in the sum; the
  // comparison just before covers them.
  EXPECT_EQ(lib.count("SELECT count(*) FROM artist_counts WHERE tracks + albums + all_tracks + all_albums > 0"), 0);
}

// GoogleTest accepts only letters, digits and underscores in these names, so "files retagged"
// becomes files_retagged and the apostrophe in "artist's" becomes '_' as well.
INSTANTIATE_TEST_SUITE_P(Scans, StoredCounts, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string name;
  // isalnum is undefined for negative values, which a plain char can hold, hence the cast.
  for (const char* c = info.param.name; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
  return name;
});

}  // namespace
