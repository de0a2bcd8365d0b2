// The zone and endpoint handlers over a real state and database, called
// with a caller in hand: answers, stored effects and the events they publish.

#include "server_core/zones/radio.hpp"
#include "server_core/zones/routes.hpp"

#include "support/state_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <vector>

namespace {

using nlohmann::json;
using server_core::http::Request;
using server_core::http::Response;
using server_core::state::AppState;
namespace zones = server_core::library::zones;

// Runs the handlers on a clock the test moves by hand. Requests go through the inherited call,
// which takes path parameters, an optional body and the expected status. The inherited drain hands
// back the events published since it was last called, so a test that counts events first drains
// those of its setup.
struct Fixture : server_test::StateFixture {
  // Stands still until a test adds to it, so a time limit can be hit to the millisecond without
  // sleeping.
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};

  Fixture() {
    // The lambda reads now through this, so the arrival store works only while the Fixture stays
    // where it was built. It has to be in place before the first arrival is reported.
    app->arrivals = std::make_shared<zones::EndpointArrival>([this] { return now; });
  }

  // Registers an endpoint and insists on 200, for a first registration and for a repeated one
  // alike. With the default argument the endpoint declares no outputs.
  json reg(const std::string& id, const json& outputs = json::array()) {
    return call(zones::register_endpoint, {}, json{{"id", id}, {"protoVersion", 3}, {"outputs", outputs}}, 200);
  }
};

