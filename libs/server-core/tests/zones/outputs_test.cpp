/*
 * Exercises the output settings rules as plain functions, without a server or a database. Small
 * builders make declared outputs, requests and stored rows, which the tests pass to the checks and
 * compare with the error code, field and details that come back. Requests are judged strictly, and
 * the first fault in a fixed order is the one reported. Stored rows are read leniently: a value
 * the checks would refuse is left out of the view. The last tests cover which row decides the DSD
 * mode and how stored lists of outputs are parsed.
 */
#include "server_core/stream/axes.hpp"
#include "server_core/zones/outputs.hpp"

#include <gtest/gtest.h>

namespace {

using namespace server_core;
using namespace server_core::library::zones;
using dto::DsdStrategy;
using dto::OutputMode;
using dto::UpsampleFilter;
using dto::JsonValue;

// Fills in only what the checks look at; the other members keep their defaults.
dto::OutputInfo output(std::string name, dto::OutputApi api, std::vector<OutputMode> modes,
                       std::vector<DsdStrategy> dsd) {
  dto::OutputInfo o;
  o.name = std::move(name);
  o.api = api;
  o.open_modes = std::move(modes);
  o.dsd_strategies = std::move(dsd);
  return o;
}

// Two outputs: a shared-only host output, and an exclusive native one with native DSD.
std::vector<dto::OutputInfo> two_outputs() {
  // The device keys are host:Speakers and native:DAC. Their order matters, because the details
  // list the declared outputs in the order given here.
  return {output("Speakers", dto::OutputApi::host, {OutputMode::shared}, {}),
          output("DAC", dto::OutputApi::native, {OutputMode::exclusive, OutputMode::shared}, {DsdStrategy::native})};
}

// Gives the error as text for failure messages, and an empty string when there is no error or it
// has no details.
std::string details_of(const std::optional<ApiError>& e) { return e && e->details ? envelope_json(*e) : std::string(); }

// One request with the surroundings it is judged in: what the endpoint declares and what the
// server can do.
struct Case {
  const char* name;
  dto::SetOutputSettingsRequest request;
  std::vector<dto::OutputInfo> outputs;
  // Written as cache first, then ffmpeg, so {false, true} is a server without a cache.
  ServerAxes axes;
  const char* code;  // nullptr: accepted
  // The request member blamed in the details, also nullptr when the request is accepted.
  const char* field;
};

// Lets a table row build a request in place by naming just the members it sets.
dto::SetOutputSettingsRequest req(std::function<void(dto::SetOutputSettingsRequest&)> f) {
  dto::SetOutputSettingsRequest r;
  f(r);
  return r;
}

// A server with both cache and ffmpeg, so that a refusal in such a row has another cause.
const ServerAxes kAll{true, true};

// Each refused row isolates one rule, mostly beside a neighbour that passes, such as native DSD
// with no device named and then on an output that lacks it.
TEST(OutputSettingsChecks, LadderOfChecks) {
  const std::vector<Case> cases = {
      {"empty body", {}, two_outputs(), kAll, nullptr, nullptr},
      {"known device", req([](auto& r) { r.device = "native:DAC"; }), two_outputs(), kAll, nullptr, nullptr},
      {"device keys are case-sensitive", req([](auto& r) { r.device = "native:dac"; }), two_outputs(), kAll,
       "validation.device_unknown", "device"},
      {"device on endpoint without outputs",
       req([](auto& r) { r.device = "host:X"; }),
       {},
       kAll,
       "validation.device_unknown",
       "device"},
      {"dop without cache",
       req([](auto& r) { r.dsd = DsdStrategy::dop; }),
       two_outputs(),
       {false, true},
       "validation.axis_not_offered",
       "dsd"},
      {"pcm without ffmpeg",
       req([](auto& r) { r.dsd = DsdStrategy::pcm; }),
       two_outputs(),
       {true, false},
       "validation.axis_not_offered",
       "dsd"},
      {"native anywhere", req([](auto& r) { r.dsd = DsdStrategy::native; }), two_outputs(), kAll, nullptr, nullptr},
      {"native on output without it", req([](auto& r) {
         // Naming a device narrows the check to that output. The DAC declares native DSD, but the
         // speakers do not, so the same request that passes without a device fails here.
         r.device = "host:Speakers";
         r.dsd = DsdStrategy::native;
       }),
       two_outputs(), kAll, "validation.axis_not_declared", "dsd"},
      {"native without outputs",
       req([](auto& r) { r.dsd = DsdStrategy::native; }),
       {},
       kAll,
       "validation.axis_not_declared",
       "dsd"},
      {"mode without device nor outputs",
       req([](auto& r) { r.mode = OutputMode::exclusive; }),
       {},
       kAll,
       nullptr,
       nullptr},
      {"exclusive on shared-only output", req([](auto& r) {
         // Same narrowing for the mode: the DAC could open exclusively, the chosen output cannot.
         r.device = "host:Speakers";
         r.mode = OutputMode::exclusive;
       }),
       two_outputs(), kAll, "validation.path_not_declared", "mode"},
      {"upsample off ladder", req([](auto& r) {
         r.upsample = dto::Upsample{44100, UpsampleFilter::long_};
       }),
       two_outputs(), kAll, "validation.rate_not_offered", "upsample"},
      {"upsample soft on PCM rate", req([](auto& r) {
         // Soft is fine for a PCM rate; the next row shows it refused for a DSD one.
         r.upsample = dto::Upsample{192000, UpsampleFilter::soft};
       }),
       two_outputs(), kAll, nullptr, nullptr},
      {"dsd upsample default filter", req([](auto& r) {
         // The rate is on the DSD ladder, so the fault is the filter: left empty it stands for
         // soft, which is not offered here.
         r.dsd_upsample = dto::Upsample{5644800, {}};
       }),
       two_outputs(), kAll, "validation.filter_not_offered", "dsdUpsample"},
      {"dsd upsample PCM rate", req([](auto& r) {
         // The rate accepted for upsample above is refused here, since PCM and DSD rates have
         // separate ladders.
         r.dsd_upsample = dto::Upsample{192000, UpsampleFilter::heavy};
       }),
       two_outputs(), kAll, "validation.rate_not_offered", "dsdUpsample"},
      {"pcm to dsd order", req([](auto& r) {
         r.pcm_to_dsd = dto::PcmToDsd{1024, UpsampleFilter::heavy};
       }),
       two_outputs(), kAll, "validation.order_not_offered", "pcmToDsd"},
      {"pcm to dsd soft", req([](auto& r) {
         r.pcm_to_dsd = dto::PcmToDsd{64, UpsampleFilter::soft};
       }),
       two_outputs(), kAll, "validation.filter_not_offered", "pcmToDsd"},
      {"pcm to dsd fine", req([](auto& r) {
         r.pcm_to_dsd = dto::PcmToDsd{512, UpsampleFilter::extreme};
       }),
       two_outputs(), kAll, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto e = check_output_settings(c.request, c.outputs, c.axes);
    // Accepted rows have no error to look into, so the checks below must be skipped.
    if (!c.code) {
      EXPECT_FALSE(e) << c.name << ": " << details_of(e);
      continue;
    }
    // A missing error ends the whole test here, since the lines below dereference it; the
    // remaining rows then do not run.
    ASSERT_TRUE(e) << c.name;
    EXPECT_EQ(e->code.text(), c.code) << c.name;
    EXPECT_EQ(e->code.status(), 400) << c.name;
    ASSERT_TRUE(e->details) << c.name;
    ASSERT_TRUE(e->details->find("field")) << c.name;
    EXPECT_EQ(*e->details->find("field")->as_string(), c.field) << c.name;
  }
}

// Each member faulty at once: removing the first fault in the order exposes the next.
TEST(OutputSettingsChecks, OnlyTheFirstFaultInOrderIsReported) {
  auto r = req([](auto& r) {
    r.device = "host:Nope";
    r.dsd = DsdStrategy::dop;
    // Becomes a fault only through the device: once that is mended to the shared-only speakers, no
    // exclusive path is left.
    r.mode = OutputMode::exclusive;
    r.upsample = dto::Upsample{44100, UpsampleFilter::long_};
    r.dsd_upsample = dto::Upsample{5644800, UpsampleFilter::soft};
    r.pcm_to_dsd = dto::PcmToDsd{1024, UpsampleFilter::long_};
  });
  // With both axes missing, dop is refused as well.
  const ServerAxes no_cache{false, false};
  // Field names in the order the checks run, each with the change that removes its fault. The
  // device is replaced, not reset: with none named, the DAC would allow exclusive mode and the
  // third step would find no fault.
  const std::vector<std::pair<const char*, std::function<void(dto::SetOutputSettingsRequest&)>>> ladder = {
      {"device", [](auto& r) { r.device = "host:Speakers"; }},
      {"dsd", [](auto& r) { r.dsd.reset(); }},
      {"mode", [](auto& r) { r.mode.reset(); }},
      {"upsample", [](auto& r) { r.upsample.reset(); }},
      {"dsdUpsample", [](auto& r) { r.dsd_upsample.reset(); }},
      {"pcmToDsd", [](auto& r) { r.pcm_to_dsd.reset(); }},
  };
  for (const auto& [field, mend] : ladder) {
    // Checked before mending, so every round still sees its own fault and those after it.
    auto e = check_output_settings(r, two_outputs(), no_cache);
    ASSERT_TRUE(e) << field;
    EXPECT_EQ(*e->details->find("field")->as_string(), field);
    mend(r);
  }
  // The request now holds only a known device, which passes even on a server with neither axis.
  EXPECT_FALSE(check_output_settings(r, two_outputs(), no_cache));
}

TEST(OutputSettingsChecks, DetailsNameWhatWasAskedAndOffered) {
  auto unknown = check_device_declared("host:X", two_outputs());
  ASSERT_TRUE(unknown);
  // Compares the full text, so the order of members in the envelope is fixed too, not only their
  // values.
  EXPECT_EQ(
      envelope_json(*unknown),
      R"({"error":{"code":"validation.device_unknown","message":"the endpoint does not declare such an output",)"
      R"("retryable":false,"details":{"asked":"host:X","declared":["host:Speakers","native:DAC"],"field":"device"}}})");

  // An empty device asks about the endpoint as a whole. The paths hold one entry per declared mode
  // of each output, and equal entries are not merged.
  auto paths = check_open_mode(OutputMode::exclusive, "",
                               {output("A", dto::OutputApi::host, {OutputMode::shared}, {}),
                                output("B", dto::OutputApi::host, {OutputMode::shared}, {})});
  ASSERT_TRUE(paths);
  EXPECT_EQ(*paths->details->find("paths"), JsonValue(JsonValue::Array{"shared", "shared"}));

  auto dop = check_output_settings(req([](auto& r) { r.dsd = DsdStrategy::dop; }), two_outputs(), {false, true});
  ASSERT_TRUE(dop);
  // Without the cache only native is left on offer: pcm is missing as well, although ffmpeg is
  // there.
  EXPECT_EQ(*dop->details->find("serverAxes"), JsonValue(JsonValue::Array{"native"}));
  EXPECT_EQ(*dop->details->find("cache"), JsonValue(false));
  EXPECT_EQ(*dop->details->find("ffmpeg"), JsonValue(true));

  auto rate = check_rate_axis("dsdUpsample", 44100, UpsampleFilter::long_, library::transcode::DsdUpsampleLadder,
                              "that rate is not on the DSD upsample ladder");
  ASSERT_TRUE(rate);
  // The ladder keeps its own order, not a sorted one: 128, 256 and 512 times 44100 come first,
  // then the same multiples of 48000.
  EXPECT_EQ(*rate->details->find("ladder"),
            JsonValue(JsonValue::Array{5644800, 11289600, 22579200, 6144000, 12288000, 24576000}));
}

// A stored settings row for ep_1. An empty device makes it the default row, and no dsd value means
// the row does not choose a mode.
db::output_settings::OutputSettingsRow row(std::string device, std::optional<std::string> dsd, bool active) {
  db::output_settings::OutputSettingsRow r;
  r.endpoint_id = "ep_1";
  r.device = std::move(device);
  r.dsd_mode = std::move(dsd);
  r.is_active = active;
  return r;
}

// One row mixes good and bad values to show that each setting is judged alone: a bad one
// disappears from the view without taking the others along or raising an error.
TEST(OutputSettingsView, LeavesOutWhatTodaysChecksRefuse) {
  auto r = row("host:A", "dop", true);
  r.open_mode = "exclusive";
  r.rate_hz = 44100;  // off the ladder
  r.rate_filter = "long";
  // This rate is on the ladder; the filter alone makes the view drop the whole setting, rate
  // included.
  r.dsd_rate_hz = 5644800;
  r.dsd_rate_filter = "soft";  // never serves a DSD rate
  r.convert_order = 256;
  r.convert_filter = "heavy";
  r.volume_mode = "loud";  // unknown
  r.label = "Desk";
  auto v = output_settings_view(r);
  EXPECT_EQ(v.mode, OutputMode::exclusive);
  EXPECT_EQ(v.dsd, DsdStrategy::dop);
  EXPECT_FALSE(v.upsample);
  EXPECT_FALSE(v.dsd_upsample);
  ASSERT_TRUE(v.pcm_to_dsd);
  EXPECT_EQ(v.pcm_to_dsd->order, 256u);
  EXPECT_EQ(v.pcm_to_dsd->filter, UpsampleFilter::heavy);
  EXPECT_FALSE(v.volume_mode);
  EXPECT_TRUE(v.is_active);
}

TEST(EffectiveDsdMode, ActiveRowThenDefaultRow) {
  using Rows = std::vector<db::output_settings::OutputSettingsRow>;
  // The active row has no DSD mode of its own, so the default row decides.
  EXPECT_EQ(effective_dsd_mode(Rows{row("", "dop", false), row("host:A", std::nullopt, true)}), "dop");
  // Both rows have a mode, and the active one wins.
  EXPECT_EQ(effective_dsd_mode(Rows{row("", "dop", false), row("host:A", "native", true)}), "native");
  // A row for a device that is neither active nor the default does not count, so there is no mode.
  EXPECT_EQ(effective_dsd_mode(Rows{row("host:A", "native", false)}), std::nullopt);
  EXPECT_EQ(effective_dsd_mode(Rows{}), std::nullopt);
}

TEST(DeclaredOutputs, UnreadableTextGivesNone) {
  // Text that is not JSON gives an empty list instead of an exception.
  EXPECT_TRUE(parse_declared_outputs("not json").empty());
  // Valid JSON of the wrong shape, an object where a list belongs, is treated the same way.
  EXPECT_TRUE(read_stored_list("{}").empty());
  auto outputs = two_outputs();
  // What is written must read back equal, including the modes and DSD strategies of both outputs.
  EXPECT_EQ(parse_declared_outputs(dto::stored_outputs_text(outputs)), outputs);
}

}  // namespace
