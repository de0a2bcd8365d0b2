/*
 * Checks, without a server or a file on disk, how the keys of a stream request and the facts about
 * its source become a plan or an error. Two tables drive the parameterized tests: a row's source
 * goes through source_of, then plan_stream or parse_profile, and the result is compared as a short
 * text or, when refused, as the code and details of the parsed error envelope. The plain tests at
 * the end cover the DSD rate check, the lists on offer and the quality read from a zone row. They
 * share constants and helpers that nothing changes, so their order does not matter.
 */
#include "server_core/stream/plan.hpp"

#include "db/quality.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

using namespace server_core;
using namespace server_core::library::transcode;

// 64 x 44100. The expected PCM rates below follow from it: 2822400 / 64 = 44100, and the doubled
// rate gives 5644800 / 64 = 88200.
constexpr std::int64_t kDsd64 = 2822400;
constexpr std::int64_t kDsd128 = 5644800;

// An empty optional means the fact is not known, so `{}` in a table row is a source about which
// nothing is known. The fields are filled by position: rate, depth, codec.
struct Src {
  std::optional<std::int64_t> rate;
  std::optional<std::int64_t> depth;
  std::optional<std::string> codec;
};

// These two must stay above the tables, which copy them while statics are initialized; within one
// file that runs in the order of definition.
const Src kFlac16{44100, 16, "flac"};
const Src kDsf{kDsd64, 1, "dsd_lsbf_planar"};

// "original", "original native", "dop", "transcode <codec> <rate|-> <bitrate|-> [pcm]".
std::string describe(const StreamPlan& plan) {
  // The same DSD file gives "original" when no key was sent and "original native" when the axis
  // was asked for, so the flag shows that the request was understood and not just that the file is
  // played as it is.
  if (auto* o = std::get_if<PlanOriginal>(&plan)) return o->dsd ? "original native" : "original";
  if (std::holds_alternative<PlanDop>(plan)) return "dop";
  // std::get throws for a variant holding something else, so a further kind of plan would fail the
  // test here instead of being described wrongly.
  const auto& t = std::get<PlanTranscode>(plan);
  std::string s = "transcode " + t.profile.codec;
  s += " " + (t.profile.sample_rate ? std::to_string(*t.profile.sample_rate) : std::string("-"));
  s += " " + (t.profile.bitrate_bps ? std::to_string(*t.profile.bitrate_bps) : std::string("-"));
  // The suffix tells the pcm axis from a plain transcode of a DSD source: dsd=pcm on DSD128 reads
  // "transcode flac 88200 - pcm", while format=flac on the DSF source reads "transcode flac 44100
  // -".
  if (t.dsd) s += " pcm";
  return s;
}

// Returns by value because the parsed document is a temporary that is gone after this line.
nlohmann::json error_of(const ApiError& e) { return nlohmann::json::parse(envelope_json(e))["error"]; }

// A row expects either a plan or an error. With a plan set, the three fields after it are not
// read; without one, code and details must both be set, since the test uses them unchecked.
struct PlanCase {
  const char* name;
  StreamAxes axes;
  Src src;
  const char* plan;  // expected plan, or nullptr when an error is expected
  const char* code;
  // nullptr where the wording is left unchecked, as another row with the same code already pins it
  // or only the code matters.
  const char* message;
  const char* details;  // the whole details object, members sorted
};

class PlanStream : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlanStream, DecidesOrNamesTheKeyAtFault) {
  const auto& c = GetParam();
  // source_of turns the three loose facts into what the planner takes, so the rows also exercise
  // its reading of unknown facts.
  auto got = plan_stream(c.axes, source_of(c.src.rate, c.src.depth, c.src.codec));
  if (c.plan) {
    // Must be an ASSERT, as the next line dereferences the result. The text after << is evaluated
    // on failure alone, when an error is there to read.
    ASSERT_TRUE(got.has_value()) << got.error().debug();
    EXPECT_EQ(describe(*got), c.plan);
    return;
  }
  // The reverse of the check above: the plan is described only if one came back, so the
  // dereference in the message is valid.
  ASSERT_FALSE(got.has_value()) << describe(*got);
  const auto e = error_of(got.error());
  EXPECT_EQ(e["code"], c.code);
  // The status is taken from the error's code object, not from the envelope; a request that cannot
  // be planned is the client's mistake in each row here.
  EXPECT_EQ(got.error().code.status(), 400);
  if (c.message) {
    EXPECT_EQ(e["message"], c.message);
  }
  // Both sides are parsed JSON, so an extra or missing member fails the row, but the order of
  // members in the table's text does not matter.
  EXPECT_EQ(e["details"], nlohmann::json::parse(c.details));
}