// Follows one zone from creation to deletion. The steps build on each other: the events and list
// sizes expected later depend on what earlier steps created, moved or drained.
TEST(ZoneHandlers, LifecycleAndMembershipWithTheirEvents) {
  Fixture f;
  auto made = f.call(zones::create_zone, {}, json{{"name", "  Kitchen "}}, 201);
  const std::string id = made["id"];
  EXPECT_EQ(made["name"], "Kitchen");
  EXPECT_EQ(made["kind"], "network");
  // Only the length of the id is checked, 3 + 32 = 35 characters, not its content.
  EXPECT_EQ(id.size(), 3u + 32u);
  // Comparing the whole vector also proves that creation publishes nothing besides this one event.
  EXPECT_EQ(f.drain(), (std::vector<std::string>{"zone.updated {\"zoneId\":\"" + id + "\"}"}));

  // Names are trimmed before they are judged, so one made of blanks counts as empty and is an
  // invalid field. A number in its place is a malformed body, which has a different code.
  EXPECT_EQ(f.code(f.call(zones::create_zone, {}, json{{"name", " \t\n"}}, 400)), "validation.field");
  EXPECT_EQ(f.code(f.call(zones::create_zone, {}, json{{"name", 5}}, 400)), "validation.malformed");
  // The database reads a text only up to a NUL: such names never reach it.
  struct Refused {
    // The handlers differ per row, so the handler travels with its path parameters and body.
    Fixture::Handler handler;
    std::vector<std::string> params;
    json body;
    // Status, error code and faulty field joined by spaces, the form in which refusal sums up an
    // answer.
    const char* verdict;
  };
  // Built by count, because a string made from the literal "\0" would stop at the NUL and be
  // empty.
  const std::string nul(1, '\0');
  const Refused refused[] = {
      {zones::create_zone, {}, json{{"name", nul}}, "400 validation.field name"},
      {zones::create_zone, {}, json{{"name", " " + nul + "x"}}, "400 validation.field name"},
      {zones::rename_zone, {"local"}, json{{"name", nul + nul}}, "400 validation.field name"},
      {zones::register_endpoint,
       {},
       json{{"id", "ep_n"}, {"name", nul}, {"protoVersion", 3}},
       "400 validation.field name"},
      {zones::register_endpoint, {}, json{{"id", nul}, {"protoVersion", 3}}, "400 validation.field id"},
  };
  // The dump escapes control characters, so a failing row stays readable in the test output.
  for (const auto& c : refused) EXPECT_EQ(f.refusal(c.handler, c.params, c.body), c.verdict) << c.body.dump();
  // The name is empty as well, yet the unknown zone is what gets reported.
  EXPECT_EQ(f.code(f.call(zones::rename_zone, {"zn_nope"}, json{{"name", ""}}, 404)), "zone.not_found");
  // The zone "local" is there without having been created, and a rename leaves its kind alone.
  EXPECT_EQ(f.call(zones::rename_zone, {"local"}, json{{"name", "Home"}}, 200)["kind"], "local");
  // Discards the rename's events so that the counts below start from zero.
  f.drain();

  f.reg("ep_1");
  f.drain();
  // The padded id finds ep_1, so the endpoint id in the body is trimmed too.
  f.call(zones::bind_endpoint, {"local"}, json{{"endpointId", " ep_1 "}}, 200);
  // Binding to a second zone without unbinding first is a move, not an error.
  auto moved = f.call(zones::bind_endpoint, {id}, json{{"endpointId", "ep_1"}}, 200);
  EXPECT_EQ(moved["endpoints"][0]["id"], "ep_1");
  auto events = f.drain();
  // Both binds together give four events. The last two belong to the move and name only the new
  // zone, with the zone event before the endpoint event. The assertion stops the test before a
  // short vector is indexed.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[2], "zone.updated {\"endpointId\":\"ep_1\",\"zoneId\":\"" + id + "\"}");
  EXPECT_EQ(events[3], "endpoint.updated {\"endpointId\":\"ep_1\",\"zoneId\":\"" + id + "\"}");

  auto list = f.call(zones::list_zones_handler, {}, std::nullopt, 200);
  ASSERT_EQ(list.size(), 2u);
  // The local zone comes first, ahead of the created one. Its endpoint list is empty again, since
  // an endpoint belongs to one zone at a time.
  EXPECT_EQ(list[0]["id"], "local");
  EXPECT_EQ(list[0]["name"], "Home");
  EXPECT_TRUE(list[0]["endpoints"].empty());
  EXPECT_EQ(list[1]["endpoints"].size(), 1u);

  EXPECT_EQ(f.code(f.call(zones::bind_endpoint, {id}, json{{"endpointId", "ep_x"}}, 404)), "zone.endpoint_not_found");
  // The endpoint and the zone both exist here, but ep_1 now sits in the other zone. The message is
  // compared because it tells this 404 from the one for an unknown endpoint.
  auto not_bound = f.call(zones::unbind_endpoint, {"local", "ep_1"}, std::nullopt, 404);
  EXPECT_EQ(not_bound["error"]["message"], "Endpoint is not bound to this zone");
  // Neither of the two refused calls may announce a change.
  EXPECT_TRUE(f.drain().empty());

  EXPECT_EQ(f.code(f.call(zones::delete_zone, {"local"}, std::nullopt, 409)), "zone.local_immutable");
  // The zone still holds ep_1 at this point: a bound endpoint does not block deletion, and it
  // outlives the zone, as the last check shows.
  f.call(zones::delete_zone, {id}, std::nullopt, 204);
  // The lost membership gets no endpoint event of its own; the removed flag is the only
  // announcement.
  EXPECT_EQ(f.drain(), (std::vector<std::string>{"zone.updated {\"removed\":true,\"zoneId\":\"" + id + "\"}"}));
  EXPECT_EQ(f.code(f.call(zones::delete_zone, {id}, std::nullopt, 404)), "zone.not_found");
  EXPECT_EQ(f.call(zones::list_endpoints_handler, {}, std::nullopt, 200).size(), 1u);
}

