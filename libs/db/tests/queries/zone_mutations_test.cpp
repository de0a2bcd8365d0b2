// Zone creation, deletion with its per-zone rows, membership, quality,
// queue transfer and the one-active-output rule of output settings.

#include <gtest/gtest.h>

#include <string>

#include "db/output_settings.hpp"
#include "db/quality.hpp"
#include "db/zones.hpp"
#include "query_db.hpp"

namespace db::test {
namespace {

// The helpers for endpoints, zones and bindings go through the same zones functions that the tests
// examine; queue items are inserted with plain SQL so that their ids and order are known.
class ZoneMutations : public ::testing::Test {
 protected:
  QueryDb q;

  void endpoint(std::string_view id) {
    zones::Registration r;
    r.id = id;
    r.name = "E";
    r.proto_version = 1;
    r.capabilities = "[]";
    r.outputs = "[]";
    r.now = "2026-01-01T00:00:00Z";
    q.write([&](Connection& c) { return zones::register_endpoint(c, r); });
  }
  void zone(std::string_view id, std::string_view now = "2026-01-01T00:00:00Z") {
    q.write([&](Connection& c) { return zones::insert_zone(c, id, "Z", now); });
  }
  // The time given here ends up as the added_at of the binding, which lets a test tell a moved
  // binding from the first one.
  void bind(std::string_view zone, std::string_view ep, std::string_view now) {
    q.write([&](Connection& c) { return zones::bind_endpoint(c, zone, ep, now); });
  }
  std::string queue_item(std::string_view zone, const std::string& track, double ord) {
    // The id joins ord, cut to an integer, with the zone: ord 1 in "local" gives "qi_1local".
    // Within one zone, ords must therefore differ in their whole part, as 1.2 and 1.7 would both
    // give 1.
    std::string id = "qi_" + std::to_string(static_cast<int>(ord)) + std::string(zone);
    q.exec("INSERT INTO queue_items (id, zone_id, track_id, ord, added_at) VALUES (?, ?, ?, ?, 't')", id, zone, track,
           ord);
    return id;
  }
  std::string track() {
    // Each call adds an artist and an album of its own, so call it once when several queue items
    // should share a track.
    auto ar = q.add_artist("A");
    return q.add_track(q.add_album(ar, "B"), ar, "T");
  }
};

TEST_F(ZoneMutations, DeleteOutcomes) {
  // A refusal or an unknown id is an outcome inside a successful result, not an error, so the star
  // reads the outcome itself.
  auto del = [&](std::string_view id) { return *q.write([&](Connection& c) { return zones::delete_zone(c, id); }); };
  EXPECT_EQ(del("local"), zones::DeleteZoneOutcome::LocalImmutable);
  // The local zone exists without being added here, and the refused call must leave its row in
  // place.
  EXPECT_EQ(q.count("zones", "id = 'local'"), 1);
  EXPECT_EQ(del("zn_none"), zones::DeleteZoneOutcome::NotFound);

  zone("zn_a");
  endpoint("ep_1");
  endpoint("ep_2");
  bind("zn_a", "ep_1", "t1");
  bind("zn_a", "ep_2", "t2");
  auto t = track();
  auto item = queue_item("zn_a", t, 1);
  // The player state names a queue item of the same zone, so the delete has to cope with per-zone
  // rows that refer to one another.
  q.exec("INSERT INTO player_state (zone_id, current_item_id, updated_at) VALUES ('zn_a', ?, 't')", item);
  q.exec("INSERT INTO zone_dsp (zone_id, updated_at) VALUES ('zn_a', 't')");
  q.exec("INSERT INTO zone_quality (zone_id, mode, updated_at) VALUES ('zn_a', 'original', 't')");
  EXPECT_EQ(del("zn_a"), zones::DeleteZoneOutcome::Deleted);
  // These are the tables that received a row for zn_a above; a new per-zone table needs both an
  // insert there and a name here.
  for (auto table : {"queue_items", "player_state", "zone_dsp", "zone_quality", "zone_endpoints"})
    EXPECT_EQ(q.count(table, "zone_id = 'zn_a'"), 0) << table;
  EXPECT_EQ(q.count("zones", "id = 'zn_a'"), 0);
  // Deleting the zone removes the bindings only; both endpoints stay registered.
  EXPECT_EQ(q.count("endpoints"), 2);
}

TEST_F(ZoneMutations, BindingMovesAndUnbindingIsPerZone) {
  zone("zn_a");
  zone("zn_b");
  endpoint("ep_1");
  bind("zn_a", "ep_1", "t1");
  // An endpoint belongs to one zone at a time, so the second bind replaces the first: one row is
  // left, with the new zone and the new time.
  bind("zn_b", "ep_1", "t2");
  auto listed = zones::list_bindings(q.pool());
  ASSERT_TRUE(listed);
  const auto& rows = *listed;
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].zone_id, "zn_b");
  EXPECT_EQ(rows[0].added_at, "t2");
  // The number is the count of bindings removed. ep_1 has moved to zn_b, so asking zn_a to release
  // it removes 0 and must not touch the binding in zn_b.
  EXPECT_EQ(*q.write([&](Connection& c) { return zones::unbind_endpoint(c, "zn_a", "ep_1"); }), 0);
  EXPECT_EQ(*q.write([&](Connection& c) { return zones::unbind_endpoint(c, "zn_b", "ep_1"); }), 1);
  EXPECT_EQ(q.count("endpoints"), 1);
}

