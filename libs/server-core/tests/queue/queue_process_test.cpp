// Queue, playback and mixer over the wire, against the real server after a
// real scan of an album made here with sox.

#include "support/api_server.hpp"
#include "support/sox_track.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <set>
#include <sstream>
#include <thread>

using nlohmann::json;
using server_test::sql;

namespace {

// Each test builds its own server, makes real audio files and waits for the scan to finish, so the
// constructor's steps depend on their order: files first, then the library path, then the scan,
// then the ids read back from the database.
struct Scanned : server_test::ApiServer {
  std::vector<std::string> tracks;  // in album order

  explicit Scanned(int count)
      : ApiServer(std::map<std::string, std::string>{{"CORVANTIQUE_SCANNER", SCANNER_TEST_BIN}}) {
    const auto m = dir.path() / "m";
    for (int i = 1; i <= count; ++i)
      server_test::make_track(m / "Artist" / "Album" / (std::to_string(i) + ".flac"), "Artist", "Album",
                              "Song " + std::to_string(i), i);
    ok("POST", "/api/v1/library/paths", json{{"path", m.string()}}, 201);
    const std::string job = ok("POST", "/api/v1/library/scan", json::object(), 202)["id"];
    // Polls at most 600 times with 50 ms between, so about 30 seconds plus the requests. Running
    // out of tries raises nothing here; it shows up as a wrong count in the check below.
    for (int i = 0; i < 600; ++i) {
      if (ok("GET", "/api/v1/library/scan/jobs/" + job, std::nullopt, 200)["finishedAt"].is_string()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Rows come back one per line with a closing newline, which getline strips without yielding an
    // empty last id. Ordering by track number makes tracks[0] "Song 1".
    std::istringstream ids(sql(db(), "SELECT id FROM tracks ORDER BY track_number"));
    for (std::string id; std::getline(ids, id);) tracks.push_back(id);
    // EXPECT, because a gtest ASSERT returns from the function and so can't be used in a
    // constructor.
    EXPECT_EQ(tracks.size(), static_cast<std::size_t>(count));
  }
  // Returns the queue view after the add. The fixed source "album" is what the history test later
  // reads back as the context of a play.
  json add(const std::string& track, const std::string& position, bool replace = false) {
    return ok("POST", "/api/v1/zones/local/queue/items",
              json{{"trackId", track}, {"position", position}, {"replace", replace}, {"source", "album"}}, 200);
  }
  json play(const json& body) { return ok("POST", "/api/v1/zones/local/playback", body, 200); }
  // Reads the stored sort key straight from the database. The result keeps the row's newline,
  // hence "1.0\n" in the comparisons.
  std::string ord(const json& item) {
    return sql(db(), "SELECT ord FROM queue_items WHERE id = '" + item.get<std::string>() + "'");
  }
};

std::vector<std::string> order(const json& view) {
  std::vector<std::string> out;
  for (const auto& i : view["items"]) out.push_back(i["trackId"]);
  return out;
}

TEST(QueueProcess, AnAlbumPlaysThroughIntoTheHistory) {
  Scanned s(5);
  const auto& t = s.tracks;
  auto first = s.add(t[4], "end");
  EXPECT_EQ(s.ord(first["items"][0]["id"]), "1.0\n");
  auto now = s.add(t[0], "now", true);
  // The sort key may go below zero, so nothing may assume that keys start at 1.
  EXPECT_EQ(s.ord(now["items"][0]["id"]), "-1.0\n");
  EXPECT_EQ(now["items"].size(), 1u);
  s.add(t[1], "next");
  s.play({{"command", "next"}});  // the first track ended while the album was being added
  // Repeated "next" adds line up behind each other. If each went directly after the current item,
  // these three would end as Song 1, 2, 5, 4, 3 and the order check would fail.
  s.add(t[2], "next");
  s.add(t[3], "next");
  auto album = s.add(t[4], "next");
  EXPECT_EQ(order(album), t);
  // Adding moves nothing: the current item is still the second one, reached by the "next" above.
  EXPECT_EQ(album["state"]["currentItemId"], album["items"][1]["id"]);
  EXPECT_EQ(album["items"][0]["title"], "Song 1");

  // Five minutes each, the last of unknown length.
  sql(s.db(), "UPDATE tracks SET duration_ms = 300000; UPDATE tracks SET duration_ms = NULL WHERE id = '" + t[4] + "'");
  // The first position belongs to Song 2, which is current here. Each round reports a position and
  // then leaves the track, so the four values fall on Songs 2 to 5; the last "next" has nowhere to
  // go and stops on Song 5.
  for (std::int64_t at : {120000, 180000, 297000, 240000}) {
    s.play({{"command", "position"}, {"positionMs", at}});
    s.play({{"command", "next"}});
  }
  auto end = s.ok("GET", "/api/v1/zones/local/queue", std::nullopt, 200);
  EXPECT_EQ(end["state"]["currentItemId"], end["items"][4]["id"]);
  EXPECT_EQ(end["state"]["status"], "stopped");
  // Song 1 left without a report and Song 2 at 2 of 5 minutes, and neither has a row. Song 3 at 3
  // minutes is a play but not a completed one, Song 4 at 297 of 300 seconds is completed, and Song
  // 5 can't be completed by position as its length is unknown.
  EXPECT_EQ(sql(s.db(), "SELECT track_id || ' ' || completed || ' ' || context FROM play_history ORDER BY rowid"),
            t[2] + " 0 album\n" + t[3] + " 1 album\n" + t[4] + " 0 album\n");

  s.play({{"command", "repeat"}, {"mode", "all"}});
  EXPECT_EQ(s.play({{"command", "next"}})["state"]["currentItemId"], end["items"][0]["id"]);
  EXPECT_EQ(s.play({{"command", "prev"}})["state"]["currentItemId"], end["items"][4]["id"]);
  // Command names are case-sensitive. This uses call, since ok is given the status it expects and
  // verdict needs the refused reply itself.
  EXPECT_EQ(server_test::verdict(s.call("POST", "/api/v1/zones/local/playback", json{{"command", "Next"}})),
            "400 validation.field command");
}

// Gives an empty string when nothing is current, where a plain get on a null would throw.
std::string current(const json& view) {
  return view["state"]["currentItemId"].is_string() ? view["state"]["currentItemId"].get<std::string>() : "";
}

TEST(QueueProcess, ShuffleVisitsEveryItemOncePerPassAndPrevWalksBack) {
  Scanned s(3);
  // With the first item fixed, a shuffle could match the stored order by chance; 50 items make
  // that one in 49 factorial. Only three tracks fill them, so items must be told apart by item id,
  // not track id.
  constexpr int kItems = 50;
  std::vector<std::string> stored;
  json view;
  for (int i = 0; i < kItems; ++i) view = s.add(s.tracks[static_cast<std::size_t>(i % 3)], "end");
  for (const auto& item : view["items"]) stored.push_back(item["id"]);
  ASSERT_EQ(stored.size(), static_cast<std::size_t>(kItems));

  std::vector<std::string> played{current(s.play({{"command", "play"}}))};
  EXPECT_EQ(played[0], stored[0]);
  // Switched on while the first item plays, which therefore counts as already heard: 49 more steps
  // complete the pass.
  s.play({{"command", "shuffle"}, {"shuffle", true}});
  for (int i = 1; i < kItems; ++i) {
    view = s.play({{"command", "next"}});
    ASSERT_EQ(view["state"]["status"], "playing") << "step " << i;
    played.push_back(current(view));
  }
  EXPECT_NE(played, stored);
  // Both sides hold 50 entries before becoming sets, so equal sets also prove that no item came
  // twice.
  EXPECT_EQ(std::set<std::string>(played.begin(), played.end()), std::set<std::string>(stored.begin(), stored.end()));
  // Every item was heard: without repeat all the queue ends where it is.
  view = s.play({{"command", "next"}});
  EXPECT_EQ(view["state"]["status"], "stopped");
  EXPECT_EQ(current(view), played.back());
  std::vector<std::string> ids;
  for (const auto& item : view["items"]) ids.push_back(item["id"]);
  // Shuffling leaves the queue's own order untouched.
  EXPECT_EQ(ids, stored);

  // Starts at 48 because the zone still stands on played[49].
  for (int i = kItems - 2; i >= 0; --i)
    ASSERT_EQ(current(s.play({{"command", "prev"}})), played[static_cast<std::size_t>(i)]) << i;
  // At the start of the pass "prev" stays on the first item.
  EXPECT_EQ(current(s.play({{"command", "prev"}})), played[0]);

  // Forward again retraces the same order, then repeat all begins a second
  // pass that is again every item once, not opening with the last one.
  for (int i = 1; i < kItems; ++i)
    ASSERT_EQ(current(s.play({{"command", "next"}})), played[static_cast<std::size_t>(i)]) << i;
  s.play({{"command", "repeat"}, {"mode", "all"}});
  std::vector<std::string> second;
  for (int i = 0; i < kItems; ++i) second.push_back(current(s.play({{"command", "next"}})));
  EXPECT_NE(second.front(), played.back());
  EXPECT_EQ(std::set<std::string>(second.begin(), second.end()), std::set<std::string>(stored.begin(), stored.end()));

  // Off again: the stored order from the current item.
  const auto at = std::find(stored.begin(), stored.end(), second.back()) - stored.begin();
  s.play({{"command", "shuffle"}, {"shuffle", false}});
  // Repeat all is still on, so if the second pass ended on stored[49] the next item is stored[0];
  // the modulo covers that.
  EXPECT_EQ(current(s.play({{"command", "next"}})), stored[static_cast<std::size_t>((at + 1) % kItems)]);
}

TEST(QueueProcess, RepeatOneRestartsAtTheNaturalEndOnly) {
  Scanned s(3);
  for (const auto& t : s.tracks) s.add(t, "end");
  auto view = s.play({{"command", "play"}});
  const std::string first = current(view);
  s.play({{"command", "repeat"}, {"mode", "one"}});
  s.play({{"command", "position"}, {"positionMs", 150}});
  // The "ended" flag tells a track running out from a press of the button; only the former
  // restarts the item under repeat one.
  view = s.play({{"command", "next"}, {"ended", true}});
  EXPECT_EQ(current(view), first);
  EXPECT_EQ(view["state"]["positionMs"], 0);
  EXPECT_EQ(view["state"]["status"], "playing");
  // The restart itself writes one completed play. With no rows min() is null, which makes the
  // whole string null, so an empty history fails too.
  EXPECT_EQ(sql(s.db(), "SELECT count(*) || ' ' || min(completed) FROM play_history"), "1 1\n");
  // The buttons still move.
  view = s.play({{"command", "next"}});
  EXPECT_EQ(current(view), view["items"][1]["id"]);
  EXPECT_EQ(current(s.play({{"command", "prev"}})), first);
}

// The last report lags the end by up to its interval, and a track of a few
// seconds may end before any report.
TEST(QueueProcess, ATrackThatPlayedToItsEndIsACompletedPlay) {
  struct Case {
    const char* name;
    std::int64_t duration_ms;
    // Empty means that no position is sent before the track ends.
    std::optional<std::int64_t> last_report;
    bool natural_end;
    std::string history;
  };
  // A natural end counts the full length whatever the last report said: 294000 becomes 300000 and
  // completed. The same report followed by a skip stays at 294000 and not completed.
  const std::vector<Case> cases = {
      {"five minutes, last report 6 s before the end", 300000, 294000, true, "300000 1\n"},
      {"four seconds, never reported", 4000, std::nullopt, true, "4000 1\n"},
      {"five minutes, skipped by hand 6 s before the end", 300000, 294000, false, "294000 0\n"},
  };
  Scanned s(2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One scanned library serves all cases, so the history is cleared for the query below to see
    // this case's row alone.
    sql(s.db(), "DELETE FROM play_history; UPDATE tracks SET duration_ms = " + std::to_string(c.duration_ms));
    s.add(s.tracks[0], "now", true);
    s.add(s.tracks[1], "end");
    if (c.last_report) s.play({{"command", "position"}, {"positionMs", *c.last_report}});
    json next = {{"command", "next"}};
    if (c.natural_end) next["ended"] = true;
    s.play(next);
    EXPECT_EQ(sql(s.db(), "SELECT watched_ms || ' ' || completed FROM play_history"), c.history);
  }
}

TEST(QueueProcess, MixerStateGainsAndPresets) {
  Scanned s(1);
  json band = {{"kind", "high_shelf"}, {"freqHz", 8000}, {"gainDb", -1.5}, {"q", 0.7}, {"enabled", false}};
  json params = {{"gainDb", 0.1},
                 {"bands", json(std::vector<json>(8, band))},
                 {"panDb", 0},
                 {"mono", false},
                 {"thresholdDb", -3},
                 {"attackMs", 5},
                 {"releaseMs", 80},
                 {"crossfeedDb", -60},
                 {"crossfeedDelayMs", 0.3}};
  json node = {{"kind", "eq"}, {"name", "Room"}, {"bypass", true}, {"params", params}};
  // Eight nodes of eight bands each are accepted; nine nodes are refused further down. The chain
  // is compared whole, so every number and flag has to survive storage.
  const json chain = json(std::vector<json>(8, node));
  auto set = s.ok("PUT", "/api/v1/zones/local/dsp",
                  json{{"enabled", true},
                       {"chain", chain},
                       {"volume", 0.7},
                       {"normalization", {{"mode", "track"}, {"preAmpDb", 2}}}},
                  200);
  EXPECT_EQ(set["chain"], chain);
  EXPECT_EQ(s.ok("GET", "/api/v1/zones/local/dsp", std::nullopt, 200), set);
  EXPECT_EQ(sql(s.db(), "SELECT volume FROM zone_dsp"), "0.7\n");
  EXPECT_EQ(server_test::verdict(s.call("PUT", "/api/v1/zones/local/dsp",
                                        json{{"enabled", true}, {"chain", json(std::vector<json>(9, node))}})),
            "400 validation.field chain");

  sql(s.db(), "UPDATE media_files SET rg_track_gain_db = 8, rg_track_peak = 0.5");
  auto view = s.add(s.tracks[0], "now");
  const auto& gain = view["items"][0]["normalization"];
  // The track gain of 8 dB plus 2 dB pre-amp asks for 10 dB, but a peak of 0.5 leaves only 20 *
  // log10(1 / 0.5) = 6.0206 dB before full scale, so the peak decides.
  EXPECT_NEAR(gain["gainDb"].get<double>(), 6.0206, 1e-3);
  EXPECT_EQ(gain["source"], "track");
  EXPECT_EQ(gain["cappedByPeak"], true);

  auto preset = s.ok("POST", "/api/v1/mixer/presets", json{{"name", " Room "}, {"chain", chain}}, 201);
  // Surrounding spaces are trimmed from the name before it is stored.
  EXPECT_EQ(preset["name"], "Room");
  EXPECT_EQ(preset["chain"], chain);
  const std::string id = preset["id"];
  // Volume is left out on purpose: a field missing from the request keeps its value, as the volume
  // check at the end shows.
  s.ok("PUT", "/api/v1/zones/local/dsp", json{{"enabled", true}, {"chain", json::array()}, {"presetId", id}}, 200);
  EXPECT_EQ(s.ok("GET", "/api/v1/mixer/presets", std::nullopt, 200).size(), 1u);
  EXPECT_EQ(s.call("GET", "/api/v1/mixer/presets/" + id).status, 405);
  s.ok("DELETE", "/api/v1/mixer/presets/" + id, std::nullopt, 204);
  auto after = s.ok("GET", "/api/v1/zones/local/dsp", std::nullopt, 200);
  // Deleting a preset that a zone refers to clears the reference and leaves the zone's other
  // settings alone.
  EXPECT_TRUE(after["presetId"].is_null());
  EXPECT_EQ(after["volume"], set["volume"]);
  EXPECT_EQ(after["enabled"], true);
}

}  // namespace
