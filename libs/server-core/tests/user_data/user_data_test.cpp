// The user-data routes over a real state and a catalogue written into its
// database: favorites of every kind, ratings and annotations, history and
// statistics on rows with chosen times, playlists and their M3U round trip.

#include "server_core/user_data/user_data.hpp"

#include "library/catalogue.hpp"

#include "fixture_gen/temp_dir.hpp"
#include "shared_types/time.hpp"
#include "support/app_state.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

using nlohmann::json;
using server_core::http::Request;
using server_core::http::Response;
using server_core::state::AppState;
namespace ud = server_core::library::user_data;
using browse_test::Catalogue;

// Member order matters here: the state is built from the temporary directory and the catalogue
// from the state's database. Destruction runs the other way, so the directory goes last.
struct Fixture {
  fixture_gen::TempDir dir;
  std::shared_ptr<AppState> app;
  Catalogue cat;
  ud::Caller caller;

  // The rows go in by dependency: the album names the artist, so the artist is written first. Only
  // us_1 gets a users row. The tests also use us_2, but just for requests that find nothing of
  // theirs to read or change.
  Fixture() : app(server_test::app_state(dir)), cat(*app->db) {
    caller.user_id = "us_1";
    cat.sql(
        "INSERT INTO users (id, username, password_hash, created_at, updated_at) VALUES ('us_1', 'owner', 'x', "
        "'T', 'T');");
    cat.path();
    cat.artist("ar_1", "k1", "Artist One");
    cat.album("al_1", "ka", "ar_1", "Album One");
  }
  // The destructor body runs before the members are destroyed, so the state is shut down while its
  // directory still exists.
  ~Fixture() { AppState::shutdown(std::move(app)); }

  using Handler = Response (*)(const AppState&, const ud::Caller&, Request&);
  // Calls the handler as a plain function, without a router: params are the path parts in order,
  // and query is the raw text after the question mark. A null who means us_1.
  Response call(Handler h, std::vector<std::string> params, const std::optional<std::string>& body = std::nullopt,
                const std::string& query = "", const ud::Caller* who = nullptr) {
    Request r;
    r.params = std::move(params);
    r.query = query;
    // No body and an empty object are different requests. Without a body there is no content type
    // either, and the radio favorite answers the two with different messages.
    if (body) {
      r.headers.set("content-type", "application/json");
      r.body = *body;
    }
    // 64 MiB keeps the thousand-entry import far below the limit. The size limit itself is tested
    // through raw, which sets a smaller one.
    r.body_limit = 64u * 1024u * 1024u;
    return h(*app, who ? *who : caller, r);
  }
  // The status check is an EXPECT, so the caller goes on after a wrong status. Parsing has
  // exceptions turned off: a body that is not JSON becomes a discarded value here instead of
  // throwing.
  json ok(Handler h, std::vector<std::string> params, const std::optional<std::string>& body = std::nullopt,
          int status = 200) {
    auto a = call(h, std::move(params), body);
    EXPECT_EQ(a.status, status) << a.body;
    return json::parse(a.body, nullptr, false);
  }
  // For error answers only. On a success object the missing code reads as null, and turning null
  // into a string throws, which ends the test.
  std::string code(const Response& a) { return json::parse(a.body, nullptr, false)["error"]["code"]; }
  // A body sent with its own content type (none when empty).
  Response raw(Handler h, const std::string& content_type, std::string body, const std::string& query = "") {
    Request r;
    r.query = query;
    if (!content_type.empty()) r.headers.set("content-type", content_type);
    r.body = std::move(body);
    // 1 MiB, or 1,048,576 bytes. The import test sends one byte more to get its 413, so the two
    // numbers must change together.
    r.body_limit = 1024u * 1024u;
    return h(*app, caller, r);
  }
  // Puts an error on one line for the case tables, such as "400 validation.field name". The field
  // is left off when the answer has no details, which gives "400 validation.malformed".
  std::string verdict(const Response& a) {
    auto e = json::parse(a.body, nullptr, false)["error"];
    std::string field = e.contains("details") ? e["details"].value("field", "") : "";
    return std::to_string(a.status) + " " + e.value("code", "") + (field.empty() ? "" : " " + field);
  }
};

