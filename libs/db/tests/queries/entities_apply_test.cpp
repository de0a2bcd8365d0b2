// The scan's apply step against a migrated database: artists, albums,
// tracks, streams and credits as the tags of each batch leave them.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "db/entities.hpp"
#include "db/scan/clean.hpp"
#include "db/search.hpp"
#include "query_db.hpp"
#include "shared_types/name.hpp"

namespace db::test {
namespace {

using entities::ApplySummary;
using entities::EntityInput;

// Two fixed times, so that a second apply can run at a later moment than the first without reading
// a clock.
constexpr std::string_view kNow = "2026-02-01T10:00:00Z";
constexpr std::string_view kLater = "2026-02-02T10:00:00Z";

// Every test writes batches through apply and then looks at the tables. The library path is added
// while the fixture is built, so q has to be declared before it.
class ApplyTest : public ::testing::Test {
 protected:
  QueryDb q;
  std::string lp = q.add_library_path();

  // Stores a media file row and returns an input with complete tags, of which a test changes only
  // those it is about. Two files left unchanged are copies of one track: same artist, album and
  // track number.
  EntityInput file(std::string_view relative_path, std::optional<std::int64_t> bits = 16,
                   std::optional<std::int64_t> rate = 44100) {
    EntityInput in;
    in.media_file_id = q.add_media_file(lp, relative_path, bits, rate);
    in.file_pid = "pid-" + std::string(relative_path);
    in.duration_ms = 180000;
    in.tags.artist = "Miles Davis";
    in.tags.album = "Kind of Blue";
    in.tags.title = "So What";
    in.tags.track_number = 1;
    return in;
  }

  // A failed write gives an empty summary, so the counts a test expects afterwards do not match.
  ApplySummary apply(const std::vector<EntityInput>& inputs, std::string_view now = kNow) {
    auto r = q.write([&](Connection& c) { return entities::apply_media_file(c, inputs, now); });
    return r ? *r : ApplySummary{};
  }