// Pins the limit from both sides: a report still shows 14.9 s after the last refresh and is gone
// at exactly 15 s.
TEST(ZoneHandlers, ArrivalIsFreshForFifteenWholeSeconds) {
  Fixture f;
  f.reg("ep_1");
  f.drain();
  const json format = {{"rate", 96000}, {"bits", 24}, {"channels", 2}, {"sampleFormat", "pcm"}};
  // Reads the arrival as clients see it. A missing member becomes null, so an endpoint without a
  // fresh arrival gives null here instead of throwing.
  auto arrival = [&] {
    return f.call(zones::list_endpoints_handler, {}, std::nullopt, 200)[0].value("arrival", json());
  };
  f.call(zones::report_arrival, {"ep_1"}, json{{"format", format}}, 204);
  f.now += std::chrono::seconds(10);
  f.call(zones::report_arrival, {"ep_1"}, json{{"format", format}}, 204);  // same format: refresh only
  // Two reports, one event: the repeat at 10 s carried the same format and was not announced.
  EXPECT_EQ(f.drain().size(), 1u);
  // Now 24.9 s after the first report but 14.9 s after the second, so the format can only show if
  // the repeat restarted the time.
  f.now += std::chrono::milliseconds(14900);
  EXPECT_EQ(arrival(), format);
  f.now += std::chrono::milliseconds(100);
  EXPECT_TRUE(arrival().is_null());

  auto dsd = format;
  dsd["sampleFormat"] = "dsd";
  // The earlier arrival has expired, so the same format is news again. With the switch to DSD and
  // the removal by null, that makes three events.
  f.call(zones::report_arrival, {"ep_1"}, json{{"format", format}}, 204);
  f.call(zones::report_arrival, {"ep_1"}, json{{"format", dsd}}, 204);
  f.call(zones::report_arrival, {"ep_1"}, json{{"format", nullptr}}, 204);
  f.call(zones::report_arrival, {"ep_1"}, json::object(), 204);  // nothing left to remove
  EXPECT_EQ(f.drain().size(), 3u);
  // A blank id in the path is refused as an invalid field, not looked up and reported as unknown.
  EXPECT_EQ(f.code(f.call(zones::report_arrival, {"  "}, json::object(), 400)), "validation.field");
}

TEST(ZoneHandlers, OutputSettingsAreStoredAndReadBack) {
  Fixture f;
  // Settings refer to this output by api and name joined with a colon, native:DAC.
  const json outputs = json::array({{{"name", "DAC"},
                                     {"description", "d"},
                                     {"api", "native"},
                                     {"openModes", {"exclusive"}},
                                     {"dsdStrategies", {"native"}}}});
  f.reg("ep_1", outputs);
  // Sends one settings body for ep_1 and checks the status.
  auto put = [&](const json& body, int status) { return f.call(zones::put_output_settings, {"ep_1"}, body, status); };
  auto view = put(
      json{
          {"device", "native:DAC"}, {"mode", "exclusive"}, {"dsd", "native"}, {"label", "  Desk "}, {"activate", true}},
      200);
  // The whole object is compared, so settings that were not sent must be left out of the answer.
  // The label comes back trimmed, and activate turns into isActive.
  EXPECT_EQ(
      view,
      (json{
          {"device", "native:DAC"}, {"mode", "exclusive"}, {"dsd", "native"}, {"label", "Desk"}, {"isActive", true}}));
  // A body without a device writes the row whose device is the empty string, the endpoint's
  // default row, and does not make it active.
  auto empty = put(json::object(), 200);
  EXPECT_EQ(empty, (json{{"device", ""}, {"isActive", false}}));
  // The endpoint list shows the DSD mode of the active DAC row; the later write to the default row
  // did not displace it.
  EXPECT_EQ(f.call(zones::list_endpoints_handler, {}, std::nullopt, 200)[0]["dsd"], "native");
  f.drain();

  // Every member faulty: the device is named first, and nothing is stored or published.
  auto refused = put(json{{"device", "host:Nope"},
                          {"dsd", "pcm"},
                          {"mode", "shared"},
                          {"upsample", {{"hz", 44100}, {"filter", "long"}}},
                          {"dsdUpsample", {{"hz", 5644800}}},
                          {"pcmToDsd", {{"order", 1024}, {"filter", "long"}}}},
                     400);
  EXPECT_EQ(f.code(refused), "validation.device_unknown");
  EXPECT_EQ(refused["error"]["details"]["declared"], json::array({"native:DAC"}));
  // No filter was sent. The check falls back to soft, which is not offered for a DSD rate, and the
  // details name that filter although the caller never did.
  auto soft = put(json{{"dsdUpsample", {{"hz", 5644800}}}}, 400);
  EXPECT_EQ(f.code(soft), "validation.filter_not_offered");
  EXPECT_EQ(soft["error"]["details"]["filter"], "soft");
  EXPECT_EQ(f.code(put(json{{"activate", "yes"}}, 400)), "validation.malformed");
  // A null activate counts as not sent, whereas the string above is malformed.
  put(json{{"activate", nullptr}}, 200);
  // The one event comes from the accepted write; the three refused ones before it stayed silent.
  EXPECT_EQ(f.drain().size(), 1u);

  // The device is unknown too, but the endpoint is looked up first.
  EXPECT_EQ(f.code(f.call(zones::put_output_settings, {"ep_x"}, json{{"device", "host:Nope"}}, 404)),
            "zone.endpoint_not_found");
  auto rows = f.call(zones::get_output_settings, {"ep_1"}, std::nullopt, 200);
  // Three accepted writes left two rows, because both bodies without a device landed in the same
  // default row. That row is listed first, and the DAC row is still the active one.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["device"], "");
  EXPECT_EQ(rows[1]["isActive"], true);

  // Registering again keeps the settings and the membership.
  f.call(zones::bind_endpoint, {"local"}, json{{"endpointId", "ep_1"}}, 200);
  f.reg("ep_1", outputs);
  EXPECT_EQ(f.call(zones::get_output_settings, {"ep_1"}, std::nullopt, 200).size(), 2u);
  EXPECT_EQ(f.call(zones::list_zones_handler, {}, std::nullopt, 200)[0]["endpoints"].size(), 1u);
}