TEST(Favorites, EveryKindIsPutListedAndRemoved) {
  Fixture f;
  f.cat.playable("tr_1", "al_1", "ar_1", {"Song", 1, 1, 1000});
  // There is no playable-style helper call for a folder, so its row is written directly. Its name
  // and relative path are both Rock, the subtitle expected of it in the recent list.
  f.cat.sql(
      "INSERT INTO folders (id, library_path_id, relative_path, name, parent_id, depth, sort_key, track_count, "
      "duration_ms, first_seen_at, updated_at) VALUES ('fo_1', 'lp_1', 'Rock', 'Rock', NULL, 1, 'rock', 1, 1000, "
      "'T', 'T');");
  // The body is optional so that a case can send none at all, which differs from sending an empty
  // object.
  struct Case {
    std::string kind, id;
    std::optional<std::string> body;
  };
  const std::vector<Case> cases = {
      {"artist", "ar_1", std::nullopt},
      {"album", "al_1", std::string("{}")},  // a body is ignored for library kinds
      {"track", "tr_1", std::nullopt},
      {"folder", "fo_1", std::nullopt},
      {"radio", "st-uuid", std::string(R"({"label":"  Radio X  ","codec":" MP3 ","bitrate":-5,"favicon":""})")},
  };
  // Each PUT is read back through get_annotations as well, so the answer is checked against what
  // was stored. This covers radio too, which has no catalogue row.
  for (const auto& c : cases) {
    auto a = f.ok(ud::put_favorite, {c.kind, c.id}, c.body);
    EXPECT_EQ(a["favorited"], true) << c.kind;
    EXPECT_EQ(f.ok(ud::get_annotations, {c.kind, c.id})["favorited"], true) << c.kind;
  }
  // The puts can straddle a clock second; one time for all makes the order
  // below the tie-break's alone.
  f.cat.sql("UPDATE favorites SET created_at = '2026-01-01T00:00:00Z';");
  // One call returns a list for each kind and a recent list that mixes them.
  auto all = f.ok(ud::get_favorites, {});
  EXPECT_EQ(all["artists"][0]["id"], "ar_1");
  EXPECT_EQ(all["albums"][0]["id"], "al_1");
  EXPECT_EQ(all["tracks"][0]["id"], "tr_1");
  EXPECT_EQ(all["folders"][0]["id"], "fo_1");
  // Shows how the sent snapshot is tidied: label and codec are trimmed, the bitrate of -5 becomes
  // 0 and the empty favicon becomes null. The time is copied from the answer itself, so this
  // compares the other fields and the set of keys.
  EXPECT_EQ(all["radios"][0], json::parse(R"({"stationUuid":"st-uuid","name":"Radio X","codec":"MP3","bitrate":0,)"
                                          R"("favicon":null,"addedAt":")" +
                                          all["radios"][0]["addedAt"].get<std::string>() + "\"}"));
  // One entry for each of the five cases. The size is asserted because the lines below index into
  // the list.
  ASSERT_EQ(all["recent"].size(), 5u);
  // Equal times keep the kind order.
  EXPECT_EQ(all["recent"][0]["kind"], "artist");
  // With artist, album, track, folder and radio in that order, index 3 is the folder.
  EXPECT_EQ(all["recent"][3]["subtitle"], "Rock");

  // Another user sees none of them.
  ud::Caller other;
  // us_2 has no users row, and reading favorites does not need one: the lists just come back
  // empty.
  other.user_id = "us_2";
  auto theirs = json::parse(f.call(ud::get_favorites, {}, std::nullopt, "", &other).body);
  EXPECT_TRUE(theirs["artists"].empty() && theirs["radios"].empty() && theirs["recent"].empty());

  // Removal answers with the annotations as they now stand, so favorited is already false in the
  // same response.
  for (const auto& c : cases) EXPECT_EQ(f.ok(ud::remove_favorite, {c.kind, c.id})["favorited"], false) << c.kind;
  all = f.ok(ud::get_favorites, {});
  for (const char* k : {"artists", "albums", "tracks", "folders", "radios", "recent"}) EXPECT_TRUE(all[k].empty()) << k;
}

TEST(Favorites, RejectionsAndGoneEntities) {
  Fixture f;
  // An empty message means the text is not compared; just the status and the code are.
  struct Case {
    std::string kind, id;
    std::optional<std::string> body;
    int status;
    std::string code, message;
  };
  // Kinds are matched by exact case, so Artist is refused. A label does not stand in for a missing
  // track, which stays a 404. A station has three separate failures: no body, a body whose label
  // is missing or only white space, and a field of the wrong type, which counts as malformed.
  const std::vector<Case> cases = {
      {"Artist", "ar_1", std::nullopt, 400, "validation.field", "kind is not annotatable"},
      {"playlist", "x", std::nullopt, 400, "validation.field", "kind is not annotatable"},
      {"track", "tr_none", std::string(R"({"label":"x"})"), 404, "library.track_not_found",
       "No such entity to annotate"},
      {"folder", "fo_none", std::nullopt, 404, "library.folder_not_found", "No such entity to annotate"},
      {"radio", "st", std::nullopt, 400, "validation.field",
       "A station has no catalog row: its name must be sent with the favorite"},
      {"radio", "st", std::string("{}"), 400, "validation.field", "a station name is required"},
      {"radio", "st", std::string(R"({"label":" \t "})"), 400, "validation.field", "a station name is required"},
      {"radio", "st", std::string(R"({"label":"x","bitrate":"high"})"), 400, "validation.malformed", ""},
  };
  for (const auto& c : cases) {
    auto a = f.call(ud::put_favorite, {c.kind, c.id}, c.body);
    EXPECT_EQ(a.status, c.status) << c.kind << " " << a.body;
    auto e = json::parse(a.body, nullptr, false)["error"];
    EXPECT_EQ(e["code"], c.code) << c.kind;
    if (!c.message.empty()) {
      EXPECT_EQ(e["message"], c.message) << c.kind;
    }
  }
  // A label is cut to 200 characters, a codec to 32; a second PUT keeps the first row.
  const std::string label(250, 'n');
  // Both texts are plain ASCII and longer than their limits: 250 letters come back as 200 and 40
  // as 32.
  const std::string codec(40, 'c');
  f.ok(ud::put_favorite, {"radio", "st"}, R"({"label":")" + label + R"(","codec":")" + codec + R"(","bitrate":320})");
  f.ok(ud::put_favorite, {"radio", "st"}, R"({"label":"Other"})");
  auto radio = f.ok(ud::get_favorites, {})["radios"][0];
  EXPECT_EQ(radio["name"], std::string(200, 'n'));
  EXPECT_EQ(radio["codec"], std::string(32, 'c'));
  EXPECT_EQ(radio["bitrate"], 320);

  // An album removed from the library without its favorite is left out.
  f.ok(ud::put_favorite, {"album", "al_1"});
  // Enforcement is switched off for this one delete so that rows naming the album neither block it
  // nor go with it. It is switched on again because the setting stays with the connection.
  f.cat.sql("PRAGMA foreign_keys = OFF; DELETE FROM albums WHERE id = 'al_1'; PRAGMA foreign_keys = ON;");
  auto all = f.ok(ud::get_favorites, {});
  EXPECT_TRUE(all["albums"].empty());
  // The station is the one favorite left, so the recent list has to leave out the deleted album as
  // well as the album list.
  EXPECT_EQ(all["recent"].size(), 1u);
  // A stored snapshot that is not one readable object reads as the defaults.
  struct Snapshot {
    std::string text;
    json read;  // codec, bitrate, favicon
  };
  // Three plain values in braces make a JSON array, in the order codec, bitrate, favicon. The
  // expected values below are written the same way.
  const json defaults = {"", 0, nullptr};
  // A missing key falls back alone: a bitrate of 64 without a codec reads as "", 64, null. A value
  // of the wrong type, a repeated key or text after the object drops the whole snapshot, so a
  // bitrate sent as "64" loses the codec AAC too. Null is fine for favicon but not for codec.
  const std::vector<Snapshot> snapshots = {
      {R"({"codec":"AAC","bitrate":64,"favicon":"i.png"})", {"AAC", 64, "i.png"}},
      {R"({"bitrate":64,"other":[1]} )", {"", 64, nullptr}},
      {R"({"codec":"AAC","favicon":null})", {"AAC", 0, nullptr}},
      {"", defaults},
      {"garbage", defaults},
      {R"(["AAC",64,"i.png"])", defaults},
      {R"({"codec":"AAC"} x)", defaults},
      {R"({"codec":"AAC","codec":"MP3"})", defaults},
      {R"({"codec":"AAC","bitrate":"64"})", defaults},
      {R"({"codec":null,"bitrate":64})", defaults},
  };
  for (const auto& sn : snapshots) {
    // The text is pasted into the SQL as it stands, so a new case must not hold a single quote.
    // Only one station is stored, so the update reaches one row.
    f.cat.sql("UPDATE favorites SET snapshot = '" + sn.text + "' WHERE kind = 'radio';");
    radio = f.ok(ud::get_favorites, {})["radios"][0];
    // The inner parentheses are needed: the macro would otherwise split its arguments at the
    // commas inside the braces.
    EXPECT_EQ((json{radio["codec"], radio["bitrate"], radio["favicon"]}), sn.read) << sn.text;
  }
}