  std::string text(std::string_view sql) { return q.value<std::string>(sql); }
  // 1 if the file's stream is the preferred one of its track, else 0. It suits files with a single
  // stream.
  std::int64_t preferred_of(std::string_view media_file_id) {
    return q.value<std::int64_t>("SELECT preferred FROM track_streams WHERE media_file_id = ?", media_file_id);
  }
};

TEST_F(ApplyTest, EmptyBatchCreatesNothing) {
  ApplySummary s = apply({});
  EXPECT_TRUE(s.conflicts.empty());
  EXPECT_EQ(s.artists_created + s.albums_created + s.tracks_created + s.streams_linked, 0u);
  EXPECT_EQ(q.count("search_docs"), 0);
}

TEST_F(ApplyTest, RescanWithTheSameInputsCreatesNoRow) {
  std::vector<EntityInput> inputs{file("a/01.flac"), file("a/02.flac")};
  // Without a number of its own the second file would be another copy of track 1 and not a second
  // track.
  inputs[1].tags.track_number = 2;
  inputs[1].tags.title = "Freddie Freeloader";
  inputs[1].tags.composer = "Miles Davis; Bill Evans";

  ApplySummary first = apply(inputs);
  // The composer tag names two people, but one of them is the track artist already met, so only
  // one more row is made.
  EXPECT_EQ(first.artists_created, 2u);  // Miles Davis, Bill Evans
  EXPECT_EQ(first.albums_created, 1u);
  EXPECT_EQ(first.tracks_created, 2u);
  EXPECT_EQ(first.streams_linked, 2u);
  // One sum over six tables; no row is deleted in between, so an equal sum after the rescan means
  // that none was added.
  const std::int64_t rows = q.count("artists") + q.count("albums") + q.count("tracks") + q.count("track_streams") +
                            q.count("track_credits") + q.count("search_docs");

  ApplySummary again = apply(inputs, kLater);
  EXPECT_EQ(again.artists_created + again.albums_created + again.tracks_created, 0u);
  // Streams are counted when they are linked, even if the row was there before, so a rescan
  // reports 2 again while the created counts are 0.
  EXPECT_EQ(again.streams_linked, 2u);
  EXPECT_TRUE(again.conflicts.empty());
  EXPECT_EQ(q.count("artists") + q.count("albums") + q.count("tracks") + q.count("track_streams") +
                q.count("track_credits") + q.count("search_docs"),
            rows);
}

TEST_F(ApplyTest, TwoCopiesOfOneTrackInOneBatchPreferTheBetterStream) {
  EntityInput cd = file("a/01 cd.flac", 16, 44100);
  EntityInput hires = file("a/01 hires.flac", 24, 96000);
  cd.tags.work = "first file's work";
  hires.tags.work = "second file's work";
  hires.tags.composer = "Bill Evans";

  // The worse copy goes first, so the preferred stream cannot simply be the first one reached.
  ApplySummary s = apply({cd, hires});
  EXPECT_EQ(s.tracks_created, 1u);
  EXPECT_EQ(s.streams_linked, 2u);
  EXPECT_EQ(q.count("tracks"), 1);
  EXPECT_EQ(q.count("track_streams"), 2);
  EXPECT_EQ(preferred_of(hires.media_file_id), 1);
  EXPECT_EQ(preferred_of(cd.media_file_id), 0);
  // The first file reached made the row; the cache kept the second from
  // rewriting it, but its credits are the ones that stay.
  EXPECT_EQ(text("SELECT work FROM tracks"), "first file's work");
  EXPECT_EQ(q.count("track_credits", "role = 'composer'"), 1);
}

// The better copy of a track is re-tagged onto another track: the copy left
// behind becomes the preferred stream of the first track.
TEST_F(ApplyTest, ATrackThatLosesItsPreferredCopyPrefersTheOneLeft) {
  EntityInput cd = file("a/01 cd.flac", 16, 44100);
  EntityInput hires = file("a/01 hires.flac", 24, 96000);
  apply({cd, hires});
  ASSERT_EQ(preferred_of(hires.media_file_id), 1);
  ASSERT_EQ(preferred_of(cd.media_file_id), 0);

  // The new number gives the file another link key, so its stream leaves the first track and goes
  // to a new one.
  hires.tags.track_number = 2;
  hires.tags.title = "Freddie Freeloader";
  apply({hires}, kLater);  // a quick scan sees only the changed file
  EXPECT_EQ(q.count("tracks"), 2);
  // The copy left behind was not part of this batch, so the choice has to be made again for the
  // track a stream left as well as for the one it joined.
  EXPECT_EQ(preferred_of(cd.media_file_id), 1);
  EXPECT_EQ(preferred_of(hires.media_file_id), 1);
}

TEST_F(ApplyTest, PreferredPassRanksPresentFilesOnly) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> bits_a, rate_a;
    bool missing_a;
    std::optional<std::int64_t> bits_b, rate_b;
    bool missing_b;
    int preferred_a, preferred_b;
  };
  // Bit depth is compared first: 24 bits at 44100 beat 16 bits at 192000. The sample rate decides
  // only between equal depths, and the path only between equal rates.
  const Case cases[] = {
      {"higher bit depth wins", 24, 44100, false, 16, 192000, false, 1, 0},
      {"then higher sample rate", 24, 96000, false, 24, 48000, false, 1, 0},
      {"an absent value counts as 0", std::nullopt, std::nullopt, false, 16, 44100, false, 0, 1},
      {"equal copies: smaller path", 16, 44100, false, 16, 44100, false, 1, 0},
      {"a missing file loses to a worse present one", 24, 96000, true, 16, 44100, false, 0, 1},
      {"all files missing: none preferred", 24, 96000, true, 16, 44100, true, 0, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string folder = "case" + std::to_string(n++);
    EntityInput a = file(folder + "/a.flac", c.bits_a, c.rate_a);
    EntityInput b = file(folder + "/b.flac", c.bits_b, c.rate_b);
    // Each case has an album of its own, which keeps its two files from being copies of the tracks
    // of other cases.
    a.tags.album = b.tags.album = folder;
    // The flag is set before the batch is applied, because the ranking reads it from the stored
    // file rows.
    if (c.missing_a) q.exec("UPDATE media_files SET missing = 1 WHERE id = ?", a.media_file_id);
    if (c.missing_b) q.exec("UPDATE media_files SET missing = 1 WHERE id = ?", b.media_file_id);
    // b is handed in first, so in the case of equal copies a wins by its smaller path and not by
    // its place in the batch.
    apply({b, a});
    EXPECT_EQ(preferred_of(a.media_file_id), c.preferred_a);
    EXPECT_EQ(preferred_of(b.media_file_id), c.preferred_b);
  }
}

// A track the batch creates with one file keeps that stream preferred,
// unless the file is missing; two inputs of one file are still one file.
TEST_F(ApplyTest, ANewTrackOfOneFileIsPreferredUnlessTheFileIsMissing) {
  for (bool missing : {false, true}) {
    SCOPED_TRACE(missing ? "missing" : "present");
    EntityInput in = file(std::string(missing ? "gone" : "here") + "/01.flac");
    in.tags.album = missing ? "Gone" : "Here";
    EntityInput again = in;
    // The copy names the same file but gives a start of 0 where the first gives none. With no end
    // set either, both lead to a single stream row.
    again.start_offset_ms = 0;
    if (missing) q.exec("UPDATE media_files SET missing = 1 WHERE id = ?", in.media_file_id);
    apply({in, again});
    EXPECT_EQ(q.count("track_streams", "media_file_id = '" + in.media_file_id + "'"), 1);
    EXPECT_EQ(preferred_of(in.media_file_id), missing ? 0 : 1);
  }
}

TEST_F(ApplyTest, AFailingLastInputRollsBackTheWholeBatch) {
  EntityInput good = file("a/01.flac");
  good.tags.composer = "Bill Evans";
  EntityInput bad = file("a/02.flac");
  bad.tags.track_number = 2;
  // The good input is handled first, so its rows would remain if the batch were not undone as a
  // whole.
  bad.media_file_id = "mf_does_not_exist";  // the stream's reference fails

  auto r = q.db().writer().call([&](Connection& c) { return entities::apply_media_file(c, {good, bad}, kNow); });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), DbError::Kind::Query);
  // Every table the batch could have written must be empty, including the documents and the artist
  // made for the composer credit.
  for (const char* table : {"artists", "albums", "tracks", "track_streams", "track_credits", "search_docs"})
    EXPECT_EQ(q.count(table), 0) << table;
  // The writer's connection is clean for the next job.
  EXPECT_EQ(apply({good}).tracks_created, 1u);
}