StreamAxes ax(std::optional<std::string> mode, std::optional<std::string> dsd, std::optional<std::string> format = {},
              std::optional<std::int64_t> bitrate = {}, std::optional<std::int64_t> rate = {}) {
  // The struct's order differs from the parameters: format comes before dsd, and rate before
  // bitrate. The last two have the same type, so swapping them would compile and quietly test the
  // wrong key. For example, ax("transcode", {}, "opus", 128) asks for a bitrate of 128 and no
  // rate.
  return StreamAxes{std::move(mode), std::move(format), std::move(dsd), rate, bitrate};
}

// Several rows break two rules at once to pin which is reported first: an unknown axis before an
// unknown mode, a format before a bitrate. With no mode sent, errors name "original", as dsd=dop
// alone shows. A dop request with a format also gets the original mode's error, though transcode
// was asked. DSD sources take their PCM rate from the source divided by 64 (3072000 gives 48000),
// except for opus, which gets 48000 from a 44.1k family source. A bitrate of 128 is planned as
// 128000.
const PlanCase kPlanCases[] = {
    {"no_keys_flac", ax({}, {}), kFlac16, "original", nullptr, nullptr, nullptr},
    {"no_keys_dsd", ax({}, {}), kDsf, "original", nullptr, nullptr, nullptr},
    {"no_keys_unknown_source", ax({}, {}), {}, "original", nullptr, nullptr, nullptr},
    {"native_on_dsd", ax({}, "native"), kDsf, "original native", nullptr, nullptr, nullptr},
    {"explicit_original_native", ax("original", "native"), kDsf, "original native", nullptr, nullptr, nullptr},
    {"native_on_flac", ax({}, "native"), kFlac16, nullptr, "validation.axis_for_dsd_only",
     "this material is not DSD, so the DSD axis does not apply to it",
     R"({"dsd":"native","field":"dsd","sampleRate":44100})"},
    {"axis_without_source_rate",
     ax({}, "dop"),
     {},
     nullptr,
     "validation.axis_for_dsd_only",
     nullptr,
     R"({"dsd":"dop","field":"dsd","sampleRate":null})"},
    {"dsd_times_three_is_not_dsd",
     ax({}, "native"),
     {kDsd64 * 3, 1, {}},
     nullptr,
     "validation.axis_for_dsd_only",
     nullptr,
     R"({"dsd":"native","field":"dsd","sampleRate":8467200})"},
    {"unknown_axis_before_unknown_mode", ax("loud", "DOP"), kDsf, nullptr, "validation.axis_unknown",
     "dsd is not one of the DSD axes", R"({"asked":"DOP","dsd":["native","dop","pcm"],"field":"dsd"})"},
    {"transcode_native_conflict", ax("transcode", "native"), kDsf, nullptr, "validation.mode_axis_conflict",
     "the DSD axis and the mode disagree: native plays the file as it lies, dop and pcm are builds",
     R"({"dsd":"native","field":"mode","mode":"transcode"})"},
    {"dop_without_mode_conflict", ax({}, "dop"), kDsf, nullptr, "validation.mode_axis_conflict", nullptr,
     R"({"dsd":"dop","field":"mode","mode":"original"})"},
    {"pcm_with_original_conflict", ax("original", "pcm"), kDsf, nullptr, "validation.mode_axis_conflict", nullptr,
     R"({"dsd":"pcm","field":"mode","mode":"original"})"},
    {"original_with_rate", ax({}, {}, {}, {}, 48000), kFlac16, nullptr, "validation.profile_not_asked",
     "the original mode has no target profile", R"({"field":"sampleRate","mode":"original"})"},
    {"original_format_before_bitrate", ax("original", {}, "flac", 320), kFlac16, nullptr,
     "validation.profile_not_asked", nullptr, R"({"field":"format","mode":"original"})"},
    {"dop", ax("transcode", "dop"), kDsf, "dop", nullptr, nullptr, nullptr},
    {"dop_with_format_speaks_of_original", ax("transcode", "dop", "flac"), kDsf, nullptr,
     "validation.profile_not_asked", "the original mode has no target profile",
     R"({"field":"format","mode":"original"})"},
    {"pcm_with_rate", ax("transcode", "pcm", {}, {}, 88200), kDsf, nullptr, "validation.profile_not_asked",
     "the DSD to PCM target is fixed: this server builds flac",
     R"({"dsd":"pcm","field":"sampleRate","mode":"transcode"})"},
    {"pcm_on_dsd128",
     ax("transcode", "pcm"),
     {kDsd128, 1, {}},
     "transcode flac 88200 - pcm",
     nullptr,
     nullptr,
     nullptr},
    {"pcm_on_dsd48k_family",
     ax("transcode", "pcm"),
     {3072000, 1, {}},
     "transcode flac 48000 - pcm",
     nullptr,
     nullptr,
     nullptr},
    {"transcode_alone", ax("transcode", {}), kFlac16, nullptr, "validation.format_missing",
     "transcode needs an explicit target format", R"({"field":"format","formats":["flac","wav","opus"]})"},
    {"format_in_capitals", ax("transcode", {}, "FLAC"), kFlac16, nullptr, "validation.format_unknown",
     "target format is not one of the built codecs",
     R"({"asked":"FLAC","field":"format","formats":["flac","wav","opus"]})"},
    {"format_dop", ax("transcode", {}, "dop"), kDsf, nullptr, "validation.format_is_axis",
     "DoP is not a target format; it is the DSD axis, asked as `dsd=dop`",
     R"({"asked":"dop","dsd":["native","dop","pcm"],"field":"format","formats":["flac","wav","opus"]})"},
    {"unknown_mode", ax("Original", {}), kFlac16, nullptr, "validation.mode_unknown",
     "mode is not original or transcode", R"({"asked":"Original","field":"mode","modes":["original","transcode"]})"},
    {"flac", ax("transcode", {}, "flac"), kFlac16, "transcode flac - -", nullptr, nullptr, nullptr},
    {"flac_on_dsd_takes_dsd_rate", ax("transcode", {}, "flac"), kDsf, "transcode flac 44100 -", nullptr, nullptr,
     nullptr},
    {"opus_on_dsd_takes_48k", ax("transcode", {}, "opus", 128), kDsf, "transcode libopus 48000 128000", nullptr,
     nullptr, nullptr},
};

