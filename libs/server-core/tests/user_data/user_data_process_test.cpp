// The user-data routes over HTTP against the server and scanner programs,
// on a small library made here with sox and scanned for real.

#include "support/scanned_server.hpp"
#include "support/sox_file.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

using nlohmann::json;

namespace {

using Server = server_test::ScannedServer;

std::vector<std::string> track_ids(const json& detail) {
  std::vector<std::string> out;
  for (const auto& i : detail["items"]) out.push_back(i["track"]["id"]);
  return out;
}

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
  for (const auto& t : tracks) ids.push_back(t["id"]);
  const std::string album = tracks[0]["albumId"], artist = tracks[0]["artistId"];
  auto roots = s.expect("GET", "/api/v1/library/folders");
  ASSERT_EQ(roots.size(), 1u);
  const std::string folder = roots[0]["id"];

  // Every route wants a signed-in caller.
  for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/api/v1/me/favorites"}, {"GET", "/api/v1/me/stats"}, {"GET", "/api/v1/me/history"},
           {"GET", "/api/v1/playlists"}, {"PUT", "/api/v1/library/ratings/track/" + ids[0]}})
    EXPECT_EQ(s.call(method, target, std::nullopt, false).status, 401) << target;

  struct Fav {
    std::string kind, id;
    std::optional<json> body;
  };
  const std::vector<Fav> favs = {{"artist", artist, std::nullopt},
                                 {"album", album, std::nullopt},
                                 {"track", ids[1], std::nullopt},
                                 {"folder", folder, std::nullopt},
                                 {"radio", "9617a958-0601-11e8-ae97-52543be04c81",
                                  json{{"label", "Jazz FM"}, {"codec", "AAC"}, {"bitrate", 128},
                                       {"favicon", "http://127.0.0.1/i.png"}}}};
  for (const auto& f : favs)
    EXPECT_EQ(s.expect("PUT", "/api/v1/library/favorites/" + f.kind + "/" + f.id, f.body)["favorited"], true) << f.kind;
  auto all = s.expect("GET", "/api/v1/me/favorites");
  for (const char* k : {"artists", "albums", "tracks", "folders", "radios"}) EXPECT_EQ(all[k].size(), 1u) << k;
  EXPECT_EQ(all["recent"].size(), 5u);
  EXPECT_EQ(all["radios"][0]["codec"], "AAC");
  EXPECT_EQ(s.expect("DELETE", "/api/v1/library/favorites/radio/9617a958-0601-11e8-ae97-52543be04c81")["favorited"],
            false);
  EXPECT_TRUE(s.expect("GET", "/api/v1/me/favorites")["radios"].empty());

  EXPECT_EQ(s.expect("PUT", "/api/v1/library/ratings/album/" + album, json{{"value", 5}})["rating"], 5);
  EXPECT_EQ(s.expect("GET", "/api/v1/library/annotations/album/" + album),
            json::parse(R"({"favorited":true,"rating":5})"));

  auto stats = s.expect("GET", "/api/v1/me/stats");
  EXPECT_EQ(stats["libraryTracks"], 3);
  EXPECT_EQ(stats["totalPlays"], 0);

  const std::string pl = s.expect("POST", "/api/v1/playlists", json{{"name", "Mix"}, {"description", "d"}}, 201)["id"];
  EXPECT_EQ(s.expect("PATCH", "/api/v1/playlists/" + pl, json{{"name", "Mix 2"}})["description"], "d");
  s.expect("POST", "/api/v1/playlists/" + pl + "/items", json{{"trackIds", {ids[2], ids[0], ids[1], ids[0]}}});

  // One file goes away: its entry keeps its place through the round trip.
  std::filesystem::path gone;
  for (const auto& t : tracks)
    if (t["id"] == ids[1]) gone = lib / "A" / (t["title"] == "One" ? "1.flac" : t["title"] == "Two" ? "2.flac" : "3.flac");
  std::filesystem::remove(gone);
  s.scan();

  auto exported = s.call("GET", "/api/v1/playlists/" + pl + "/export");
  ASSERT_EQ(exported.status, 200);
  EXPECT_NE(exported.body.find((lib / "A").string() + "/"), std::string::npos) << exported.body;
  EXPECT_NE(exported.body.find("\n(missing file)\n"), std::string::npos) << exported.body;
  auto imported = s.expect("POST", "/api/v1/playlists/import", json{{"name", "Copy"}, {"content", exported.body}}, 201);
  EXPECT_EQ(imported["added"], 4) << exported.body;
  EXPECT_EQ(imported["skipped"], 0);
  auto original = s.expect("GET", "/api/v1/playlists/" + pl);
  auto copy = s.expect("GET", "/api/v1/playlists/" + imported["playlist"]["id"].get<std::string>());
  EXPECT_EQ(track_ids(copy), track_ids(original));
  EXPECT_EQ(s.expect("GET", "/api/v1/playlists").size(), 2u);
  EXPECT_EQ(s.call("DELETE", "/api/v1/playlists/" + pl).status, 204);
  EXPECT_EQ(s.call("GET", "/api/v1/playlists/" + pl).status, 404);
}

}  // namespace
