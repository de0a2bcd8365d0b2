// Ordinary library upkeep over the server and scanner programs: retags,
// renamed folders, a folder moved between library paths, a library path
// removed and its files added again under another. After every step each
// favorite, rating, play and playlist entry is on the recording it was
// made for, nothing is left on a row that is gone, and no play is lost.

#include "support/scanned_server.hpp"
#include "support/sox_file.hpp"

#include "platform/process.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

using nlohmann::json;

namespace {

namespace fs = std::filesystem;
using Server = server_test::ScannedServer;

// Where a recording's file lies now: the library path's folder and the file below it.
struct Place {
  fs::path root;
  std::string file;
};

// Keeps a running server, its library folders and a record of where four chosen recordings lie
// now. Their track and album ids are not stored: track() and album() look them up from places_ at
// each check, so the marks are compared with the rows the files have at that moment. After files
// move, places_ must be updated before the next lookup, or track() finds no present file.
class Upkeep {
 public:
  Upkeep() {
    a_ = s_.dir.path() / "music-a";
    b_ = s_.dir.path() / "music-b";
    auto make = [](const fs::path& file, const std::string& artist, const std::string& album, const std::string& title,
                   int n) { EXPECT_TRUE(server_test::write_sox_track(file, artist, album, title, n)) << file; };
    // Seven files in all, four tagged and three without tags. expect_marks() compares the totals
    // of tracks and present files with exactly seven, so a file added here changes what it must
    // expect.
    make(a_ / "Lyric Artist/Greatest Hits/01.flac", "Lyric Artist", "Greatest Hits", "Song One", 1);
    make(a_ / "Lyric Artist/Greatest Hits/02.flac", "Lyric Artist", "Greatest Hits", "Song Two", 2);
    make(a_ / "Tagged Folder/01.flac", "Band", "Named", "Named One", 1);
    // With number 0 and empty names the untagged files get no tags and the same 300 Hz tone, so it
    // is their paths that tell them apart.
    make(a_ / "Artist P/Untagged One/01 a.flac", "", "", "", 0);
    make(a_ / "Artist P/Untagged One/02 b.flac", "", "", "", 0);
    make(a_ / "Artist M/Mover/01 m.flac", "", "", "", 0);
    make(b_ / "Other/01.flac", "Other", "Other Album", "Other One", 1);
    // Both paths are added before the one scan. Their ids are kept by folder because track() needs
    // them to find a file by library path and relative path.
    for (const fs::path& root : {a_, b_}) paths_[root] = add_path(root);
    s_.scan();
    places_ = {{"hits", {a_, "Lyric Artist/Greatest Hits/01.flac"}},
               {"tagged", {a_, "Tagged Folder/01.flac"}},
               {"untagged", {a_, "Artist P/Untagged One/01 a.flac"}},
               {"mover", {a_, "Artist M/Mover/01 m.flac"}}};
  }

  Server& server() { return s_; }
  const fs::path& a() const { return a_; }
  const fs::path& b() const { return b_; }
  std::map<std::string, Place>& places() { return places_; }
  std::map<fs::path, std::string>& paths() { return paths_; }

  std::string add_path(const fs::path& root) {
    return s_.expect("POST", "/api/v1/library/paths", json{{"path", root.string()}}, 201)["id"];
  }

  std::string track(const std::string& subject) {
    const Place& p = places_.at(subject);
    // Goes from the file to its track. Just a present file at this place counts, so a row marked
    // missing at the same place does not answer.
    const std::string out = server_test::sql(
        db(),
        "SELECT s.track_id FROM track_streams s JOIN media_files m ON m.id = s.media_file_id WHERE m.missing = 0 "
        "AND m.library_path_id = '" +
            paths_.at(p.root) + "' AND m.relative_path = '" + p.file + "';");
    EXPECT_FALSE(out.empty()) << subject << " " << p.file;
    // Keeps the first line without its newline. For empty output find() gives npos and the result
    // is an empty string.
    return out.substr(0, out.find('\n'));
  }
  std::string album(const std::string& subject) {
    const std::string out = server_test::sql(db(), "SELECT album_id FROM tracks WHERE id = '" + track(subject) + "';");
    return out.substr(0, out.find('\n'));
  }

