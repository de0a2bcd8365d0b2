// The queue and playback handlers over a real state and a small catalogue:
// placement, stepping, the listening history, the view and the events.

#include "server_core/queue/routes.hpp"

#include "library/catalogue.hpp"
#include "shared_types/time.hpp"
#include "support/state_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace {

using nlohmann::json;
namespace queue = server_core::library::queue;

// The history cases depend on this length: 180000 ms is 60 percent of it and 297000 ms is 99
// percent.
constexpr std::int64_t kFiveMinutes = 300000;

// Sets up one user, one album and its playable tracks, and wraps the handlers so that each test
// reads as a list of commands. Zone local needs no setup here.
struct Fixture : server_test::StateFixture {
  // Built from the database that the base class opens, which works because bases are constructed
  // before members.
  browse_test::Catalogue cat{*app->db};

  // An album of `tracks` tracks tr_1.. of `duration` ms (none: unknown).
  explicit Fixture(int tracks = 3, std::optional<std::int64_t> duration = kFiveMinutes) {
    exec(
        "INSERT INTO users (id, username, password_hash, created_at, updated_at) VALUES ('us_1', 'ann', 'x', 't', 't')");
    cat.path();
    cat.artist("ar_1", "artist", "Artist");
    cat.album("al_1", "album", "ar_1", "Album");
    // Later tests use ids that playable derives from the track id, such as mf_tr_1 for the file
    // and ts_tr_1 for the stream.
    for (int i = 1; i <= tracks; ++i)
      cat.playable("tr_" + std::to_string(i), "al_1", "ar_1", {"Song " + std::to_string(i), 1, i, duration});
  }

  // The track id is written last, into a copy of extra, so extra can carry any other member of the
  // body. Without a position the item goes to the end.
  json add(const std::string& zone, const std::string& track, const json& extra = json::object(), int expect = 200) {
    json body = extra;
    body["trackId"] = track;
    return call(queue::enqueue, {zone}, body, expect);
  }
  json play(const std::string& zone, json body, int expect = 200) {
    return call(queue::playback, {zone}, body, expect);
  }
  // Reads the stored sort key as text, which is why the tests expect strings such as "1.0". The
  // item must exist, since the result is dereferenced unchecked.
  std::string ord(const json& item) {
    return *value("SELECT ord FROM queue_items WHERE id = '" + item.get<std::string>() + "'");
  }
  // The track ids of the queue in play order.
  static std::vector<std::string> order(const json& view) {
    std::vector<std::string> out;
    for (const auto& i : view["items"]) out.push_back(i["trackId"]);
    return out;
  }
  // One entry per row, oldest first, as track, completed flag, watched milliseconds and context:
  // "tr_1:0:200000:manual". With no rows group_concat yields NULL, which becomes an empty string
  // here.
  std::string history() {
    return value(
               "SELECT group_concat(track_id || ':' || completed || ':' || watched_ms || ':' || context, ' ') FROM "
               "(SELECT * FROM play_history ORDER BY rowid)")
        .value_or("");
  }
  // A network zone with no endpoint bound. Starting playback or stepping in it is refused, while
  // queueing for later, pause, repeat and shuffle are accepted.
  std::string network_zone() {
    exec("INSERT INTO zones (id, name, kind, created_at, updated_at) VALUES ('zn_net', 'Den', 'network', 't', 't')");
    return "zn_net";
  }
};

using Tracks = std::vector<std::string>;

// A zone, a body and "status code field" of the answer.
struct Refusal {
  std::string zone;
  json body;
  std::string verdict;
};

// All cases run against the same fixture, so a refusal that changed something could spoil the
// cases after it.
template <std::size_t N>
void expect_refusals(Fixture& f, server_test::StateFixture::Handler h, const Refusal (&cases)[N]) {
  for (const auto& c : cases) EXPECT_EQ(f.refusal(h, {c.zone}, c.body), c.verdict) << c.body;
}

