/*
 * Checks the path helpers against tables of inputs and expected results: separators brought to one
 * form, full lower-casing, the cut at the last slash, a sort key that orders numbers by value, and
 * the artist, album, title, track and disc read from a relative path. A failing row prints its
 * input, so it can be found in its table. The tests share no state and can run in any order.
 */
#include "shared_types/path.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace path = shared_types::path;

TEST(ToSlash, NormalisesSeparators) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // Empty and "." segments are dropped, which removes leading, trailing and doubled slashes; ".."
  // stays because nothing is resolved.
  const Case cases[] = {
      {"C:\\Music\\A//B/./C", "C:/Music/A/B/C"},
      {"./x", "x"},
      {"\\\\server\\share\\a", "server/share/a"},
      {"", ""},
      {".", ""},
      {"///", ""},
      {"/a/b/", "a/b"},
      {"a/../b", "a/../b"},
      {".hidden/.../x.", ".hidden/.../x."},
      {"Ärzte\\Über", "Ärzte/Über"},
  };
  for (const auto& c : cases) EXPECT_EQ(path::to_slash(c.in), c.out) << c.in;
}

TEST(ToSlashBuf, LowercasesFully) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // Lower-casing depends on context and can change the length: "İ" grows into two code points, and
  // the Σ that ends "ΟΔΟΣ" becomes ς while the one before Α becomes σ.
  const Case cases[] = {
      {"Artist\\Album\\Track.FLAC", "artist/album/track.flac"},
      {"ÄÖÜ/É.mp3", "äöü/é.mp3"},
      {"İ", "i\u0307"},
      {"\u1E9E", "ß"},
      {"ΟΔΟΣ/ΣΑ", "οδος/σα"},
      {"./", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(path::to_slash_buf(c.in), c.out) << c.in;
}

TEST(ParentAndFileName, CutAtLastSlash) {
  struct Case {
    std::string_view in;
    std::optional<std::string_view> parent;
    std::string_view name;
  };
  // A slash at index 0 leaves nothing in front of it, so "/a" has no parent rather than an empty
  // one.
  const Case cases[] = {
      {"a/b/c", "a/b", "c"},  {"a", std::nullopt, "a"},       {"/a", std::nullopt, "a"}, {"a/", "a", ""},
      {"", std::nullopt, ""}, {"a\\b", std::nullopt, "a\\b"},  // only "/" separates a stored path
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path::parent(c.in), c.parent) << c.in;
    EXPECT_EQ(path::file_name(c.in), c.name) << c.in;
  }
}