// The row's name becomes the end of the test's name, so names must be unique within the table and
// hold just letters, digits and underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Table, PlanStream, ::testing::ValuesIn(kPlanCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Works as PlanCase does: a null plan means an error is expected, and then code and details must
// be set.
struct ProfileCase {
  const char* name;
  std::optional<std::string> format;
  std::optional<std::int64_t> bitrate;
  std::optional<std::int64_t> rate;
  Src src;
  const char* plan;  // "<codec> <rate|-> <bitrate|->" or nullptr
  const char* code;
  const char* details;
};

class ParseProfile : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(ParseProfile, BuildsOnlyWhatFfmpegCanMake) {
  const auto& c = GetParam();
  // The bitrate goes before the rate, and both are plain optional integers, so the compiler would
  // not notice a swap.
  auto got = parse_profile(c.format, c.bitrate, c.rate, source_of(c.src.rate, c.src.depth, c.src.codec));
  if (c.plan) {
    ASSERT_TRUE(got.has_value()) << got.error().debug();
    // The text has the form of describe() without its leading word, because a bare profile comes
    // back here and not a plan. The codec is the encoder's name: "opus" at 8 gives "libopus -
    // 8000".
    std::string s = got->codec + " " + (got->sample_rate ? std::to_string(*got->sample_rate) : "-") + " " +
                    (got->bitrate_bps ? std::to_string(*got->bitrate_bps) : "-");
    EXPECT_EQ(s, c.plan);
    return;
  }
  ASSERT_FALSE(got.has_value());
  const auto e = error_of(got.error());
  EXPECT_EQ(e["code"], c.code);
  EXPECT_EQ(e["details"], nlohmann::json::parse(c.details));
}

