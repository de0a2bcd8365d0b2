// Endpoint registration, output settings, zone quality and the decoding of
// the smaller rows.

#include <gtest/gtest.h>

#include <string>

#include "db/lyrics.hpp"
#include "db/mixer.hpp"
#include "db/output_settings.hpp"
#include "db/quality.hpp"
#include "db/user_data.hpp"
#include "db/zones.hpp"
#include "query_db.hpp"

namespace db::test {
namespace {

class ZonesTest : public ::testing::Test {
 protected:
  QueryDb q;

  // Leaving out the state means that the endpoint reports none, which differs from reporting a new
  // one. The network flag defaults to false, so a call without it registers a loopback endpoint.
  void reg(std::string_view id, std::string_view name, std::optional<std::string> state, std::string_view now,
           bool network = false) {
    zones::Registration r;
    r.id = id;
    r.name = name;
    r.network = network;
    r.proto_version = 4;
    r.capabilities = "[\"dsd\"]";
    r.outputs = "[]";
    r.state = state;
    r.now = now;
    q.write([&](Connection& c) { return zones::register_endpoint(c, r); });
  }
  // A failed query is recorded and gives an empty list, so check the size before indexing the
  // result.
  std::vector<zones::EndpointRow> endpoints() {
    auto r = zones::list_endpoints(q.pool());
    EXPECT_TRUE(r.has_value());
    return r ? *r : std::vector<zones::EndpointRow>{};
  }
};

TEST_F(ZonesTest, ReRegistrationKeepsCreationAndState) {
  reg("ep_1", "Study", "idle", "2026-01-01T00:00:00Z");
  // Same id, but a new name, a later time, another transport and no state: each stored column
  // shows whether it follows the latest registration or keeps its first value.
  reg("ep_1", "Living room", std::nullopt, "2026-01-02T00:00:00Z", true);
  auto rows = endpoints();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "Living room");
  EXPECT_EQ(rows[0].transport, "network");
  EXPECT_EQ(rows[0].proto_version, 4);
  EXPECT_EQ(rows[0].capabilities, "[\"dsd\"]");
  // Only the creation time stays from the first registration; the update and last-seen times
  // follow the second.
  EXPECT_EQ(rows[0].created_at, "2026-01-01T00:00:00Z");
  EXPECT_EQ(rows[0].updated_at, "2026-01-02T00:00:00Z");
  // A registration without a state keeps the stored one, so "idle" survives until "playing" is
  // reported below.
  EXPECT_EQ(rows[0].state, "idle");
  EXPECT_EQ(rows[0].last_seen_at, "2026-01-02T00:00:00Z");
  reg("ep_1", "Living room", "playing", "2026-01-03T00:00:00Z");
  EXPECT_EQ(endpoints()[0].state, "playing");
  // The third call leaves out the network flag, so the transport goes back to loopback. Unlike the
  // state, the transport is replaced at every registration.
  EXPECT_EQ(endpoints()[0].transport, "loopback");
}

TEST_F(ZonesTest, ABlankNameIsRefused) {
  zones::Registration r;
  r.id = "ep_x";
  // Two spaces rather than no characters at all, so a plain test for emptiness would let this name
  // through.
  r.name = "  ";
  r.now = "t";
  r.capabilities = r.outputs = "[]";
  // The result is taken straight from the writer, because the kind of its error is checked next.
  auto result = q.db().writer().call([&](Connection& c) { return zones::register_endpoint(c, r); });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), DbError::Kind::Query);
}

TEST_F(ZonesTest, EndpointsOfOneSecondListByIdAndNewOnesHaveNoState) {
  // ep_0 has the smallest id but registers a day later, so it must come last: time is compared
  // first, and the id only settles the tie between ep_a and ep_b.
  reg("ep_b", "B", std::nullopt, "2026-01-01T00:00:00Z");
  reg("ep_a", "A", std::nullopt, "2026-01-01T00:00:00Z");
  reg("ep_0", "Z", std::nullopt, "2026-01-02T00:00:00Z");
  auto rows = endpoints();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].id, "ep_a");
  EXPECT_EQ(rows[1].id, "ep_b");
  EXPECT_EQ(rows[2].id, "ep_0");
  EXPECT_FALSE(rows[0].state);
}

