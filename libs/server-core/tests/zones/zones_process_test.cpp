// Zones and endpoints over the wire, against the real server process.

#include "support/api_server.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

using Server = server_test::ApiServer;
// The verdict reads as status, error code and field joined by spaces, so a refusal that names no
// field ends in a space, as "409 zone.local_immutable " does below.
const auto code_of = server_test::verdict;

// One server runs through the whole test and each stage builds on the state before it: ep_1 is
// registered, moved from the local zone to a new one, given outputs, and must outlive that zone.
// Reordering the steps changes what the later counts and indexes find.
TEST(ZonesProcess, EndpointsZonesAndSettingsOverHttp) {
  Server s;
  // Sent without the helper object, this request is refused with 401; the same path answers 200
  // through s.ok further down.
  EXPECT_EQ(server_test::http_request(s.process->port(), "GET", "/api/v1/zones").status, 401);

  // The refusals below depend on these declarations: Speakers offers shared mode and no DSD
  // strategy, DAC offers exclusive mode and native DSD. A device is later addressed as api:name,
  // such as "native:DAC".
  const json outputs = json::array(
      {{{"name", "Speakers"}, {"description", "built in"}, {"api", "host"}, {"openModes", {"shared"}}},
       {{"name", "DAC"},
        {"description", "usb"},
        {"api", "native"},
        {"openModes", {"exclusive"}},
        {"dsdStrategies", {"native"}}}});
  // The id is sent with blanks around it and must come back trimmed; with no name given, the id
  // serves as the name.
  auto ep = s.ok("POST", "/api/v1/endpoints",
                 json{{"id", " ep_1 "}, {"protoVersion", 2}, {"transport", "network"}, {"outputs", outputs}}, 200);
  EXPECT_EQ(ep["id"], "ep_1");
  EXPECT_EQ(ep["name"], "ep_1");
  EXPECT_EQ(ep["transport"], "network");
  EXPECT_EQ(ep["outputs"].size(), 2u);
  EXPECT_TRUE(ep.contains("lastSeenAt"));

  s.ok("POST", "/api/v1/endpoints/ep_1/arrival",
       json{{"format", {{"rate", 44100}, {"bits", 16}, {"channels", 2}, {"sampleFormat", "pcm"}}}}, 204);
  EXPECT_EQ(s.ok("GET", "/api/v1/endpoints", std::nullopt, 200)[0]["arrival"]["rate"], 44100);

  auto local = s.ok("POST", "/api/v1/zones/local/endpoints", json{{"endpointId", "ep_1"}}, 200);
  EXPECT_EQ(local["kind"], "local");
  EXPECT_EQ(local["endpoints"][0]["id"], "ep_1");

  auto den = s.ok("POST", "/api/v1/zones", json{{"name", "Den"}}, 201);
  const std::string den_id = den["id"];
  s.ok("PUT", "/api/v1/zones/" + den_id, json{{"name", "Study"}}, 200);
  // ep_1 is still in the local zone here. Adding it to a second zone must take it out of the
  // first, which the empty list at zones[0] checks.
  s.ok("POST", "/api/v1/zones/" + den_id + "/endpoints", json{{"endpointId", "ep_1"}}, 200);
  auto zones = s.ok("GET", "/api/v1/zones", std::nullopt, 200);
  // Fatal on purpose, since the lines after it index both zones.
  ASSERT_EQ(zones.size(), 2u);
  EXPECT_TRUE(zones[0]["endpoints"].empty());
  EXPECT_EQ(zones[1]["name"], "Study");
  EXPECT_EQ(zones[1]["endpoints"][0]["id"], "ep_1");
  EXPECT_EQ(code_of(s.call("DELETE", "/api/v1/zones/local")), "409 zone.local_immutable ");

  struct Case {
    json body;
    std::string verdict;
  };
  // Several bodies break more than one rule, which pins the order of the checks. The third asks
  // for an undeclared mode and a 1 Hz upsample, and the mode is reported; in the fifth a missing
  // filter counts as one not offered.
  const Case cases[] = {
      {{{"device", "host:Nope"}, {"mode", "exclusive"}, {"upsample", {{"hz", 1}, {"filter", "long"}}}},
       "400 validation.device_unknown device"},
      {{{"device", "host:Speakers"}, {"dsd", "native"}, {"mode", "exclusive"}}, "400 validation.axis_not_declared dsd"},
      {{{"device", "host:Speakers"}, {"mode", "exclusive"}, {"upsample", {{"hz", 1}, {"filter", "long"}}}},
       "400 validation.path_not_declared mode"},
      {{{"upsample", {{"hz", 44100}, {"filter", "long"}}}, {"dsdUpsample", {{"hz", 1}, {"filter", "long"}}}},
       "400 validation.rate_not_offered upsample"},
      {{{"dsdUpsample", {{"hz", 5644800}}}, {"pcmToDsd", {{"order", 3}, {"filter", "long"}}}},
       "400 validation.filter_not_offered dsdUpsample"},
      {{{"pcmToDsd", {{"order", 64}, {"filter", "soft"}}}}, "400 validation.filter_not_offered pcmToDsd"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(code_of(s.call("PUT", "/api/v1/endpoints/ep_1/outputs", c.body)), c.verdict) << c.body;
  // DAC declares both the mode and the DSD strategy asked for, so this body passes. 11289600 is 4
  // x 2822400, a power-of-two multiple of the DSD64 rate.
  auto stored = s.ok("PUT", "/api/v1/endpoints/ep_1/outputs",
                     json{{"device", "native:DAC"},
                          {"mode", "exclusive"},
                          {"dsd", "native"},
                          {"dsdUpsample", {{"hz", 11289600}, {"filter", "heavy"}}},
                          {"activate", true}},
                     200);
  // The extra parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ(stored["dsdUpsample"], (json{{"hz", 11289600}, {"filter", "heavy"}}));
  // A single entry shows that the refused bodies above stored none of their own.
  EXPECT_EQ(s.ok("GET", "/api/v1/endpoints/ep_1/outputs", std::nullopt, 200).size(), 1u);

  auto quality = s.ok("PUT", "/api/v1/zones/" + den_id + "/quality",
                      json{{"mode", "transcode"}, {"format", "flac"}, {"sampleRate", 48000}}, 200);
  EXPECT_EQ(quality["format"], "flac");
  // A setting that was not sent is left out of the answer, not returned as null.
  EXPECT_FALSE(quality.contains("maxBitrate"));
  EXPECT_EQ(s.ok("GET", "/api/v1/zones/" + den_id + "/quality", std::nullopt, 200), quality);

  // Nothing was queued, so the transfer must succeed on an empty queue and report the same stopped
  // state for both zones.
  auto moved = s.ok("POST", "/api/v1/zones/local/queue/transfer", json{{"to", den_id}}, 200);
  EXPECT_EQ(moved["from"], (json{{"items", json::array()},
                                 {"state",
                                  {{"currentItemId", nullptr},
                                   {"positionMs", 0},
                                   {"status", "stopped"},
                                   {"repeat", "off"},
                                   {"shuffle", false}}}}));
  EXPECT_EQ(moved["to"], moved["from"]);
  s.ok("POST", "/api/v1/zones/" + den_id + "/power-off", std::nullopt, 202);

  // The zone still holds ep_1 when it is deleted: the local zone and the endpoint's registration
  // must both remain.
  s.ok("DELETE", "/api/v1/zones/" + den_id, std::nullopt, 204);
  EXPECT_EQ(s.ok("GET", "/api/v1/zones", std::nullopt, 200).size(), 1u);
  EXPECT_EQ(s.ok("GET", "/api/v1/endpoints", std::nullopt, 200).size(), 1u);
}

}  // namespace