TEST(SortKey, PadsDigitRuns) {
  struct Case {
    std::string_view in;
    std::string_view key;
  };
  // A digit run loses its leading zeros and is padded to fifteen digits, so "007" and "7" share
  // one key. A longer run is kept whole, as the sixteen digits of "0001234567890123456" are, so
  // order by value holds up to fifteen digits.
  const Case cases[] = {
      {"Disc 2", "disc 000000000000002"},
      {"007", "000000000000007"},
      {"7", "000000000000007"},
      {"0", "000000000000000"},
      {"0000", "000000000000000"},
      {"A1b22", "a000000000000001b000000000000022"},
      {"123456789012345", "123456789012345"},
      {"0001234567890123456", "1234567890123456"},
      {"12345678901234567890", "12345678901234567890"},
      {"Track ٣", "track ٣"},  // only ASCII digits are numbers here
      {"ΟΔΟΣ ΣΑ", "οδος σα"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(path::sort_key(c.in), c.key) << c.in;
}

TEST(SortKey, OrdersNaturally) {
  const std::vector<std::string> expected = {"a",       "B",        "CD1",       "cd2",  "CD10",
                                             "Track 9", "Track 10", "track 100", "Zebra"};
  std::vector<std::string> names = {"track 100", "Track 10", "CD10", "Zebra", "cd2", "B", "Track 9", "a", "CD1"};
  std::sort(names.begin(), names.end(),
            [](const std::string& l, const std::string& r) { return path::sort_key(l) < path::sort_key(r); });
  EXPECT_EQ(names, expected);
}

TEST(PathHints, FoldersAndTitle) {
  struct Case {
    std::string_view in;
    std::optional<std::string_view> artist, album, title;
    std::optional<std::int64_t> track = std::nullopt;
    // Set when the file's own folder is a disc word with a usable number: "Disc 10 - Bonus" gives
    // 10, while "CDs", "Disc", "CD0" and "CD1999" give nothing.
    std::optional<std::int64_t> disc = std::nullopt;
  };
  const std::optional<std::string_view> none;
  // Rows are filled by position, so one with a disc but no track needs an explicit empty value in
  // between.
  const std::optional<std::int64_t> none_n;
  // Folders count from the front, artist then album, and a lone folder is the album. A disc folder
  // above the file is taken off first, so "Lonely Album/CD1/01 a.flac" has an album but no artist.
  // The title loses its last extension and a leading number, unless nothing would remain, as with
  // "42.wav".
  const Case cases[] = {
      {"Artist/Album/01 - Song.flac", "Artist", "Album", "Song", 1},
      {"Album/01. Song.mp3", none, "Album", "Song", 1},
      {"A/B/2001.flac", "A", "B", "2001"},
      {"A/B/Song.Live.flac", "A", "B", "Song.Live"},
      {"A/B/.flac", "A", "B", "flac"},
      {"A//x.flac", "A", none, "x"},
      {"Lonely Album/CD1/01 a.flac", none, "Lonely Album", "a", 1, 1},  // a disc of the folder above
      {"A/B/C/CD2/x.flac", "A", "B", "x", none_n, 2},
      {"A/B/01-03 Song.flac", "A", "B", "03 Song", 1},
      {"Genre/Artist/Album/x.flac", "Genre", "Artist", "x"},
      {"Artist/Album/CD1/01 Song.flac", "Artist", "Album", "Song", 1, 1},
      {"Artist/Album/Disc 2/Song.flac", "Artist", "Album", "Song", none_n, 2},
      {"A/B/disk_3/x.flac", "A", "B", "x", none_n, 3},
      {"A/B/CD 2 (Live)/x.flac", "A", "B", "x", none_n, 2},
      {"A/B/Disc 10 - Bonus/x.flac", "A", "B", "x", none_n, 10},
      {"CD2/x.flac", none, none, "x", none_n, 2},
      {"A/CD2/B/x.flac", "A", "CD2", "x"},  // only the file's own folder
      {"A/B/CDs/x.flac", "A", "B", "x"},
      {"A/B/Discography/x.flac", "A", "B", "x"},
      {"A/B/CD1999/x.flac", "A", "B", "x"},
      {"A/B/CD0/x.flac", "A", "B", "x"},
      {"A/B/Disc/x.flac", "A", "B", "x"},
      {" Artist \u3000/\tAlbum /02_) Song  .flac", "Artist", "Album", "Song", 2},
      {"A/B/ 02 Song.flac", "A", "B", "02 Song"},  // the number must lead
      {"A/B/01 - .flac", "A", "B", "01 -"},
      {"A/B/٣ Song.flac", "A", "B", "٣ Song"},
      {"A/B/Song", "A", "B", "Song"},
      {"A/B/10 - Ocean.wav", "A", "B", "Ocean", 10},
      {"A/B/000 Intro.wav", "A", "B", "Intro"},   // zero is no track number
      {"A/B/1999 - Live.wav", "A", "B", "Live"},  // four digits: a year
      {"A/B/42.wav", "A", "B", "42"},             // nothing but the number
      {"x.flac", none, none, "x"},
      {"A/B/", "A", "B", none},
      {"", none, none, none},
  };
  for (const auto& c : cases) {
    const auto hints = path::path_hints(c.in);
    EXPECT_EQ(hints.artist, c.artist) << c.in;
    EXPECT_EQ(hints.album, c.album) << c.in;
    EXPECT_EQ(hints.title, c.title) << c.in;
    EXPECT_EQ(hints.track_number, c.track) << c.in;
    EXPECT_EQ(hints.disc_number, c.disc) << c.in;
  }
}

// The hints are views into the argument, trimmed by narrowing and not by copying, so the input
// string must outlive them.
TEST(PathHints, BorrowFromTheInput) {
  const std::string relative = "Artist/Album/01 Song.flac";
  const auto hints = path::path_hints(relative);
  const auto inside = [&](std::optional<std::string_view> v) {
    return v && v->data() >= relative.data() && v->data() + v->size() <= relative.data() + relative.size();
  };
  EXPECT_TRUE(inside(hints.artist));
  EXPECT_TRUE(inside(hints.album));
  EXPECT_TRUE(inside(hints.title));
}
