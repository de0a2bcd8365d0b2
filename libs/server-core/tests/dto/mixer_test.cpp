/*
 * Pins how DSP chains, zone and preset mixer data and the playback queue are read from JSON and
 * written to it. Nodes are decoded alone, inside request bodies and from stored chain text, and
 * the tests check that these routes agree on defaults and differ in how they word failures.
 * Written views are compared as whole strings, so member order and the choice between null and
 * leaving a member out are part of the contract. The central subtlety is that omitted params and
 * an empty params object give different crossfeed levels. Each test builds its own data, so their
 * order does not matter.
 */
#include "server_core/dto/dsp.hpp"
#include "server_core/dto/mixer.hpp"
#include "server_core/dto/queue.hpp"

#include "dto/decode_support.hpp"
#include "failure_case.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace dto = server_core::dto;
using dto::DspNode;
using dto::DspNodeKind;
using dto::DspParams;
using dto::EqBand;
using dto::EqBandKind;
using dto_test::body_failure;

namespace {

// The written form of DspParams::zero(), where crossfeedDb is 0. A default-constructed DspParams
// would show -60 there, so this text does not stand for both.
constexpr std::string_view kZeroParams =
    R"({"gainDb":0,"bands":[],"panDb":0,"mono":false,"thresholdDb":0,"attackMs":0,"releaseMs":0,)"
    R"("crossfeedDb":0,"crossfeedDelayMs":0})";

}  // namespace

// Checks which value a member takes when the text leaves it out, and that the result does not
// depend on the form chosen: object or array, and a kind given as a string or as an object with
// one null member.
TEST(DspReading, DefaultsOfNodesParamsAndBands) {
  // Default-constructed, so crossfeed_db is -60. This is what "params":{} must decode to, while a
  // node with no params at all gets DspParams::zero() with 0.
  DspParams empty_params;  // a params object without crossfeedDb
  // Built from zero() with the crossfeed then set to -60, because the text it is compared with has
  // a params object that lacks crossfeedDb. Starting from zero() keeps the expected defaults of
  // the other members visible.
  DspParams band_params = DspParams::zero();
  // The first band's text has no "enabled", so the true here is the default. The second has a
  // frequency of -5 and a gain of 20000: reading checks types, not whether a value makes sense for
  // audio.
  band_params.bands = {{EqBandKind::low_shelf, 100, 3, 0.7f, true}, {EqBandKind::notch, -5, 20000, 1, false}};
  band_params.crossfeed_db = -60;
  // Sets every member except bands to a value of its own, so a member read into the wrong place
  // makes the comparison fail.
  DspParams every;
  every.gain_db = 1.5f;
  every.pan_db = -2;
  every.mono = true;
  every.threshold_db = -1;
  every.attack_ms = 5;
  every.release_ms = 50;
  every.crossfeed_db = -4.5f;
  every.crossfeed_delay_ms = 0.3f;
  struct Case {
    std::string text;
    DspNode want;
  };
  // Unknown members such as "comment", "note" and "x" are skipped at each level, whatever their
  // value. An array may stop early as long as the required elements are there: ["limiter","l"]
  // leaves bypass and params to their defaults.
  const Case cases[] = {
      {R"({"kind":"crossfeed","name":"x"})", {DspNodeKind::crossfeed, "x", false, DspParams::zero()}},
      {R"({"kind":"crossfeed","name":"x","params":{}})", {DspNodeKind::crossfeed, "x", false, empty_params}},
      {R"({"kind":{"eq":null},"name":"","bypass":true,"comment":"skip me",)"
       R"("params":{"note":[1,{}],"bands":[{"kind":"low_shelf","freqHz":100,"gainDb":3.0,"q":0.7,"x":null},)"
       R"({"kind":"notch","freqHz":-5,"gainDb":20000,"q":1,"enabled":false}]}})",
       {DspNodeKind::eq, "", true, band_params}},
      {R"({"kind":"gain","name":"g","params":{"gainDb":1.5,"panDb":-2,"mono":true,"thresholdDb":-1,"attackMs":5,)"
       R"("releaseMs":50,"crossfeedDb":-4.5,"crossfeedDelayMs":0.3}})",
       {DspNodeKind::gain, "g", false, every}},
      {R"(["limiter","l"])", {DspNodeKind::limiter, "l", false, DspParams::zero()}},
      {R"(["balance","b",false,[2]])",
       {DspNodeKind::balance, "b", false,
        [] {
          // The inner array [2] gives just the first member, gain_db. Since a params value is
          // present, the rest come from a default-constructed DspParams, so the crossfeed is -60
          // here and not 0.
          DspParams p;
          p.gain_db = 2;
          return p;
        }()}},
  };
  for (const auto& c : cases) EXPECT_EQ(dto_test::decoded<DspNode>(c.text), c.want) << c.text;
  // Whole numbers are accepted for float members, and 3 and 3.0 must give equal nodes.
  EXPECT_EQ(dto_test::decoded<DspNode>(R"({"kind":"gain","name":"a","params":{"gainDb":3}})"),
            dto_test::decoded<DspNode>(R"({"kind":"gain","name":"a","params":{"gainDb":3.0}})"));
}