TEST(QueuePlacement, NowNextAndEnd) {
  Fixture f(6);
  // Placing at the end of an empty queue gives key 1.0 and selects nothing: the player stays
  // stopped with no current item.
  auto empty = f.add("local", "tr_1", {{"position", "end"}});
  EXPECT_EQ(f.ord(empty["items"][0]["id"]), "1.0");
  EXPECT_EQ(empty["state"], (json{{"currentItemId", nullptr},
                                  {"positionMs", 0},
                                  {"status", "stopped"},
                                  {"repeat", "off"},
                                  {"shuffle", false}}));
  f.call(queue::clear_queue, {"local"}, std::nullopt, 200);

  // Now puts the item ahead of everything and makes it current. An empty queue gives -1.0, and the
  // next such addition goes one lower, to -2.0.
  auto first = f.add("local", "tr_1", {{"position", "now"}});
  const auto first_id = first["items"][0]["id"];
  EXPECT_EQ(f.ord(first_id), "-1.0");
  EXPECT_EQ(first["state"]["currentItemId"], first_id);
  EXPECT_EQ(first["state"]["status"], "playing");
  auto before = f.add("local", "tr_2", {{"position", "now"}});
  EXPECT_EQ(f.ord(before["items"][0]["id"]), "-2.0");
  EXPECT_EQ(Fixture::order(before), (Tracks{"tr_2", "tr_1"}));

  // Current at 3.0, followed by 4.0: two nexts share 3.0, in request order.
  f.call(queue::clear_queue, {"local"}, std::nullopt, 200);
  // The rows are written directly so that the keys around the current item are known exactly.
  f.exec(
      "INSERT INTO queue_items (id, zone_id, track_id, ord, source, added_at) VALUES ('qu_c', 'local', 'tr_1', 3.0, "
      "'manual', 't'), ('qu_d', 'local', 'tr_2', 4.0, 'manual', 't')");
  // Relies on the player_state row left by the additions above; without that row the update would
  // change nothing.
  f.exec("UPDATE player_state SET current_item_id = 'qu_c' WHERE zone_id = 'local'");
  f.add("local", "tr_3", {{"position", "next"}});
  auto two = f.add("local", "tr_4", {{"position", "next"}});
  // Both new items take the current item's key, 3.0, and ties are played in the order of
  // insertion. That keeps the second next behind the first, and both ahead of tr_2 at 4.0.
  EXPECT_EQ(Fixture::order(two), (Tracks{"tr_1", "tr_3", "tr_4", "tr_2"}));
  EXPECT_EQ(f.ord(two["items"][2]["id"]), "3.0");
  // The position in the view is a running number from 1, unrelated to the stored key.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(two["items"][i]["position"], i + 1);

  // No current item: next is end; replace is honoured only with now.
  f.exec("UPDATE player_state SET current_item_id = NULL WHERE zone_id = 'local'");
  // The highest key is 4.0, so the item gets 5.0. The four earlier items are still there, which
  // shows that replace was ignored.
  auto tail = f.add("local", "tr_5", {{"position", "next"}, {"replace", true}});
  EXPECT_EQ(f.ord(tail["items"][4]["id"]), "5.0");
  // A null position is accepted and means the end.
  auto absent = f.add("local", "tr_6", {{"position", nullptr}, {"replace", true}});
  EXPECT_EQ(Fixture::order(absent).back(), "tr_6");
  EXPECT_EQ(absent["items"].size(), 6u);
}

TEST(QueuePlacement, AlbumFlowKeepsAlbumOrderWhenNextIsPostedMidway) {
  Fixture f(5);
  // A leftover item that the replace below has to remove.
  f.add("local", "tr_4", {{"position", "end"}});
  // With now, replace empties the queue before the new item goes in, so the album starts alone.
  auto started = f.add("local", "tr_1", {{"position", "now"}, {"replace", true}, {"source", "album"}});
  EXPECT_EQ(Fixture::order(started), (Tracks{"tr_1"}));
  f.add("local", "tr_2", {{"position", "next"}, {"source", "album"}});
  f.play("local", {{"command", "next"}});  // the endpoint finished track 1 meanwhile
  // The current item is tr_2 by now, so next means after tr_2. The remaining tracks still line up
  // in album order although the player moved between the requests.
  f.add("local", "tr_3", {{"position", "next"}, {"source", "album"}});
  auto done = f.add("local", "tr_4", {{"position", "next"}, {"source", "album"}});
  EXPECT_EQ(Fixture::order(done), (Tracks{"tr_1", "tr_2", "tr_3", "tr_4"}));
  EXPECT_EQ(done["items"][1]["id"], done["state"]["currentItemId"]);
  EXPECT_EQ(done["items"][0]["source"], "album");
}

TEST(QueueEnqueue, RefusalsInTheirOrder) {
  Fixture f(1);
  const std::string net = f.network_zone();
  // Each case breaks two or more rules where it can, and the verdict tells which is checked first:
  // body shape, zone, track, stream, position, endpoint. For example, zn_none with a misspelt
  // trackId gives 400, but zn_none with an unknown track gives 404 for the zone. Positions are
  // matched exactly, including case and spaces.
  const Refusal cases[] = {
      {"zn_none", {{"trackId", "tr_none"}}, "404 zone.not_found "},
      {"zn_none", {{"track", "tr_1"}}, "400 validation.malformed "},
      {"local", {{"trackId", "tr_none"}, {"streamId", "ts_x"}, {"position", "bad"}}, "404 library.track_not_found "},
      {"local", {{"trackId", "tr_1"}, {"streamId", "ts_x"}, {"position", "bad"}}, "400 validation.field streamId"},
      {"local", {{"trackId", "tr_1"}, {"position", "NOW"}}, "400 validation.field position"},
      {"local", {{"trackId", "tr_1"}, {"position", "Now"}}, "400 validation.field position"},
      {"local", {{"trackId", "tr_1"}, {"position", " now"}}, "400 validation.field position"},
      {net, {{"trackId", "tr_1"}, {"position", "later"}}, "400 validation.field position"},
      {net, {{"trackId", "tr_1"}, {"position", "now"}}, "409 zone.endpoint_missing "},
  };
  expect_refusals(f, queue::enqueue, cases);
  EXPECT_TRUE(f.drain().empty());
  EXPECT_EQ(f.value("SELECT COUNT(*) FROM queue_items"), "0");

  // A zone without an endpoint may still be filled with next and end; it is now that needs
  // something to play on.
  f.add(net, "tr_1", {{"position", "next"}, {"streamId", "ts_tr_1"}});
  auto end = f.add(net, "tr_1", {{"position", "end"}});
  // The view repeats the stream chosen in the request and shows null when none was chosen.
  EXPECT_EQ(end["items"][0]["streamId"], "ts_tr_1");
  EXPECT_TRUE(end["items"][1]["streamId"].is_null());
}