TEST(Ratings, ValuesKindsAndAnnotations) {
  Fixture f;
  f.cat.playable("tr_1", "al_1", "ar_1");
  struct Case {
    std::string kind, id, body;
    int status;
    std::string code;
  };
  // The album case shows the order of checks: 9 is out of range, yet the answer is 404, so the
  // entity is looked up before the value is judged. A value of 3.0 is malformed because it is not
  // written as an integer. Folders can be favorites but take no rating, and that is refused
  // although fo_1 does not exist here.
  const std::vector<Case> cases = {
      {"track", "tr_1", R"({"value":0})", 400, "validation.field"},
      {"track", "tr_1", R"({"value":6})", 400, "validation.field"},
      {"track", "tr_1", R"({"value":-1})", 400, "validation.field"},
      {"track", "tr_1", R"({"value":3.0})", 400, "validation.malformed"},
      {"track", "tr_1", R"({"value":"3"})", 400, "validation.malformed"},
      {"track", "tr_1", R"({"value":null})", 400, "validation.malformed"},
      {"track", "tr_1", R"({})", 400, "validation.malformed"},
      {"album", "al_none", R"({"value":9})", 404, "library.album_not_found"},
      {"folder", "fo_1", R"({"value":3})", 400, "validation.field"},
      {"Album", "al_1", R"({"value":3})", 400, "validation.field"},
      {"tracks", "tr_1", R"({"value":3})", 400, "validation.field"},
  };
  for (const auto& c : cases) {
    auto a = f.call(ud::put_rating, {c.kind, c.id}, c.body);
    EXPECT_EQ(a.status, c.status) << c.body << " " << a.body;
    EXPECT_EQ(f.code(a), c.code) << c.body;
  }
  // None of the refused requests above left a rating behind.
  EXPECT_TRUE(f.ok(ud::get_annotations, {"track", "tr_1"})["rating"].is_null());
  // Unknown keys in the body are ignored. The next PUT replaces the 4 with 2 instead of being
  // refused.
  EXPECT_EQ(f.ok(ud::put_rating, {"track", "tr_1"}, R"({"value":4,"extra":true})")["rating"], 4);
  EXPECT_EQ(f.ok(ud::put_rating, {"track", "tr_1"}, R"({"value":2})")["rating"], 2);
  f.ok(ud::put_favorite, {"track", "tr_1"});
  // Favorite and rating are kept apart: both show here, and removing the rating below leaves the
  // favorite.
  EXPECT_EQ(f.ok(ud::get_annotations, {"track", "tr_1"}), json::parse(R"({"favorited":true,"rating":2})"));
  ud::Caller other;
  other.user_id = "us_2";
  EXPECT_EQ(json::parse(f.call(ud::get_annotations, {"track", "tr_1"}, std::nullopt, "", &other).body),
            json::parse(R"({"favorited":false,"rating":null})"));
  EXPECT_EQ(f.ok(ud::remove_rating, {"track", "tr_1"}), json::parse(R"({"favorited":true,"rating":null})"));
  // Removing is softer than putting: an id that is not in the catalogue gives 200 and empty
  // annotations, not a 404.
  EXPECT_EQ(f.ok(ud::remove_rating, {"track", "nothing"}), json::parse(R"({"favorited":false,"rating":null})"));
  // A station that was never made a favorite also reads as empty, but a kind outside the known
  // ones is still refused.
  EXPECT_EQ(f.ok(ud::get_annotations, {"radio", "any"}), json::parse(R"({"favorited":false,"rating":null})"));
  EXPECT_EQ(f.code(f.call(ud::get_annotations, {"playlist", "x"})), "validation.field");
}

