// Browsing over the wire, against the real server and the real scanner on a
// small library made here with sox: what a scan leaves is listed, paged and
// inspected through the API.

#include "support/library_server.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace {

using nlohmann::json;
using server_test::code;
using server_test::make_track;
using server_test::Server;

// The status check is an EXPECT, so a wrong status is recorded with the body and the parse still
// runs. A body that is not JSON, an empty one included, makes json::parse throw and ends the test
// there.
json get(Server& s, const std::string& target, int expect = 200) {
  auto a = s.call("GET", target);
  EXPECT_EQ(a.status, expect) << target << " " << a.body;
  return json::parse(a.body);
}

// A null title becomes "(none)", because get<std::string>() on a JSON null throws and would hide
// the rest of the list from the comparison.
std::vector<std::string> titles(const json& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i["title"].is_null() ? "(none)" : i["title"].get<std::string>());
  return out;
}

// Returns a reference into `items`, so the caller must keep that document in a variable for as
// long as it uses the result.
const json& named(const json& items, const std::string& name) {
  for (const auto& i : items)
    if (i["name"] == name) return i;
  // Static, so the reference handed back after a miss stays valid. The miss is recorded first;
  // indexing this null by a key then throws, which ends the test instead of comparing against
  // made-up values.
  static const json none;
  ADD_FAILURE() << "no " << name << " in " << items.dump();
  return none;
}

// ASSERT leaves only the function it stands in, and that function must return void. A failed scan
// therefore returns to the test, which goes on with whatever the library holds.
void scan(Server& s) {
  auto job = json::parse(s.call("POST", "/api/v1/library/scan", json{{"mode", "full"}}).body);
  ASSERT_TRUE(job["id"].is_string()) << job.dump();
  ASSERT_EQ(s.wait_job(job["id"])["state"], "finished");
}