TEST(QueueEnqueue, SourceAndEvents) {
  Fixture f(1);
  struct Case {
    json source;
    std::string stored;
  };
  // Here null means that the member is left out of the body. Blank text counts as no source, but a
  // source with other characters is stored untrimmed, spaces included.
  const Case cases[] = {{nullptr, "manual"}, {"", "manual"}, {" \t ", "manual"}, {" album ", " album "}};
  for (const auto& c : cases) {
    json body = {{"position", "end"}};
    if (!c.source.is_null()) body["source"] = c.source;
    auto view = f.add("local", "tr_1", body);
    EXPECT_EQ(view["items"].back()["source"], c.stored) << c.source;
  }
  f.drain();
  auto end = f.add("local", "tr_1");
  // An addition at the end leaves the player alone, so there is one event, naming the new item.
  EXPECT_EQ(f.drain(),
            (std::vector<std::string>{"queue.updated {\"itemId\":\"" + end["items"].back()["id"].get<std::string>() +
                                      "\",\"zoneId\":\"local\"}"}));
  // Now changes the player as well, so a second event follows the queue event. The new item is at
  // index 0 because it was placed at the head.
  auto now = f.add("local", "tr_1", {{"position", "now"}});
  EXPECT_EQ(f.drain(),
            (std::vector<std::string>{
                "queue.updated {\"itemId\":\"" + now["items"][0]["id"].get<std::string>() + "\",\"zoneId\":\"local\"}",
                "playback.state.updated {\"zoneId\":\"local\"}"}));
}

// A long run of additions asks for the view with its last request only.
TEST(QueueEnqueue, AnAdditionWithoutTheViewAnswersItsItemAlone) {
  Fixture f(3);
  // With view set to false the answer has a single member, itemId.
  auto first = f.add("local", "tr_1", {{"position", "now"}, {"replace", true}, {"view", false}});
  ASSERT_EQ(first.size(), 1u) << first;
  f.add("local", "tr_2", {{"position", "next"}, {"view", false}});
  f.drain();
  auto last = f.add("local", "tr_3", {{"position", "next"}, {"view", true}});
  EXPECT_EQ(Fixture::order(last), (Tracks{"tr_1", "tr_2", "tr_3"}));
  // The id from the short answer is the same one the full view uses, so a client can match them.
  EXPECT_EQ(last["state"]["currentItemId"], first["itemId"]);
  // The events are the same either way.
  auto quiet = f.add("local", "tr_1", {{"position", "end"}, {"view", false}});
  // The addition of tr_3 was not drained, so its event comes first and the last one belongs to the
  // quiet addition.
  EXPECT_EQ(f.drain().back(),
            "queue.updated {\"itemId\":\"" + quiet["itemId"].get<std::string>() + "\",\"zoneId\":\"local\"}");
}

TEST(QueueEnqueue, NowRecordsTheDisplacedTrackEvenWhenReplacing) {
  struct Case {
    const char* status;
    bool replace;
    std::string history;
  };
  // A track that was playing or paused when displaced is recorded; one already stopped is not. At
  // 200000 of 300000 ms it is far enough in to count as heard, but not as completed, hence the 0.
  const Case cases[] = {
      {"playing", false, "tr_1:0:200000:manual"},
      {"paused", true, "tr_1:0:200000:manual"},
      {"stopped", true, ""},
  };
  for (const auto& c : cases) {
    // A new fixture for each case, because history rows would otherwise pile up.
    Fixture f(2);
    f.add("local", "tr_1", {{"position", "now"}});
    f.exec(std::string("UPDATE player_state SET position_ms = 200000, status = '") + c.status + "'");
    auto view = f.add("local", "tr_2", {{"position", "now"}, {"replace", c.replace}});
    // With replace the queue rows are gone by the time the answer is built, so the displaced track
    // has to be recorded before they are deleted or from a copy.
    EXPECT_EQ(f.history(), c.history) << c.status;
    EXPECT_EQ(view["items"].size(), c.replace ? 1u : 2u);
  }
}