TEST(History, StatisticsWindowsOnChosenTimes) {
  Fixture f;
  for (const char* id : {"tr_a", "tr_b", "tr_c"}) f.cat.playable(id, "al_1", "ar_1", {std::string(id), 1, 1, 1000});
  // With no history the counts are 0 and the time and top track are null. libraryTracks is 3
  // because it counts the catalogue, not the plays.
  EXPECT_EQ(f.ok(ud::get_stats, {}),
            json::parse(R"({"totalPlays":0,"firstPlayedAt":null,"uniqueTracks":0,"libraryTracks":3,"listeningMs":0,)"
                        R"("playsWindow":0,"playsPreviousWindow":0,"listeningMsWindow":0,"newTracksWindow":0,)"
                        R"("topTrack":null})"));
  // In seconds, the unit of the ago field.
  const std::int64_t day = 86400;
  struct Play {
    const char* track;
    std::int64_t ago;  // seconds
    std::int64_t ms;
  };
  // tr_a: 40 days ago and yesterday; tr_b: twice in the previous window,
  // the older one a year ago; tr_c once, 2 days ago.
  const std::vector<Play> plays = {{"tr_a", 40 * day, 1000}, {"tr_a", day, 2000},     {"tr_b", 45 * day, 500},
                                   {"tr_b", 365 * day, 700}, {"tr_c", 2 * day, 4000}, {"tr_b", 50 * day, 100},
                                   {"tr_a", 61 * day, 50}};
  int n = 0;
  // The times are set back from the current clock, so the plays keep their place in the windows
  // whenever the test runs. The running number keeps the row ids unique.
  for (const auto& p : plays)
    f.cat.sql(
        "INSERT INTO play_history (id, user_id, track_id, played_at, watched_ms, completed, context) VALUES "
        "('ph_" +
        std::to_string(n++) + "', 'us_1', '" + p.track + "', '" + shared_types::utc_after(-p.ago) + "', " +
        std::to_string(p.ms) + ", 1, 'album');");
  auto s = f.ok(ud::get_stats, {});
  // The totals take in the whole history, including the plays older than both windows. The
  // listening time is 1000 + 2000 + 500 + 700 + 4000 + 100 + 50 = 8350.
  EXPECT_EQ(s["totalPlays"], 7);
  EXPECT_EQ(s["uniqueTracks"], 3);
  EXPECT_EQ(s["listeningMs"], 8350);
  // The current window holds the plays of 1 and 2 days ago, 2000 + 4000 = 6000 ms. The previous
  // one holds those of 40, 45 and 50 days ago. The plays of 61 and 365 days ago fall outside both.
  // No play sits close to an edge, so a slow run cannot move one across.
  EXPECT_EQ(s["playsWindow"], 2);
  EXPECT_EQ(s["listeningMsWindow"], 6000);
  EXPECT_EQ(s["playsPreviousWindow"], 3);
  // The one new track is tr_c, whose first play was 2 days ago.
  EXPECT_EQ(s["newTracksWindow"], 1);           // tr_a was first heard long ago
  EXPECT_EQ(s["topTrack"]["trackId"], "tr_a");  // 3 plays each; tr_a's latest is newer
  EXPECT_EQ(s["topTrack"]["plays"], 3);
  // The times are compared as text, which works for a fixed-width format that starts with the
  // year. The extra 5 seconds are slack for the clock moving between the insert and this line.
  EXPECT_LE(s["firstPlayedAt"].get<std::string>(), shared_types::utc_after(-365 * day + 5));

  auto h = f.ok(ud::get_history, {});
  ASSERT_EQ(h.size(), 7u);
  // Newest first: yesterday's play of tr_a, then the play of tr_c from 2 days ago, whatever the
  // order of the inserts.
  EXPECT_EQ(h[0]["track"]["id"], "tr_a");
  EXPECT_EQ(h[1]["track"]["id"], "tr_c");
  EXPECT_EQ(h[0]["watchedMs"], 2000);
  // A limit of 0 is raised to 1 and not refused, while text that is not a number gives 400.
  auto limited = f.call(ud::get_history, {}, std::nullopt, "limit=0");
  EXPECT_EQ(json::parse(limited.body).size(), 1u);
  EXPECT_EQ(f.call(ud::get_history, {}, std::nullopt, "limit=x").status, 400);
}