// Paths lead from the node down to the member that failed, with list indexes in brackets. A
// missing field is reported on the object that lacks it, at its closing brace: the band without
// `q` fails as params.bands[0] at column 80.
TEST(DspReading, Refusals) {
  // Because unknown members are skipped, the misspelt "Kind" is not itself reported; the failure
  // comes at the end of the object, as a missing `kind`. Members with a default may be left out
  // but not set to null. 1e39 is a valid JSON number but exceeds the float range of about 3.4e38,
  // so it is an invalid value rather than an invalid type.
  const dto_test::DecodeCase cases[] = {
      {body_failure<DspNode>, R"({"kind":"gain"})", "missing field `name` at line 1 column 15"},
      {body_failure<DspNode>, R"({"name":"x"})", "missing field `kind` at line 1 column 12"},
      {body_failure<DspNode>, R"({"Kind":"gain","name":"x"})", "missing field `kind` at line 1 column 26"},
      {body_failure<DspNode>, R"({"kind":"Gain","name":"x"})",
       "kind: unknown variant `Gain`, expected one of `gain`, `eq`, `balance`, `limiter`, `crossfeed` at line 1 "
       "column 14"},
      {body_failure<DspNode>, R"({"kind":"gain","name":null})",
       "name: invalid type: null, expected a string at line 1 column 26"},
      {body_failure<DspNode>, R"({"kind":"gain","name":"x","bypass":null})",
       "bypass: invalid type: null, expected a boolean at line 1 column 39"},
      {body_failure<DspNode>, R"({"kind":"gain","name":"x","params":null})",
       "params: invalid type: null, expected struct DspParams at line 1 column 39"},
      {body_failure<DspNode>, R"({"kind":"gain","name":"x","name":"y"})", "duplicate field `name` at line 1 column 32"},
      {body_failure<DspNode>, R"({"kind":"eq","name":"x","params":{"bands":[{"kind":"peak","freqHz":1,"gainDb":1}]}})",
       "params.bands[0]: missing field `q` at line 1 column 80"},
      {body_failure<DspNode>,
       R"({"kind":"eq","name":"x","params":{"bands":[{"kind":"Low_Shelf","freqHz":1,"gainDb":1,"q":1}]}})",
       "params.bands[0].kind: unknown variant `Low_Shelf`, expected one of `peak`, `low_shelf`, `high_shelf`, "
       "`low_pass`, `high_pass`, `notch` at line 1 column 62"},
      {body_failure<DspNode>, R"({"kind":"gain","name":"x","params":{"gainDb":null}})",
       "params.gainDb: invalid type: null, expected f32 at line 1 column 49"},
      {body_failure<DspNode>, R"({"kind":"gain","name":"x","params":{"gainDb":1e39}})",
       "params.gainDb: invalid value: floating point `1e39`, expected f32 at line 1 column 49"},
      {body_failure<DspNode>, R"({"kind":"gain","name":"x","params":{"mono":1}})",
       "params.mono: invalid type: integer `1`, expected a boolean at line 1 column 44"},
      {body_failure<DspNode>, "[]", "invalid length 0, expected struct DspNode with 4 elements at line 1 column 2"},
      {body_failure<EqBand>, R"(["peak",1,2])",
       "invalid length 3, expected struct EqBand with 5 elements at line 1 column 12"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.decode(c.input), c.message) << c.input;
}

// Storing a chain and reading it back must lose nothing, which relies on the writer giving each
// float enough digits to be parsed to the same value; 0.1f is the interesting one, as it has no
// exact binary form.
TEST(DspStoredChain, WrittenChainReadsBackEqual) {
  // The three nodes cover escaped quotes in a name, both crossfeed defaults, and a params value
  // filled by position in the order gain, bands, pan, mono, threshold, attack, release, crossfeed,
  // crossfeed delay.
  std::vector<DspNode> chain = {
      {DspNodeKind::eq, "Room \"EQ\"", true,
       [] {
         DspParams p;
         p.bands = {{EqBandKind::high_pass, 20, 0, 0.5f, true}, {EqBandKind::peak, 1000.5f, -3.25f, 2, false}};
         return p;
       }()},
      {DspNodeKind::crossfeed, "cf", false, DspParams::zero()},
      {DspNodeKind::gain, "g", false, DspParams{0.1f, {}, -0.5f, true, -1, 2, 3, -60, 0.25f}},
  };
  const std::string text = dto::stored_chain_text(chain);
  auto back = dto::read_stored_chain(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, chain);
  EXPECT_EQ(dto::stored_chain_text({}), "[]");
  // White space around the stored list is allowed.
  EXPECT_TRUE(dto::read_stored_chain(" [] ")->empty());

  // Stored failures name no member path.
  auto bad = dto::read_stored_chain(R"([{"kind":"gain","name":"a"},{"kind":"loud","name":"b"}])");
  ASSERT_FALSE(bad);
  EXPECT_EQ(
      bad.error(),
      "unknown variant `loud`, expected one of `gain`, `eq`, `balance`, `limiter`, `crossfeed` at line 1 column 42");
  // The text must hold exactly one value, and that value must be a list: a second list after the
  // first is refused, and so is a single node that is not wrapped in one.
  EXPECT_FALSE(dto::read_stored_chain(R"([] [])"));
  EXPECT_FALSE(dto::read_stored_chain(R"({"kind":"gain","name":"a"})"));
}

// Writing leaves nothing out, not even members that equal their defaults. Floats with a whole
// value have no decimal point (18000), 0.707f is written as 0.707, and the NaN gain becomes null
// because JSON cannot express it.
TEST(DspWriting, EveryMemberInDeclaredOrder) {
  DspNode node{DspNodeKind::eq, "e", false, DspParams::zero()};
  node.params.bands = {{EqBandKind::low_pass, 18000, 0, 0.707f, true}};
  node.params.gain_db = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(dto::body_of(node),
            R"({"kind":"eq","name":"e","bypass":false,"params":{"gainDb":null,"bands":[{"kind":"low_pass",)"
            R"("freqHz":18000,"gainDb":0,"q":0.707,"enabled":true}],"panDb":0,"mono":false,"thresholdDb":0,)"
            R"("attackMs":0,"releaseMs":0,"crossfeedDb":0,"crossfeedDelayMs":0}})");
}

TEST(MixerViews, GoldenAnswers) {
  // Apart from the normalization, the values come from the defaults of the type: disabled, an
  // empty chain and a volume of 1. The preset and the update time are unset and must appear as
  // null.
  dto::ZoneDspView fresh;
  fresh.normalization = {dto::NormalizationMode::off, 0};
  EXPECT_EQ(dto::body_of(fresh),
            R"({"enabled":false,"presetId":null,"chain":[],"volume":1,"normalization":{"mode":"off","preAmpDb":0},)"
            R"("updatedAt":null})");
  // The counterpart with each member filled by position. The node uses DspParams::zero(), which is
  // why kZeroParams can be spliced in below.
  dto::ZoneDspView set{
      true, "pr_1", {{DspNodeKind::gain, "g", true, DspParams::zero()}}, 0.5f, {dto::NormalizationMode::album, -3.5f},
      "t"};
  EXPECT_EQ(dto::body_of(set),
            R"({"enabled":true,"presetId":"pr_1","chain":[{"kind":"gain","name":"g","bypass":true,"params":)" +
                std::string(kZeroParams) +
                R"(}],"volume":0.5,"normalization":{"mode":"album","preAmpDb":-3.5},"updatedAt":"t"})");
  EXPECT_EQ(dto::body_of(std::vector<dto::DspPresetView>{}), "[]");
  EXPECT_EQ(dto::body_of(dto::DspPresetView{"pr_1", "Night", {}, "t0", "t1"}),
            R"({"id":"pr_1","name":"Night","chain":[],"createdAt":"t0","updatedAt":"t1"})");
}

// Separates the required members, enabled and chain, from the optional ones. Null counts as absent
// for volume and presetId, but is refused for chain.
TEST(MixerBodies, Decoding) {
  using dto::SaveDspPresetRequest;
  using dto::SetZoneDspRequest;
  // The raw string pieces join into a single line, so columns count across them: the bad `shelf`
  // ends at column 181 of the joined text. 3.5e38 lies just above the largest float, about 3.4e38.
  // A normalization object needs both of its members, though the object itself may be left out.
  const dto_test::DecodeCase cases[] = {
      {body_failure<SetZoneDspRequest>, R"({"enabled":true,"chain":[]})", ""},
      {body_failure<SetZoneDspRequest>, R"({"enabled":true,"chain":[],"volume":null,"presetId":null})", ""},
      {body_failure<SetZoneDspRequest>, R"([true,[]])", ""},
      {body_failure<SetZoneDspRequest>, R"({"enabled":true,"chain":null})",
       "chain: invalid type: null, expected a sequence at line 1 column 28"},
      {body_failure<SetZoneDspRequest>, R"({"chain":[]})", "missing field `enabled` at line 1 column 12"},
      {body_failure<SetZoneDspRequest>, R"({"enabled":true})", "missing field `chain` at line 1 column 16"},
      {body_failure<SetZoneDspRequest>, R"({"enabled":true,"chain":[],"volume":3.5e38})",
       "volume: invalid value: floating point `3.5e38`, expected f32 at line 1 column 42"},
      {body_failure<SetZoneDspRequest>, R"({"enabled":true,"chain":[],"normalization":{"mode":"TRACK","preAmpDb":0}})",
       "normalization.mode: unknown variant `TRACK`, expected one of `off`, `track`, `album` at line 1 column 58"},
      {body_failure<SetZoneDspRequest>, R"({"enabled":true,"chain":[],"normalization":{"mode":"track"}})",
       "normalization: missing field `preAmpDb` at line 1 column 59"},
      {body_failure<SetZoneDspRequest>,
       R"({"enabled":true,"chain":[{"kind":"gain","name":"a"},{"kind":"gain","name":"b"},)"
       R"({"kind":"eq","name":"c","params":{"bands":[{"kind":"peak","freqHz":1,"gainDb":1,"q":1},)"
       R"({"kind":"shelf","freqHz":1,"gainDb":1,"q":1}]}}]})",
       "chain[2].params.bands[1].kind: unknown variant `shelf`, expected one of `peak`, `low_shelf`, `high_shelf`, "
       "`low_pass`, `high_pass`, `notch` at line 1 column 181"},
      {body_failure<SaveDspPresetRequest>, R"({"name":"","chain":[]})", ""},
      {body_failure<SaveDspPresetRequest>, R"({"chain":[]})", "missing field `name` at line 1 column 12"},
      {body_failure<SaveDspPresetRequest>, R"(["n"])",
       "invalid length 1, expected struct SaveDspPresetRequest with 2 elements at line 1 column 5"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.decode(c.input), c.message) << c.input;

  // Decodes real values, which the table above cannot show. The mode uses the object form
  // {"track":null}, which must mean the same as "track". 0.25 and -12 are exact in binary, so
  // plain equality is enough.
  auto policy = json_decode::decode_body<SetZoneDspRequest>(
      R"({"enabled":false,"chain":[],"volume":0.25,"normalization":{"mode":{"track":null},"preAmpDb":-12}})");
  ASSERT_TRUE(policy);
  EXPECT_EQ(policy->volume, 0.25f);
  ASSERT_TRUE(policy->normalization);
  EXPECT_EQ(policy->normalization->mode, dto::NormalizationMode::track);
  EXPECT_EQ(policy->normalization->pre_amp_db, -12.0f);
}

// The reader's nested paths and defaults through the preset body: a list of
// records whose members are records and lists of records.
TEST(MixerBodies, PresetNestedListsAndDefaultsOfNestedRecords) {
  // The first two nodes differ only in the empty params object, and the checks below show its
  // effect: 0 without it, -60 with it. The second band is an array among objects, so both forms
  // can be mixed in one list.
  auto r = json_decode::decode_body<dto::SaveDspPresetRequest>(R"({
    "name": "evening",
    "chain": [
      {"kind": "crossfeed", "name": "cf"},
      {"kind": "crossfeed", "name": "cf2", "params": {}},
      {"kind": {"eq": null}, "name": "eq", "bypass": true, "params": {
        "bands": [{"kind": "low_shelf", "freqHz": 100, "gainDb": 3, "q": 0.7},
                  ["notch", 50.5, -1.5, 2, false]]}}
    ]
  })");
  // The two ASSERTs guard what follows: without a decoded value, or with fewer than three nodes,
  // the accesses below would be undefined behaviour. The reader's message is printed on failure.
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->chain.size(), 3u);
  EXPECT_EQ(r->chain[0].params.crossfeed_db, 0.0f);
  EXPECT_FALSE(r->chain[0].bypass);
  EXPECT_EQ(r->chain[1].params.crossfeed_db, -60.0f);
  const DspNode& eq = r->chain[2];
  EXPECT_EQ(eq.kind, DspNodeKind::eq);
  EXPECT_TRUE(eq.bypass);
  ASSERT_EQ(eq.params.bands.size(), 2u);
  EXPECT_EQ(eq.params.bands[0].kind, EqBandKind::low_shelf);
  EXPECT_EQ(eq.params.bands[0].gain_db, 3.0f);
  EXPECT_TRUE(eq.params.bands[0].enabled);
  EXPECT_EQ(eq.params.bands[1].kind, EqBandKind::notch);
  EXPECT_EQ(eq.params.bands[1].freq_hz, 50.5f);
  EXPECT_FALSE(eq.params.bands[1].enabled);
}