TEST(QueueEditing, RemoveAndClear) {
  Fixture f(3);
  const std::string net = f.network_zone();
  // An item in another zone, so that the clearing below starts from a queue that isn't empty.
  f.add(net, "tr_3");
  auto view = f.add("local", "tr_1", {{"position", "now"}});
  view = f.add("local", "tr_2");
  const std::string current = view["items"][0]["id"], other = view["items"][1]["id"];
  f.drain();
  // The item exists but belongs to local. Items are looked up within the zone of the request.
  EXPECT_EQ(f.refusal(queue::remove_item, {net, other}, std::nullopt), "404 not_found.queue_item ");
  EXPECT_EQ(f.refusal(queue::remove_item, {"zn_none", other}, std::nullopt), "404 zone.not_found ");
  EXPECT_TRUE(f.drain().empty());

  // Gives the current item a position other than 0, so a reset by the next removal would show.
  f.play("local", {{"command", "seek"}, {"positionMs", 5000}});
  f.drain();
  auto removed = f.call(queue::remove_item, {"local", other}, std::nullopt, 200);
  EXPECT_EQ(removed["state"]["currentItemId"], current);
  EXPECT_EQ(removed["state"]["positionMs"], 5000);
  // Removing an item that isn't playing publishes the player event too, although the state is the
  // same.
  EXPECT_EQ(f.drain(), (std::vector<std::string>{"queue.updated {\"itemId\":\"" + other + "\",\"zoneId\":\"local\"}",
                                                 "playback.state.updated {\"zoneId\":\"local\"}"}));
  // The current item goes: nothing is left playing.
  auto gone = f.call(queue::remove_item, {"local", current}, std::nullopt, 200);
  // Removing the current item clears the selection, the position and the status together. Repeat
  // and shuffle are at their defaults here, so the clearing test below covers whether they last.
  EXPECT_EQ(gone["state"], (json{{"currentItemId", nullptr},
                                 {"positionMs", 0},
                                 {"status", "stopped"},
                                 {"repeat", "off"},
                                 {"shuffle", false}}));
  EXPECT_EQ(f.drain().size(), 2u);

  // Repeat and shuffle are settings of the zone and must survive a cleared queue, unlike the
  // current item and the position.
  f.play(net, {{"command", "repeat"}, {"mode", "all"}});
  f.play(net, {{"command", "shuffle"}, {"shuffle", true}});
  f.drain();
  // The second round clears an empty queue and must give the same answer and the same two events.
  for (int i = 0; i < 2; ++i) {
    auto cleared = f.call(queue::clear_queue, {net}, std::nullopt, 200);
    EXPECT_TRUE(cleared["items"].empty());
    EXPECT_EQ(cleared["state"], (json{{"currentItemId", nullptr},
                                      {"positionMs", 0},
                                      {"status", "stopped"},
                                      {"repeat", "all"},
                                      {"shuffle", true}}));
    // Clearing concerns no single item, so its queue event has no itemId.
    EXPECT_EQ(f.drain(), (std::vector<std::string>{"queue.updated {\"zoneId\":\"zn_net\"}",
                                                   "playback.state.updated {\"zoneId\":\"zn_net\"}"}));
  }
}

TEST(QueuePlayback, HistoryOfTheItemLeft) {
  struct Case {
    std::optional<std::int64_t> duration;
    std::int64_t position;
    std::string history;
  };
  // With 300000 ms, 120000 leaves no trace, 180000 is recorded as unfinished and 297000 as
  // completed. With an unknown length, recording starts at exactly 240000 and the item isn't
  // marked completed. The 4000 ms track counts as completed at half its length, while 180000 of
  // 300000 does not, so completion can't be a plain share of the duration.
  const Case cases[] = {
      {kFiveMinutes, 120000, ""},
      {kFiveMinutes, 180000, "tr_1:0:180000:album"},
      {kFiveMinutes, 297000, "tr_1:1:297000:album"},
      {std::nullopt, 239999, ""},
      {std::nullopt, 240000, "tr_1:0:240000:album"},
      {std::int64_t{4000}, 2000, "tr_1:1:2000:album"},
  };
  for (const auto& c : cases) {
    Fixture f(2, c.duration);
    f.add("local", "tr_1", {{"position", "now"}, {"source", "album"}});
    f.add("local", "tr_2", {{"position", "next"}, {"source", "album"}});
    // Reports progress the way a player would; the row is written when next leaves the item, not
    // here.
    f.play("local", {{"command", "position"}, {"positionMs", c.position}});
    auto moved = f.play("local", {{"command", "next"}});
    EXPECT_EQ(moved["state"]["currentItemId"], moved["items"][1]["id"]);
    // The position belonged to the item just left, so the new one has to start from 0.
    EXPECT_EQ(moved["state"]["positionMs"], 0);
    EXPECT_EQ(f.history(), c.history) << c.position;
  }
}

