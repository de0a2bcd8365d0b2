// The user-data routes over HTTP against the server and scanner programs,
// on a small library made here with sox and scanned for real.

#include "support/scanned_server.hpp"
#include "support/sox_file.hpp"

#include "shared_types/time.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

using nlohmann::json;

namespace {

using Server = server_test::ScannedServer;

// The track of each playlist entry in the order answered. A track that stands in the list twice
// comes out twice, so comparing two results checks order and repeats together.
std::vector<std::string> track_ids(const json& detail) {
  std::vector<std::string> out;
  for (const auto& i : detail["items"]) out.push_back(i["track"]["id"]);
  return out;
}

// A scanned album of `count` tracks, their ids in album order.
std::vector<std::string> scan_album(Server& s, int count) {
  // File i gets track number i and the title "Song i", all in one folder with the same artist and
  // album tags. The ids are then placed by track number, so callers can rely on ids[0] being
  // 1.flac whatever order the server lists the tracks in.
  const auto lib = s.dir.path() / "music";
  for (int i = 1; i <= count; ++i)
    EXPECT_TRUE(server_test::write_sox_track(lib / "A" / (std::to_string(i) + ".flac"), "Artist", "Album",
                                             "Song " + std::to_string(i), i));
  EXPECT_EQ(s.call("POST", "/api/v1/library/paths", json{{"path", lib.string()}}).status, 201);
  s.scan();
  std::vector<std::string> ids(static_cast<std::size_t>(count));
  // One page of 100 is read, so count has to stay within that.
  const auto list = s.ok("/api/v1/library/tracks?limit=100");
  for (const auto& t : list["items"]) {
    // A track without a number reads as 0 and falls outside the range, which also keeps the index
    // below from going negative.
    const auto at = t.value("trackNumber", 0);
    if (at >= 1 && at <= count) ids[static_cast<std::size_t>(at - 1)] = t["id"];
  }
  // A slot still empty means that no track with that number was listed; the whole list is printed
  // to show what came instead.
  for (const auto& id : ids) EXPECT_FALSE(id.empty()) << list.dump();
  return ids;
}

std::filesystem::path database(const Server& s) { return s.dir.path() / "data" / "corvantique.db"; }

// Walks one small library through favorites, a rating, statistics and a playlist, each step
// building on the one before: the album rated later is already a favorite, and the playlist is
// exported after one of its files has gone. Reordering the steps changes the expected counts.
TEST(UserDataProcess, FavoritesRatingsAndPlaylistsAfterAScan) {
  Server s;
  const auto lib = s.dir.path() / "music";
  ASSERT_TRUE(server_test::write_sox_track(lib / "A" / "1.flac", "Artist", "Album", "One", 1));
  ASSERT_TRUE(server_test::write_sox_track(lib / "A" / "2.flac", "Artist", "Album", "Two", 2));
  ASSERT_TRUE(server_test::write_sox_track(lib / "A" / "3.flac", "Artist", "Album", "Three", 3));
  ASSERT_EQ(s.call("POST", "/api/v1/library/paths", json{{"path", lib.string()}}).status, 201);
  s.scan();

  auto tracks = s.expect("GET", "/api/v1/library/tracks?limit=10")["items"];
  ASSERT_EQ(tracks.size(), 3u) << tracks.dump();
  std::vector<std::string> ids;
  // In the order the server lists them, which need not be the order of the files. That is why the
  // file behind ids[1] is found by its title further down.
  for (const auto& t : tracks) ids.push_back(t["id"]);
  // The three files share their artist and album tags, so the first track's ids serve for the
  // whole library.
  const std::string album = tracks[0]["albumId"], artist = tracks[0]["artistId"];
  auto roots = s.expect("GET", "/api/v1/library/folders");
  ASSERT_EQ(roots.size(), 1u);
  const std::string folder = roots[0]["id"];

  // Every route wants a signed-in caller.
  for (const auto& [method, target] :
       std::vector<std::pair<std::string, std::string>>{{"GET", "/api/v1/me/favorites"},
                                                        {"GET", "/api/v1/me/stats"},
                                                        {"GET", "/api/v1/me/history"},
                                                        {"GET", "/api/v1/playlists"},
                                                        {"PUT", "/api/v1/library/ratings/track/" + ids[0]}})
    EXPECT_EQ(s.call(method, target, std::nullopt, false).status, 401) << target;

  // The body is left out for kinds that have a row in the scanned library. The radio station has
  // none there, so its label, codec and the rest travel with the request.
  struct Fav {
    std::string kind, id;
    std::optional<json> body;
  };
  const std::vector<Fav> favs = {
      {"artist", artist, std::nullopt},
      {"album", album, std::nullopt},
      {"track", ids[1], std::nullopt},
      {"folder", folder, std::nullopt},
      {"radio", "9617a958-0601-11e8-ae97-52543be04c81",
       json{{"label", "Jazz FM"}, {"codec", "AAC"}, {"bitrate", 128}, {"favicon", "http://127.0.0.1/i.png"}}}};
  for (const auto& f : favs)
    EXPECT_EQ(s.expect("PUT", "/api/v1/library/favorites/" + f.kind + "/" + f.id, f.body)["favorited"], true) << f.kind;
  auto all = s.expect("GET", "/api/v1/me/favorites");
  // One favorite of each of the five kinds was made, so each list holds one and "recent", which
  // spans the kinds, holds five.
  for (const char* k : {"artists", "albums", "tracks", "folders", "radios"}) EXPECT_EQ(all[k].size(), 1u) << k;
  EXPECT_EQ(all["recent"].size(), 5u);
  EXPECT_EQ(all["radios"][0]["codec"], "AAC");
  EXPECT_EQ(s.expect("DELETE", "/api/v1/library/favorites/radio/9617a958-0601-11e8-ae97-52543be04c81")["favorited"],
            false);
  EXPECT_TRUE(s.expect("GET", "/api/v1/me/favorites")["radios"].empty());

  EXPECT_EQ(s.expect("PUT", "/api/v1/library/ratings/album/" + album, json{{"value", 5}})["rating"], 5);
  // The album was made a favorite in the loop above and rated just now; the answer has to join
  // both.
  EXPECT_EQ(s.expect("GET", "/api/v1/library/annotations/album/" + album),
            json::parse(R"({"favorited":true,"rating":5})"));

  auto stats = s.expect("GET", "/api/v1/me/stats");
  EXPECT_EQ(stats["libraryTracks"], 3);
  EXPECT_EQ(stats["totalPlays"], 0);

  const std::string pl = s.expect("POST", "/api/v1/playlists", json{{"name", "Mix"}, {"description", "d"}}, 201)["id"];
  // The patch names just the new title, and the description given at creation has to survive it.
  EXPECT_EQ(s.expect("PATCH", "/api/v1/playlists/" + pl, json{{"name", "Mix 2"}})["description"], "d");
  auto added = s.expect("POST", "/api/v1/playlists/" + pl + "/items",
                        json{{"trackIds", {ids[2], ids[0], ids[1], ids[0], ids[2]}}});
  // Entry ids, not track ids: two tracks stand in the list twice, so only the entry id tells which
  // of them is to be moved or removed.
  std::vector<std::string> entries;
  for (const auto& i : added["items"]) entries.push_back(i["id"]);
  ASSERT_EQ(entries.size(), 5u);
  // The last entry moved to the front, then the old first one removed.
  auto moved = s.expect("PUT", "/api/v1/playlists/" + pl + "/order", json{{"itemIds", {entries[4]}}});
  // Naming one entry is enough to bring it to the front. The rest follow in their old order, which
  // the track list after the removal confirms.
  EXPECT_EQ(moved["items"][0]["id"], entries[4]);
  EXPECT_EQ(s.call("DELETE", "/api/v1/playlists/" + pl + "/items/" + entries[0]).status, 204);
  // With tracks written as indexes, 2 0 1 0 2 became 2 2 0 1 0 by the move. Removing the old first
  // entry, now second, leaves 2 0 1 0.
  EXPECT_EQ(track_ids(s.ok("/api/v1/playlists/" + pl)), (std::vector<std::string>{ids[2], ids[0], ids[1], ids[0]}));

  // One file goes away: its entry keeps its place through the round trip.
  std::filesystem::path gone;
  // Finds the file by title, as title "One" was written to 1.flac, "Two" to 2.flac and "Three" to
  // 3.flac.
  for (const auto& t : tracks)
    if (t["id"] == ids[1])
      gone = lib / "A" / (t["title"] == "One" ? "1.flac" : t["title"] == "Two" ? "2.flac" : "3.flac");
  std::filesystem::remove(gone);
  // The scan is what lets the server notice the removed file; the export below depends on it.
  s.scan();

  auto exported = s.call("GET", "/api/v1/playlists/" + pl + "/export");
  ASSERT_EQ(exported.status, 200);
  EXPECT_NE(exported.body.find((lib / "A").string() + "/"), std::string::npos) << exported.body;
  // The entry without a file keeps a line of its own in the text, where the other entries have a
  // path below the library folder.
  EXPECT_NE(exported.body.find("\n(missing file)\n"), std::string::npos) << exported.body;
  auto imported = s.expect("POST", "/api/v1/playlists/import", json{{"name", "Copy"}, {"content", exported.body}}, 201);
  // Four entries are left after the removal above, and the one without a file counts as added, not
  // skipped.
  EXPECT_EQ(imported["added"], 4) << exported.body;
  EXPECT_EQ(imported["skipped"], 0);
  auto original = s.expect("GET", "/api/v1/playlists/" + pl);
  auto copy = s.expect("GET", "/api/v1/playlists/" + imported["playlist"]["id"].get<std::string>());
  EXPECT_EQ(track_ids(copy), track_ids(original));
  EXPECT_EQ(s.expect("GET", "/api/v1/playlists").size(), 2u);
  EXPECT_EQ(s.call("DELETE", "/api/v1/playlists/" + pl).status, 204);
  EXPECT_EQ(s.call("GET", "/api/v1/playlists/" + pl).status, 404);
}

// Plays arise here from playback commands alone, and their known lengths of 150, 120 and 200 ms
// carry the rest of the test: they add up in the statistics and later single out rows in the
// database.
TEST(UserDataProcess, ListeningHistoryFromTheQueuesPlaybackCommands) {
  Server s;
  const auto t = scan_album(s, 3);
  // The source given here comes back as the context of each play in the history.
  auto enqueue = [&](const std::string& track, const char* position, bool replace) {
    s.expect("POST", "/api/v1/zones/local/queue/items",
             json{{"trackId", track}, {"position", position}, {"replace", replace}, {"source", "album"}});
  };
  auto command = [&](json body) { return s.expect("POST", "/api/v1/zones/local/playback", body); };
  enqueue(t[0], "now", true);
  enqueue(t[1], "end", false);
  enqueue(t[2], "end", false);
  // Filling the queue is not yet listening, so the history has to be empty before the first play
  // command.
  EXPECT_TRUE(s.ok("/api/v1/me/history").empty());

  // Each track of 0.2 s counts once half of it was heard; the last one is
  // left after 50 ms, too soon to count, as the next at the end stops.
  command({{"command", "play"}});
  // Half of 200 ms is 100, so 150 and 120 count and 50 does not. The position is sent before next
  // because next leaves the track with what was heard so far.
  for (std::int64_t heard : {150, 120, 50}) {
    command({{"command", "position"}, {"positionMs", heard}});
    command({{"command", "next"}});
  }
  EXPECT_EQ(s.ok("/api/v1/zones/local/queue")["state"]["status"], "stopped");
  // The album again from its first track, heard to its end.
  const std::string first = s.ok("/api/v1/zones/local/queue")["items"][0]["id"];
  command({{"command", "play"}, {"itemId", first}});
  command({{"command", "position"}, {"positionMs", 200}});
  command({{"command", "next"}});

  auto history = s.ok("/api/v1/me/history");
  ASSERT_EQ(history.size(), 3u) << history.dump();
  // A multiset, since the first track was heard twice and the order is checked separately once the
  // times lie apart.
  std::multiset<std::string> heard;
  std::int64_t total_ms = 0;
  for (const auto& h : history) {
    heard.insert(h["track"]["id"].get<std::string>());
    total_ms += h["watchedMs"].get<std::int64_t>();
    EXPECT_EQ(h["context"], "album");
    EXPECT_EQ(h["completed"], true);
    EXPECT_EQ(h["track"]["album"], "Album");
  }
  EXPECT_EQ(heard, (std::multiset<std::string>{t[0], t[0], t[1]}));
  EXPECT_EQ(total_ms, 150 + 120 + 200);
  // A limit of 0 still answers one entry, while a limit that is not a number is refused.
  EXPECT_EQ(s.ok("/api/v1/me/history?limit=0").size(), 1u);
  EXPECT_EQ(s.call("GET", "/api/v1/me/history?limit=many").status, 400);

  // The members named in `want`, as the statistics answer them now.
  auto expect_stats = [&](const json& want) {
    // Compares just the members that `want` names, so each call can list what its step is about
    // and leave the others alone.
    const auto stats = s.ok("/api/v1/me/stats");
    for (const auto& [key, value] : want.items()) EXPECT_EQ(stats[key], value) << key;
  };
  // The first track leads with two plays against one for the second. The third was left too soon
  // and has none.
  const json top = {{"trackId", t[0]}, {"title", "Song 1"}, {"artist", "Artist"}, {"plays", 2}};
  // Everything was played just now, so all three plays fall in the current window. Two different
  // tracks were heard for the first time in it, and 150 + 120 + 200 makes 470 ms.
  expect_stats({{"totalPlays", 3},
                {"uniqueTracks", 2},
                {"libraryTracks", 3},
                {"listeningMs", 470},
                {"playsWindow", 3},
                {"playsPreviousWindow", 0},
                {"newTracksWindow", 2},
                {"topTrack", top}});

  // The first two plays moved back: 70 days (outside both windows) and 45
  // days (the 30 days before the last 30).
  const std::string day70 = shared_types::utc_after(-70 * 86400), day45 = shared_types::utc_after(-45 * 86400);
  // The heard time serves as the key: 150 and 120 each occur in one row, so each update moves
  // exactly one play and the 200 ms one stays recent.
  server_test::sql(database(s), "UPDATE play_history SET played_at = '" + day70 + "' WHERE watched_ms = 150; " +
                                    "UPDATE play_history SET played_at = '" + day45 + "' WHERE watched_ms = 120;");
  history = s.ok("/api/v1/me/history");
  ASSERT_EQ(history.size(), 3u);
  std::vector<std::pair<std::string, std::string>> order;
  for (const auto& h : history) order.emplace_back(h["track"]["id"], h["playedAt"]);
  // Newest first. The time of the recent play was set by the server and is not known here, so just
  // its track is compared.
  EXPECT_EQ(order[0].first, t[0]);
  EXPECT_EQ(order[1], std::make_pair(t[1], day45));
  EXPECT_EQ(order[2], std::make_pair(t[0], day70));
  // Within the last 30 days only the 200 ms play is left, and the one 45 days old falls in the
  // window before. No track is new, since the recent play is of a track first heard 70 days ago.
  // The top track still shows two plays, one of them outside both windows, so it is counted over
  // the whole history.
  expect_stats({{"totalPlays", 3},
                {"firstPlayedAt", day70},
                {"playsWindow", 1},
                {"listeningMsWindow", 200},
                {"playsPreviousWindow", 1},
                {"newTracksWindow", 0},
                {"topTrack", top}});
}

TEST(UserDataProcess, TenThousandEntriesBackThroughTheM3uTextItself) {
  Server s;
  const auto t = scan_album(s, 4);
  const std::string pl = s.expect("POST", "/api/v1/playlists", json{{"name", "Long"}}, 201)["id"];
  std::vector<std::string> order;
  // An uneven pattern over the four tracks: the indexes start 0 3 2 1 0 0 3. The i / 5 term shifts
  // the cycle at each fifth entry, so an entry lost or moved on the way is unlikely to be hidden
  // by plain repetition.
  for (int i = 0; i < 10000; ++i) order.push_back(t[static_cast<std::size_t>((i * 7 + i / 5) % 4)]);
  // In parts: one request's body is bounded.
  for (std::size_t at = 0; at < order.size(); at += 1000) {
    // Each part is a full thousand, so the number of entries has to stay a multiple of 1000;
    // otherwise the last slice would run past the end of order.
    json part = std::vector<std::string>(order.begin() + static_cast<std::ptrdiff_t>(at),
                                         order.begin() + static_cast<std::ptrdiff_t>(at + 1000));
    s.expect("POST", "/api/v1/playlists/" + pl + "/items", json{{"trackIds", part}});
  }
  // One file goes away; its entries keep their places.
  std::filesystem::remove(s.dir.path() / "music" / "A" / "3.flac");
  // The removed 3.flac is t[2]. The playlist must list its entries unchanged after this scan, or
  // the export below would have nothing missing to carry.
  s.scan();
  ASSERT_EQ(track_ids(s.ok("/api/v1/playlists/" + pl)), order);

  auto exported = s.call("GET", "/api/v1/playlists/" + pl + "/export");
  ASSERT_EQ(exported.status, 200);
  const std::string& text = exported.body;
  // One header line and three lines for each entry, 30001 in all. Entries without a file count the
  // same, as their marker takes the place of the path.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + 3 * 10000);
  EXPECT_NE(text.find("#EXTCORVANTIQUE:" + t[2] + "\n(missing file)\n"), std::string::npos);

  // Sends the exported text itself as the body, with a content type of the caller's choosing. The
  // playlist's name therefore goes in the query, where %20 stands for a space.
  auto send = [&](const std::string& target, const std::string& type) {
    return server_test::http_request(s.process.port(), "POST", target,
                                     {{"Authorization", "Bearer " + s.token}, {"Content-Type", type}}, text);
  };
  // The charset parameter must not keep the server from recognising the playlist type.
  auto imported = send("/api/v1/playlists/import?name=Long%20again", "audio/x-mpegurl; charset=utf-8");
  ASSERT_EQ(imported.status, 201) << imported.body.substr(0, 300);
  auto result = json::parse(imported.body);
  EXPECT_EQ(result["added"], 10000);
  EXPECT_EQ(result["skipped"], 0);
  EXPECT_EQ(result["playlist"]["name"], "Long again");
  EXPECT_EQ(result["playlist"]["kind"], "imported");
  // Comparing all 10000 ids in order shows that the entries of the missing file were matched too
  // and came back in their places.
  EXPECT_EQ(track_ids(s.ok("/api/v1/playlists/" + result["playlist"]["id"].get<std::string>())), order);

  // Another text type is the JSON form's malformed body, and nothing is made.
  auto refused = send("/api/v1/playlists/import?name=X", "text/plain");
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(json::parse(refused.body)["error"]["code"], "validation.malformed");
  // The two are "Long" and "Long again"; the refused import left none behind.
  EXPECT_EQ(s.ok("/api/v1/playlists").size(), 2u);
}

}  // namespace

