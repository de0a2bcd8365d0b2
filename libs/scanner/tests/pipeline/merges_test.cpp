// Libraries in which keys made of tags or places could make two recordings
// one: each recording stays a track of its own on the album it belongs to,
// and rescans find the same rows again.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scan_fixture.hpp"
#include "tag_fixtures.hpp"

namespace {

using namespace pipeline_test;
using Tags = std::vector<std::pair<std::string, std::string>>;

// A file to make: its path below the library root, whose extension picks the format, and its tags.
struct File {
  std::string path;
  Tags tags;
};

// ffmpeg writes the compilation flag of an MP3 as a user text, not as the
// TCMP frame that taggers write: the tags of an .mp3 go in as frames.
void write_file(const fs::path& path, const Tags& tags) {
  if (path.extension() != ".mp3") return write_audio(path, 1.0, tags);
  // ffmpeg writes no ID3v2 tag of its own, so the one put in front below is the only one the
  // scanner meets.
  write_audio(path, 1.0, {}, {"-write_id3v2", "0", "-write_xing", "0"});
  // Tags without a row here are dropped silently, among them date and disc. An .mp3 case that
  // needs one of those must add its frame first.
  const std::pair<const char*, const char*> ids[] = {
      {"artist", "TPE1"}, {"album", "TALB"}, {"title", "TIT2"}, {"track", "TRCK"}, {"compilation", "TCMP"}};
  std::vector<tag_fixtures::Id3Frame> frames;
  for (const auto& [key, value] : tags) {
    for (const auto& [name, id] : ids) {
      if (key == name) frames.push_back(tag_fixtures::text_frame(id, {value}));
    }
  }
  tag_fixtures::prepend(path, tag_fixtures::id3v2(frames));
}

// One line an album: title | album artist (its key when it has no name) |
// date (left out where its files disagree on it) | its tracks as
// disc-number title, in order.
std::string albums_query(bool dated) {
  // Albums without tracks are left out. The trim removes the blank left by a missing number: a
  // track with only a title reads "One", one with disc and number "2-1 Down". When dated is false
  // the date column is blank, just as for an album without a date. The lines are sorted as text,
  // so a case must list its albums in that order.
  return std::string("SELECT coalesce(al.title, '-') || ' | ' || coalesce(ar.name, ar.group_key, '-') || ' | ' || ") +
         (dated ? "coalesce(al.release_date, '')" : "''") +
         " || ' | ' || (SELECT group_concat(x, ', ') FROM (SELECT trim(coalesce("
         "t.disc_number || '-', '') || coalesce(t.track_number, '') || ' ' || coalesce(t.title, '')) AS x FROM tracks t "
         "WHERE t.album_id = al.id ORDER BY t.disc_number, t.track_number, t.title)) FROM albums al LEFT JOIN artists ar "
         "ON ar.id = al.artist_id WHERE EXISTS (SELECT 1 FROM tracks t WHERE t.album_id = al.id) ORDER BY 1";
}

// Serves only the message of a failed check; ifnull covers an empty table, for which group_concat
// gives NULL.
std::string errors_of(Library& lib) {
  return lib.text("SELECT ifnull(group_concat(kind || ' ' || path || ' ' || message, '; '), '') FROM scan_errors");
}

// The extra tags are appended after the four basic ones and replace none of them, so a key given
// twice would be written twice.
Tags song(const std::string& artist, const std::string& album, const std::string& title, const std::string& number,
          Tags more = {}) {
  Tags tags = {{"artist", artist}, {"album", album}, {"title", title}, {"track", number}};
  tags.insert(tags.end(), more.begin(), more.end());
  return tags;
}

// Makes files that share an album title but have a different singer each, named like "Now 99/01
// Song 1.flac". The title is "Now 99" whatever the folder is called, which is why the case in the
// folder "Duets" expects albums of that title. The fixed leading zero suits counts below ten.
std::vector<File> singers(const std::string& folder, const std::string& ext, int count, Tags more) {
  std::vector<File> files;
  for (int k = 1; k <= count; ++k) {
    const std::string n = std::to_string(k);
    files.push_back({folder + "/0" + n + " Song " + n + ext, song("Singer " + n, "Now 99", "Song " + n, n, more)});
  }
  return files;
}

// Scans each case in a library of its own, compares the albums, then scans the unchanged files
// again, quick and full, and expects the same rows with the same ids.
TEST(Merges, EachRecordingIsATrackOfItsOwnOnItsOwnAlbum) {
  struct Case {
    const char* name;
    std::vector<File> files;
    // The lines albums_query is to give, in its sort order.
    std::vector<std::string> albums;
    bool dated = true;
  };
  // Artist, album and number are equal in all five, so only the titles can keep these tracks
  // apart.
  std::vector<File> five;
  for (int k = 1; k <= 5; ++k) {
    const std::string n = std::to_string(k);
    five.push_back({"Band/Five/s" + n + ".flac", song("Band", "Five", "Song " + n, "1")});
  }
  // The pairs of cases mark where a rule turns. Two folders of one title stay two albums when each
  // has its own date, 1990 and 2005, but become one when the date is shared or already varies
  // inside a folder. Three singers in one folder make a various-artists album without a flag; two
  // make an album each. Untagged files take number and title from names such as "01 a.flac", and
  // the CD1 and CD2 folders give the disc while their parent gives the album.
  const std::vector<Case> cases = {
      {"one number, two titles",
       {{"Band/Singles/01 Song.flac", song("Band", "Singles", "Song", "1")},
        {"Band/Singles/01 Song (Demo).flac", song("Band", "Singles", "Song (Demo)", "1")}},
       {"Singles | Band |  | 1 Song, 1 Song (Demo)"}},
      {"five songs all tagged number one", five, {"Five | Band |  | 1 Song 1, 1 Song 2, 1 Song 3, 1 Song 4, 1 Song 5"}},
      {"one title released twice, in two folders",
       {{"Band/Greatest Hits (1990)/01 Hit.flac", song("Band", "Greatest Hits", "Hit", "1", {{"date", "1990"}})},
        {"Band/Greatest Hits (2005)/01 Hit.flac", song("Band", "Greatest Hits", "Hit", "1", {{"date", "2005"}})}},
       {"Greatest Hits | Band | 1990 | 1 Hit", "Greatest Hits | Band | 2005 | 1 Hit"}},
      {"one album in two folders of one date",
       {{"Band/Double (Side A)/01 Up.flac", song("Band", "Double", "Up", "1", {{"date", "2001"}, {"disc", "1"}})},
        {"Band/Double (Side B)/01 Down.flac", song("Band", "Double", "Down", "1", {{"date", "2001"}, {"disc", "2"}})}},
       {"Double | Band | 2001 | 1-1 Up, 2-1 Down"}},
      {"one album in two folders, a year a track",
       {{"Band/Anthology (Side A)/01 Early.flac", song("Band", "Anthology", "Early", "1", {{"date", "1965"}})},
        {"Band/Anthology (Side A)/02 Later.flac", song("Band", "Anthology", "Later", "2", {{"date", "1969"}})},
        {"Band/Anthology (Side B)/03 Last.flac", song("Band", "Anthology", "Last", "3", {{"date", "1974"}})},
        {"Band/Anthology (Side B)/04 Final.flac", song("Band", "Anthology", "Final", "4", {{"date", "1979"}})}},
       {"Anthology | Band |  | 1 Early, 2 Later, 3 Last, 4 Final"},
       false},
      {"one name in two formats, two titles, no album tag",
       {{"Band/Loose/a.flac", {{"artist", "Band"}, {"title", "One"}}},
        {"Band/Loose/a.mp3", {{"artist", "Band"}, {"title", "Two"}}}},
       {"Loose | Band |  | One, Two"}},
      {"untagged disc folders",
       {{"Lonely Album/CD1/01 a.flac", {}}, {"Lonely Album/CD2/01 a.flac", {}}},
       {"Lonely Album | unknown-artist |  | 1-1 a, 2-1 a"}},
      {"untagged album folders under the root",
       {{"X/01 a.flac", {}}, {"Y/01 a.flac", {}}},
       {"X | unknown-artist |  | 1 a", "Y | unknown-artist |  | 1 a"}},
      {"compilation flag in Vorbis comments",
       singers("Now 99", ".flac", 4, {{"compilation", "1"}}),
       {"Now 99 | various-artists |  | 1 Song 1, 2 Song 2, 3 Song 3, 4 Song 4"}},
      {"compilation flag in ID3",
       singers("Now 99", ".mp3", 4, {{"compilation", "1"}}),
       {"Now 99 | various-artists |  | 1 Song 1, 2 Song 2, 3 Song 3, 4 Song 4"}},
      {"compilation flag in MP4",
       singers("Now 99", ".m4a", 4, {{"compilation", "1"}}),
       {"Now 99 | various-artists |  | 1 Song 1, 2 Song 2, 3 Song 3, 4 Song 4"}},
      {"one folder, one title, three singers, no flag",
       singers("Now 99", ".flac", 3, {}),
       {"Now 99 | various-artists |  | 1 Song 1, 2 Song 2, 3 Song 3"}},
      {"one folder, one title, two singers, no flag",
       singers("Duets", ".flac", 2, {}),
       {"Now 99 | Singer 1 |  | 1 Song 1", "Now 99 | Singer 2 |  | 2 Song 2"}},
  };
  // The album id stands beside the track id, so a track that keeps its row but moves to another
  // album shows up as well.
  const std::string ids = "SELECT t.id || ' ' || t.album_id FROM tracks t ORDER BY t.id";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string kAlbums = albums_query(c.dated);
    // Declared inside the loop, so each case starts with an empty library; several cases use the
    // same artist and album names and would otherwise mix.
    Library lib;
    for (const File& f : c.files) write_file(lib.root() / f.path, f.tags);
    const std::string path = lib.add_path(lib.root().string());
    auto first = lib.run(lib.add_job("full", path));
    // This ASSERT stands in the test body itself, so a run that fails also ends the cases after
    // it.
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ(first->errors, 0) << errors_of(lib);
    EXPECT_EQ(lib.texts(kAlbums), c.albums);
    // Every file plays its own track and no other.
    EXPECT_EQ(lib.count("SELECT count(*) FROM tracks"), static_cast<std::int64_t>(c.files.size()));
    // Counted beside the tracks: two files joined into one track would leave the streams right and
    // the tracks one short.
    EXPECT_EQ(lib.count("SELECT count(*) FROM track_streams"), static_cast<std::int64_t>(c.files.size()));
    const auto before = lib.texts(ids);
    // Nothing on disk changes between these runs, so the quick scan, and then the full one after
    // it, must give back the rows of the first scan.
    for (const char* mode : {"quick", "full"}) {
      auto again = lib.run(lib.add_job(mode, path));
      ASSERT_TRUE(again) << again.error().text();
      EXPECT_EQ(lib.texts(kAlbums), c.albums) << mode;
      // The album lines could agree even if the rows had been deleted and made again; the ids
      // would not.
      EXPECT_EQ(lib.texts(ids), before) << mode;
    }
  }
}

}  // namespace
