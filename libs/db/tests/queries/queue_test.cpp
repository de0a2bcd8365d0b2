// Queue order, the enqueue job, steps with repeat, the player state and the
// plays they count.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/queue.hpp"
#include "db/user_data.hpp"
#include "query_db.hpp"

namespace db::test {
namespace {

using queue::PlayerStatePatch;
using queue::PlayerStatus;
using queue::QueuePosition;
using queue::RepeatMode;

// The fixture's helpers all work on this zone. A test that needs another one has to call the queue
// functions directly, as patch() overwrites zone_id.
constexpr std::string_view kZone = "local";

// gtest builds a new fixture for each test, so every test starts with its own database, an empty
// queue and one user, library path, artist and album. The members are initialised in the order
// declared: q must stay first, and ar must come before al, which uses it.
class QueueTest : public ::testing::Test {
 protected:
  QueryDb q;
  std::string user = q.add_user();
  std::string lp = q.add_library_path();
  std::string ar = q.add_artist("Artist");
  std::string al = q.add_album(ar, "Album");

  // Makes a new track on each call. At the default ten minutes, the four-minute limit for counting
  // a play is reached before half the duration (240000 against 300000).
  std::string track(std::optional<std::int64_t> duration = 600000) { return q.add_track(al, ar, "T", duration); }

  // Without a track_id the item gets a new track of its own. The source given here is what a
  // counted play later stores as its context. A failed job gives an empty id, after q.write has
  // failed the test.
  std::string add(QueuePosition position, bool replace = false, std::optional<std::string> track_id = std::nullopt) {
    queue::EnqueueRequest r;
    r.zone_id = kZone;
    r.track_id = track_id ? *track_id : track();
    r.position = position;
    r.replace = replace;
    r.source = "album";
    r.user_id = user;
    r.now = "2026-01-01T00:00:00Z";
    auto id = q.write([&](Connection& c) { return queue::enqueue_job(c, r); });
    return id ? *id : std::string();
  }

  std::vector<std::string> order() {
    auto items = queue::list_items(q.pool(), kZone);
    EXPECT_TRUE(items.has_value());
    std::vector<std::string> ids;
    if (items)
      for (auto& i : items->entries) ids.push_back(i.id);
    return ids;
  }
  double ord(std::string_view id) { return q.value<double>("SELECT ord FROM queue_items WHERE id = ?", id); }