TEST(QueuePlayback, SteppingAndTheLastTrack) {
  Fixture f(3);
  // Items added at the end select nothing, so the play command below has to pick the first one
  // itself.
  for (const char* t : {"tr_1", "tr_2", "tr_3"}) f.add("local", t, {{"source", "album"}});
  auto view = f.play("local", {{"command", "play"}});
  const json ids = {view["items"][0]["id"], view["items"][1]["id"], view["items"][2]["id"]};
  EXPECT_EQ(view["state"]["currentItemId"], ids[0]);
  f.drain();

  // prev at the top changes nothing and still tells the subscribers.
  auto top = f.play("local", {{"command", "prev"}});
  EXPECT_EQ(top["state"], view["state"]);
  // Events from playback commands also name the command, unlike those caused by changes to the
  // queue.
  EXPECT_EQ(f.drain(),
            (std::vector<std::string>{"playback.state.updated {\"command\":\"prev\",\"zoneId\":\"local\"}"}));

  f.play("local", {{"command", "repeat"}, {"mode", "all"}});
  // With repeat all the queue is a ring: prev from the first item goes to the last, and next from
  // the last returns to the first.
  EXPECT_EQ(f.play("local", {{"command", "prev"}})["state"]["currentItemId"], ids[2]);
  EXPECT_EQ(f.play("local", {{"command", "next"}})["state"]["currentItemId"], ids[0]);
  f.play("local", {{"command", "pause"}});
  // Stepping while paused starts the new item playing.
  auto resumed = f.play("local", {{"command", "next"}});
  EXPECT_EQ(resumed["state"]["status"], "playing");
  EXPECT_EQ(resumed["state"]["currentItemId"], ids[1]);

  // With repeat off, next on the last item stops there and records it.
  f.play("local", {{"command", "repeat"}, {"mode", "off"}});
  f.play("local", {{"command", "next"}});
  // The last track is 4000 ms short of its end here, which still counts as completed.
  f.play("local", {{"command", "position"}, {"positionMs", 296000}});
  auto end = f.play("local", {{"command", "next"}});
  // The current item stays selected with its position back at 0, so the player stops on the last
  // track and doesn't lose its place in the queue.
  EXPECT_EQ(
      end["state"],
      (json{
          {"currentItemId", ids[2]}, {"positionMs", 0}, {"status", "stopped"}, {"repeat", "off"}, {"shuffle", false}}));
  // Earlier steps left their items at position 0, which is too little to record, so this is the
  // single entry.
  EXPECT_EQ(f.history(), "tr_3:1:296000:album");
  f.play("local", {{"command", "next"}});  // stopped: nothing more is recorded
  EXPECT_EQ(f.history(), "tr_3:1:296000:album");
}

TEST(QueuePlayback, PlayResumesOrStarts) {
  Fixture f(2);
  auto view = f.add("local", "tr_1", {{"position", "now"}});
  view = f.add("local", "tr_2");
  const std::string one = view["items"][0]["id"], two = view["items"][1]["id"];
  f.play("local", {{"command", "seek"}, {"positionMs", 7000}});
  // Naming the item that is already current resumes it where it was: the answer is 7000, and the
  // position 1 in the request is ignored.
  EXPECT_EQ(f.play("local", {{"command", "play"}, {"itemId", one}, {"positionMs", 1}})["state"]["positionMs"], 7000);
  // Naming a different item switches to it and starts from 0.
  auto other = f.play("local", {{"command", "play"}, {"itemId", two}});
  EXPECT_EQ(other["state"]["currentItemId"], two);
  EXPECT_EQ(other["state"]["positionMs"], 0);
  // Removes the current item, so the next play has nothing to resume and falls back to the first
  // item in the queue.
  f.call(queue::remove_item, {"local", two}, std::nullopt, 200);
  auto first = f.play("local", {{"command", "play"}});
  EXPECT_EQ(first["state"]["currentItemId"], one);
  EXPECT_EQ(first["state"]["positionMs"], 0);
  EXPECT_EQ(first["state"]["status"], "playing");
  EXPECT_EQ(f.play("local", {{"command", "seek"}, {"positionMs", 0}})["state"]["positionMs"], 0);
  // A seek isn't limited to the track's length: 99999999 is far beyond 300000 and is stored as
  // sent.
  EXPECT_EQ(f.play("local", {{"command", "seek"}, {"positionMs", 99999999}})["state"]["positionMs"], 99999999);
}