TEST_F(ApplyTest, ArtistsMatchByGroupKeyAndTakeTheSpellingOfTheirOwnFiles) {
  EntityInput a = file("a/01.flac");
  EntityInput b = file("b/01.flac");
  a.tags.artist = "The Beatles";
  b.tags.artist = "BEATLES";
  b.tags.album = "Other";
  // Two separate batches, so that the second one finds the artist in the database and not among
  // those the batch has just met.
  apply({a});
  apply({b});
  EXPECT_EQ(q.count("artists"), 1);
  // Both spellings fold to one group key, as the article and the case do not count. The row takes
  // the spelling of the later file.
  EXPECT_EQ(text("SELECT name FROM artists"), "BEATLES");
  // A name a file only credits does not rename the artist.
  EntityInput c = file("c/01.flac");
  c.tags.artist = "Someone";
  c.tags.album = "Third";
  c.tags.composer = "the beatles";
  apply({c}, kLater);
  EXPECT_EQ(text("SELECT name FROM artists WHERE name <> 'Someone'"), "BEATLES");
}

TEST_F(ApplyTest, PlaceholderArtistNeverGetsAName) {
  EntityInput nameless = file("a/01.flac");
  // A missing artist tag and the word Unknown both lead to the placeholder row, whose name stays
  // NULL even though the second file has a text to offer.
  nameless.tags.artist.reset();
  EntityInput unknown = file("a/02.flac");
  unknown.tags.artist = "Unknown";
  unknown.tags.track_number = 2;
  apply({nameless});
  apply({unknown});
  EXPECT_EQ(q.count("artists"), 1);
  EXPECT_EQ(q.count("artists", "group_key = 'unknown-artist' AND name IS NULL"), 1);
}

TEST_F(ApplyTest, AnArtistWithoutNameGetsTheFirstNonEmptyOneAndIsRedocumented) {
  // The key is the one that the name Miles Davis folds to, so the file below finds this row
  // instead of making a new one.
  q.exec("INSERT INTO artists (id, name, group_key, created_at, updated_at) VALUES ('ar_x', NULL, 'milesdavis', ?, ?)",
         kNow, kNow);
  apply({file("a/01.flac")});
  EXPECT_EQ(text("SELECT name FROM artists WHERE id = 'ar_x'"), "Miles Davis");
  // The row was inserted without a document; giving it a name also writes the document a search
  // needs.
  EXPECT_EQ(text("SELECT fold FROM search_docs WHERE kind = 'artist' AND entity_id = 'ar_x'"), "miles davis");
}

TEST_F(ApplyTest, IdentifierConflicts) {
  // B already holds the id the file brings for A.
  q.exec(
      "INSERT INTO artists (id, name, group_key, pid, created_at, updated_at) VALUES ('ar_b', 'B', 'b', 'mb-1', ?, ?)",
      kNow, kNow);
  EntityInput taken = file("a/01.flac");
  taken.tags.artist = "A";
  taken.tags.artist_mbid = "mb-1";
  ApplySummary s1 = apply({taken});
  ASSERT_EQ(s1.conflicts.size(), 1u);
  // This kind means that the identifier belongs to another artist: `existing` is that artist's row
  // id, and `key` is the group key of the artist that had to go without.
  EXPECT_EQ(s1.conflicts[0].kind, "artist_pid");
  EXPECT_EQ(s1.conflicts[0].key, "a");
  EXPECT_EQ(s1.conflicts[0].existing, "ar_b");
  EXPECT_EQ(s1.conflicts[0].incoming, "mb-1");
  // The conflict does not stop the batch: A is created, only without an identifier.
  EXPECT_EQ(q.count("artists", "group_key = 'a' AND pid IS NULL"), 1);

  // B keeps mb-1 against a file bringing mb-2, once per file, cached or not.
  EntityInput other1 = file("b/01.flac");
  EntityInput other2 = file("b/02.flac");
  other1.tags.artist = other2.tags.artist = "B";
  other1.tags.artist_mbid = other2.tags.artist_mbid = "mb-2";
  // A different number makes the second file a track of its own, while both files share the
  // artist.
  other2.tags.track_number = 2;
  ApplySummary s2 = apply({other1, other2});
  ASSERT_EQ(s2.conflicts.size(), 2u);
  for (const auto& c : s2.conflicts) {
    // This kind means that the artist has an identifier already: `existing` is the identifier it
    // keeps, not a row id as in the kind above.
    EXPECT_EQ(c.kind, "artist");
    EXPECT_EQ(c.existing, "mb-1");
    EXPECT_EQ(c.incoming, "mb-2");
  }
  EXPECT_EQ(text("SELECT pid FROM artists WHERE id = 'ar_b'"), "mb-1");
}

TEST_F(ApplyTest, ACachedArtistTakesTheIdentifierOfALaterFileInTheSameBatch) {
  EntityInput plain = file("a/01.flac");
  EntityInput tagged = file("a/02.flac");
  EntityInput other = file("a/03.flac");
  tagged.tags.track_number = 2;
  tagged.tags.artist_mbid = "mb-miles";
  other.tags.track_number = 3;
  other.tags.artist_mbid = "mb-other";
  // The order matters: the first file makes the artist without an identifier, the second supplies
  // one, and the third brings a different one too late.
  ApplySummary s = apply({plain, tagged, other});
  EXPECT_EQ(q.count("artists"), 1);
  EXPECT_EQ(text("SELECT pid FROM artists"), "mb-miles");
  // Once taken, the identifier holds against a third file of the batch.
  ASSERT_EQ(s.conflicts.size(), 1u);
  EXPECT_EQ(s.conflicts[0].kind, "artist");
  EXPECT_EQ(s.conflicts[0].existing, "mb-miles");
  EXPECT_EQ(s.conflicts[0].incoming, "mb-other");
}