// Limits are tested on both sides: bitrates 8 and 512 pass while 7 and 513 fail, and flac passes
// at 655350 but not at 705600, a rate wav's limit of 768000 would allow. A derived rate obeys them
// too: 2822400 x 16 / 64 = 705600 is refused for flac and reported as "asked", though no rate was
// sent. For wav the source chooses the sample format: 16, 24 and 32 bits keep their depth, a float
// codec gives pcm_f32le, and an unknown depth or DSD gives 24 bits.
const ProfileCase kProfileCases[] = {
    {"opus_without_bitrate",
     "opus",
     {},
     {},
     kFlac16,
     nullptr,
     "validation.bitrate_missing",
     R"({"field":"maxBitrate","max":512,"min":8})"},
    {"opus_7",
     "opus",
     7,
     {},
     kFlac16,
     nullptr,
     "validation.bitrate_out_of_range",
     R"({"asked":7,"field":"maxBitrate","max":512,"min":8})"},
    {"opus_513",
     "opus",
     513,
     {},
     kFlac16,
     nullptr,
     "validation.bitrate_out_of_range",
     R"({"asked":513,"field":"maxBitrate","max":512,"min":8})"},
    {"opus_8", "opus", 8, {}, kFlac16, "libopus - 8000", nullptr, nullptr},
    {"opus_512", "opus", 512, {}, kFlac16, "libopus - 512000", nullptr, nullptr},
    {"flac_with_bitrate",
     "flac",
     320,
     {},
     kFlac16,
     nullptr,
     "validation.bitrate_not_asked",
     R"({"field":"maxBitrate","format":"flac"})"},
    {"wav_with_bitrate_names_codec",
     "wav",
     320,
     {},
     kFlac16,
     nullptr,
     "validation.bitrate_not_asked",
     R"({"field":"maxBitrate","format":"pcm_s16le"})"},
    {"rate_7999",
     "flac",
     {},
     7999,
     kFlac16,
     nullptr,
     "validation.rate_out_of_range",
     R"({"asked":7999,"field":"sampleRate","max":768000,"min":8000})"},
    {"rate_768001",
     "wav",
     {},
     768001,
     kFlac16,
     nullptr,
     "validation.rate_out_of_range",
     R"({"asked":768001,"field":"sampleRate","max":768000,"min":8000})"},
    {"wav_rate_8000", "wav", {}, 8000, kFlac16, "pcm_s16le 8000 -", nullptr, nullptr},
    {"wav_rate_768000", "wav", {}, 768000, kFlac16, "pcm_s16le 768000 -", nullptr, nullptr},
    {"flac_above_its_limit",
     "flac",
     {},
     705600,
     kFlac16,
     nullptr,
     "validation.rate_out_of_range",
     R"({"asked":705600,"field":"sampleRate","max":655350,"min":8000})"},
    {"flac_at_its_limit", "flac", {}, 655350, kFlac16, "flac 655350 -", nullptr, nullptr},
    {"flac_from_dsd1024",
     "flac",
     {},
     {},
     {kDsd64 * 16, 1, {}},
     nullptr,
     "validation.rate_out_of_range",
     R"({"asked":705600,"field":"sampleRate","max":655350,"min":8000})"},
    {"opus_at_44100", "opus", 96, 44100, kFlac16, nullptr, "validation.rate_not_offered",
     R"({"asked":44100,"field":"sampleRate","ladder":[8000,12000,16000,24000,48000]})"},
    {"opus_at_24000", "opus", 96, 24000, kFlac16, "libopus 24000 96000", nullptr, nullptr},
    {"wav_float", "wav", {}, {}, {96000, 32, "float_le"}, "pcm_f32le - -", nullptr, nullptr},
    {"wav_no_depth", "wav", {}, {}, {44100, {}, "aac"}, "pcm_s24le - -", nullptr, nullptr},
    {"wav_no_source", "wav", {}, {}, {}, "pcm_s24le - -", nullptr, nullptr},
    {"wav_24", "wav", {}, {}, {96000, 24, "flac"}, "pcm_s24le - -", nullptr, nullptr},
    {"wav_32", "wav", {}, {}, {96000, 32, "pcm_s32le"}, "pcm_s32le - -", nullptr, nullptr},
    {"wav_dsd", "wav", {}, {}, kDsf, "pcm_s24le 44100 -", nullptr, nullptr},
};

