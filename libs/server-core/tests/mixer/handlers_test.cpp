// The zone DSP and preset handlers over a real state and database: answers,
// what is stored, and the events published.

#include "server_core/mixer/routes.hpp"

#include "support/state_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
namespace mixer = server_core::library::mixer;

// Adds the user row us_1 on top of the shared state. A later test switches the caller to us_2,
// which has no row here and is used just for reads and refused calls.
struct Fixture : server_test::StateFixture {
  Fixture() {
    exec(
        "INSERT INTO users (id, username, password_hash, created_at, updated_at) VALUES ('us_1', 'ann', 'x', 't', 't')");
  }
};

// Sends the two members a node must have and leaves bypass and params to their defaults.
json gain(const std::string& name) { return json{{"kind", "gain"}, {"name", name}}; }
// Bands leave out the enabled member, which is optional. Eight bands is the largest EQ the
// handlers accept, so eq_of(8) passes and eq_of(9) is refused.
json eq_of(std::size_t bands) {
  json b = json::array();
  for (std::size_t i = 0; i < bands; ++i) b.push_back({{"kind", "peak"}, {"freqHz", 100}, {"gainDb", 1}, {"q", 1}});
  return json{{"kind", "eq"}, {"name", "eq"}, {"params", {{"bands", b}}}};
}
json nodes(std::size_t n) { return json(std::vector<json>(n, gain("g"))); }

TEST(ZoneDsp, DefaultsUntilTheFirstChange) {
  Fixture f;
  auto got = f.call(mixer::get_zone_dsp, {"local"}, std::nullopt, 200);
  EXPECT_EQ(got, (json{{"enabled", false},
                       {"presetId", nullptr},
                       {"chain", json::array()},
                       {"volume", 1},
                       {"normalization", {{"mode", "off"}, {"preAmpDb", 0}}},
                       {"updatedAt", nullptr}}));
  // Reading the settings answers with defaults but must not create the row.
  EXPECT_FALSE(f.value("SELECT zone_id FROM zone_dsp"));
  // A refusal reads as status, code and field; when no field is named, the text ends in a space.
  EXPECT_EQ(f.refusal(mixer::get_zone_dsp, {"zn_none"}, std::nullopt), "404 zone.not_found ");
}

TEST(ZoneDsp, RefusalsComeBeforeAnyWrite) {
  Fixture f;
  struct Case {
    json body;
    // Compared whole with the status, code and field, including the trailing space when the field
    // is empty.
    std::string verdict;
  };
  const json ok_chain = json::array({gain("g")});
  const Case cases[] = {
      {{{"chain", ok_chain}}, "400 validation.malformed "},
      {{{"enabled", true}}, "400 validation.malformed "},
      {{{"enabled", true}, {"chain", json::array({json{{"kind", "Gain"}, {"name", "g"}}})}},
       "400 validation.malformed "},
      {{{"enabled", true}, {"chain", nodes(9)}, {"volume", 2}}, "400 validation.field chain"},
      {{{"enabled", true}, {"chain", json::array({eq_of(9)})}}, "400 validation.field chain"},
      {{{"enabled", true}, {"chain", ok_chain}, {"volume", 1.0001}}, "400 validation.field volume"},
      {{{"enabled", true}, {"chain", ok_chain}, {"volume", -0.01}}, "400 validation.field volume"},
      {{{"enabled", true}, {"chain", ok_chain}, {"normalization", {{"mode", "track"}, {"preAmpDb", 12.5}}}},
       "400 validation.field normalization.preAmpDb"},
      {{{"enabled", true}, {"chain", ok_chain}, {"normalization", {{"mode", "loud"}, {"preAmpDb", 1}}}},
       "400 validation.malformed "},
      {{{"enabled", true}, {"chain", ok_chain}, {"presetId", "dp_missing"}}, "404 mixer.preset_not_found "},
  };
  // The cases also fix an order: nine nodes together with a volume of 2 is reported against chain,
  // so the chain is judged before the volume.
  for (const auto& c : cases) EXPECT_EQ(f.refusal(mixer::put_zone_dsp, {"local"}, c.body), c.verdict) << c.body;
  // An unknown zone wins over a chain that is too long, but a body lacking a required member wins
  // over the unknown zone, as the next check shows. The order is body shape, zone, then limits.
  EXPECT_EQ(f.refusal(mixer::put_zone_dsp, {"zn_none"}, json{{"enabled", true}, {"chain", nodes(9)}}),
            "404 zone.not_found ");
  EXPECT_EQ(f.refusal(mixer::put_zone_dsp, {"zn_none"}, json{{"chain", ok_chain}}), "400 validation.malformed ");
  // One check after all the refusals covers them together: no row was left behind and no event was
  // published.
  EXPECT_FALSE(f.value("SELECT zone_id FROM zone_dsp"));
  EXPECT_TRUE(f.drain().empty());
}