TEST_F(ApplyTest, ACachedArtistLeavesAnIdentifierAnotherArtistHolds) {
  q.exec(
      "INSERT INTO artists (id, name, group_key, pid, created_at, updated_at) VALUES ('ar_b', 'B', 'b', 'mb-1', ?, ?)",
      kNow, kNow);
  EntityInput plain = file("a/01.flac");
  EntityInput tagged = file("a/02.flac");
  tagged.tags.track_number = 2;
  tagged.tags.artist_mbid = "mb-1";
  // The artist comes from the batch's cache when the second file brings the identifier, so the
  // check against other rows has to be made for cached artists as well.
  ApplySummary s = apply({plain, tagged});
  ASSERT_EQ(s.conflicts.size(), 1u);
  EXPECT_EQ(s.conflicts[0].kind, "artist_pid");
  EXPECT_EQ(s.conflicts[0].existing, "ar_b");
  // The artist of the files stays without an identifier, and the holder keeps its own.
  EXPECT_EQ(q.count("artists", "id <> 'ar_b' AND pid IS NULL"), 1);
}

TEST_F(ApplyTest, AlbumGrouping) {
  struct Case {
    const char* name;
    std::optional<std::string> album_artist;
    bool compilation;
    std::string expected_key;
    bool has_artist;
    int expected_compilation;
  };
  // A key is the artist's part, the separator 0x1f and the folded title. All cases share the
  // title, so only the artist's part tells the albums apart; the first two cases meet on one row.
  const Case cases[] = {
      {"compilation flag without album artist: the various-artists row", std::nullopt, true,
       "various-artists\x1f"
       "hits",
       true, 1},
      {"album artist folding to various", "Various Artists", false,
       "various-artists\x1f"
       "hits",
       true, 1},
      {"blank album artist: the track artist's key", "  ", false,
       "soloist\x1f"
       "hits",
       false, 0},
      {"an album artist of its own", "Orchestra", false,
       "orchestra\x1f"
       "hits",
       true, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EntityInput in = file("c" + std::to_string(n++) + "/01.flac");
    in.tags.artist = "Soloist";
    in.tags.album = "Hits";
    // An album artist of spaces alone counts as absent: the key falls back on the track artist,
    // but the album is given no artist row.
    in.tags.album_artist = c.album_artist;
    in.tags.compilation = c.compilation;
    apply({in});
    EXPECT_EQ(q.count("albums", "group_key = '" + c.expected_key + "'"), 1);
    // count() over a column skips NULL, so this is 1 when the album has an artist and 0 when it
    // has none.
    EXPECT_EQ(q.value<std::int64_t>("SELECT count(artist_id) FROM albums WHERE group_key = ?", c.expected_key),
              c.has_artist ? 1 : 0);
    EXPECT_EQ(q.value<std::int64_t>("SELECT compilation FROM albums WHERE group_key = ?", c.expected_key),
              c.expected_compilation);
  }
}

// An album left without artist (by a scan that ended before its cleaning,
// or by an older version) gets the artist of most of its tracks; a tie goes
// to the smaller key.
TEST_F(ApplyTest, TheVoteGivesAnAlbumItsMostFrequentTrackArtist) {
  struct Case {
    const char* album;
    std::vector<const char*> artists;  // one file each, in path order
    const char* winner;
  };
  // In the last case Mo has 3 tracks, Ada 2 and Cy 1, so the smaller key Ada does not matter. With
  // two tracks each for Yves, Carl and Bert the tie goes to Bert.
  const std::vector<Case> cases = {
      {"More Wins", {"Xavier", "Yann", "Yann"}, "Yann"},
      {"Tie Of Two", {"Zora", "Zora", "Abel", "Abel"}, "Abel"},
      {"Tie Reversed", {"Bea", "Bea", "Zeno", "Zeno"}, "Bea"},
      {"Tie Of Three", {"Yves", "Carl", "Bert", "Yves", "Carl", "Bert"}, "Bert"},
      {"Tie Below A Winner", {"Ada", "Mo", "Mo", "Mo", "Ada", "Cy"}, "Mo"},
  };
  std::vector<EntityInput> inputs;
  for (const auto& c : cases) {
    for (std::size_t i = 0; i < c.artists.size(); ++i) {
      // Numbering from 10 keeps the names at two digits, so the order of the paths is the order of
      // the list.
      EntityInput in = file(std::string(c.album) + "/" + std::to_string(i + 10) + ".flac");
      in.tags.album = c.album;
      // The shared album artist holds the tracks together on one album; without it each track
      // artist would get an album of his own.
      in.tags.album_artist = "Holder";
      in.tags.artist = c.artists[i];
      in.tags.title = "Track " + std::to_string(i);
      in.tags.track_number = static_cast<std::int64_t>(i + 1);
      inputs.push_back(std::move(in));
    }
  }
  apply(inputs);
  // Takes every album's artist away again, which leaves the albums in the state the vote is meant
  // for.
  q.exec("UPDATE albums SET artist_id = NULL");
  auto voted = q.write([](Connection& c) -> tl::expected<void, DbError> {
    // The vote works on a given list of albums, so those without an artist are looked up first, in
    // the same write.
    auto albums = scan::albums_without_artist(c);
    if (!albums) return tl::unexpected(albums.error());
    return scan::vote_album_artists(c, *albums);
  });
  ASSERT_TRUE(voted) << voted.error().text();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.album);
    EXPECT_EQ(
        q.value<std::string>("SELECT a.name FROM albums al JOIN artists a ON a.id = al.artist_id WHERE al.title = ?",
                             std::string(c.album)),
        c.winner);
  }
}