TEST_F(ZoneMutations, BindingToWhatIsGoneBindsNothingAndFailsNothing) {
  zone("zn_a");
  endpoint("ep_1");
  struct Case {
    const char* zone;
    const char* endpoint;
  };
  // In each case one half exists and the other does not, so a missing zone and a missing endpoint
  // are told apart. Both must give a successful result of 0 rows, not a foreign key error.
  for (const Case c : {Case{"zn_gone", "ep_1"}, Case{"zn_a", "ep_gone"}}) {
    auto bound = q.write([&](Connection& conn) { return zones::bind_endpoint(conn, c.zone, c.endpoint, "t1"); });
    ASSERT_TRUE(bound) << c.zone << " " << c.endpoint << ": " << bound.error().text();
    EXPECT_EQ(*bound, 0) << c.zone << " " << c.endpoint;
  }
  EXPECT_EQ(q.count("zone_endpoints"), 0);
  // The two halves that do exist bind to each other, which shows that the zeros above came from
  // the absent half.
  EXPECT_EQ(*q.write([&](Connection& conn) { return zones::bind_endpoint(conn, "zn_a", "ep_1", "t1"); }), 1);
}

TEST_F(ZoneMutations, ZonesListLocalFirstThenByCreationAndId) {
  // The insert order c, b, a matches no part of the expected order. zn_b is a day older and so
  // comes before the other two, which share a time and fall back to their ids: zn_a, then zn_c.
  zone("zn_c", "2026-01-02T00:00:00Z");
  zone("zn_b", "2026-01-01T00:00:00Z");
  zone("zn_a", "2026-01-02T00:00:00Z");
  std::vector<std::string> ids;
  auto listed = zones::list_zones(q.pool());
  ASSERT_TRUE(listed);
  for (const auto& z : *listed) ids.push_back(z.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"local", "zn_b", "zn_a", "zn_c"}));
  EXPECT_TRUE(*zones::zone_exists(q.pool(), "zn_a"));
  EXPECT_FALSE(*zones::zone_exists(q.pool(), "zn_x"));
}

TEST_F(ZoneMutations, QualityReplacesEveryValue) {
  // Hands back the writer's result unread, because the last call of this test expects a failure.
  auto put = [&](quality::ZoneQualityWrite w) {
    return q.db().writer().call([&](Connection& c) { return quality::upsert_zone_quality(c, w); });
  };
  EXPECT_TRUE(put({"local", "transcode", "opus", 128, 48000, "t1"}));
  // The second write gives no codec, bitrate or rate. They must become null; a merge with the
  // stored row would leave opus, 128 and 48000 beside the mode "original".
  EXPECT_TRUE(put({"local", "original", std::nullopt, std::nullopt, std::nullopt, "t2"}));
  auto row = *quality::get_zone_quality(q.pool(), "local");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->mode, "original");
  EXPECT_FALSE(row->codec);
  EXPECT_FALSE(row->bitrate_kbps);
  EXPECT_FALSE(row->sample_rate);
  EXPECT_FALSE(put({"local", "transcode", std::nullopt, 128, std::nullopt, "t3"}));  // no codec
}