TEST_F(ZonesTest, OutputSettingsListTheDefaultsFirst) {
  reg("ep_1", "Study", std::nullopt, "t");
  // The active row is inserted first and expected second, so neither the insert order nor the
  // active flag decides the listing.
  q.exec(
      "INSERT INTO output_settings (endpoint_id, device, dsd_mode, is_active, updated_at, rate_hz) VALUES ('ep_1', "
      "'Speakers', 'dop', 1, 't', 96000), ('ep_1', '', NULL, 0, 't', NULL)");
  auto rows = output_settings::list_for_endpoint(q.pool(), "ep_1");
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].device, "");
  EXPECT_FALSE((*rows)[0].is_active);
  EXPECT_FALSE((*rows)[0].rate_hz);
  EXPECT_EQ((*rows)[1].dsd_mode, "dop");
  EXPECT_EQ((*rows)[1].rate_hz, 96000);
  EXPECT_TRUE((*rows)[1].is_active);
  // An endpoint without settings gives an empty list, not an error.
  EXPECT_TRUE(output_settings::list_for_endpoint(q.pool(), "ep_none")->empty());
}

TEST_F(ZonesTest, ZoneQuality) {
  // The star removes the query result, and the optional that is left must be empty: the local zone
  // has no quality row until one is written.
  EXPECT_FALSE(*quality::get_zone_quality(q.pool(), "local"));
  q.exec("INSERT INTO zone_quality (zone_id, mode, codec, updated_at) VALUES ('local', 'transcode', 'flac', 't')");
  auto row = quality::get_zone_quality(q.pool(), "local");
  // Both levels are checked, first that the query worked and then that it found a row.
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->mode, "transcode");
  EXPECT_EQ((*row)->codec, "flac");
  // The insert leaves out the bitrate and the rate; they must read as absent, not as 0.
  EXPECT_FALSE((*row)->bitrate_kbps);
  EXPECT_FALSE((*row)->sample_rate);
}