TEST_F(ApplyTest, OneTitleByTwoTrackArtistsWithoutAlbumArtistIsTwoAlbums) {
  EntityInput a = file("a/01.flac");
  EntityInput b = file("a/02.flac");
  b.tags.artist = "John Coltrane";
  b.tags.track_number = 2;
  apply({a, b});
  // Without an album artist the track artist goes into the album's key, so one title makes two
  // albums here.
  EXPECT_EQ(q.count("albums"), 2);
}

TEST_F(ApplyTest, AnAlbumSaysWhatALaterFileSaysAndKeepsWhatNoFileSays) {
  EntityInput first = file("a/01.flac");
  first.tags.compilation = true;
  first.tags.album_artist = "Miles Davis";
  first.tags.label = "Columbia";
  EntityInput second = file("a/02.flac");
  second.tags.album_artist = "Miles Davis";
  second.tags.track_number = 2;
  second.tags.genre = "Jazz";
  second.tags.label = "Other Label";
  apply({first, second});  // same batch: the cached album is not touched
  // The genre came with the second file only, and it is missing because the album was already
  // cached from the first. The batch below, starting without that cache, takes it.
  EXPECT_EQ(q.count("albums", "genre IS NULL"), 1);

  apply({second}, kLater);
  EXPECT_EQ(text("SELECT genre FROM albums"), "Jazz");
  EXPECT_EQ(text("SELECT label FROM albums"), "Other Label");
  // The second file says nothing about a compilation, so what the first file said is kept.
  EXPECT_EQ(q.value<std::int64_t>("SELECT compilation FROM albums"), 1);
  // The new genre and label reached the documents of the album and of its tracks.
  EXPECT_EQ(q.count("search_docs", "kind = 'album' AND fold LIKE '%jazz%' AND fold LIKE '%other label%'"), 1);
  // Both tracks' documents have the new genre, although the batch contained only the second file:
  // a changed album documents all its tracks again.
  EXPECT_EQ(q.count("search_docs", "kind = 'track' AND fold LIKE '%jazz%'"), 2);

  // A file that gives no genre or label leaves the album's.
  EntityInput third = file("a/03.flac");
  third.tags.album_artist = "Miles Davis";
  third.tags.track_number = 3;
  apply({third}, "2026-02-03T10:00:00Z");
  EXPECT_EQ(text("SELECT genre || ' ' || label FROM albums"), "Jazz Other Label");
}

TEST_F(ApplyTest, BlankAlbumTitleIsStoredAsNone) {
  EntityInput in = file("a/01.flac");
  in.tags.album = "   ";
  apply({in});
  // The stored title is NULL while the key ends in a fixed text, so files without an album title
  // still group by artist.
  EXPECT_EQ(q.count("albums", "title IS NULL AND group_key LIKE '%unknown-album'"), 1);
}

TEST_F(ApplyTest, UnicodeWhiteSpaceCountsAsBlankInAlbumTitleAndAlbumArtist) {
  // NO-BREAK SPACE, IDEOGRAPHIC SPACE, LINE SEPARATOR around an ASCII space.
  const std::string blank = "\xC2\xA0 \xE3\x80\x80\xE2\x80\xA8";
  EntityInput in = file("a/01.flac");
  in.tags.album = blank;
  in.tags.album_artist = blank;
  apply({in});
  EXPECT_EQ(q.count("albums", "title IS NULL"), 1);
  // No artist is made of the blank album artist: only the track artist.
  EXPECT_EQ(q.count("artists", "1"), 1);
  // A blank album artist gives the album no artist, and the track artist is not put in its place.
  EXPECT_EQ(q.count("albums", "artist_id IS NULL"), 1);
}

TEST_F(ApplyTest, LinkKeys) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> disc, number;
    std::optional<std::string> title;
    std::string expected;
  };
  // The number comes first, with disc 1 assumed when none is given; then the title folded to
  // letters only, so "So  What!" becomes tsowhat; then the file's own pid. The first letter tells
  // the kinds of key apart.
  const Case cases[] = {
      {"disc and number", 2, 5, "x", "d2t5"},
      {"number without disc is disc 1", std::nullopt, 3, "x", "d1t3"},
      {"folded title", std::nullopt, std::nullopt, "So  What!", "tsowhat"},
      {"neither: the file's identity", std::nullopt, std::nullopt, std::nullopt, "xfile-pid"},
      {"punctuation-only title counts as none", std::nullopt, std::nullopt, "?!", "xfile-pid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EntityInput in;
    in.file_pid = "file-pid";
    in.tags.disc_number = c.disc;
    in.tags.track_number = c.number;
    in.tags.title = c.title;
    // The key is worked out from the input alone, so no file row and no batch is needed here.
    EXPECT_EQ(entities::link_key(in), c.expected);
  }
}