// One library is carried through the whole test, so the steps depend on each other: the counts and
// order are checked with five files present, then a file is deleted and a second scan shows the
// difference.
TEST(BrowseProcess, AScannedLibraryIsListedPagedAndInspected) {
  Server s;
  const auto root = s.dir.path() / "lib";
  const auto album = root / "Ann" / "Two Discs";
  make_track(album / "d1t1.flac", "Ann", "Two Discs", "One", 1, {"DISCNUMBER=1"});
  make_track(album / "d1t12.flac", "Ann", "Two Discs", "Twelve", 12, {"DISCNUMBER=1"});
  make_track(album / "d2t1.flac", "Ann", "Two Discs", "Other side", 1, {"DISCNUMBER=2"});
  // Track number 0 stands for a file without a usable number; the listing below places it behind
  // track 12 of its own disc.
  make_track(album / "loose.flac", "Ann", "Two Discs", "Loose", 0, {"DISCNUMBER=1"});
  // Track artist, a featured artist and the track artist again as composer.
  make_track(album / "guest.flac", "Ann feat. Bob", "Two Discs", "Guest", 5,
             {"DISCNUMBER=1", "ALBUMARTIST=Ann", "COMPOSER=Ann; Cy"});
  // The lyrics file shares the stem of d1t1.flac, which ties it to that track alone. The temporary
  // stream closes at the end of the statement, so the text is on disk before the scan starts.
  std::ofstream(album / "d1t1.lrc") << "[00:00.10]Hello\n";
  s.add_path(root);
  scan(s);
  s.wait_idle();

  auto artists = get(s, "/api/v1/library/artists");
  const json& ann = named(artists["items"], "Ann");
  EXPECT_EQ(ann["albums"], 1);
  EXPECT_EQ(ann["tracks"], 5);  // the guest track once, not again as composer
  EXPECT_EQ(ann["appearances"], 0);
  EXPECT_EQ(named(artists["items"], "Bob")["tracks"], 1);
  for (const auto& a : artists["items"]) EXPECT_NE(a["name"], "Cy") << "a composer only is not listed";
  // The list leaves Cy out, so the id has to come from the database to show that the artist still
  // exists and can be opened by id.
  std::string cy_id = server_test::sql(s.db(), "SELECT id FROM artists WHERE name = 'Cy'");
  // Cuts the line end off the query's output. With no row, find_last_not_of gives npos, npos + 1
  // wraps to 0, and the erase empties the string, which the next assertion catches.
  cy_id.erase(cy_id.find_last_not_of('\n') + 1);
  ASSERT_FALSE(cy_id.empty());
  auto cy = get(s, "/api/v1/library/artists/" + cy_id);
  // A composer credit counts as an appearance and not as a track of the artist's own.
  EXPECT_EQ(cy["appearances"], 1);
  EXPECT_EQ(cy["tracks"], 0);

  auto albums = get(s, "/api/v1/library/albums");
  ASSERT_EQ(albums["items"].size(), 1u);
  const std::string album_id = albums["items"][0]["id"];
  EXPECT_EQ(albums["items"][0]["trackCount"], 5);
  EXPECT_EQ(albums["items"][0]["artist"], "Ann");

  auto tracks = get(s, "/api/v1/library/albums/" + album_id + "/tracks");
  // The order is disc first, then track number as a number: 1, 5, 12 on disc 1, then the
  // unnumbered one, then disc 2. Sorted as text, 12 would come before 5. The indexes used further
  // down rely on this order.
  EXPECT_EQ(titles(tracks), (std::vector<std::string>{"One", "Guest", "Twelve", "Loose", "Other side"}));

  const std::string first = tracks[0]["id"];
  auto technical = get(s, "/api/v1/library/tracks/" + first + "/technical");
  EXPECT_EQ(technical["container"], "flac");
  // The path is given relative to the library root that was added, not as the absolute path on
  // disk.
  EXPECT_EQ(technical["filePath"], "Ann/Two Discs/d1t1.flac");
  EXPECT_EQ(technical["sampleRate"], 44100);
  EXPECT_EQ(technical["isVirtual"], false);
  EXPECT_EQ(technical["decodable"], true);
  auto lyrics = get(s, "/api/v1/library/tracks/" + first + "/lyrics");
  EXPECT_EQ(lyrics["found"], true);
  EXPECT_EQ(lyrics["synced"], true);
  EXPECT_EQ(lyrics["text"], "[00:00.10]Hello\n");
  // Index 2 is "Twelve", which has no lyrics file. That is a normal 200 answer with found set to
  // false, not a 404.
  EXPECT_EQ(get(s, "/api/v1/library/tracks/" + tracks[2]["id"].get<std::string>() + "/lyrics")["found"], false);

  const std::string guest = tracks[1]["id"];
  std::vector<std::string> credits;
  for (const auto& c : get(s, "/api/v1/library/tracks/" + guest + "/credits"))
    credits.push_back(c["role"].get<std::string>() + ":" + c["name"].get<std::string>());
  // The vectors are compared in order, by role and then by name. "Ann feat. Bob" was split into an
  // artist and a feat credit, and "Ann; Cy" into two composers.
  EXPECT_EQ(credits,
            (std::vector<std::string>{"album_artist:Ann", "artist:Ann", "composer:Ann", "composer:Cy", "feat:Bob"}));
  EXPECT_GE(get(s, "/api/v1/library/albums/" + album_id + "/credits").size(), credits.size());

  auto detail = get(s, "/api/v1/library/tracks/" + guest);
  EXPECT_EQ(detail["title"], "Guest");
  EXPECT_EQ(detail["available"], true);
  EXPECT_EQ(detail["format"]["decodable"], true);

  // Paged in the list's order (title, artist, id): three pages of two, then
  // none, together the one page of everything.
  std::vector<std::string> seen;
  std::string target = "/api/v1/library/tracks?limit=2";
  // Five tracks at two a page take three requests (2, 2, 1), and the third has a null cursor. The
  // bound of 5 keeps a cursor that never ends from looping forever.
  for (int page = 0; page < 5; ++page) {
    auto p = get(s, target);
    for (const auto& t : p["items"]) seen.push_back(t["id"]);
    if (p["nextCursor"].is_null()) break;
    target = "/api/v1/library/tracks?limit=2&cursor=" + p["nextCursor"].get<std::string>();
  }
  EXPECT_EQ(seen.size(), 5u);
  std::vector<std::string> whole;
  const auto all = get(s, "/api/v1/library/tracks?limit=50");
  for (const auto& t : all["items"]) whole.push_back(t["id"]);
  EXPECT_EQ(seen, whole);

  // A file that went away: hidden by default, shown with includeMissing.
  std::filesystem::remove(album / "d2t1.flac");
  scan(s);
  s.wait_idle(2);
  EXPECT_EQ(get(s, "/api/v1/library/albums")["items"][0]["trackCount"], 4);
  auto with_missing = get(s, "/api/v1/library/albums/" + album_id + "/tracks?includeMissing=true");
  // The deleted track keeps its row and its place: disc 2 still sorts last, at index 4. The size
  // is asserted first because the next checks index into the array.
  ASSERT_EQ(with_missing.size(), 5u);
  EXPECT_EQ(with_missing[4]["title"], "Other side");
  EXPECT_EQ(with_missing[4]["available"], false);
  EXPECT_EQ(get(s, "/api/v1/library/albums?includeMissing=true")["items"][0]["trackCount"], 5);

  // The caller is checked before the query.
  s.token.clear();
  EXPECT_EQ(code(s.call("GET", "/api/v1/library/artists?includeMissing=1")), "401 auth.required");
}