INSTANTIATE_TEST_SUITE_P(Table, ParseProfile, ::testing::ValuesIn(kProfileCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DsdRate, PowersOfTwoOfBothFamiliesOnly) {
  // The range has two ends: half of DSD64 (1411200) is too low, 2822400 << 10 = 2890137600 still
  // counts and << 11 does not. The highest accepted value does not fit in 32 bits, so the rate has
  // to stay 64-bit throughout.
  const std::pair<std::optional<std::int64_t>, bool> cases[] = {
      {kDsd64, true},       {kDsd128, true},       {11289600, true},      {3072000, true},
      {6144000, true},      {12288000, true},      {kDsd64 * 3, false},   {44100, false},
      {0, false},           {-kDsd64, false},      {std::nullopt, false}, {1411200, false},
      {kDsd64 << 10, true}, {kDsd64 << 11, false},
  };
  // The -1 is just what a failure prints for an absent rate.
  for (const auto& [rate, dsd] : cases) EXPECT_EQ(is_dsd_rate(rate), dsd) << (rate ? *rate : -1);
}

TEST(AdvertisedLists, FollowTranscodingAndFfmpeg) {
  using V = std::vector<std::string>;
  // The extra parentheses keep the preprocessor from splitting the braced list at its commas; the
  // single-element list further down needs none.
  EXPECT_EQ(built_formats(true, true), (V{"flac", "wav", "opus"}));
  EXPECT_EQ(built_formats(true, false), V{});
  EXPECT_EQ(built_formats(false, true), V{});
  using dto::DsdStrategy;
  // The native axis stays on offer with the first flag off, as it needs no build. The dop axis
  // needs the first flag alone, and pcm needs both.
  EXPECT_EQ(dsd_axes(false, true), std::vector<DsdStrategy>{DsdStrategy::native});
  EXPECT_EQ(dsd_axes(true, false), (std::vector<DsdStrategy>{DsdStrategy::native, DsdStrategy::dop}));
  EXPECT_EQ(dsd_axes(true, true), (std::vector<DsdStrategy>{DsdStrategy::native, DsdStrategy::dop, DsdStrategy::pcm}));
}

db::quality::ZoneQualityRow zone_row(std::string mode, std::optional<std::string> codec,
                                     std::optional<std::int64_t> kbps, std::optional<std::int64_t> rate) {
  // The fixed timestamp fills the row's last field; none of the expected bodies contains it.
  return {std::move(mode), std::move(codec), kbps, rate, "2026-01-01T00:00:00Z"};
}

TEST(QualityFromZoneRow, TranscodeRowsWinAndAxesAloneShowOriginal) {
  struct Case {
    const char* name;
    std::optional<db::quality::ZoneQualityRow> row;
    std::optional<DsdMode> dsd;
    std::optional<std::string> body;  // the quality as the API writes it, or none
  };
  // A transcode row needs a codec to count. Without one it is treated as no row at all: nothing
  // comes out, or "original" with the axis if one is set. An original row with no axis likewise
  // gives nothing, the same as having no row.
  const Case cases[] = {
      {"no_row_no_axis", std::nullopt, std::nullopt, std::nullopt},
      {"original_row_no_axis", zone_row("original", {}, {}, {}), std::nullopt, std::nullopt},
      {"no_row_with_axis", std::nullopt, DsdMode::native, R"({"mode":"original","dsd":"native"})"},
      {"original_row_with_axis", zone_row("original", {}, {}, {}), DsdMode::dop, R"({"mode":"original","dsd":"dop"})"},
      {"transcode_row", zone_row("transcode", "opus", 128, 48000), std::nullopt,
       R"({"mode":"transcode","format":"opus","maxBitrate":128,"sampleRate":48000})"},
      {"transcode_row_with_axis", zone_row("transcode", "flac", {}, {}), DsdMode::pcm,
       R"({"mode":"transcode","format":"flac","dsd":"pcm"})"},
      {"transcode_row_without_codec", zone_row("transcode", {}, 128, {}), std::nullopt, std::nullopt},
      {"transcode_row_without_codec_with_axis", zone_row("transcode", {}, 128, {}), DsdMode::native,
       R"({"mode":"original","dsd":"native"})"},
  };
  for (const auto& c : cases) {
    auto q = quality_from_zone_row(c.row, c.dsd);
    // Fatal, because the comparison below dereferences the expected body on the strength of this
    // check.
    ASSERT_EQ(q.has_value(), c.body.has_value()) << c.name;
    if (q) {
      // Compared as text, unlike the error details above, so here the order of the members is part
      // of what is expected.
      EXPECT_EQ(dto::body_of(*q), *c.body) << c.name;
    }
  }
}

}  // namespace