TEST_F(ApplyTest, TrackThreeWithoutDiscIsTrackThreeOfDiscOne) {
  EntityInput plain = file("a/03.flac");
  EntityInput disc1 = file("a/03 again.flac");
  // Both files get the key d1t3, one by the assumed disc and one by its tag, so they are two
  // streams of one track.
  plain.tags.track_number = disc1.tags.track_number = 3;
  disc1.tags.disc_number = 1;
  apply({plain, disc1});
  EXPECT_EQ(q.count("tracks"), 1);
  EXPECT_EQ(q.count("track_streams"), 2);
}

TEST_F(ApplyTest, FilesWithoutNumberOrTitleAreTracksOfTheirOwn) {
  EntityInput a = file("a/x.flac");
  EntityInput b = file("a/y.flac");
  a.tags.track_number.reset();
  b.tags.track_number.reset();
  a.tags.title.reset();
  b.tags.title.reset();
  apply({a, b});
  // With neither number nor title the key comes from the file's pid, which differs from file to
  // file, so the two do not merge although artist and album agree.
  EXPECT_EQ(q.count("tracks"), 2);
}

TEST_F(ApplyTest, RetaggingMovesTheStreamAndFollowsTheLastFile) {
  EntityInput in = file("a/03.flac");
  in.tags.track_number = 3;
  in.tags.work = "Suite";
  apply({in});
  // Read while there is only one track; the next batch adds a second.
  const std::string old_track = text("SELECT id FROM tracks");

  in.tags.track_number = 4;
  in.tags.work.reset();
  // The same file comes back with another number: its stream row moves to the track d1t4, so the
  // count stays 1 and nothing points to the old track.
  apply({in}, kLater);
  EXPECT_EQ(q.count("track_streams"), 1);
  EXPECT_EQ(q.count("track_streams", "track_id = '" + old_track + "'"), 0);
  // The new track is made from the present tags alone; the work named by the earlier tags is not
  // carried over.
  EXPECT_EQ(q.count("tracks", "link_key = 'd1t4' AND work IS NULL"), 1);
}

TEST_F(ApplyTest, ATrackKeepsItsIdentifierAndReportsTakenOnes) {
  EntityInput in = file("a/01.flac");
  in.tags.track_mbid = "rec-a";
  apply({in});
  in.tags.track_mbid = "rec-b";
  // A track that has an identifier ignores a different one without a word, unlike an artist, for
  // whom this is reported as a conflict.
  EXPECT_TRUE(apply({in}, kLater).conflicts.empty());
  EXPECT_EQ(text("SELECT pid FROM tracks"), "rec-a");

  EntityInput other = file("a/02.flac");
  other.tags.track_number = 2;
  other.tags.track_mbid = "rec-a";
  // The second track brings an identifier that the first one holds, and that is reported.
  ApplySummary s = apply({other});
  ASSERT_EQ(s.conflicts.size(), 1u);
  EXPECT_EQ(s.conflicts[0].kind, "track_pid");
  const std::string album = text("SELECT id FROM albums");
  // Link keys are unique only within an album, so the conflict's key puts the album's id before
  // the link key.
  EXPECT_EQ(s.conflicts[0].key, album + ":d1t2");
  EXPECT_EQ(s.conflicts[0].incoming, "rec-a");
}

// New tracks of one batch are written together at its end; an identifier
// the first of them took is still taken for the second.
TEST_F(ApplyTest, TwoNewTracksOfOneBatchWithOneIdentifier) {
  EntityInput first = file("a/01.flac");
  first.tags.track_mbid = "rec-a";
  EntityInput second = file("a/02.flac");
  second.tags.track_number = 2;
  second.tags.track_mbid = "rec-a";
  // The result is kept here so that its error text can be shown, should the write fail on the
  // repeated identifier.
  auto r = q.write([&](Connection& c) { return entities::apply_media_file(c, {first, second}, kNow); });
  ASSERT_TRUE(r) << r.error().text();
  ASSERT_EQ(r->conflicts.size(), 1u);
  EXPECT_EQ(r->conflicts[0].kind, "track_pid");
  EXPECT_EQ(r->conflicts[0].key, text("SELECT id FROM albums") + ":d1t2");
  // The conflict names the id of the first track, although both tracks are new in this batch, and
  // that id is the one the row is finally stored under.
  EXPECT_EQ(r->conflicts[0].existing, text("SELECT id FROM tracks WHERE link_key = 'd1t1'"));
  EXPECT_EQ(text("SELECT pid FROM tracks WHERE link_key = 'd1t1'"), "rec-a");
  // The second track is still created, but without the identifier.
  EXPECT_EQ(q.value<std::int64_t>("SELECT count(*) FROM tracks WHERE pid IS NULL"), 1);
}

TEST_F(ApplyTest, VirtualTracksShareAFileAndUpdateTheirBounds) {
  EntityInput whole = file("a/image.flac");
  whole.tags.track_number = 9;
  // The inputs are copies and so name the same media file; they differ in number and bounds, which
  // makes three tracks of one file.
  EntityInput one = whole;
  one.tags.track_number = 1;
  one.start_offset_ms = 0;
  one.end_offset_ms = 1000;
  EntityInput two = whole;
  two.tags.track_number = 2;
  two.start_offset_ms = 1000;
  two.end_offset_ms = 2000;
  apply({whole, one, two});
  EXPECT_EQ(q.count("track_streams"), 3);

  // The stream is recognised by its file and start, so a new end changes the row in place instead
  // of adding a fourth.
  two.end_offset_ms = 2500;
  apply({two}, kLater);
  EXPECT_EQ(q.count("track_streams"), 3);  // bounded streams never drop the others
  EXPECT_EQ(q.count("track_streams", "start_offset_ms = 1000 AND end_offset_ms = 2500"), 1);
}