TEST(ZoneDsp, PutReplacesSwitchChainAndLinkAndKeepsWhatIsNotSent) {
  Fixture f;
  // The preset holds a single EQ while the request below sends eight nodes, so the size of the
  // answered chain tells which one was stored.
  auto preset = f.call(mixer::create_preset, {}, json{{"name", "Warm"}, {"chain", json::array({eq_of(8)})}}, 201);
  const std::string preset_id = preset["id"];
  // Eight nodes of eight bands sit exactly on both limits and must be accepted.
  const json chain = json(std::vector<json>(8, eq_of(8)));
  auto set = f.call(mixer::put_zone_dsp, {"local"},
                    json{{"enabled", true},
                         {"chain", chain},
                         {"presetId", preset_id},
                         {"volume", 0.7},
                         {"normalization", {{"mode", "album"}, {"preAmpDb", -12}}}},
                    200);
  // The list holds the zone event alone, so creating the preset beforehand published nothing.
  EXPECT_EQ(f.drain(), (std::vector<std::string>{"zone.updated {\"zoneId\":\"local\"}"}));
  EXPECT_EQ(set["presetId"], preset_id);
  EXPECT_EQ(set["chain"].size(), 8u);  // the request's chain, not the preset's
  // Comparing the dumped text catches a float widened to 0.699999988079071, which a comparison
  // with some tolerance would miss.
  EXPECT_EQ(set["volume"].dump(), "0.7");
  EXPECT_EQ(set["normalization"], (json{{"mode", "album"}, {"preAmpDb", -12}}));
  EXPECT_TRUE(set["updatedAt"].is_string());
  // Floats are stored from their shortest form.
  EXPECT_EQ(f.value("SELECT volume FROM zone_dsp"), "0.7");

  // Volume, normalization and presetId are all left out. The first two keep their stored values,
  // but the link is cleared: a put without presetId means that no preset is applied.
  auto again = f.call(mixer::put_zone_dsp, {"local"}, json{{"enabled", false}, {"chain", json::array()}}, 200);
  EXPECT_EQ(again["enabled"], false);
  EXPECT_TRUE(again["presetId"].is_null());
  EXPECT_TRUE(again["chain"].empty());
  EXPECT_EQ(again["volume"].dump(), "0.7");
  EXPECT_EQ(again["normalization"]["mode"], "album");

  // The ends of both ranges are allowed: volume 0 and a preamp of 12 here, volume 1 in the last
  // call, and a preamp of -12 in the first one.
  auto edges = f.call(mixer::put_zone_dsp, {"local"},
                      json{{"enabled", true},
                           {"chain", json::array()},
                           {"volume", 0},
                           {"normalization", {{"mode", "track"}, {"preAmpDb", 12}}}},
                      200);
  EXPECT_EQ(edges["volume"], 0);
  EXPECT_EQ(edges["normalization"]["preAmpDb"], 12);
  EXPECT_EQ(f.call(mixer::put_zone_dsp, {"local"}, json{{"enabled", true}, {"chain", json::array()}, {"volume", 1}},
                   200)["volume"],
            1);
}