  // Every kind of user data, made through the API.
  void mark() {
    for (const auto& [subject, place] : places_) s_.expect("PUT", "/api/v1/library/favorites/track/" + track(subject));
    // Both albums lie under the first library path, which is why no album favorite is left while
    // that path is removed.
    for (const char* subject : {"hits", "untagged"})
      s_.expect("PUT", "/api/v1/library/favorites/album/" + album(subject));
    s_.expect("PUT", "/api/v1/library/ratings/track/" + track("hits"), json{{"value", 4}});
    s_.expect("PUT", "/api/v1/library/ratings/track/" + track("untagged"), json{{"value", 3}});
    s_.expect("PUT", "/api/v1/library/ratings/album/" + album("hits"), json{{"value", 5}});
    // "hits" is played twice here and stands twice in the playlist below, so a step that merged
    // repeated entries would show.
    for (const char* subject : {"hits", "tagged", "untagged", "mover", "hits"}) play(track(subject));
    playlist_ = s_.expect("POST", "/api/v1/playlists", json{{"name", "Mine"}}, 201)["id"];
    json ids = json::array();
    for (const char* subject : {"hits", "untagged", "tagged", "mover", "hits"}) ids.push_back(track(subject));
    s_.expect("POST", "/api/v1/playlists/" + playlist_ + "/items", json{{"trackIds", ids}});
  }

  // Each piece of user data on the recording it was made for, none on a
  // row that is gone, every play kept.
  void expect_marks(const std::string& step) {
    // Names the step in each failure below, since the same checks run after every change.
    SCOPED_TRACE(step);
    std::set<std::string> tracks, albums;
    for (const auto& [subject, place] : places_) tracks.insert(track(subject));
    for (const char* subject : {"hits", "untagged"}) albums.insert(album(subject));
    const json favorites = s_.ok("/api/v1/me/favorites");
    std::set<std::string> favorite_tracks, favorite_albums;
    for (const auto& t : favorites["tracks"]) favorite_tracks.insert(t["id"].get<std::string>());
    for (const auto& a : favorites["albums"]) favorite_albums.insert(a["id"].get<std::string>());
    // Comparing whole sets catches a lost favorite as well as an extra one on some other track.
    EXPECT_EQ(favorite_tracks, tracks);
    EXPECT_EQ(favorite_albums, albums);
    struct Annotation {
      std::string kind, id;
      json rating;
    };
    // A null rating is an expected answer too: "tagged" and the album of "untagged" were made
    // favorites but not rated.
    for (const Annotation& n : std::vector<Annotation>{{"track", track("hits"), 4},
                                                       {"track", track("untagged"), 3},
                                                       {"track", track("tagged"), nullptr},
                                                       {"album", album("hits"), 5},
                                                       {"album", album("untagged"), nullptr}})
      EXPECT_EQ(s_.ok("/api/v1/library/annotations/" + n.kind + "/" + n.id),
                (json{{"favorited", true}, {"rating", n.rating}}))
          << n.kind << " " << n.id;
    // A multiset, because the order of plays is not checked here while both plays of "hits" must
    // be present: five entries in all.
    std::multiset<std::string> heard, want_heard;
    const json history = s_.ok("/api/v1/me/history");
    for (const auto& h : history) heard.insert(h["track"]["id"].get<std::string>());
    for (const char* subject : {"hits", "tagged", "untagged", "mover", "hits"}) want_heard.insert(track(subject));
    EXPECT_EQ(heard, want_heard);
    // Vectors this time, as the playlist has to keep its order along with its repeated track.
    std::vector<std::string> items, want_items;
    const json playlist = s_.ok("/api/v1/playlists/" + playlist_);
    for (const auto& i : playlist["items"]) items.push_back(i["track"]["id"]);
    for (const char* subject : {"hits", "untagged", "tagged", "mover", "hits"}) want_items.push_back(track(subject));
    EXPECT_EQ(items, want_items);
    // One track a present file, one album per folder of them, nothing kept aside.
    EXPECT_EQ(server_test::sql(db(),
                               "SELECT (SELECT count(*) FROM tracks) || '|' || (SELECT count(*) FROM "
                               "media_files WHERE missing = 0) || '|' || (SELECT count(*) FROM albums a WHERE "
                               "NOT EXISTS (SELECT 1 FROM tracks t WHERE t.album_id = a.id)) || '|' || (SELECT "
                               "count(*) FROM kept_entities);"),
              "7|7|0|0\n");
  }