// Rows whose statements belong to other parts of the server: decoded here
// from the statements those parts run.
TEST_F(ZonesTest, SmallRowsDecode) {
  std::string user = q.add_user();
  std::string lp = q.add_library_path();
  std::string ar = q.add_artist("A");
  std::string t1 = q.add_track(q.add_album(ar, "B"), ar, "One");
  std::string t2 = q.add_track(q.add_album(ar, "C"), ar, "Two");
  q.exec("INSERT INTO playlists (id, user_id, name, created_at, updated_at) VALUES ('pl_1', ?, 'Mix', 't', 't')", user);
  // The items are counted in a subquery, so a playlist without any still gives a row with 0. An
  // inner join with playlist_items would drop it.
  auto playlist = q.value<user_data::PlaylistRow>(
      "SELECT p.id, p.name, p.description, p.kind, p.created_at, p.updated_at, (SELECT count(*) FROM playlist_items i "
      "WHERE i.playlist_id = p.id) AS items FROM playlists p WHERE p.user_id = ?",
      user);
  EXPECT_EQ(playlist.items, 0);
  EXPECT_FALSE(playlist.description);
  // The insert names no kind, so this value is the table's default.
  EXPECT_EQ(playlist.kind, "manual");

  // An aggregate without GROUP BY gives one row even when nothing matches: the count is 0 and MIN
  // is null, so the first play has to be optional in the row type.
  auto summary = q.value<user_data::ListeningSummaryRow>(
      "SELECT COUNT(DISTINCT track_id) AS unique_tracks, MIN(played_at) AS first_played_at FROM play_history WHERE "
      "user_id = ?",
      user);
  EXPECT_EQ(summary.unique_tracks, 0);
  EXPECT_FALSE(summary.first_played_at);

  // The plays alternate: t1 on the 1st and 3rd, t2 on the 2nd and 4th. Both reach two plays, and
  // the later last play, the 4th against the 3rd, puts t2 on top.
  for (auto [id, track, at] : {std::tuple{"ph_1", t1, "2026-01-01"}, std::tuple{"ph_2", t2, "2026-01-02"},
                               std::tuple{"ph_3", t1, "2026-01-03"}, std::tuple{"ph_4", t2, "2026-01-04"}})
    q.exec(
        "INSERT INTO play_history (id, user_id, track_id, played_at, watched_ms, context) VALUES (?, ?, ?, ?, 1, "
        "'x')",
        id, user, track, at);
  auto top = q.value<user_data::TopTrackRow>(
      "SELECT h.track_id, t.title, ar.name AS artist, COUNT(*) AS plays FROM play_history h JOIN tracks t ON t.id = "
      "h.track_id JOIN artists ar ON ar.id = t.artist_id WHERE h.user_id = ? GROUP BY h.track_id, t.title, ar.name "
      "ORDER BY plays DESC, MAX(h.played_at) DESC LIMIT 1",
      user);
  EXPECT_EQ(top.track_id, t2);  // equal counts: the later last play
  EXPECT_EQ(top.plays, 2);

  q.exec("INSERT INTO scan_jobs (id, state, phase, started_at) VALUES ('j', 'running', 'walking', 't')");
  q.exec(
      "INSERT INTO scan_errors (id, scan_job_id, path, kind, message, created_at) VALUES ('e1', 'j', 'a', 'x', 'm', "
      "'t'), ('e2', 'j', 'b', 'y', 'm', 't'), ('e3', 'j', 'c', 'y', 'm', 't')");
  // The count column has no alias here, unlike the plays above, and must still reach the count
  // field.
  auto counts = q.write([](Connection& c) {
    return c.fetch_all<user_data::KindCountRow>(
        "SELECT kind, COUNT(*) FROM scan_errors WHERE scan_job_id = ? GROUP BY kind ORDER BY COUNT(*) DESC", "j");
  });
  ASSERT_TRUE(counts);
  ASSERT_EQ(counts->size(), 2u);
  // Kind y has two errors and x has one, so the descending count puts y first although x was
  // inserted before it.
  EXPECT_EQ((*counts)[0].kind, "y");
  EXPECT_EQ((*counts)[0].count, 2);

  q.exec(
      "INSERT INTO lyrics (track_id, language, source, synced, text, updated_at) VALUES (?, '', 'sidecar', 1, "
      "'[00:01]la', 't')",
      t1);
  // A comparison yields 1 or 0 in SQLite, so DESC puts the rows that satisfy it first and the
  // language orders the rest.
  auto lyrics = q.value<lyrics::LyricsRow>(
      "SELECT source, synced, language, text FROM lyrics WHERE track_id = ? ORDER BY (language = '') DESC, language "
      "LIMIT 1",
      t1);
  EXPECT_EQ(lyrics.synced, 1);
  EXPECT_EQ(lyrics.language, "");

  // The state and the attempts are left to the table's defaults, "queued" and 0, while the outcome
  // and the last error stay null.
  q.exec("INSERT INTO metadata_requests (kind, mbid, created_at, updated_at) VALUES ('artist', 'mb', 't', 't')");
  auto request = q.value<user_data::MetadataRequestRow>(
      "SELECT kind, mbid, state, outcome, attempts, last_error, created_at, updated_at FROM metadata_requests WHERE "
      "kind = ? AND mbid = ?",
      "artist", "mb");
  EXPECT_EQ(request.state, "queued");
  EXPECT_EQ(request.attempts, 0);
  EXPECT_FALSE(request.outcome);
  EXPECT_FALSE(request.last_error);

  q.exec("INSERT INTO zone_dsp (zone_id, updated_at) VALUES ('local', 't')");
  // Selecting every column means that the row type has to fit the whole migrated table. Only the
  // zone and the time were inserted, so the values below are the table's defaults.
  auto dsp = q.value<mixer::ZoneDspRow>("SELECT * FROM zone_dsp WHERE zone_id = 'local'");
  EXPECT_EQ(dsp.volume, 1.0);
  EXPECT_EQ(dsp.chain, "[]");
  EXPECT_EQ(dsp.norm_mode, "off");
  (void)lp;
}

}  // namespace
}  // namespace db::test