  // Empty when the zone has no row. A failed read is empty as well, but has already failed the
  // test.
  std::optional<queue::PlayerStateRow> state() {
    auto r = q.write([](Connection& c) { return queue::get_player_state(c, kZone); });
    return r ? *r : std::nullopt;
  }
  // Takes the patch by value, so filling in zone and time leaves the caller's copy alone. Fields
  // the caller didn't set keep their stored values.
  void patch(PlayerStatePatch p) {
    p.zone_id = kZone;
    p.now = "2026-01-01T00:00:01Z";
    q.write([&](Connection& c) { return queue::update_player_state(c, p); });
  }
  // False means that the step didn't move. A failed job also gives false, but is reported by
  // q.write.
  bool step(bool forward) {
    auto r = q.write([&](Connection& c) { return queue::step(c, kZone, forward); });
    return r && *r;
  }
  std::optional<std::string> current() {
    auto r = q.write([](Connection& c) { return queue::current_item_id(c, kZone); });
    return r ? *r : std::nullopt;
  }
};

// An empty queue is treated as if its ord were 0: end adds one and gives 1.0, now takes one off
// and gives -1.0. The deletes make each placement start from an empty queue.
TEST_F(QueueTest, PlacementOnAnEmptyQueue) {
  EXPECT_EQ(ord(add(QueuePosition::end)), 1.0);
  q.exec("DELETE FROM queue_items");
  EXPECT_EQ(ord(add(QueuePosition::now)), -1.0);
  // An item placed with now becomes the current one, so it has to go before next can be tried
  // without a current item.
  q.exec("DELETE FROM queue_items");
  EXPECT_EQ(ord(add(QueuePosition::next)), 1.0);  // no current item: like end
}

TEST_F(QueueTest, NowGoesBeforeTheSmallestOrd) {
  std::string first = add(QueuePosition::end);  // ord 1.0
  std::string now = add(QueuePosition::now);
  // The smallest ord less one: 1.0 gives 0.0, so the item already there needs no new number.
  EXPECT_EQ(ord(now), 0.0);
  EXPECT_EQ(order(), (std::vector<std::string>{now, first}));
}

TEST_F(QueueTest, NextItemsFollowTheCurrentInTheOrderAdded) {
  std::string w = add(QueuePosition::end);  // 1.0
  std::string x = add(QueuePosition::end);  // 2.0
  std::string y = add(QueuePosition::end);  // 3.0
  PlayerStatePatch p;
  // current_item is an optional inside an optional. The outer one says whether to change the
  // column, the inner one holds the new id or NULL.
  p.current_item = std::optional<std::string>(x);
  patch(p);
  std::string a = add(QueuePosition::next);
  std::string b = add(QueuePosition::next);
  std::string c = add(QueuePosition::next);
  EXPECT_EQ(order(), (std::vector<std::string>{w, x, a, b, c, y}));
  // Items placed next take over the ord of the current item instead of a value between it and its
  // neighbour. Insertion order breaks the tie, which puts a, b and c behind x, yet before y at
  // 3.0.
  for (const std::string& id : {x, a, b, c}) EXPECT_EQ(ord(id), 2.0);
}

// With next and end the replace flag is ignored, so all three items remain.
TEST_F(QueueTest, ReplaceOnlyCountsForNow) {
  add(QueuePosition::end);
  add(QueuePosition::next, true);
  add(QueuePosition::end, true);
  EXPECT_EQ(order().size(), 3u);
}

TEST_F(QueueTest, NowWithReplaceLeavesOneCurrentItemAndCountsThePlay) {
  std::string old = add(QueuePosition::now);
  PlayerStatePatch p;
  p.position = 300000;  // past the 4-minute threshold of a 10-minute track
  patch(p);
  // The job has to count the play of the old item before it removes it, as a play finds its track
  // through the queue item. After that the new item starts at position 0.
  std::string fresh = add(QueuePosition::now, true);
  EXPECT_EQ(order(), std::vector<std::string>{fresh});
  auto s = state();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->current_item_id, fresh);
  EXPECT_EQ(s->position_ms, 0);
  EXPECT_EQ(s->status, "playing");
  // The replaced item was heard long enough: the play counts though it is gone.
  EXPECT_EQ(q.count("play_history"), 1);
  // The context is the source set in add(), and context_id is NULL because the request names none.
  EXPECT_EQ(q.count("play_history", "context = 'album' AND context_id IS NULL AND watched_ms = 300000"), 1);
  (void)old;
}

// What counts is the status before the new item starts, since the job itself sets it to playing.
// The cases sit on both sides of the 240000 limit, and a stopped player counts nothing even at the
// full ten minutes.
TEST_F(QueueTest, PlaysCountedByThePreviousStatus) {
  struct Case {
    const char* name;
    PlayerStatus status;
    std::int64_t position;
    int plays;
  };
  const Case cases[] = {
      {"paused past the threshold", PlayerStatus::paused, 240000, 1},
      {"playing below the threshold", PlayerStatus::playing, 239999, 0},
      {"stopped never counts", PlayerStatus::stopped, 600000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the history is cleared. The queue grows from case to case, so just its first two items
    // are compared below. The item left over from the case before has not been heard long enough,
    // so adding the next one counts no play.
    q.exec("DELETE FROM play_history");
    std::string old = add(QueuePosition::now);
    PlayerStatePatch p;
    p.position = c.position;
    p.status = c.status;
    patch(p);
    std::string fresh = add(QueuePosition::now);
    EXPECT_EQ(q.count("play_history"), c.plays);
    auto ids = order();
    ASSERT_GE(ids.size(), 2u);
    EXPECT_EQ(ids[0], fresh);
    EXPECT_EQ(ids[1], old);  // without replace the previous item stays, behind the new one
  }
}

TEST_F(QueueTest, StepsAndRepeat) {
  std::string a = add(QueuePosition::end);
  std::string b = add(QueuePosition::end);
  std::string c = add(QueuePosition::end);
  struct Case {
    const char* name;
    std::optional<std::string> from;
    RepeatMode repeat;
    bool forward;
    bool moved;
    std::optional<std::string> to;
  };
  // Repeat one doesn't wrap on a step: past the end it stays on c, as with repeat off. Only repeat
  // all wraps. With no current item it enters the queue from the side the step comes from: a going
  // forward, c going back.
  const Case cases[] = {
      {"forward to the neighbour", a, RepeatMode::off, true, true, b},
      {"back to the neighbour", b, RepeatMode::off, false, true, a},
      {"past the end with repeat off", c, RepeatMode::off, true, false, c},
      {"past the end with repeat one", c, RepeatMode::one, true, false, c},
      {"past the end with repeat all wraps", c, RepeatMode::all, true, true, a},
      {"before the start with repeat all wraps", a, RepeatMode::all, false, true, c},
      {"no current item, repeat off", std::nullopt, RepeatMode::off, true, false, std::nullopt},
      {"no current item, repeat all, forward", std::nullopt, RepeatMode::all, true, true, a},
      {"no current item, repeat all, back", std::nullopt, RepeatMode::all, false, true, c},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    PlayerStatePatch p;
    // An empty from still sets the outer optional, so it writes NULL. Otherwise the current item
    // of the previous case would stay.
    p.current_item = k.from;
    p.repeat = k.repeat;
    // Paused and 1234 differ from the playing and 0 that a move sets, so the checks below show
    // whether a step that didn't move left the state alone.
    p.status = PlayerStatus::paused;
    p.position = 1234;
    patch(p);
    EXPECT_EQ(step(k.forward), k.moved);
    EXPECT_EQ(current(), k.to);
    auto s = state();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->status, k.moved ? "playing" : "paused");
    EXPECT_EQ(s->position_ms, k.moved ? 0 : 1234);
  }
}

// x and n1 both have ord 1.0. A step that compared ords alone would find no neighbour in either
// direction, so the insertion order has to take part here as it does in the listing.
TEST_F(QueueTest, StepsBetweenEqualOrdsGoByInsertion) {
  std::string x = add(QueuePosition::end);
  PlayerStatePatch p;
  p.current_item = std::optional<std::string>(x);
  patch(p);
  std::string n1 = add(QueuePosition::next);
  EXPECT_TRUE(step(true));
  EXPECT_EQ(current(), n1);
  EXPECT_TRUE(step(false));
  EXPECT_EQ(current(), x);
}

// Wrapping round lands on the same item, and this still counts as a move: the position goes from
// 5000 to 0 and paused becomes playing.
TEST_F(QueueTest, RepeatAllWithOneItemRestartsIt) {
  std::string only = add(QueuePosition::now);
  PlayerStatePatch p;
  p.repeat = RepeatMode::all;
  p.position = 5000;
  p.status = PlayerStatus::paused;
  patch(p);
  EXPECT_TRUE(step(true));
  EXPECT_EQ(current(), only);
  EXPECT_EQ(state()->position_ms, 0);
  EXPECT_EQ(state()->status, "playing");
}

// The step answers false and not a DbError, which q.write would turn into a failure.
TEST_F(QueueTest, AStepWithoutAPlayerStateRowMovesNothing) {
  add(QueuePosition::end);
  q.exec("DELETE FROM player_state");
  EXPECT_FALSE(step(true));
}

TEST_F(QueueTest, PlayerStatePatchAndEnsure) {
  q.write([](Connection& c) { return queue::ensure_player_state(c, "zone2", "t0"); });
  EXPECT_EQ(q.count("player_state",
                    "zone_id = 'zone2' AND status = 'stopped' AND mode = 'off' AND shuffle = 0 AND "
                    "current_item_id IS NULL AND updated_at = 't0'"),
            1);
  std::string item = add(QueuePosition::end);
  PlayerStatePatch p;
  p.zone_id = "zone2";
  p.now = "t1";
  p.current_item = std::optional<std::string>(item);
  p.position = 42;
  p.shuffle = true;
  // Called directly because patch() would put its own zone and time in place of zone2 and t1.
  q.write([&](Connection& c) { return queue::update_player_state(c, p); });
  q.write([](Connection& c) { return queue::ensure_player_state(c, "zone2", "t2"); });  // keeps the row
  auto s = q.write([](Connection& c) { return queue::get_player_state(c, "zone2"); });
  ASSERT_TRUE(s && *s);
  EXPECT_EQ((*s)->current_item_id, item);
  EXPECT_EQ((*s)->position_ms, 42);
  EXPECT_TRUE((*s)->shuffle);
  // Still t1: the second ensure, with t2, found a row and wrote nothing.
  EXPECT_EQ(q.count("player_state", "zone_id = 'zone2' AND updated_at = 't1'"), 1);

  p.current_item = std::optional<std::string>();  // present, inner absent: NULL
  // A reset field is absent from the patch and its column is left alone, so 42 is still there
  // after the current item is set to NULL.
  p.position.reset();
  p.shuffle.reset();
  q.write([&](Connection& c) { return queue::update_player_state(c, p); });
  EXPECT_EQ(q.count("player_state", "zone_id = 'zone2' AND current_item_id IS NULL AND position_ms = 42"), 1);
  // An unknown zone is no error. The star opens the result of the job, and the check is on the
  // empty optional inside it.
  EXPECT_FALSE(*q.write([](Connection& c) { return queue::get_player_state(c, "zone_none"); }));
  EXPECT_FALSE(*q.write([](Connection& c) { return queue::current_item_id(c, "zone_none"); }));
}

TEST_F(QueueTest, APatchIsAllOrNothing) {
  std::string item = add(QueuePosition::now);
  // A trigger stands in for a failure in the middle of the patch.
  q.exec(
      "CREATE TEMP TRIGGER refuse_shuffle BEFORE UPDATE OF shuffle ON player_state BEGIN SELECT RAISE(ABORT, "
      "'refused'); END");
  PlayerStatePatch p;
  p.zone_id = kZone;
  p.now = "t9";
  p.position = 77;
  p.shuffle = true;
  // Goes to the writer directly, since q.write would fail the test on the error expected here. A
  // TEMP trigger exists only on the connection that made it, and q.exec uses this same writer.
  auto r = q.db().writer().call([&](Connection& c) { return queue::update_player_state(c, p); });
  EXPECT_FALSE(r);
  q.exec("DROP TRIGGER refuse_shuffle");
  // The position was part of the refused patch, so 77 must not be stored and the 0 from add()
  // remains.
  EXPECT_EQ(state()->position_ms, 0);
  (void)item;
}

TEST_F(QueueTest, ListingCarriesStreamAndFileData) {
  std::string t = track();
  std::string good = q.add_media_file(lp, "good.flac", 24, 96000);
  // The missing file belongs to the preferred stream and the present one to the other, so entry 0
  // shows that a present file goes before preference.
  std::string gone = q.add_media_file(lp, "gone.flac", 24, 192000, true);
  // Each file has a container of its own (dsf, wav, flac), by which the checks tell which one was
  // picked. -3.25 has an exact float value, so it can be compared with ==.
  q.exec("UPDATE media_files SET rg_track_gain_db = -3.25, container = 'dsf' WHERE id = ?", good);
  std::string s_good = q.add_stream(t, good, false);
  std::string s_gone = q.add_stream(t, gone, true);
  q.exec("UPDATE media_files SET container = 'wav' WHERE id = ?", gone);
  q.exec("UPDATE track_streams SET start_offset_ms = 10 WHERE id = ?", s_good);
  std::string chosen = q.add_stream(track(), q.add_media_file(lp, "chosen.flac"));
  add(QueuePosition::end, false, t);
  std::string with_stream = add(QueuePosition::end, false,
                                q.value<std::string>("SELECT track_id FROM track_streams WHERE id = ?", chosen));
  q.exec("UPDATE queue_items SET stream_id = ? WHERE id = ?", chosen, with_stream);
  add(QueuePosition::end, false, track());  // no stream at all
  // A chosen stream plays even where the track would pick another.
  q.exec("UPDATE queue_items SET stream_id = ? WHERE id = ?", s_gone, add(QueuePosition::end, false, t));

  add(QueuePosition::end, false, t);  // the first again, sharing its track row
  auto listing = queue::list_items(q.pool(), kZone);
  ASSERT_TRUE(listing);
  ASSERT_EQ(listing->entries.size(), 5u);
  // Entries 0 and 4 share one track row, as both play t with no stream chosen. Entry 3 plays t as
  // well, but its chosen stream gives it a row of its own: five entries, four rows.
  EXPECT_EQ(listing->tracks.size(), 4u);
  EXPECT_EQ(listing->entries[4].track, listing->entries[0].track);
  EXPECT_NE(listing->entries[3].track, listing->entries[0].track);  // the same track with a stream chosen
  // Holds listing by reference, so after each new query below it reads the fresh result.
  const auto item = [&](std::size_t i) -> const queue::QueueTrackRow& {
    return listing->tracks[listing->entries[i].track];
  };
  // No stream chosen: the copy whose file is present plays.
  EXPECT_FALSE(item(0).stream_id);
  EXPECT_EQ(item(0).container, "dsf");
  EXPECT_EQ(item(0).rg_track_gain_db, -3.25f);
  EXPECT_EQ(item(0).start_offset_ms, 10);
  EXPECT_EQ(item(0).title, "T");
  EXPECT_EQ(item(0).artist, "Artist");
  EXPECT_EQ(item(0).album, "Album");
  EXPECT_EQ(item(1).stream_id, chosen);
  EXPECT_EQ(item(1).container, "flac");
  EXPECT_FALSE(item(2).container);
  EXPECT_FALSE(item(2).start_offset_ms);
  EXPECT_EQ(item(3).stream_id, s_gone);
  EXPECT_EQ(item(3).container, "wav");
  // The offset of 10 was set on the other stream of the same track. Its absence here shows that
  // the data comes from the chosen stream.
  EXPECT_FALSE(item(3).start_offset_ms);
  // A deleted stream sets the item back to the preferred stream.
  q.exec("DELETE FROM track_streams WHERE id = ?", chosen);
  listing = queue::list_items(q.pool(), kZone);
  EXPECT_FALSE(item(1).stream_id);
  // Every copy missing: the preferred one.
  q.exec("UPDATE media_files SET missing = 1 WHERE id = ?", good);
  listing = queue::list_items(q.pool(), kZone);
  EXPECT_EQ(item(0).container, "wav");
}

TEST(PlayCounting, Thresholds) {
  struct Case {
    std::optional<std::int64_t> duration;
    std::int64_t watched;
    bool counted, completed;
  };
  // A play counts from half the duration or four minutes, whichever is less, and is completed from
  // five seconds before the end: 600000 gives 240000 and 595000. For 5001 the half is rounded down
  // to 2500. There 2499 is past the completion mark of 1 but is not completed, because it isn't
  // counted. Without a duration only the four minutes apply, and no play is completed.
  const Case cases[] = {
      {600000, 239999, false, false},       {600000, 240000, true, false},       {600000, 594999, true, false},
      {600000, 595000, true, true},         {300000, 149999, false, false},      {300000, 150000, true, false},
      {300000, 295000, true, true},         {5001, 2499, false, false},          {5001, 2500, true, true},
      {std::nullopt, 239999, false, false}, {std::nullopt, 240000, true, false}, {std::nullopt, 99999999, true, false},
  };
  for (const Case& c : cases) {
    auto v = user_data::judge_play(c.duration, c.watched);
    EXPECT_EQ(v.counted, c.counted) << c.duration.value_or(-1) << "/" << c.watched;
    EXPECT_EQ(v.completed, c.completed) << c.duration.value_or(-1) << "/" << c.watched;
  }
  // No overflow at the bottom of the range.
  EXPECT_TRUE(user_data::judge_play(std::numeric_limits<std::int64_t>::min(), 0).completed);
}

// The track is looked up through the queue item, so an absent id or a deleted item records nothing
// and answers false. At 300000 ms the limit is 150000, so 149999 is refused, while 296000 is past
// 295000 and is stored as completed.
TEST_F(QueueTest, RecordPlayWritesTheItemsTrack) {
  std::string t = track(300000);
  std::string item = add(QueuePosition::end, false, t);
  auto record = [&](std::optional<std::string> id, std::int64_t watched) {
    auto r = q.write(
        [&](Connection& c) { return user_data::record_play(c, id, user, "2026-05-01T00:00:00Z", watched); });
    return r && *r;
  };
  EXPECT_FALSE(record(std::nullopt, 300000));
  EXPECT_FALSE(record(item, 149999));
  EXPECT_TRUE(record(item, 296000));
  EXPECT_EQ(q.count("play_history", "track_id = '" + t + "' AND completed = 1 AND played_at = '2026-05-01T00:00:00Z'"),
            1);
  q.exec("DELETE FROM queue_items WHERE id = ?", item);
  EXPECT_FALSE(record(item, 300000));
}

TEST_F(QueueTest, HistoryNewestFirst) {
  std::string t = track(1000);
  // Inserted as second, third and first day, so neither insertion order nor its reverse gives the
  // expected result.
  for (const char* at : {"2026-01-02T00:00:00Z", "2026-01-03T00:00:00Z", "2026-01-01T00:00:00Z"})
    q.exec(
        "INSERT INTO play_history (id, user_id, track_id, played_at, watched_ms, completed, context) VALUES (?, ?, "
        "?, ?, 1000, 1, 'album')",
        std::string("ph_") + at, user, t, at);
  // The limit applies after sorting: of three plays the two newest remain and the one from the
  // first day drops out.
  auto rows = user_data::list_history(q.pool(), user, 2);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].played_at, "2026-01-03T00:00:00Z");
  EXPECT_EQ((*rows)[1].played_at, "2026-01-02T00:00:00Z");
  EXPECT_TRUE((*rows)[0].completed);
  EXPECT_EQ((*rows)[0].title, "T");
}

}  // namespace
}  // namespace db::test