TEST(Playlists, CreateRenameItemsOrderAndOwnership) {
  Fixture f;
  for (const char* id : {"tr_a", "tr_b", "tr_c"}) f.cat.playable(id, "al_1", "ar_1", {std::string(id), 1, 1, 1000});
  // The raw string leaves the escape to the JSON parser, which turns it into an ideographic space.
  // It counts as white space, so the name is blank after trimming.
  EXPECT_EQ(f.code(f.call(ud::create_playlist, {}, R"({"name":" \u3000 "})")), "validation.field");
  auto p = f.ok(ud::create_playlist, {}, R"({"name":"  Mix  ","description":"evening"})", 201);
  const std::string id = p["id"];
  EXPECT_EQ(p["name"], "Mix");
  EXPECT_EQ(p["kind"], "manual");
  EXPECT_EQ(p["createdAt"], p["updatedAt"]);

  // A rename with the name alone keeps the description; null clears it.
  EXPECT_EQ(f.ok(ud::rename_playlist, {id}, R"({"name":"Night"})")["description"], "evening");
  EXPECT_TRUE(f.ok(ud::rename_playlist, {id}, R"({"name":"Night","description":null})")["description"].is_null());
  EXPECT_EQ(f.ok(ud::rename_playlist, {id}, R"({"name":"Night","description":"late"})")["description"], "late");
  // A body may also be an array that gives name and description by position. The same rule holds
  // as for the object: a missing second element keeps the description, and null clears it.
  EXPECT_EQ(f.ok(ud::rename_playlist, {id}, R"(["Night"])")["description"], "late");
  EXPECT_EQ(f.ok(ud::rename_playlist, {id}, R"(["Night","dawn"])")["description"], "dawn");
  EXPECT_TRUE(f.ok(ud::rename_playlist, {id}, R"(["Night",null])")["description"].is_null());
  EXPECT_EQ(f.ok(ud::rename_playlist, {id}, R"({"name":"Night","description":"late"})")["description"], "late");

  // One unknown track refuses the whole list. The tr_a sent with it is not stored either, since
  // the next successful call ends with exactly four items.
  EXPECT_EQ(f.code(f.call(ud::add_playlist_items, {id}, R"({"trackIds":["tr_a","tr_none"]})")),
            "library.track_not_found");
  EXPECT_EQ(f.code(f.call(ud::add_playlist_items, {"pl_none"}, R"({"trackIds":["tr_a"]})")),
            "library.playlist_not_found");
  // The same track may appear more than once. Each entry gets its own id, and ordering and removal
  // work on those ids, not on track ids.
  auto d = f.ok(ud::add_playlist_items, {id}, R"({"trackIds":["tr_a","tr_b","tr_c","tr_a"]})");
  ASSERT_EQ(d["items"].size(), 4u);
  // Inside the playlist object items is a count, while at the top of the detail it is the list of
  // entries.
  EXPECT_EQ(d["playlist"]["items"], 4);
  std::vector<std::string> items;
  for (const auto& i : d["items"]) items.push_back(i["id"]);

  // Collects the track ids of the entries in order, not their titles.
  auto titles = [&](const json& detail) {
    std::vector<std::string> out;
    for (const auto& i : detail["items"]) out.push_back(i["track"]["id"]);
    return out;
  };
  // Only the last entry named: it goes first, the rest keep their order.
  d = f.ok(ud::set_playlist_order, {id}, R"({"itemIds":[")" + items[3] + R"("]})");
  EXPECT_EQ(titles(d), (std::vector<std::string>{"tr_a", "tr_a", "tr_b", "tr_c"}));
  // The first two entries are both tr_a, so the track ids alone cannot show which one moved. The
  // entry id can.
  EXPECT_EQ(d["items"][0]["id"], items[3]);
  // The ids captured from the first answer are still valid after a reorder: moving an entry
  // changes its place, not its id.
  d = f.ok(ud::set_playlist_order, {id},
           R"({"itemIds":[")" + items[2] + R"(",")" + items[1] + R"(",")" + items[0] + R"(",")" + items[3] + R"("]})");
  EXPECT_EQ(titles(d), (std::vector<std::string>{"tr_c", "tr_b", "tr_a", "tr_a"}));
  // items[1] is the entry of tr_b. Removing an entry that does not exist gives 204 as well, so the
  // call can be repeated.
  EXPECT_EQ(f.call(ud::remove_playlist_item, {id, items[1]}).status, 204);
  EXPECT_EQ(f.call(ud::remove_playlist_item, {id, "pi_none"}).status, 204);
  d = f.ok(ud::get_playlist, {id});
  EXPECT_EQ(titles(d), (std::vector<std::string>{"tr_c", "tr_a", "tr_a"}));
  // Positions count from 0 without gaps: the last of three entries is at 2 although one before it
  // was removed.
  EXPECT_EQ(d["items"][2]["position"], 2);
  // An append continues after the largest order value.
  d = f.ok(ud::add_playlist_items, {id}, R"({"trackIds":["tr_b"]})");
  EXPECT_EQ(titles(d).back(), "tr_b");

  auto list = f.ok(ud::list_playlists, {});
  ASSERT_EQ(list.size(), 1u);
  // Three entries left after the removal plus the one appended.
  EXPECT_EQ(list[0]["items"], 4);

  ud::Caller other;
  other.user_id = "us_2";
  // A playlist of another user answers like one that does not exist, so the answer does not reveal
  // that the id is in use. The delete among these calls must leave the playlist in place, since
  // its owner deletes it with 204 below.
  for (auto h : {ud::get_playlist, ud::delete_playlist, ud::export_playlist})
    EXPECT_EQ(f.code(f.call(h, {id}, std::nullopt, "", &other)), "library.playlist_not_found");
  EXPECT_TRUE(json::parse(f.call(ud::list_playlists, {}, std::nullopt, "", &other).body).empty());

  EXPECT_EQ(f.call(ud::delete_playlist, {id}).status, 204);
  EXPECT_EQ(f.code(f.call(ud::get_playlist, {id})), "library.playlist_not_found");
}

TEST(Playlists, LeftOutListsChangeNothing) {
  Fixture f;
  f.cat.playable("tr_a", "al_1", "ar_1", {std::string("A"), 1, 1, 1000});
  const std::string id = f.ok(ud::create_playlist, {}, R"({"name":"P"})", 201)["id"];
  auto before = f.ok(ud::add_playlist_items, {id}, R"({"trackIds":["tr_a"]})");
  struct Case {
    Fixture::Handler handler;
    std::string playlist, body, verdict;  // verdict empty: 200 and the detail unchanged
  };
  // Left out and null are not the same: an empty object, an empty array or an empty list is a
  // request for no change, but null or a value of the wrong type is malformed. The playlist is
  // looked up even when there is nothing to do, so pl_none is still a 404. An order that names
  // only an unknown entry is ignored.
  const std::vector<Case> cases = {
      {ud::add_playlist_items, id, "{}", ""},
      {ud::add_playlist_items, id, R"({"trackIds":[]})", ""},
      {ud::add_playlist_items, id, "[]", ""},
      {ud::add_playlist_items, id, R"({"trackIds":null})", "400 validation.malformed"},
      {ud::add_playlist_items, id, R"({"trackIds":"tr_a"})", "400 validation.malformed"},
      {ud::add_playlist_items, "pl_none", "{}", "404 library.playlist_not_found"},
      {ud::set_playlist_order, id, "{}", ""},
      {ud::set_playlist_order, id, R"({"itemIds":["pi_none"]})", ""},
      {ud::set_playlist_order, id, R"({"itemIds":[1]})", "400 validation.malformed"},
      {ud::set_playlist_order, "pl_none", "{}", "404 library.playlist_not_found"},
  };
  for (const auto& c : cases) {
    auto a = f.call(c.handler, {c.playlist}, c.body);
    if (c.verdict.empty()) {
      EXPECT_EQ(a.status, 200) << c.body << a.body;
      // The whole answer is compared, so a change to any field of the playlist or its entries
      // would show.
      EXPECT_EQ(json::parse(a.body, nullptr, false), before) << c.body;
    } else {
      EXPECT_EQ(f.verdict(a), c.verdict) << c.body;
    }
  }
  EXPECT_EQ(f.ok(ud::get_playlist, {id}), before);
}