TEST(QueuePlayback, AZoneNothingRendersDoesNotReadAsPlaying) {
  // The stored status is what a controller declared; it reads as playing
  // while a controller keeps declaring or a bound endpoint is seen.
  Fixture f(1);
  EXPECT_EQ(f.add("local", "tr_1", {{"position", "now"}})["state"]["status"], "playing");
  // Ages the declaration so that it no longer supports the playing status. The first check above
  // passed because the row had just been written.
  f.exec("UPDATE player_state SET updated_at = '2020-01-01T00:00:00Z'");
  struct Step {
    const char* name;
    // Statements run before the read. They add to what earlier steps left in the database, so the
    // steps depend on their order.
    std::vector<std::string> sql;
    const char* status;
  };
  const Step steps[] = {
      {"no endpoint, nothing declared for years", {}, "paused"},
      {"an endpoint bound but gone",
       {"INSERT INTO endpoints (id, name, proto_version, last_seen_at, created_at, updated_at) VALUES ('ep_1', 'PC', "
        "4, '2020-01-01T00:00:00Z', 't', 't')",
        "INSERT INTO zone_endpoints (zone_id, endpoint_id, added_at) VALUES ('local', 'ep_1', 't')"},
       "paused"},
      {"that endpoint seen just now",
       {"UPDATE endpoints SET last_seen_at = '" + shared_types::now_utc() + "'"},
       "playing"},
      {"an endpoint seen just now, bound elsewhere",
       {"INSERT INTO zones (id, name, kind, created_at, updated_at) VALUES ('zn_den', 'Den', 'network', 't', 't')",
        "UPDATE zone_endpoints SET zone_id = 'zn_den'"},
       "paused"},
  };
  // The same stored status is read four times while only the endpoint changes: none, bound but
  // long unseen, seen just now, and seen but bound to another zone.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    for (const auto& sql : step.sql) f.exec(sql);
    EXPECT_EQ(f.call(queue::get_queue, {"local"}, std::nullopt, 200)["state"]["status"], std::string(step.status));
  }
  // The paused answers are worked out on reading; the stored status is left as declared.
  EXPECT_EQ(f.value("SELECT status FROM player_state WHERE zone_id = 'local'"), "playing");
}

TEST(QueuePlayback, RefusedCommands) {
  Fixture f(1);
  const std::string net = f.network_zone();
  // Play, next and prev need an endpoint in a network zone, but an unknown command there is
  // reported as such, so the name is checked first. Command and mode names are case-sensitive. In
  // local, play on an empty queue is refused against the command field, while naming an unknown
  // item gives 404.
  const Refusal cases[] = {
      {"zn_none", {{"command", "pause"}}, "404 zone.not_found "},
      {"local", {{"positionMs", 1}}, "400 validation.malformed "},
      {net, {{"command", "play"}}, "409 zone.endpoint_missing "},
      {net, {{"command", "next"}}, "409 zone.endpoint_missing "},
      {net, {{"command", "prev"}}, "409 zone.endpoint_missing "},
      {net, {{"command", "Pause"}}, "400 validation.field command"},
      {"local", {{"command", "play"}}, "400 validation.field command"},
      {"local", {{"command", "play"}, {"itemId", "qu_none"}}, "404 not_found.queue_item "},
      {"local", {{"command", "seek"}}, "400 validation.field positionMs"},
      {"local", {{"command", "position"}, {"positionMs", -1}}, "400 validation.field positionMs"},
      {"local", {{"command", "repeat"}, {"mode", "ALL"}}, "400 validation.field mode"},
      {"local", {{"command", "repeat"}}, "400 validation.field mode"},
      {"local", {{"command", "shuffle"}, {"shuffle", nullptr}}, "400 validation.field shuffle"},
      {"local", {{"command", "stop"}}, "400 validation.field command"},
  };
  expect_refusals(f, queue::playback, cases);
  auto unknown = f.run(queue::playback, {"local"}, json{{"command", "stop"}});
  // The message repeats the rejected command, which the field name alone would not reveal.
  EXPECT_NE(unknown.body.find("unknown playback command: stop"), std::string::npos);
  EXPECT_TRUE(f.drain().empty());
  // A refusal leaves only the default row; pause needs no endpoint.
  EXPECT_EQ(f.value("SELECT status || mode FROM player_state WHERE zone_id = 'local'"), "stoppedoff");
  EXPECT_EQ(f.play(net, {{"command", "pause"}})["state"]["status"], "paused");
  EXPECT_EQ(f.drain(),
            (std::vector<std::string>{"playback.state.updated {\"command\":\"pause\",\"zoneId\":\"zn_net\"}"}));
}