TEST(ZoneDsp, DeletingTheAppliedPresetOnlyDropsTheLink) {
  Fixture f;
  auto preset = f.call(mixer::create_preset, {}, json{{"name", "P"}, {"chain", json::array({gain("a")})}}, 201);
  const std::string id = preset["id"];
  // The zone's chain differs from the preset's, so a change copied over from the preset would
  // show.
  auto before = f.call(mixer::put_zone_dsp, {"local"},
                       json{{"enabled", true}, {"chain", json::array({gain("z")})}, {"presetId", id}, {"volume", 0.5}},
                       200);
  f.call(mixer::update_preset, {id}, json{{"name", "P2"}, {"chain", json::array()}}, 200);
  // Editing the preset leaves the zone's answer untouched, updatedAt included.
  EXPECT_EQ(f.call(mixer::get_zone_dsp, {"local"}, std::nullopt, 200), before);
  // Throws away the events so far, so the next drain shows just what the deletion published.
  f.drain();
  f.call(mixer::delete_preset, {id}, std::nullopt, 204);
  EXPECT_TRUE(f.drain().empty());
  auto after = f.call(mixer::get_zone_dsp, {"local"}, std::nullopt, 200);
  EXPECT_TRUE(after["presetId"].is_null());
  // Putting the id back lets the whole objects be compared, which proves that nothing but the link
  // changed, not even updatedAt.
  after["presetId"] = id;
  EXPECT_EQ(after, before);
}

TEST(ZoneDsp, UnreadableStoredChainReadsEmpty) {
  Fixture f;
  // The row is written by SQL because the put handler would refuse such a chain. The text null is
  // valid JSON but not an array, so it counts as unreadable.
  f.exec("INSERT INTO zone_dsp (zone_id, enabled, chain, updated_at) VALUES ('local', 1, 'null', 't')");
  auto got = f.call(mixer::get_zone_dsp, {"local"}, std::nullopt, 200);
  EXPECT_TRUE(got["chain"].empty());
  // The rest of the row is still used when its chain can't be read.
  EXPECT_EQ(got["enabled"], true);
}

TEST(DspPresets, CreateListReplaceDelete) {
  Fixture f;
  EXPECT_EQ(f.call(mixer::list_presets, {}, std::nullopt, 200), json::array());
  // The name is trimmed at both ends, and the no-break space counts as blank there. The two spaces
  // inside the name stay.
  auto first = f.call(mixer::create_preset, {}, json{{"name", " \u00a0Late  night\t"}, {"chain", json::array()}}, 201);
  EXPECT_EQ(first["name"], "Late  night");
  EXPECT_EQ(first["chain"], json::array());
  EXPECT_EQ(first["createdAt"], first["updatedAt"]);
  EXPECT_EQ(first["id"].get<std::string>().rfind("dp_", 0), 0u);
  EXPECT_EQ(f.value("SELECT chain FROM dsp_presets"), "[]");
  // Has the same name as the first preset after trimming; names need not be unique.
  auto twin = f.call(mixer::create_preset, {}, json{{"name", "Late  night"}, {"chain", json::array({gain("g")})}}, 201);
  EXPECT_EQ(twin["chain"][0]["params"]["crossfeedDb"], 0);  // stored in full, read back
  EXPECT_EQ(f.call(mixer::list_presets, {}, std::nullopt, 200).size(), 2u);

  // Push the first preset back in time, then a replacement brings it to the head.
  f.exec(
      "UPDATE dsp_presets SET created_at = '2000-01-01T00:00:00Z', updated_at = '2000-01-01T00:00:00Z' WHERE id = '" +
      first["id"].get<std::string>() + "'");
  // The list puts the most recently updated preset first, so the backdated one drops behind its
  // twin.
  EXPECT_EQ(f.call(mixer::list_presets, {}, std::nullopt, 200)[0]["id"], twin["id"]);
  // The twin is moved to 2001, still later than the first preset's 2000, so it keeps the head
  // until the update below. Without this, the update and the twin's creation could carry times too
  // close to order reliably.
  f.exec("UPDATE dsp_presets SET updated_at = '2001-01-01T00:00:00Z' WHERE id = '" + twin["id"].get<std::string>() +
         "'");
  auto replaced = f.call(mixer::update_preset, {first["id"]}, json{{"name", "Day"}, {"chain", json::array({eq_of(2)})}},
                         200);
  // A replacement keeps the creation time and renews the update time.
  EXPECT_EQ(replaced["createdAt"], "2000-01-01T00:00:00Z");
  EXPECT_NE(replaced["updatedAt"], "2000-01-01T00:00:00Z");
  EXPECT_EQ(replaced["chain"][0]["params"]["bands"].size(), 2u);
  auto list = f.call(mixer::list_presets, {}, std::nullopt, 200);
  EXPECT_EQ(list[0]["id"], first["id"]);
  EXPECT_EQ(list[0]["name"], "Day");

  f.call(mixer::delete_preset, {twin["id"]}, std::nullopt, 204);
  // Deleting the same preset twice is refused the second time, not quietly accepted.
  EXPECT_EQ(f.refusal(mixer::delete_preset, {twin["id"]}, std::nullopt), "404 mixer.preset_not_found ");
  EXPECT_EQ(f.call(mixer::list_presets, {}, std::nullopt, 200).size(), 1u);
  // Nothing was drained earlier in this test, so this covers every create, update and delete
  // above: presets publish no events.
  EXPECT_TRUE(f.drain().empty());
}