TEST(ZoneHandlers, QualityTransferAndPowerOff) {
  Fixture f;
  // A zone with no stored choice answers with the mode alone, without updatedAt.
  EXPECT_EQ(f.call(zones::get_zone_quality, {"local"}, std::nullopt, 200), (json{{"mode", "original"}}));
  auto set = f.call(zones::set_zone_quality, {"local"},
                    json{{"mode", "transcode"}, {"format", "opus"}, {"maxBitrate", 128}}, 200);
  EXPECT_EQ(set["format"], "opus");
  EXPECT_EQ(set["maxBitrate"], 128);
  EXPECT_FALSE(set.contains("sampleRate"));
  EXPECT_TRUE(set.contains("updatedAt"));
  struct Bad {
    // The rows fill this from nested braces, where a list of pairs that each start with a string
    // becomes a JSON object.
    json body;
    const char* code;
    const char* field;
  };
  // Where two members are faulty, the expected field shows the order of checks: format and
  // maxBitrate are each named before sampleRate. Mode and format names are case-sensitive.
  const Bad bad[] = {
      {{{"mode", "Original"}}, "validation.mode_unknown", "mode"},
      {{{"mode", "original"}, {"format", "flac"}, {"sampleRate", 44100}}, "validation.profile_not_asked", "format"},
      {{{"mode", "original"}, {"maxBitrate", 1}, {"sampleRate", 44100}}, "validation.profile_not_asked", "maxBitrate"},
      {{{"mode", "transcode"}}, "validation.format_missing", "format"},
      {{{"mode", "transcode"}, {"format", "dop"}}, "validation.format_is_axis", "format"},
      {{{"mode", "transcode"}, {"format", "FLAC"}}, "validation.format_unknown", "format"},
      {{{"mode", "transcode"}, {"format", "wav"}, {"maxBitrate", 320}}, "validation.bitrate_not_asked", "maxBitrate"},
      {{{"mode", "transcode"}, {"format", "opus"}}, "validation.bitrate_missing", "maxBitrate"},
      {{{"mode", "transcode"}, {"format", "opus"}, {"maxBitrate", 513}},
       "validation.bitrate_out_of_range",
       "maxBitrate"},
      {{{"mode", "transcode"}, {"format", "flac"}, {"sampleRate", 7999}}, "validation.rate_out_of_range", "sampleRate"},
  };
  for (const auto& b : bad) {
    auto a = f.call(zones::set_zone_quality, {"local"}, b.body, 400);
    EXPECT_EQ(f.code(a), b.code) << b.body;
    EXPECT_EQ(a["error"]["details"]["field"], b.field) << b.body;
  }
  auto wav = f.call(zones::set_zone_quality, {"local"},
                    json{{"mode", "transcode"}, {"format", "wav"}, {"maxBitrate", 1}}, 400);
  // The details carry the name that wav was resolved to, not the word the caller sent.
  EXPECT_EQ(wav["error"]["details"]["format"], "pcm_s24le");
  // Going back to original must also drop the stored format and bitrate.
  auto back = f.call(zones::set_zone_quality, {"local"}, json{{"mode", "original"}}, 200);
  EXPECT_EQ(back.size(), 2u) << back;  // mode and updatedAt only
  EXPECT_EQ(f.code(f.call(zones::get_zone_quality, {"zn_x"}, std::nullopt, 404)), "zone.not_found");

  auto other = f.call(zones::create_zone, {}, json{{"name", "Den"}}, 201)["id"].get<std::string>();
  // A transfer to the same zone is an invalid field, while an empty target is treated as a zone
  // that does not exist.
  EXPECT_EQ(f.call(zones::transfer_queue, {"local"}, json{{"to", "local"}}, 400)["error"]["details"]["field"], "to");
  EXPECT_EQ(f.code(f.call(zones::transfer_queue, {"local"}, json{{"to", ""}}, 404)), "zone.not_found");
  f.drain();
  f.call(zones::transfer_queue, {"local"}, json{{"to", other}}, 200);
  auto events = f.drain();
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[4], "zone.updated {\"zoneId\":\"" + other + "\"}");

  f.call(zones::power_off_zone, {other}, std::nullopt, 202);
  // Switching off is answered with 202 and shows up only as an event.
  EXPECT_EQ(f.drain(), (std::vector<std::string>{"power.off {\"zoneId\":\"" + other + "\"}"}));
  EXPECT_EQ(f.code(f.call(zones::power_off_zone, {"zn_x"}, std::nullopt, 404)), "zone.not_found");
  // Changes the caller for the calls that follow, so this has to stay at the end. An API key is
  // refused for the very zone that was just switched off, and no event goes out.
  f.caller.kind = server_core::extract::TokenKind::api_key;
  f.call(zones::power_off_zone, {other}, std::nullopt, 400);
  EXPECT_TRUE(f.drain().empty());
}