TEST(Playlists, ImportOfTheM3uTextItself) {
  Fixture f;
  f.cat.playable("tr_a", "al_1", "ar_1", {std::string("A"), 1, 1, 1000});
  // The path "nowhere" matches nothing, but each one follows an id line that does. The id settles
  // the entry, so two entries are added and none is skipped.
  const std::string text = "#EXTM3U\n#EXTCORVANTIQUE:tr_a\nnowhere\n#EXTCORVANTIQUE:tr_a\nnowhere\n";
  struct Case {
    std::string content_type, query, body, verdict;  // verdict empty: 201 with both entries
  };
  // Raw text takes its name from the query, percent-decoded and trimmed, so %20Raw%20 gives Raw
  // and %20 alone is blank. The media type is compared without regard to case or parameters, and
  // only two spellings are taken. A repeated name, or a byte such as 0xFF that is not valid UTF-8,
  // is malformed.
  const std::vector<Case> cases = {
      {"audio/x-mpegurl", "name=Raw", text, ""},
      {"Audio/X-MpegURL; charset=utf-8", "name=%20Raw%20", text, ""},
      {"application/x-mpegurl", "name=Raw", text, ""},
      {"audio/x-mpegurl", "", text, "400 validation.field name"},
      {"audio/x-mpegurl", "name=%20", text, "400 validation.field name"},
      {"audio/x-mpegurl", "name=A&name=B", text, "400 validation.malformed"},
      {"audio/x-mpegurl", "name=Raw", "#EXTM3U\n/m/\xff.flac\n", "400 validation.malformed"},
      {"audio/x-mpegurl", "name=Raw", std::string(1024u * 1024u + 1, '#'), "413 validation.too_large"},
      {"application/vnd.apple.mpegurl", "name=Raw", text, "400 validation.malformed"},
      {"text/plain", "name=Raw", text, "400 validation.malformed"},
      {"", "name=Raw", text, "400 validation.malformed"},
      // The JSON form still takes its name from the body alone.
      {"application/json", "name=Raw", text, "400 validation.malformed"},
  };
  for (const auto& c : cases) {
    auto a = f.raw(ud::import_playlist, c.content_type, c.body, c.query);
    if (!c.verdict.empty()) {
      EXPECT_EQ(f.verdict(a), c.verdict) << c.content_type << " " << c.query;
      continue;
    }
    // An assertion, because the lines below read fields that an error answer does not have.
    ASSERT_EQ(a.status, 201) << c.content_type << a.body;
    auto r = json::parse(a.body);
    EXPECT_EQ(r["playlist"]["name"], "Raw");
    EXPECT_EQ(r["playlist"]["kind"], "imported");
    EXPECT_EQ(r["added"], 2);
    EXPECT_EQ(r["skipped"], 0);
  }
  // Only the successful imports made playlists.
  EXPECT_EQ(f.ok(ud::list_playlists, {}).size(), 3u);
}

TEST(Playlists, ExportAndImportRoundTripOfAThousandItems) {
  Fixture f;
  // 1,000 entries over 50 tracks: every tenth track's file is missing and
  // every seventh title holds line breaks and a tab.
  std::vector<std::string> tracks;
  // Track 0 has the shortest duration, 999 ms. The last argument marks the file as missing for
  // tracks 3, 13, 23, 33 and 43.
  for (int i = 0; i < 50; ++i) {
    const std::string id = "tr_" + std::to_string(i);
    std::string title = "Title " + std::to_string(i);
    if (i % 7 == 0) title += "\nsecond line\r\n\tthird";
    f.cat.playable(id, "al_1", "ar_1", {title, 1, i, 1000 * i + 999}, i % 10 == 3);
    tracks.push_back(id);
  }
  auto created = f.ok(ud::create_playlist, {}, R"({"name":"Big"})", 201);
  const std::string id = created["id"];
  std::vector<std::string> order;
  // 13 and 50 share no factor, so each run of 50 entries visits every track once, starting 0, 13,
  // 26, 39, 2. Each track appears 20 times, out of catalogue order, so an import that sorted or
  // dropped repeats would not match.
  for (int i = 0; i < 1000; ++i) order.push_back(tracks[(i * 13) % 50]);
  json ids = order;
  f.ok(ud::add_playlist_items, {id}, json{{"trackIds", ids}}.dump());

  auto exported = f.call(ud::export_playlist, {id});
  ASSERT_EQ(exported.status, 200);
  EXPECT_EQ(exported.headers.get("content-type").value_or(""), "application/x-mpegurl; charset=utf-8");
  const std::string& text = exported.body;
  // A search for the last match that may start no later than position 0, so this is true only if
  // the text begins with the header.
  EXPECT_EQ(text.rfind("#EXTM3U\n", 0), 0u);
  // Header plus three lines per entry: no label broke a line.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1 + 3 * 1000);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  // Each control character becomes one space: the first line feed gives a single space, and the
  // carriage return, line feed and tab give three. The 999 ms show as 0 because seconds are
  // rounded down.
  EXPECT_NE(text.find("#EXTINF:0,Artist One - Title 0 second line   third"), std::string::npos);

  auto imported = f.ok(ud::import_playlist, {}, json{{"name", " Back "}, {"content", text}}.dump(), 201);
  // This includes the 100 entries whose files are missing: 5 tracks, 20 times each.
  EXPECT_EQ(imported["added"], 1000);
  EXPECT_EQ(imported["skipped"], 0);
  EXPECT_EQ(imported["playlist"]["kind"], "imported");
  EXPECT_EQ(imported["playlist"]["name"], "Back");
  auto back = f.ok(ud::get_playlist, {imported["playlist"]["id"].get<std::string>()});
  std::vector<std::string> got;
  for (const auto& i : back["items"]) got.push_back(i["track"]["id"]);
  // Compares the sequence, repeats included, with the list that was first added.
  EXPECT_EQ(got, order);
}