namespace {

// A library of `files` files written straight into the database: one track
// per file behind one preferred stream, under the library path /srv/big.
void big_library(const Server& s, int files) {
  // Yields the numbers 0 to files - 1, one row for each file. A WITH clause holds for a single
  // statement, so this text is put in front of each INSERT that needs it.
  const std::string n = "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                        std::to_string(files - 1) + ") ";
  // Rows go in parents first: path, artist and album, then tracks, files and the streams that join
  // them by the same number. The division i / 100 drops the remainder and so puts a hundred files
  // in each folder: file 7919 is d79/f7919.flac. No file is made on disk.
  server_test::sql(
      database(s),
      "INSERT INTO library_paths (id, path, added_at, match_path) VALUES ('lp_big', '/srv/big', 'T', '/srv/big');"
      "INSERT INTO artists (id, name, group_key, created_at, updated_at) VALUES ('ar_big', 'Big', 'kb', 'T', 'T');"
      "INSERT INTO albums (id, group_key, artist_id, title, compilation, created_at, updated_at) VALUES "
      "('al_big', 'gb', 'ar_big', 'Big', 0, 'T', 'T');" +
          n +
          "INSERT INTO tracks (id, album_id, artist_id, title, disc_number, track_number, duration_ms, link_key, "
          "created_at, updated_at) SELECT 'tr_' || i, 'al_big', 'ar_big', 'T' || i, 1, i, 1000, 'tr_' || i, 'T', 'T' "
          "FROM n;" +
          n +
          "INSERT INTO media_files (id, pid, library_path_id, relative_path, match_key, basename, basename_key, "
          "size_bytes, mtime, missing, first_seen_at, updated_at, last_scan_job_id) SELECT 'mf_' || i, 'p_' || i, "
          "'lp_big', 'd' || (i / 100) || '/f' || i || '.flac', 'd' || (i / 100) || '/f' || i || '.flac', 'b', 'b', "
          "1, 'M', 0, 'T', 'T', 'sj_0' FROM n;" +
          n +
          "INSERT INTO track_streams (id, track_id, media_file_id, preferred, created_at, updated_at) SELECT "
          "'ts_' || i, 'tr_' || i, 'mf_' || i, 1, 'T', 'T' FROM n;");
}

}  // namespace