TEST(ZoneHandlers, RadioIsKeptPerZoneAndAnnounced) {
  Fixture f;
  namespace radio = server_core::library::zone_radio;
  const json station = {{"stationUuid", "s-1"}, {"name", "Jazz"}, {"codec", "MP3"},
                        {"bitrate", 128},       {"votes", 3},     {"homepage", "https://jazz.example/"}};
  auto stored = f.call(radio::set_zone_radio, {"local"}, station, 200);
  // A member the station lacks is answered as null, not left out.
  EXPECT_TRUE(stored["favicon"].is_null());
  EXPECT_EQ(stored["homepage"], "https://jazz.example/");
  auto events = f.drain();
  ASSERT_EQ(events.size(), 1u);
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test; the rest of the station is not compared.
  EXPECT_EQ(events[0].rfind("radio.updated {\"station\":{", 0), 0u) << events[0];
  EXPECT_EQ(f.app->radio_by_zone->get("local")->name, "Jazz");

  struct Bad {
    const char* member;
    const char* value;
  };
  // Refused links: two schemes that are not web addresses, and an http link with no host.
  for (const auto& b :
       {Bad{"homepage", "javascript:alert(1)"}, Bad{"favicon", "file:///etc/passwd"}, Bad{"homepage", "http://"}}) {
    // A fresh copy per round, so each request has exactly one faulty member.
    auto body = station;
    body[b.member] = b.value;
    EXPECT_EQ(f.call(radio::set_zone_radio, {"local"}, body, 400)["error"]["details"]["field"], b.member);
  }
  auto missing = station;
  missing.erase("stationUuid");
  EXPECT_EQ(f.code(f.call(radio::set_zone_radio, {"local"}, missing, 400)), "validation.malformed");
  EXPECT_EQ(f.code(f.call(radio::set_zone_radio, {"zn_x"}, station, 404)), "zone.not_found");
  EXPECT_TRUE(f.drain().empty());

  // Clearing is repeatable: the second call finds no station, yet also gives 204 and publishes the
  // same event, unlike removing an arrival twice.
  f.call(radio::clear_zone_radio, {"local"}, std::nullopt, 204);
  f.call(radio::clear_zone_radio, {"local"}, std::nullopt, 204);
  EXPECT_EQ(f.drain(), (std::vector<std::string>(2, "radio.updated {\"station\":null,\"zoneId\":\"local\"}")));
  EXPECT_FALSE(f.app->radio_by_zone->get("local"));
}

}  // namespace