// Failure texts of the chain's nested records with their class, member path
// and position, read as the reader's own failure table reads its bodies.
TEST(MixerBodies, PresetFailureClassPathAndPosition) {
  // The decoder is chosen per row, so one table can hold failures of a whole preset and of a
  // single node.
  const auto preset = json_test::as<dto::SaveDspPresetRequest>;
  const auto node = json_test::as<DspNode>;
  // Syntax means the text is not well-formed JSON; data means it is well-formed but does not fit
  // the type. A syntax failure is reported where it occurs, so {"bypass":tru} fails on the literal
  // before the missing `kind` and `name` can matter.
  constexpr auto syntax = json_decode::FailureClass::syntax;
  constexpr auto data = json_decode::FailureClass::data;
  // A `?` in the path stands where no member name has been read yet, as after the missing comma in
  // chain[0]. Scalars are reported at their last character, but an object given for a list is
  // refused before its brace is consumed: the brace is at column 21 and the message says 20.
  const json_test::FailureCase cases[] = {
      {"nested punctuation names the member", preset, R"({"name":"p","chain":[{"kind":"gain" "name":"g"}]})", syntax,
       "chain[0].?: expected `,` or `}` at line 1 column 37"},
      {"misspelt true", node, R"({"bypass":tru})", syntax, "bypass: expected ident at line 1 column 14"},
      {"cut literal", node, R"({"bypass":fal)", syntax, "bypass: EOF while parsing a value at line 1 column 13"},
      {"nested record null", preset, R"({"name":"p","chain":[{"kind":"gain","name":"g","params":null}]})", data,
       "chain[0].params: invalid type: null, expected struct DspParams at line 1 column 60"},
      {"list given an object", preset, R"({"name":"p","chain":{}})", data,
       "chain: invalid type: map, expected a sequence at line 1 column 20"},
      {"boolean given a string", node, R"({"bypass":"true"})", data,
       "bypass: invalid type: string \"true\", expected a boolean at line 1 column 16"},
      {"list element path", preset, R"({"name":"p","chain":[{"kind":"gain","name":5}]})", data,
       "chain[0].name: invalid type: integer `5`, expected a string at line 1 column 44"},
      {"deep path", preset,
       R"({"name":"p","chain":[{"kind":"gain","name":"a"},{"kind":"eq","name":"b"},)"
       R"({"kind":"eq","name":"c","params":{"bands":[{"kind":"Peak","freqHz":1,"gainDb":0,"q":1}]}}]})",
       data,
       "chain[2].params.bands[0].kind: unknown variant `Peak`, expected one of `peak`, `low_shelf`, "
       "`high_shelf`, `low_pass`, `high_pass`, `notch` at line 1 column 130"},
      {"null for a defaulted member", node, R"({"kind":"gain","name":"g","bypass":null})", data,
       "bypass: invalid type: null, expected a boolean at line 1 column 39"},
  };
  json_test::expect_failures(cases);
}