// The lists read the caller's session in the scope they read their rows in:
// each credential still answers there as on every other route.
TEST(BrowseProcess, ListsJudgeEveryCredentialAsOtherRoutesDo) {
  // The key and the media token are both issued to the session, so they must be requested before
  // it is revoked at the end.
  Server s;
  const auto root = s.dir.path() / "lib";
  make_track(root / "a.flac", "Ann", "First", "One", 1);
  s.add_path(root);
  scan(s);
  const std::string session = s.token;
  const std::string key = json::parse(s.call("POST", "/api/v1/auth/api-keys", json::object()).body)["key"];
  const std::string media = json::parse(s.call("POST", "/api/v1/media-token").body)["token"];
  // Swaps the token for one request and puts the session back, so calls made outside this helper
  // keep running as the session.
  auto answer = [&](const std::string& token, const std::string& target) {
    s.token = token;
    auto a = s.call("GET", target);
    s.token = session;
    return code(a);
  };
  const std::vector<std::string> lists = {"/api/v1/library/artists", "/api/v1/library/albums",
                                          "/api/v1/library/tracks?artistId=nope"};
  for (const auto& target : lists) {
    // The third list names an artist that does not exist. An accepted caller gets 404 there, so a
    // 401 on the same target shows that the credential was judged before the artist was looked up.
    const std::string listed = target.find("nope") != std::string::npos ? "404 library.artist_not_found" : "200";
    EXPECT_EQ(answer(session, target), listed) << target;
    EXPECT_EQ(answer(key, target), listed) << target;
    EXPECT_EQ(answer("", target), "401 auth.required") << target;
    EXPECT_EQ(answer(media, target), "401 auth.invalid_credentials") << target;
    EXPECT_EQ(answer(session + "x", target).substr(0, 4), "401 ") << target;
  }
  // Runs as the session, which `answer` restored. Afterwards the session's token is refused as
  // revoked, while the API key it created keeps working.
  ASSERT_EQ(s.call("DELETE", "/api/v1/auth/sessions").status, 200);
  for (const auto& target : lists) {
    EXPECT_EQ(answer(session, target), "401 auth.token_revoked") << target;
    // Only a 401 is ruled out, since the accepted key still gets 404 on the third list.
    EXPECT_NE(answer(key, target).substr(0, 4), "401 ") << target;
  }
}

TEST(BrowseProcess, PagesPastAnArtistWithAFourHundredByteKey) {
  Server s;
  const auto root = s.dir.path() / "lib";
  const std::string longest(400, 'a');
  make_track(root / "long.flac", longest, "First", "x", 1);
  make_track(root / "short.flac", "Zed", "Second", "y", 1);
  s.add_path(root);
  scan(s);
  auto first = get(s, "/api/v1/library/artists?limit=1");
  ASSERT_EQ(first["items"].size(), 1u);
  EXPECT_EQ(first["items"][0]["name"], longest);
  ASSERT_TRUE(first["nextCursor"].is_string());
  // A 400-byte key behind the 8 bytes of "artists:" encodes to 408 / 3 * 4 = 544 characters, so a
  // bound of 512 on the cursor would refuse the server's own token.
  EXPECT_GT(first["nextCursor"].get<std::string>().size(), 512u);
  auto second = get(s, "/api/v1/library/artists?limit=1&cursor=" + first["nextCursor"].get<std::string>());
  ASSERT_EQ(second["items"].size(), 1u);
  EXPECT_EQ(second["items"][0]["name"], "Zed");
  // The last page is exactly full, one row for a limit of one, and still carries no cursor.
  EXPECT_TRUE(second["nextCursor"].is_null());
  // The albums' keys hold the artist's key too.
  auto albums = get(s, "/api/v1/library/albums?limit=1");
  auto next = get(s, "/api/v1/library/albums?limit=1&cursor=" + albums["nextCursor"].get<std::string>());
  EXPECT_EQ(next["items"][0]["title"], "Second");
}

}  // namespace