TEST_F(ApplyTest, Credits) {
  EntityInput in = file("a/01.flac");
  // The names after feat. are split at the comma and become credits of a role of their own,
  // numbered from 0; the main artist keeps only the part before it.
  in.tags.artist = "Miles Davis feat. John Coltrane, Cannonball Adderley";
  // The empty part between the semicolons is dropped and takes no position, but the repeated name
  // is kept: the two credits get the positions 0 and 1.
  in.tags.composer = "Miles Davis;  ; Miles Davis";
  // Nothing but separators and spaces gives no credit at all, so no lyricist is in the list
  // expected below.
  in.tags.lyricist = " ; ";
  apply({in});
  auto credits = q.write([](Connection& c) {
    return c.fetch_all<std::string>(
        "SELECT c.role || ':' || c.ord || ':' || a.name FROM track_credits c JOIN artists a ON a.id = c.artist_id "
        "ORDER BY c.role, c.ord");
  });
  ASSERT_TRUE(credits);
  EXPECT_EQ(*credits,
            (std::vector<std::string>{"artist:0:Miles Davis", "composer:0:Miles Davis", "composer:1:Miles Davis",
                                      "feat:0:John Coltrane", "feat:1:Cannonball Adderley"}));
  // A compilation album without album artist tag gets no album_artist credit.
  EXPECT_EQ(q.count("track_credits", "role = 'album_artist'"), 0);
}

TEST_F(ApplyTest, ReapplyKeepsCreditsOfOtherSources) {
  EntityInput in = file("a/01.flac");
  apply({in});
  const std::string track = text("SELECT id FROM tracks");
  const std::string artist = text("SELECT id FROM artists");
  // Stored by hand with another source than the tags, as the apply step itself writes credits with
  // the source 'tag'.
  q.exec("INSERT INTO track_credits (track_id, artist_id, role, ord, source) VALUES (?, ?, 'producer', 0, 'user')",
         track, artist);
  q.exec(
      "INSERT INTO track_credits (track_id, artist_id, role, ord, source) VALUES (?, ?, 'arranger', 0, "
      "'external')",
      track, artist);
  apply({in}, kLater);
  EXPECT_EQ(q.count("track_credits", "source = 'user'"), 1);
  EXPECT_EQ(q.count("track_credits", "source = 'external'"), 1);
  // The tag credit is replaced and not doubled: applying again clears only the credits that came
  // from tags.
  EXPECT_EQ(q.count("track_credits", "source = 'tag'"), 1);
}

// Credits a user or an outside source gave while the tags named no composer;
// then the tags name three: they take the free positions, none is dropped.
TEST_F(ApplyTest, TagCreditsPassOverPositionsOtherSourcesHold) {
  EntityInput in = file("a/01.flac");
  apply({in});
  const std::string track = text("SELECT id FROM tracks");
  const std::string artist = text("SELECT id FROM artists");
  q.exec("INSERT INTO track_credits (track_id, artist_id, role, ord, source) VALUES (?, ?, 'composer', 0, 'user')",
         track, artist);
  // Positions 0 and 2 are now taken, so there is a gap at 1 and free room from 3 on.
  q.exec("INSERT INTO track_credits (track_id, artist_id, role, ord, source) VALUES (?, ?, 'composer', 2, 'external')",
         track, artist);
  in.tags.composer = "Bill Evans; Gil Evans; Teo Macero";
  apply({in}, kLater);
  auto credits = q.write([](Connection& c) {
    return c.fetch_all<std::string>(
        "SELECT c.role || ':' || c.ord || ':' || c.source || ':' || a.name FROM track_credits c JOIN artists a ON "
        "a.id = c.artist_id ORDER BY c.role, c.ord");
  });
  ASSERT_TRUE(credits);
  // The three tag names keep their order and go to 1, 3 and 4, while the credits at 0 and 2 stay
  // as they were.
  EXPECT_EQ(*credits, (std::vector<std::string>{"artist:0:tag:Miles Davis", "composer:0:user:Miles Davis",
                                                "composer:1:tag:Bill Evans", "composer:2:external:Miles Davis",
                                                "composer:3:tag:Gil Evans", "composer:4:tag:Teo Macero"}));
}