TEST(QueueView, EntriesWithStreamsCoversGainAndQuality) {
  Fixture f(2);
  // tr_3: CUE bounds on a second, preferred stream; tr_4: no stream at all.
  f.cat.track("tr_3", "al_1", "ar_1", {"Cue", 1, 3, 1000});
  f.cat.file("mf_cue", {"cue.dsf", false, "dsf"});
  f.cat.file("mf_other", {"other.flac"});
  // This stream is added first and has no bounds. If the view took the first stream instead of the
  // preferred one, the offsets checked below would be missing.
  f.cat.stream("ts_a", "tr_3", "mf_other", false);
  f.cat.stream("ts_b", "tr_3", "mf_cue", true, {1000, 2000, 44100});
  f.cat.track("tr_4", "al_1", "ar_1", {"Bare", 1, 4, 1000});
  // The file is marked missing as well, and its gain must still be shown once the zone's
  // normalization is on.
  f.exec("UPDATE media_files SET rg_track_gain_db = -6.5, rg_track_peak = 0.5, missing = 1 WHERE id = 'mf_tr_1'");
  f.cat.image("im_album", 512);
  f.cat.image("im_track");
  f.cat.link("album", "al_1", "im_album", {"cover"});
  // The track has its own image and its album has one too; the track's image wins in the view.
  f.cat.link("track", "tr_2", "im_track", {"track"});
  for (const char* t : {"tr_1", "tr_2", "tr_3", "tr_4"}) f.add("local", t);

  auto view = f.call(queue::get_queue, {"local"}, std::nullopt, 200);
  ASSERT_EQ(view["items"].size(), 4u);
  const auto& one = view["items"][0];
  EXPECT_EQ(one["title"], "Song 1");
  EXPECT_EQ(one["artist"], "Artist");
  EXPECT_EQ(one["album"], "Album");
  EXPECT_EQ(one["durationMs"], kFiveMinutes);
  EXPECT_EQ(one["cover"]["id"], "im_album");
  EXPECT_EQ(one["cover"]["url"], "/api/v1/images/im_album?size=256");
  // The track's image was registered without the 512 given for the album's, and its URL asks for
  // the original size instead of 256.
  EXPECT_EQ(view["items"][1]["cover"]["url"], "/api/v1/images/im_track?size=original");
  EXPECT_FALSE(one.contains("normalization"));  // the zone's DSP is off
  EXPECT_FALSE(one.contains("quality"));
  const auto& cue = view["items"][2];
  // The stream id reflects the choice made when queueing, so it stays null even though the bounds
  // come from the preferred stream.
  EXPECT_TRUE(cue["streamId"].is_null());
  EXPECT_EQ(cue["startOffsetMs"], 1000);
  EXPECT_EQ(cue["endOffsetMs"], 2000);
  EXPECT_EQ(cue["startFrame"], 44100);
  // The stream has a start frame but no frame count, and unknown values are left out instead of
  // being sent as null.
  EXPECT_FALSE(cue.contains("frames"));
  EXPECT_FALSE(view["items"][3].contains("startOffsetMs"));

  // Turns on the zone's DSP with track normalization, which is what lets gains appear in the view.
  f.exec(
      "INSERT INTO zone_dsp (zone_id, enabled, chain, updated_at, norm_mode) VALUES ('local', 1, '[]', 't', 'track')");
  f.exec("INSERT INTO endpoints (id, name, proto_version, created_at, updated_at) VALUES ('ep_1', 'PC', 4, 't', 't')");
  f.exec("INSERT INTO zone_endpoints (zone_id, endpoint_id, added_at) VALUES ('local', 'ep_1', 't')");
  // The dop setting is on the inactive row, and the active row has NULL there. The quality
  // expected below still says dop, so a missing value in the active row is filled from the other
  // one.
  f.exec(
      "INSERT INTO output_settings (endpoint_id, device, dsd_mode, is_active, updated_at) VALUES "
      "('ep_1', '', 'dop', 0, 't'), ('ep_1', 'native:DAC', NULL, 1, 't')");
  view = f.call(queue::get_queue, {"local"}, std::nullopt, 200);
  EXPECT_EQ(view["items"][0]["normalization"], (json{{"gainDb", -6.5}, {"source", "track"}, {"cappedByPeak", false}}));
  // This track's file has no stored gain, so the member is left out even with normalization on.
  EXPECT_FALSE(view["items"][1].contains("normalization"));
  EXPECT_FALSE(view["items"][0].contains("quality"));  // original, not DSD
  // The DSD file gets a quality entry, while the ordinary file above stays without one because it
  // is sent as it is.
  EXPECT_EQ(view["items"][2]["quality"], (json{{"mode", "transcode"}, {"dsd", "dop"}}));
  EXPECT_FALSE(view["items"][3].contains("quality"));
}