TEST(Playlists, ExportLinesAndImportMatching) {
  Fixture f;
  // The three library paths differ in how they end: no separator, a slash and a backslash. Export
  // and import both have to join them with relative paths.
  f.cat.sql(
      "INSERT INTO library_paths (id, path, added_at, match_path) VALUES ('lp_w', 'D:\\Music', 'T', 'x'), "
      "('lp_s', '/srv/music/', 'T', 'y'), ('lp_b', 'E:\\Songs\\', 'T', 'z');");
  // No title here and no duration for tr_s below, to show what the export writes in their place.
  f.cat.track("tr_w", "al_1", "ar_1", {std::nullopt, 1, 1, 3999});
  browse_test::File w;
  w.relative_path = "Artist/Album/01.flac";
  f.cat.file("mf_w", w, "lp_w");
  f.cat.stream("ts_w", "tr_w", "mf_w");
  f.cat.track("tr_s", "al_1", "ar_1", {std::string("S"), 1, 2, std::nullopt});
  browse_test::File sf;
  sf.relative_path = "x/02.flac";
  f.cat.file("mf_s", sf, "lp_s");
  f.cat.stream("ts_s", "tr_s", "mf_s");
  f.cat.track("tr_b", "al_1", "ar_1", {std::string("B"), 1, 3, 1000});
  browse_test::File bf;
  bf.relative_path = "x/03.flac";
  f.cat.file("mf_b", bf, "lp_b");
  f.cat.stream("ts_b", "tr_b", "mf_b");
  // One file seen through two library paths, one inside the other: the
  // preferred stream wins whichever path it came through.
  f.cat.sql(
      "INSERT INTO library_paths (id, path, added_at, match_path) VALUES ('lp_o', '/srv/nest', 'T', 'o'), "
      "('lp_i', '/srv/nest/inner', 'T', 'i');");
  f.cat.track("tr_o", "al_1", "ar_1", {std::string("O"), 1, 4, 1000});
  f.cat.track("tr_i", "al_1", "ar_1", {std::string("I"), 1, 5, 1000});
  browse_test::File of;
  of.relative_path = "inner/a.flac";
  f.cat.file("mf_o", of, "lp_o");
  // This stream is marked as not preferred. Its id ts_a sorts before ts_z, so a choice by stream
  // id would give tr_o and the test would notice.
  f.cat.stream("ts_a", "tr_o", "mf_o", false);
  browse_test::File inf;
  inf.relative_path = "a.flac";
  f.cat.file("mf_i", inf, "lp_i");
  f.cat.stream("ts_z", "tr_i", "mf_i");

  // Names as other programs write them: a space and a letter with a mark
  // (stored composed), one stored decomposed, and a name two folders share.
  struct More {
    const char* track;
    const char* relative;
  };
  // The literal is split after the last byte of the marked letter because the d that follows is a
  // hex digit and would be read as part of the escape. tr_y shares the file name 02.flac with
  // tr_s, which makes that name alone ambiguous.
  for (const More m : {More{"tr_u",
                            "R\xC3\xB6"
                            "d/02 Long Road Home.flac"},
                       More{"tr_d", "Cafe\xCC\x81/t.flac"}, More{"tr_y", "y/02.flac"}}) {
    f.cat.track(m.track, "al_1", "ar_1", {std::string(m.track), 1, 6, 1000});
    browse_test::File file;
    file.relative_path = m.relative;
    f.cat.file(std::string("mf_") + m.track, file, "lp_s");
    f.cat.stream(std::string("ts_") + m.track, m.track, std::string("mf_") + m.track);
  }

  const std::string id = f.ok(ud::create_playlist, {}, R"({"name":"P"})", 201)["id"];
  // An empty playlist still exports the header line, with nothing after it.
  EXPECT_EQ(f.call(ud::export_playlist, {id}).body, "#EXTM3U\n");
  f.ok(ud::add_playlist_items, {id}, R"({"trackIds":["tr_w","tr_s","tr_b"]})");
  // 3999 ms gives 3 and a missing duration 0, while a missing title leaves nothing after the dash.
  // The path is joined with a slash unless the library path already ends in one, so the trailing
  // backslash stays and gives a backslash followed by a slash.
  EXPECT_EQ(f.call(ud::export_playlist, {id}).body,
            "#EXTM3U\n#EXTINF:3,Artist One - \n#EXTCORVANTIQUE:tr_w\nD:\\Music/Artist/Album/01.flac\n"
            "#EXTINF:0,Artist One - S\n#EXTCORVANTIQUE:tr_s\n/srv/music/x/02.flac\n"
            "#EXTINF:1,Artist One - B\n#EXTCORVANTIQUE:tr_b\nE:\\Songs\\/x/03.flac\n");

  struct Case {
    const char* name;
    // Separators may be mixed, but letter case counts, so d:\music is not D:\Music. File URLs are
    // percent-decoded and accepted with no host or with localhost; another host or scheme is
    // skipped. Marked letters match whether composed or decomposed, on either side.
    std::string content;
    // Expected tracks in playlist order, repeats included. Two id lines in a row are two entries:
    // tr_s stands alone, and the path "nowhere" belongs to tr_w. If the id is unknown, the path
    // below it decides.
    std::vector<std::string> tracks;
    // Counts entries without a match. Comment lines, the header and blank lines are not entries.
    // Text with carriage returns alone is one line starting with a hash, so it gives no entry and
    // no skip.
    int skipped;
  };
  // A relative entry matches when its whole parts end exactly one file's path, after leading dot
  // parts are dropped. Album/01.flac finds tr_w, while 02.flac ends both x/02.flac and y/02.flac
  // and is skipped. 2.flac is only part of a name, so it matches nothing. Nested library paths
  // that lead to the same file count as one file, not as two.
  const std::vector<Case> cases = {
      {"backslashes", "D:\\Music\\Artist\\Album\\01.flac\n", {"tr_w"}, 0},
      {"mixed separators, CR LF", "#EXTM3U\r\nD:\\Music/Artist/Album/01.flac\r\n", {"tr_w"}, 0},
      {"other case", "d:\\music\\artist\\album\\01.flac", {}, 1},
      {"relative entries that end one file",
       "Album/01.flac\n./x/02.flac\n..\\..\\R\xC3\xB6"
       "d\\02 Long Road Home.flac\n",
       {"tr_w", "tr_s", "tr_u"},
       0},
      {"relative entry that ends two files", "02.flac\n", {}, 1},
      {"relative entry of one file seen through nested paths", "a.flac\n", {"tr_i"}, 0},
      {"relative entry that is no whole name", "2.flac\nlac\n", {}, 2},
      {"file urls, percent-encoded",
       "file:///srv/music/x/02.flac\nfile:///srv/music/R%C3%B6d/02%20Long%20Road%20Home.flac\n"
       "file://localhost/srv/music/x/02.flac\nfile:///D:/Music/Artist/Album/01.flac\n",
       {"tr_s", "tr_u", "tr_s", "tr_w"},
       0},
      {"other urls", "http://radio.invalid/stream.mp3\nfile://elsewhere/srv/music/x/02.flac\n", {}, 2},
      {"decomposed entry, composed file",
       "/srv/music/Ro\xCC\x88"
       "d/02 Long Road Home.flac\n",
       {"tr_u"},
       0},
      {"composed entry, decomposed file", "/srv/music/Caf\xC3\xA9/t.flac\n", {"tr_d"}, 0},
      {"trailing slash of the library path", "/srv/music/x/02.flac\n/srv/music/x/02.flac\n", {"tr_s", "tr_s"}, 0},
      {"trailing backslash, as exported", "E:\\Songs\\/x/03.flac\n", {"tr_b"}, 0},
      {"trailing backslash, one separator", "E:\\Songs\\x\\03.flac\nE:/Songs/x/03.flac\n", {"tr_b", "tr_b"}, 0},
      {"unknown id falls back to the path", "#EXTCORVANTIQUE:tr_gone\n/srv/music/x/02.flac\n", {"tr_s"}, 0},
      {"second id wins", "#EXTCORVANTIQUE:tr_s\n#EXTCORVANTIQUE:tr_w\nnowhere\n", {"tr_s", "tr_w"}, 0},
      {"id at the end of the text", "#EXTCORVANTIQUE:tr_w", {"tr_w"}, 0},
      {"lower-case id line is a comment", "#extcorvantique:tr_w\n/srv/music/x/02.flac\n", {"tr_s"}, 0},
      {"byte-order mark", "\xEF\xBB\xBF#EXTM3U\n/srv/music/x/02.flac\n", {"tr_s"}, 0},
      {"byte-order mark before an entry", "\xEF\xBB\xBF/srv/music/x/02.flac\n", {"tr_s"}, 0},
      {"carriage returns alone", "#EXTM3U\r/srv/music/x/02.flac\r", {}, 0},
      {"comments only", "#EXTM3U\n# note\n\n", {}, 0},
      {"nested library paths", "/srv/nest/inner/a.flac\n/srv/nest/inner//a.flac\n", {"tr_i"}, 1},
  };
  for (const auto& c : cases) {
    // Each case makes a playlist of its own, so the entries read back below come from this content
    // alone. An import that matches nothing still answers 201.
    auto r = f.ok(ud::import_playlist, {}, json{{"name", "I"}, {"content", c.content}}.dump(), 201);
    EXPECT_EQ(r["skipped"], c.skipped) << c.name;
    auto d = f.ok(ud::get_playlist, {r["playlist"]["id"].get<std::string>()});
    std::vector<std::string> got;
    for (const auto& i : d["items"]) got.push_back(i["track"]["id"]);
    EXPECT_EQ(got, c.tracks) << c.name;
  }
  // The name is checked even though there is no content to import.
  EXPECT_EQ(f.code(f.call(ud::import_playlist, {}, R"({"name":"  ","content":""})")), "validation.field");

  // The answer tells what was skipped, where and why.
  auto told = f.ok(
      ud::import_playlist, {},
      json{{"name", "I"},
           {"content", "#EXTM3U\n/srv/music/x/02.flac\n/srv/music/none.flac\n02.flac\nhttp://a.invalid/s\n"}}
          .dump(),
      201);
  EXPECT_EQ(told["added"], 1);
  EXPECT_EQ(told["skipped"], 3);
  EXPECT_EQ(told["skippedEntries"], json::parse(R"([
      {"line":3,"entry":"/srv/music/none.flac","reason":"not_found"},
      {"line":4,"entry":"02.flac","reason":"ambiguous"},
      {"line":5,"entry":"http://a.invalid/s","reason":"not_a_file"}])"));
}

}  // namespace