// The documents of the rows a batch creates are made from what the batch
// holds, not read back; each must still be what the source statements read
// from the rows once the batch is in. After every batch the statements run
// over every entity again, and must find no document to change.
TEST_F(ApplyTest, DocumentsOfABatchAreTheSourceTextsOfItsRows) {
  // All documents as sorted lines, so that two states can be compared as a whole.
  auto docs = [&] {
    auto rows = q.write([](Connection& c) {
      return c.fetch_all<std::string>("SELECT kind || ' ' || entity_id || ' ' || fold FROM search_docs ORDER BY 1");
    });
    return rows ? *rows : std::vector<std::string>{};
  };
  // Writes the document of every artist, album and track anew from the stored rows and returns the
  // result. It replaces what the batch wrote, so a test has to take its own copy before calling
  // it.
  auto source_docs = [&] {
    q.write([](Connection& c) -> tl::expected<void, DbError> {
      for (auto [kind, table] :
           {std::pair{search::SearchKind::Artist, "artists"}, std::pair{search::SearchKind::Album, "albums"},
            std::pair{search::SearchKind::Track, "tracks"}}) {
        auto ids = c.fetch_all<std::string>("SELECT id FROM " + std::string(table));
        if (!ids) return tl::unexpected(ids.error());
        if (auto r = search::upsert_docs(c, kind, *ids, kLater); !r) return r;
      }
      return {};
    });
    return docs();
  };
  auto track = [&](std::string_view path, std::string_view title, std::string_view artist, std::string_view album) {
    EntityInput in = file(path);
    in.tags.title = std::string(title);
    in.tags.artist = std::string(artist);
    in.tags.album = std::string(album);
    // Without a number the link key comes from the title, so differently titled files are
    // different tracks. Titles are therefore chosen to be distinct within an album.
    in.tags.track_number.reset();
    return in;
  };
  // An artist stored without a name: the batch that names it documents its
  // albums with that name.
  q.exec("INSERT INTO artists (id, name, group_key, created_at, updated_at) VALUES ('ar_fay', NULL, ?, ?, ?)",
         shared_types::name::artist_group_key(std::string_view("Fay")), kNow, kNow);
  // The row inserted by hand has no document yet; this writes it, so that the count after the
  // first batch comes out right.
  source_docs();

  struct Batch {
    const char* name;
    std::vector<EntityInput> inputs;
  };
  std::vector<Batch> batches;
  {
    // Credits in the order of their key, not of their writing; a name once.
    EntityInput credited = track("c/01.flac", "  Lead\tTitle  ", "Ann feat. Bob", "Credits");
    credited.tags.album_artist = "Cara";
    // Bob is credited twice here and once more after feat., but his name may appear only once in
    // the document.
    credited.tags.composer = "Bob; Unknown; Dan; Bob";  // the placeholder artist has no name
    credited.tags.conductor = "Ann";
    credited.tags.lyricist = "Eve";
    credited.tags.genre = "Jazz";
    credited.tags.work = "Suite";
    credited.tags.movement = " I ";
    // Starts with empty texts and then drops title and album altogether, so both blank and absent
    // values are covered; the label is the one text it adds.
    EntityInput untitled = track("c/02.flac", "", "", "");
    untitled.tags.title.reset();
    untitled.tags.album.reset();
    untitled.tags.label = "Label Only";
    batches.push_back({"credits, blanks and absent values", {credited, untitled}});
  }
  {
    // No album artist: the vote names the track artist of most tracks, a tie
    // the smaller key; a winner without a name names nobody.
    std::vector<EntityInput> voted = {track("v/01.flac", "One", "Zed", "Tie"), track("v/02.flac", "Two", "Abe", "Tie"),
                                      track("w/01.flac", "Three", "", "Nameless"),
                                      track("w/02.flac", "Four", "", "Nameless"),
                                      track("w/03.flac", "Five", "Gus", "Nameless")};
    // The compilation flag puts files by different track artists on one album, so that Tie holds
    // both Zed and Abe.
    for (auto& in : voted) in.tags.compilation = true;
    EntityInput named = track("f/01.flac", "Six", "Hal", "Fay Album");
    // This names the artist that was stored without a name, so the document of a row from before
    // the batch must change too.
    named.tags.album_artist = "Fay";
    voted.push_back(named);
    batches.push_back({"votes and a name filled in the batch", voted});
  }
  {
    // New tracks on albums an earlier batch made: with their artist, without
    // one (the vote reads the earlier tracks), and with an artist this batch
    // never meets.
    EntityInput on_named = track("f/02.flac", "Seven", "Hal", "Fay Album");
    on_named.tags.album_artist = "Fay";
    on_named.tags.genre = "Soul";  // fills the album's
    EntityInput on_voted = track("v/03.flac", "Eight", "Abe", "Tie");
    on_voted.tags.compilation = true;
    // The tags still name Cara, but the album's artist is changed in the table before this batch
    // runs, so the documents must follow the stored row and not the tags.
    EntityInput on_other = track("c/03.flac", "Nine", "Ann", "Credits");
    on_other.tags.album_artist = "Cara";
    batches.push_back({"albums of an earlier batch", {on_named, on_voted, on_other}});
  }
  // The order of the batches is part of the test: the last one adds tracks to albums that the
  // first two made.
  for (const Batch& batch : batches) {
    SCOPED_TRACE(batch.name);
    // Compared as text, since comparing two char pointers would compare addresses.
    if (std::string_view(batch.name) == "albums of an earlier batch") {
      // The album's artist changes behind the batch's back.
      q.exec("UPDATE albums SET artist_id = (SELECT id FROM artists WHERE name = 'Dan') WHERE title = 'Credits'");
      // Brings the existing documents in line with the changed artist first, so that any
      // difference found later comes from the batch itself.
      source_docs();
    }
    apply(batch.inputs);
    // Copied before source_docs() runs, because that call overwrites the documents.
    const auto written = docs();
    // Exactly one document for each artist, album and track: none forgotten and none left over.
    EXPECT_EQ(written.size(), static_cast<std::size_t>(q.count("artists") + q.count("albums") + q.count("tracks")));
    EXPECT_EQ(source_docs(), written);
  }
  // A compilation without album artist is credited to the various-artists
  // row, which has no name to search by.
  EXPECT_EQ(text("SELECT d.fold FROM search_docs d JOIN albums a ON a.id = d.entity_id WHERE a.title = 'Tie'"),
            shared_types::name::fold_for_search("Tie"));
}

}  // namespace
}  // namespace db::test