// The whole answer, byte for byte: text that needs escaping and text that
// is not ASCII, a cover, a gain, CUE bounds, an entry without a stream, a
// track queued twice, a track queued with and without its stream chosen,
// and the stored player state.
TEST(QueueView, WholeAnswerByteForByte) {
  Fixture f(3);
  f.exec("UPDATE tracks SET title = 'Say \"hi\" \\ ' || char(9) || ' \u00e9t\u00e9' WHERE id = 'tr_2'");
  f.exec("UPDATE media_files SET rg_track_gain_db = -6.5, rg_track_peak = 0.25 WHERE id = 'mf_tr_1'");
  f.cat.track("tr_4", "al_1", "ar_1", {"Cue", 1, 4, 1000});
  f.cat.file("mf_cue", {"cue.flac"});
  f.cat.stream("ts_cue", "tr_4", "mf_cue", true, {1000, 2000, 44100});
  // Has neither a stream nor a known length: durationMs is written as null, while the offsets are
  // left out altogether.
  f.cat.track("tr_5", "al_1", "ar_1", {"Bare", 1, 5, std::nullopt});
  f.cat.image("im_track", 512);
  f.cat.link("track", "tr_2", "im_track", {"track"});
  f.exec(
      "INSERT INTO zone_dsp (zone_id, enabled, chain, updated_at, norm_mode) VALUES ('local', 1, '[]', 't', 'track')");
  // The rows are inserted out of order. Sorting by key puts qu_a first, and qu_b and qu_c, which
  // share key 2, keep their order of insertion. Keys 1, 2, 2, 3, 4, 5 therefore become positions 1
  // to 6. Both qu_c and qu_f queue tr_4, one with its stream chosen and one without, and must show
  // the same bounds but different stream ids.
  f.exec(
      "INSERT INTO queue_items (id, zone_id, track_id, stream_id, ord, source, added_at) VALUES "
      "('qu_b', 'local', 'tr_2', NULL, 2, 'search', 't'), ('qu_a', 'local', 'tr_1', NULL, 1, 'album', 't'), "
      "('qu_c', 'local', 'tr_4', 'ts_cue', 2, 'manual', 't'), ('qu_d', 'local', 'tr_5', NULL, 3, 'manual', 't'), "
      "('qu_e', 'local', 'tr_1', NULL, 4, 'manual', 't'), ('qu_f', 'local', 'tr_4', NULL, 5, 'album', 't')");
  // The mode column appears in the answer as repeat, and the shuffle value 1 as true.
  f.exec(
      "INSERT INTO player_state (zone_id, current_item_id, position_ms, status, mode, shuffle, updated_at) VALUES "
      "('local', 'qu_b', 1234, 'paused', 'all', 1, 't')");
  // Takes the raw body, because comparing parsed JSON would hide changes in member order, escaping
  // or number format.
  auto answer = f.run(queue::get_queue, {"local"}, std::nullopt);
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(
      answer.body,
      R"({"items":[{"id":"qu_a","trackId":"tr_1","streamId":null,"position":1,"title":"Song 1","artist":"Artist",)"
      R"("album":"Album","cover":null,"durationMs":300000,"source":"album","normalization":{"gainDb":-6.5,)"
      R"("source":"track","cappedByPeak":false}},{"id":"qu_b","trackId":"tr_2","streamId":null,"position":2,)"
      R"("title":"Say \"hi\" \\ \t été","artist":"Artist","album":"Album","cover":{"id":"im_track",)"
      R"("url":"/api/v1/images/im_track?size=256","width":600,"height":600,"dominantColor":null,"role":"track",)"
      R"("source":"tag"},"durationMs":300000,"source":"search"},{"id":"qu_c","trackId":"tr_4","streamId":"ts_cue",)"
      R"("position":3,"title":"Cue","artist":"Artist","album":"Album","cover":null,"durationMs":1000,)"
      R"("source":"manual","startOffsetMs":1000,"endOffsetMs":2000,"startFrame":44100},{"id":"qu_d",)"
      R"("trackId":"tr_5","streamId":null,"position":4,"title":"Bare","artist":"Artist","album":"Album",)"
      R"("cover":null,"durationMs":null,"source":"manual"},{"id":"qu_e","trackId":"tr_1","streamId":null,)"
      R"("position":5,"title":"Song 1","artist":"Artist","album":"Album","cover":null,"durationMs":300000,)"
      R"("source":"manual","normalization":{"gainDb":-6.5,"source":"track","cappedByPeak":false}},{"id":"qu_f",)"
      R"("trackId":"tr_4","streamId":null,"position":6,"title":"Cue","artist":"Artist","album":"Album",)"
      R"("cover":null,"durationMs":1000,"source":"album","startOffsetMs":1000,"endOffsetMs":2000,)"
      R"("startFrame":44100}],"state":{"currentItemId":"qu_b","positionMs":1234,)"
      R"("status":"paused","repeat":"all","shuffle":true}})");
}

TEST(QueueView, ZoneCheckAndDefaults) {
  Fixture f(1);
  // An item left over from a zone that isn't in the zones table. Its presence must not make the
  // zone count as existing.
  f.exec(
      "INSERT INTO queue_items (id, zone_id, track_id, ord, source, added_at) VALUES ('qu_x', 'zn_gone', 'tr_1', 1, "
      "'manual', 't')");
  EXPECT_EQ(f.refusal(queue::get_queue, {"zn_gone"}, std::nullopt), "404 zone.not_found ");
  // Zone ids are matched with their case.
  EXPECT_EQ(f.refusal(queue::get_queue, {"LOCAL"}, std::nullopt), "404 zone.not_found ");
  auto view = f.call(queue::get_queue, {"local"}, std::nullopt, 200);
  // Nothing has been queued or played here, so the state is made of defaults, and reading it
  // publishes no event.
  EXPECT_EQ(view, (json{{"items", json::array()},
                        {"state",
                         {{"currentItemId", nullptr},
                          {"positionMs", 0},
                          {"status", "stopped"},
                          {"repeat", "off"},
                          {"shuffle", false}}}}));
  EXPECT_TRUE(f.drain().empty());
}

}  // namespace