TEST_F(ZoneMutations, TransferMovesItemsPlaceAndStopsBoth) {
  zone("zn_b");
  auto t = track();
  auto first = queue_item("local", t, 1);
  queue_item("local", t, 2);
  // The target starts with an item of its own. It must be dropped: two items moved onto a kept one
  // would make 3 below, not 2.
  queue_item("zn_b", t, 1);
  // Only the source gets a player state here, so the transfer has to create the one for zn_b.
  q.exec(
      "INSERT INTO player_state (zone_id, current_item_id, position_ms, status, mode, updated_at) VALUES "
      "('local', ?, 4200, 'playing', 'all', 't')",
      first);
  auto moved = q.write([&](Connection& c) { return zones::transfer_queue(c, "local", "zn_b", "t9"); });
  EXPECT_EQ(*moved, 2);
  EXPECT_EQ(q.count("queue_items", "zone_id = 'local'"), 0);
  EXPECT_EQ(q.count("queue_items", "zone_id = 'zn_b'"), 2);
  // A moved item keeps its id, so the current item of the source can be carried over as it is.
  EXPECT_EQ(q.value<std::string>("SELECT current_item_id FROM player_state WHERE zone_id = 'zn_b'"), first);
  EXPECT_EQ(q.value<std::int64_t>("SELECT position_ms FROM player_state WHERE zone_id = 'zn_b'"), 4200);
  // SQLite joins the values as text: mode off, shuffle 0, status stopped. The item and the
  // position travel with the queue, while the source's mode "all" and its playing status do not.
  EXPECT_EQ(q.value<std::string>("SELECT mode || shuffle || status FROM player_state WHERE zone_id = 'zn_b'"),
            "off0stopped");
  // The source keeps its mode but loses its place. The null test in the WHERE is part of the
  // check, since a leftover current item would match no row.
  EXPECT_EQ(q.value<std::string>("SELECT status || position_ms || mode FROM player_state WHERE zone_id = 'local' AND "
                                 "current_item_id IS NULL"),
            "stopped0all");

  // An empty source still clears the target and stops it.
  auto again = q.write([&](Connection& c) { return zones::transfer_queue(c, "local", "zn_b", "t10"); });
  // The result counts the items moved, not those cleared: zn_b loses the two items it held and the
  // answer is still 0.
  EXPECT_EQ(*again, 0);
  EXPECT_EQ(q.count("queue_items"), 0);
  EXPECT_EQ(q.count("player_state", "zone_id = 'zn_b' AND current_item_id IS NULL"), 1);
}

TEST_F(ZoneMutations, OneActiveOutputPerEndpoint) {
  endpoint("ep_1");
  auto put = [&](std::string device, bool active, std::optional<std::string> mode = std::nullopt) {
    output_settings::OutputSettingsRow r;
    r.endpoint_id = "ep_1";
    r.device = std::move(device);
    r.is_active = active;
    r.open_mode = std::move(mode);
    r.updated_at = "t";
    return q.db().writer().call([&](Connection& c) { return output_settings::upsert_output_settings(c, r); });
  };
  auto active = [&] {
    // group_concat joins the devices of all active rows with commas, so a second active output
    // would show as a longer string. One comparison checks both the number and the name.
    return q.value<std::string>("SELECT group_concat(device) FROM output_settings WHERE is_active");
  };
  EXPECT_TRUE(put("host:A", true, "shared"));
  EXPECT_TRUE(put("host:B", true));
  EXPECT_EQ(active(), "host:B");
  // Writing an inactive row must not clear the active flag of another device.
  EXPECT_TRUE(put("host:A", false));
  EXPECT_EQ(active(), "host:B");
  // Replacing a row clears what the new write leaves out.
  EXPECT_EQ(q.count("output_settings", "device = 'host:A' AND open_mode IS NULL"), 1);
  // A failing write (unknown endpoint) leaves the active output where it was.
  output_settings::OutputSettingsRow stray;
  stray.endpoint_id = "ep_1";
  stray.device = "host:C";
  stray.is_active = true;
  stray.volume_mode = "loud";  // refused by the table's check
  stray.updated_at = "t";
  EXPECT_FALSE(q.db().writer().call([&](Connection& c) { return output_settings::upsert_output_settings(c, stray); }));
  // Clearing the old active output and writing the new row must stand or fall together. If the
  // clearing of host:B survived the refusal of host:C, no output would be active here.
  EXPECT_EQ(active(), "host:B");
  // The rows for host:A and host:B remain; the refused write left none.
  EXPECT_EQ(output_settings::list_all(q.pool())->size(), 2u);
}

}  // namespace
}  // namespace db::test