// A long import is matched through the index and answered off the handler
// threads: eight of them at once leave /health answering at once.
TEST(UserDataProcess, LongImportsIntoALargeLibraryLeaveTheServerAnswering) {
  // Eight threads post the same long playlist while this thread keeps asking /health. The waits
  // are judged first and the imports' answers afterwards, so a quick server that matched badly
  // fails as well.
  Server s;
  constexpr int kFiles = 30000;
  constexpr int kLines = 10000;
  big_library(s, kFiles);
  std::string text = "#EXTM3U\n";
  std::vector<std::string> expected;
  for (int i = 0; i < kLines; ++i) {
    // 7919 shares no factor with 30000, so the 10000 lines name different files scattered over the
    // library and not a run of neighbours. The largest product, 9999 * 7919, is about 79 million
    // and fits an int.
    const int f = (i * 7919) % kFiles;
    // The last line of each thousand names a file with no row, which makes ten lines to be
    // skipped. They are left out of expected.
    if (i % 1000 == 999) {
      text += "/srv/big/d0/nowhere" + std::to_string(i) + ".flac\n";
      continue;
    }
    text += (i % 2 ? "/srv/big/" : "\\srv\\big\\") + std::string("d") + std::to_string(f / 100) + "/f" +
            std::to_string(f) + ".flac\n";
    expected.push_back("tr_" + std::to_string(f));
  }

  constexpr int kImports = 8;
  std::vector<server_test::HttpAnswer> answers(kImports);
  // Starts at the full count before any thread runs, so the loop below cannot end before all
  // imports have answered.
  std::atomic<int> running{kImports};
  std::vector<std::thread> imports;
  for (int k = 0; k < kImports; ++k)
    imports.emplace_back([&, k] {
      // Each thread writes its own slot of a vector that already has its full size, so no lock is
      // needed; the text is shared but only read.
      answers[static_cast<std::size_t>(k)] = server_test::http_request(
          s.process.port(), "POST", "/api/v1/playlists/import?name=Big" + std::to_string(k),
          {{"Authorization", "Bearer " + s.token}, {"Content-Type", "audio/x-mpegurl"}}, text);
      // Counted down after the answer is stored, as this is what ends the /health loop.
      --running;
    });
  std::vector<long> waits;
  // Asks without a token and pauses 20 ms between requests, for as long as at least one import is
  // running.
  while (running > 0) {
    const auto asked = std::chrono::steady_clock::now();
    auto health = s.call("GET", "/health", std::nullopt, false);
    waits.push_back(static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count()));
    EXPECT_EQ(health.status, 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The answers may be read only after the joins, which also make the threads' writes visible
  // here.
  for (auto& t : imports) t.join();
  // Without a single wait there would be nothing to judge, and max_element() would give the end
  // iterator, which must not be dereferenced.
  ASSERT_FALSE(waits.empty());
  // Generous for a loaded machine; imports holding the handler threads kept
  // /health waiting for minutes.
  EXPECT_LT(*std::max_element(waits.begin(), waits.end()), 10000) << waits.size() << " answers of /health";

  for (int k = 0; k < kImports; ++k) {
    const auto& a = answers[static_cast<std::size_t>(k)];
    ASSERT_EQ(a.status, 201) << a.body.substr(0, 300);
    auto result = json::parse(a.body);
    // 10000 / 1000 gives the ten lines without a file, so 9990 are added and 10 skipped in each
    // import.
    EXPECT_EQ(result["added"], kLines - kLines / 1000);
    EXPECT_EQ(result["skipped"], kLines / 1000);
    EXPECT_EQ(result["playlist"]["name"], "Big" + std::to_string(k));
    // All eight sent the same text, so the full list of tracks is compared for the first one and
    // the others are checked by their counts.
    if (k == 0) {
      EXPECT_EQ(track_ids(s.ok("/api/v1/playlists/" + result["playlist"]["id"].get<std::string>())), expected);
    }
  }
}