// Required and optional members of the two queue requests. An optional member may be null, as
// "shuffle" shows, whereas "trackId" may not.
TEST(QueueBodies, Decoding) {
  using dto::EnqueueRequest;
  using dto::PlaybackRequest;
  // A position must be written as an integer: 1e3 is refused although its value is whole, and it
  // is quoted back as 1000.0. Negative positions such as -5 decode. 9223372036854775808 is 2^63,
  // one past the signed 64-bit range, so it is an invalid value and not an invalid type.
  const dto_test::DecodeCase cases[] = {
      {body_failure<EnqueueRequest>, R"({"trackId":"tr_1"})", ""},
      {body_failure<EnqueueRequest>, R"({"trackId":null})",
       "trackId: invalid type: null, expected a string at line 1 column 15"},
      {body_failure<EnqueueRequest>, "{}", "missing field `trackId` at line 1 column 2"},
      {body_failure<EnqueueRequest>, R"({"trackId":"t","replace":"yes"})",
       R"(replace: invalid type: string "yes", expected a boolean at line 1 column 30)"},
      {body_failure<EnqueueRequest>, "[]",
       "invalid length 0, expected struct EnqueueRequest with 6 elements at line 1 column 2"},
      {body_failure<PlaybackRequest>, R"({"command":"seek","positionMs":-5})", ""},
      {body_failure<PlaybackRequest>, R"({"command":"seek","positionMs":1.5})",
       "positionMs: invalid type: floating point `1.5`, expected i64 at line 1 column 34"},
      {body_failure<PlaybackRequest>, R"({"command":"seek","positionMs":1e3})",
       "positionMs: invalid type: floating point `1000.0`, expected i64 at line 1 column 34"},
      {body_failure<PlaybackRequest>, R"({"command":"seek","positionMs":9223372036854775808})",
       "positionMs: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 50"},
      {body_failure<PlaybackRequest>, R"({"command":"shuffle","shuffle":null})", ""},
      {body_failure<PlaybackRequest>, R"({"command":"play","command":"play"})",
       "duplicate field `command` at line 1 column 27"},
      {body_failure<PlaybackRequest>, "[]",
       "invalid length 0, expected struct PlaybackRequest with 6 elements at line 1 column 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.decode(c.input), c.message) << c.input;

  auto end = json_decode::decode_body<EnqueueRequest>(R"({"trackId":"tr_1"})");
  // One check for four members: if any of them were set, the expression would be true and the test
  // would fail.
  EXPECT_FALSE(end->stream_id || end->position || end->replace || end->source);
  auto play = json_decode::decode_body<PlaybackRequest>(R"(["play"])");
  ASSERT_TRUE(play);
  EXPECT_EQ(play->command, "play");
  EXPECT_FALSE(play->position_ms || play->item_id || play->mode || play->shuffle);
}

TEST(QueueViews, GoldenAnswers) {
  // An empty queue still has a full state object: stopped, repeat off, position 0, and a null
  // current item.
  EXPECT_EQ(dto::body_of(dto::QueueView{}),
            R"({"items":[],"state":{"currentItemId":null,"positionMs":0,"status":"stopped","repeat":"off",)"
            R"("shuffle":false}})");

  // A queue item points to its track details through a shared pointer, and writing flattens the
  // two into one object: "trackId" and "title" come from the track, "id" and "position" from the
  // item.
  auto bare = std::make_shared<dto::QueueTrackView>();
  bare->track_id = "tr_1";
  dto::QueueItemView plain{"qi_1", {}, 0, "manual", bare};
  // Unset members follow two rules here. Title, artist, album, cover, duration and stream id are
  // written as null, while normalization, quality, offsets and frames are left out entirely.
  const std::string plain_json =
      R"({"id":"qi_1","trackId":"tr_1","streamId":null,"position":0,"title":null,"artist":null,"album":null,)"
      R"("cover":null,"durationMs":null,"source":"manual"})";
  EXPECT_EQ(dto::body_of(plain), plain_json);

  // Makes a new track view instead of sharing the pointer. Setting the offset through bare would
  // also change plain, which is written again in the transfer below and must still match
  // plain_json.
  auto cut = std::make_shared<dto::QueueTrackView>(*bare);
  cut->start_offset_ms = 1000;
  dto::QueueItemView offset{"qi_1", {}, -2, "manual", cut};
  EXPECT_EQ(dto::body_of(offset),
            R"({"id":"qi_1","trackId":"tr_1","streamId":null,"position":-2,"title":null,"artist":null,"album":null,)"
            R"("cover":null,"durationMs":null,"source":"manual","startOffsetMs":1000})");

  // Filled by position, with each optional part set except the image colour and the last quality
  // member. The start offset of 0 is set, so "startOffsetMs":0 must appear, unlike in plain, where
  // it is absent.
  auto whole = std::make_shared<dto::QueueTrackView>(dto::QueueTrackView{
      "tr_2", "T", "A", "L", dto::ImageView{"i", "u", 1, 1, {}, "cover", "file"}, 200000,
      dto::NormalizationInfo{-6.5f, dto::NormalizationMode::album, true},
      dto::StreamQualityView{"transcode", "opus", dto::DsdStrategy::dop, 128, {}}, 0, 200000, 44100, 8820000});
  dto::QueueItemView full{"qi_2", "st_1", 3, "album", whole};
  // Joins a bare and a full item in one queue, so leaving a member out is decided per item and not
  // for the list. The state's position of -1 is written unchanged.
  dto::QueueView queue{{plain, full}, {"qi_2", -1, "playing", "all", true}};
  // The source queue is written first under "from", the target under "to". The source is a default
  // QueueView, so its part repeats the text of the empty queue above.
  EXPECT_EQ(
      dto::body_of(dto::QueueTransferView{dto::QueueView{}, queue}),
      R"({"from":{"items":[],"state":{"currentItemId":null,"positionMs":0,"status":"stopped","repeat":"off",)"
      R"("shuffle":false}},"to":{"items":[)" +
          plain_json +
          R"(,{"id":"qi_2","trackId":"tr_2","streamId":"st_1","position":3,"title":"T","artist":"A","album":"L",)"
          R"("cover":{"id":"i","url":"u","width":1,"height":1,"dominantColor":null,"role":"cover","source":"file"},)"
          R"("durationMs":200000,"source":"album","normalization":{"gainDb":-6.5,"source":"album",)"
          R"("cappedByPeak":true},"quality":{"mode":"transcode","format":"opus","dsd":"dop","maxBitrate":128},)"
          R"("startOffsetMs":0,"endOffsetMs":200000,"startFrame":44100,"frames":8820000}],)"
          R"("state":{"currentItemId":"qi_2","positionMs":-1,"status":"playing","repeat":"all","shuffle":true}}})");
  // With just the mode set, the object shrinks to one member: the unset quality members are
  // dropped, not written as null.
  EXPECT_EQ(dto::body_of(dto::StreamQualityView{"original", {}, {}, {}, {}}), R"({"mode":"original"})");
}