  // A new time with new tags, so that a quick scan reads the file again.
  void retag(const std::string& subject_file, const std::string& tag, const std::string& value) {
    // The path is taken below the first library path, so this works only while the file still lies
    // there.
    const fs::path file = a_ / subject_file;
    const auto before = fs::last_write_time(file);
    platform::process::Options quiet;
    quiet.out = platform::process::Sink::null();
    // The old tag is removed first because --set-tag adds a value and does not replace one already
    // there.
    auto child = platform::process::spawn(
        "metaflac", {"--remove-tag=" + tag, "--set-tag=" + tag + "=" + value, file.string()}, quiet);
    ASSERT_TRUE(child) << child.error().message;
    auto status = child->wait();
    ASSERT_TRUE(status && *status == 0) << file;
    // The time is set ten seconds past the old one and not left at the moment of writing, so it
    // differs clearly even when the file was made just before. A second retag starts from this
    // time and moves it on by ten more.
    fs::last_write_time(file, before + std::chrono::seconds(10));
  }

  fs::path db() const { return s_.dir.path() / "data" / "corvantique.db"; }

 private:
  // Replaces the queue with this one track and reports 150 of its 200 ms as heard, more than half,
  // so that the play counts. The position has to be sent between play and next, because next
  // leaves the track.
  void play(const std::string& track) {
    s_.expect("POST", "/api/v1/zones/local/queue/items",
              json{{"trackId", track}, {"position", "now"}, {"replace", true}, {"source", "album"}});
    for (const json& command :
         {json{{"command", "play"}}, json{{"command", "position"}, {"positionMs", 150}}, json{{"command", "next"}}})
      s_.expect("POST", "/api/v1/zones/local/playback", command);
  }

  Server s_;
  fs::path a_, b_;
  std::map<fs::path, std::string> paths_;
  std::map<std::string, Place> places_;
  std::string playlist_;
};

TEST(UserDataUpkeepProcess, EveryMarkStaysWithItsRecording) {
  Upkeep u;
  Server& s = u.server();
  u.mark();
  u.expect_marks("made");

  // Both files of the album change before the scan, so their tags still agree with each other when
  // it reads them.
  for (const char* file : {"Lyric Artist/Greatest Hits/01.flac", "Lyric Artist/Greatest Hits/02.flac"})
    u.retag(file, "ARTIST", "Lyrical Artist");
  s.scan();
  u.expect_marks("artist retagged");

  for (const char* file : {"Lyric Artist/Greatest Hits/01.flac", "Lyric Artist/Greatest Hits/02.flac"})
    u.retag(file, "ALBUM", "Greatest Hits Vol. 1");
  s.scan();
  u.expect_marks("album title retagged");

  fs::rename(u.a() / "Tagged Folder", u.a() / "Tagged Folder Renamed");
  u.places()["tagged"].file = "Tagged Folder Renamed/01.flac";
  s.scan();
  u.expect_marks("tagged folder renamed");

  // Nothing inside these files names an artist or album, so this rename changes the names around
  // them while no tag ties the old place to the new one.
  fs::rename(u.a() / "Artist P/Untagged One", u.a() / "Artist P/Untagged Uno");
  u.places()["untagged"].file = "Artist P/Untagged Uno/01 a.flac";
  s.scan();
  u.expect_marks("untagged folder renamed");

  // The rename below needs its target's parent folder to exist already.
  fs::create_directories(u.b() / "Moved Here");
  fs::rename(u.a() / "Artist M/Mover", u.b() / "Moved Here/Mover");
  // Root and file both change, so the whole Place is replaced. From here on "mover" belongs to the
  // second path and stays when the first is removed.
  u.places()["mover"] = {u.b(), "Moved Here/Mover/01 m.flac"};
  s.scan();
  u.expect_marks("folder moved to the other library path");

  // The first path goes: its tracks leave the library, their marks wait.
  ASSERT_EQ(s.call("DELETE", "/api/v1/library/paths/" + u.paths().at(u.a())).status, 204);
  // Of the four recordings just "mover" lies under the second path, so one favorite track and one
  // of the five plays remain visible. Both favorite albums were under the first path.
  const json away = s.ok("/api/v1/me/favorites");
  EXPECT_EQ(away["tracks"].size(), 1u) << away.dump();
  EXPECT_TRUE(away["albums"].empty()) << away.dump();
  EXPECT_EQ(s.ok("/api/v1/me/history").size(), 1u);

  // The same files on a new disk.
  const fs::path c = s.dir.path() / "music-c";
  // Moved after the removal, so no library path covers these files until music-c is added.
  fs::rename(u.a(), c);
  // The new id must be in paths() before the next check, as track() looks it up by the recording's
  // root.
  u.paths()[c] = u.add_path(c);
  // "mover" keeps its root, since its file did not move with the others.
  for (auto& [subject, place] : u.places())
    if (place.root == u.a()) place.root = c;
  s.scan();
  u.expect_marks("path removed and its files added under another");
}

}  // namespace
