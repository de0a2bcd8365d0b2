// Reading controller messages: tags, required, defaulted and optional
// fields, integers against floats, duplicates and unknown members.

#include <gtest/gtest.h>

#include "support.hpp"

namespace {

using namespace protocol::endpoint;
using protocol_test::decode_one;

FromController read(std::string_view json) {
  auto r = decode_one(json);
  EXPECT_TRUE(r) << json << ": " << (r ? "" : r.error().text());
  if (!r || !r->controller()) return Bye{};
  return *r->controller();
}

TEST(ProtocolController, Accepted) {
  struct Row {
    const char* json;
    FromController expected;
  };
  const Row rows[] = {
      {R"({"t":"ping","extra":1,"extra":2})", Ping{}},
      {R"({"positionMs":5,"t":"seek"})", Seek{5}},
      {R"({"t":"seek","positionMs":1,"positionms":2})", Seek{1}},
      {R"({"t":"seek","positionMs":-200})", Seek{-200}},
      {R"({"t":"seek","positionMs":-9223372036854775808})", Seek{INT64_MIN}},
      {R"({"t":"seek","positionMs":1,"volumeMode":"bogus","secret":7})", Seek{1}},
      {R"({"t":"set_volume","value":1,"mode":"software"})", SetVolume{1.0f, VolumeMode::software}},
      {R"({"t":"set_volume","value":1e39,"mode":"none"})",
       SetVolume{std::numeric_limits<float>::infinity(), VolumeMode::none}},
      {R"({"t":"configure","output":"X","mode":"shared","volumeMode":"software"})",
       Configure{"X", OutputMode::shared, DsdStrategy::pcm, "", VolumeMode::software, {}, {}, {}}},
      {R"({"t":"configure","output":"X","mode":"exclusive","volumeMode":"none","upsample":null,)"
       R"("pcmToDsd":{"order":256},"dsdUpsample":{"hz":6144000,"filter":"heavy"}})",
       Configure{"X",
                 OutputMode::exclusive,
                 DsdStrategy::pcm,
                 "",
                 VolumeMode::none,
                 {},
                 Upsample{6144000, UpsampleFilter::heavy},
                 PcmToDsd{256, UpsampleFilter::soft}}},
      {R"({"t":"load","streamUrl":"a","itemId":"b","gainDb":null})", Load{"a", "b", {}, {}, {}, {}, {}, {}, {}}},
      {R"({"t":"load","streamUrl":"","itemId":"","startOffsetMs":5000,"endOffsetMs":1000,"headroomDb":2})",
       Load{"", "", {}, {}, 2.0f, 5000, 1000, {}, {}}},
      {R"({"t":"load","streamUrl":"a","itemId":"b","append":true})", Load{"a", "b", {}, {}, {}, {}, {}, {}, {}, true}},
      {R"({"t":"load","append":false,"streamUrl":"a","itemId":"b"})",
       Load{"a", "b", {}, {}, {}, {}, {}, {}, {}, false}},
      {R"({"t":"set_dsp","enabled":true,"chain":[]})", SetDsp{true, {}, {}}},
      {R"({"t":"set_dsp","enabled":false,"chain":[],"normalizationDb":-3})", SetDsp{false, {}, -3.0f}},
      {R"({"t":"renew_stream","streamUrl":"a","itemId":"b"})", RenewStream{"b", "a"}},
      {R"({"t":"unpause_at","endpointMonotonicMs":12})", UnpauseAt{12}},
      {R"({"t":"skip_ahead","deltaMs":-1})", SkipAhead{-1}},
      {R"({"t":"pause_for","durationMs":0})", PauseFor{0}},
      {R"({"t":"auth","secret":""})", Auth{""}},
      {R"({"\u0074":"play"})", Play{}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.json);
    EXPECT_EQ(read(row.json), row.expected);
  }
}

TEST(ProtocolController, DefaultsAreWrittenBack) {
  const FromController c = read(R"({"t":"configure","output":"X","mode":"shared","volumeMode":"software"})");
  EXPECT_EQ(Frame(c).json(),
            R"({"t":"configure","output":"X","mode":"shared","dsd":"pcm","nativeOutput":"","volumeMode":"software"})");
  const FromController d = read(R"({"t":"set_dsp","enabled":true,"chain":[]})");
  EXPECT_EQ(Frame(d).json(), R"({"t":"set_dsp","enabled":true,"chain":[],"normalizationDb":null})");
  // A non-finite optional float is written as null and reads back absent.
  const Frame nan_gain(Load{"a", "b", {}, std::numeric_limits<float>::quiet_NaN(), {}, {}, {}, {}, {}});
  EXPECT_EQ(nan_gain.json(), R"({"t":"load","streamUrl":"a","itemId":"b","gainDb":null})");
  EXPECT_EQ(read(nan_gain.json()), FromController(Load{"a", "b", {}, {}, {}, {}, {}, {}, {}}));
  // append goes last and only when set: a plain load reads as it always did.
  EXPECT_EQ(Frame(Load{"a", "b", {}, {}, {}, 0, {}, {}, {}, true}).json(),
            R"({"t":"load","streamUrl":"a","itemId":"b","startOffsetMs":0,"append":true})");
  EXPECT_EQ(Frame(Load{"a", "b", {}, {}, {}, {}, {}, {}, {}, false}).json(),
            R"({"t":"load","streamUrl":"a","itemId":"b"})");
}

TEST(ProtocolController, Refused) {
  const char* rows[] = {
      R"({"t":"Play"})",
      R"({"t":"PLAY"})",
      R"({"t":"unknown"})",
      R"({"t":"seek"})",
      R"({"t":"seek","positionMs":1,"positionMs":2})",
      R"({"t":"seek","positionMs":1500.0})",
      R"({"t":"seek","positionMs":15e2})",
      R"({"t":"seek","positionMs":9223372036854775808})",
      R"({"t":"seek","positionMs":"5"})",
      R"({"t":"seek","positionMs":null})",
      R"({"t":"set_volume","value":null,"mode":"software"})",
      R"({"t":"set_volume","value":"1","mode":"software"})",
      R"({"t":"set_volume","value":1,"mode":"Software"})",
      R"({"t":"set_volume","value":1})",
      R"({"t":"configure","output":"X","mode":"shared","dsd":null,"volumeMode":"software"})",
      R"({"t":"configure","output":"X","mode":"shared","nativeOutput":null,"volumeMode":"software"})",
      R"({"t":"configure","output":"X","mode":"Exclusive","volumeMode":"software"})",
      R"({"t":"configure","output":"X","volumeMode":"software"})",
      R"({"t":"configure","output":"X","mode":"shared","volumeMode":"software","upsample":{"filter":"long"}})",
      R"({"t":"configure","output":"X","mode":"shared","volumeMode":"software","upsample":{"hz":-1}})",
      R"({"t":"configure","output":"X","mode":"shared","volumeMode":"software","pcmToDsd":{"order":64,"filter":null}})",
      R"({"t":"load","streamUrl":"a","itemId":7})",
      R"({"t":"load","streamUrl":"a"})",
      R"({"t":"load","streamUrl":"a","itemId":"b","startFrame":1.0})",
      R"({"t":"load","streamUrl":"a","itemId":"b","append":null})",
      R"({"t":"load","streamUrl":"a","itemId":"b","append":1})",
      R"({"t":"load","streamUrl":"a","itemId":"b","append":"true"})",
      R"({"t":"load","streamUrl":"a","itemId":"b","expectedFormat":{"rate":44100,"bits":16,"channels":2}})",
      R"({"t":"set_dsp","enabled":1,"chain":[]})",
      R"({"t":"set_dsp","enabled":true})",
      R"({"t":"set_dsp","enabled":true,"chain":{}})",
      R"({"t":"set_dsp","enabled":true,"chain":[{"kind":"gain"}]})",
      R"({"t":"auth"})",
      R"({"t":"auth","secret":null})",
      R"({"t":"renew_stream","itemId":"b"})",
  };
  for (const char* json : rows) {
    SCOPED_TRACE(json);
    auto r = decode_one(json);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().json, NO_VARIANT_TEXT);
  }
}

TEST(ProtocolController, TagsOfEveryAlternative) {
  const FromController all[] = {Auth{},      Configure{},     Load{},     RenewStream{}, Play{},          Pause{},
                                Stop{},      ReleaseOutput{}, Flush{},    Ping{},        RescanOutputs{}, Seek{},
                                UnpauseAt{}, SkipAhead{},     PauseFor{}, SetVolume{},   SetDsp{},        Bye{}};
  const char* tags[] = {"auth",       "configure",      "load",      "renew_stream", "play",           "pause",
                        "stop",       "release_output", "flush",     "ping",         "rescan_outputs", "seek",
                        "unpause_at", "skip_ahead",     "pause_for", "set_volume",   "set_dsp",        "bye"};
  for (std::size_t i = 0; i < std::size(all); ++i) {
    EXPECT_STREQ(tag_of(all[i]), tags[i]);
    EXPECT_EQ(read(Frame(all[i]).json()), all[i]) << tags[i];
  }
}

}  // namespace