TEST(DspPresets, RefusalsAndOtherUsersPresets) {
  Fixture f;
  auto mine = f.call(mixer::create_preset, {}, json{{"name", "Mine"}, {"chain", json::array()}}, 201);
  const std::string id = mine["id"];
  struct Case {
    json body;
    std::string verdict;
  };
  const Case cases[] = {
      {{{"name", " \t "}, {"chain", json::array()}}, "400 validation.field name"},
      {{{"name", "x"}}, "400 validation.malformed "},
      {{{"name", "x"}, {"chain", nullptr}}, "400 validation.malformed "},
      {{{"chain", json::array()}}, "400 validation.malformed "},
      {{{"name", "x"}, {"chain", nodes(9)}}, "400 validation.field chain"},
      {{{"name", "x"}, {"chain", json::array({eq_of(9)})}}, "400 validation.field chain"},
  };
  for (const auto& c : cases) {
    // The same body goes to create and to an update of a missing preset, with the same verdict
    // expected. The body is therefore checked before the preset is looked up.
    EXPECT_EQ(f.refusal(mixer::create_preset, {}, c.body), c.verdict) << c.body;
    EXPECT_EQ(f.refusal(mixer::update_preset, {"dp_missing"}, c.body), c.verdict) << c.body;
  }
  // The one row is the preset made at the top.
  EXPECT_EQ(f.value("SELECT COUNT(*) FROM dsp_presets"), "1");

  // From here the caller is another user. Listing hides the preset, and updating, deleting or
  // linking it gives the same 404 as an id that doesn't exist.
  f.caller.user_id = "us_2";
  EXPECT_EQ(f.call(mixer::list_presets, {}, std::nullopt, 200), json::array());
  EXPECT_EQ(f.refusal(mixer::update_preset, {id}, json{{"name", "Theirs"}, {"chain", json::array()}}),
            "404 mixer.preset_not_found ");
  EXPECT_EQ(f.refusal(mixer::delete_preset, {id}, std::nullopt), "404 mixer.preset_not_found ");
  EXPECT_EQ(
      f.refusal(mixer::put_zone_dsp, {"local"}, json{{"enabled", true}, {"chain", json::array()}, {"presetId", id}}),
      "404 mixer.preset_not_found ");
  // The refused update left the owner's name in place.
  EXPECT_EQ(f.value("SELECT name FROM dsp_presets"), "Mine");
}

}  // namespace
