// Folders and search after a real scan, against the server and scanner
// programs, on a small library made here with sox.

#include "support/scanned_server.hpp"
#include "support/sox_file.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

using Server = server_test::ScannedServer;

// Keeps the order of the list, so a comparison also checks sorting. The key must be present in
// each element, because operator[] on a const json does not add a missing one.
std::vector<std::string> values(const json& list, const std::string& key) {
  std::vector<std::string> out;
  for (const auto& v : list) out.push_back(v[key]);
  return out;
}

TEST(FindProcess, ScannedFoldersAndSearchOverHttp) {
  Server s;
  const auto lib = s.dir.path() / "music";
  ASSERT_TRUE(
      server_test::write_sox_track(lib / "Björk" / "Disc 10" / "track 10.flac", "Björk", "Homogenic", "Jóga", 10));
  ASSERT_TRUE(
      server_test::write_sox_track(lib / "Björk" / "Disc 10" / "track 2.flac", "Björk", "Homogenic", "Hunter", 2));
  ASSERT_TRUE(
      server_test::write_sox_track(lib / "Björk" / "Disc 2" / "a.flac", "Björk", "Debut", "Human Behaviour", 1));
  ASSERT_TRUE(server_test::write_sox_track(lib / "東京事変" / "1.flac", "東京事変", "教育", "林檎の唄", 1));
  auto added = s.call("POST", "/api/v1/library/paths", json{{"path", lib.string()}});
  ASSERT_EQ(added.status, 201) << added.body;
  // The folder and search routes below read what the scan stored, so it has to finish first.
  s.scan();

  auto roots = s.ok("/api/v1/library/folders");
  ASSERT_EQ(roots.size(), 1u) << roots.dump();
  const std::string root = roots[0]["id"];
  EXPECT_EQ(roots[0]["relativePath"], "");
  auto top = s.ok("/api/v1/library/folders/" + root + "/subfolders");
  ASSERT_EQ(values(top, "name"), (std::vector<std::string>{"Björk", "東京事変"}));
  auto discs = s.ok("/api/v1/library/folders/" + top[0]["id"].get<std::string>() + "/subfolders");
  // Numbers compare by value. As plain text "Disc 10" would come first, since '1' sorts before
  // '2'.
  EXPECT_EQ(values(discs, "name"), (std::vector<std::string>{"Disc 2", "Disc 10"}));
  const std::string disc10 = discs[1]["id"];

  auto detail = s.ok("/api/v1/library/folders/" + disc10);
  EXPECT_EQ(detail["folder"]["relativePath"], "Björk/Disc 10");
  // Ancestors run from the root down and leave out the folder itself.
  EXPECT_EQ(values(detail["ancestors"], "id"), (std::vector<std::string>{root, top[0]["id"].get<std::string>()}));
  EXPECT_EQ(values(s.ok("/api/v1/library/folders/" + disc10 + "/tracks"), "title"),
            (std::vector<std::string>{"Hunter", "Jóga"}));
  // The Disc 2 track comes before both Disc 10 tracks: folder order counts first, then file names
  // within a folder.
  EXPECT_EQ(
      values(s.ok("/api/v1/library/folders/" + top[0]["id"].get<std::string>() + "/tracks?recursive=true"), "title"),
      (std::vector<std::string>{"Human Behaviour", "Hunter", "Jóga"}));
  EXPECT_EQ(s.call("GET", "/api/v1/library/folders/" + disc10 + "/tracks?recursive=yes").status, 400);

  // Three plain letters in upper case find "Björk", so case and the diaeresis are ignored. Both
  // albums and all three tracks are found through the artist's name.
  auto bjork = s.ok("/api/v1/search?q=BJO");
  ASSERT_EQ(bjork["artists"].size(), 1u);
  EXPECT_EQ(bjork["artists"][0]["artist"]["name"], "Björk");
  EXPECT_EQ(bjork["albums"].size(), 2u);
  EXPECT_EQ(bjork["tracks"].size(), 3u);
  // The percent-encoded query is 林檎の, the first three characters of the title.
  auto cjk = s.ok("/api/v1/search?q=%E6%9E%97%E6%AA%8E%E3%81%AE&kind=tracks");
  ASSERT_EQ(cjk["tracks"].size(), 1u);
  EXPECT_EQ(cjk["tracks"][0]["track"]["title"], "林檎の唄");
  // Two characters are refused, where three were accepted above.
  EXPECT_EQ(s.call("GET", "/api/v1/search?q=bj").status, 400);
  // Calls http_request directly, without the token, to get the 401.
  EXPECT_EQ(server_test::http_request(s.process.port(), "GET", "/api/v1/search?q=bjork").status, 401);
}

}  // namespace
