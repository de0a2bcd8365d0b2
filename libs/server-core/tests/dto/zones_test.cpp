/*
 * Pins how outputs, output settings, endpoints and zones are read from and written to JSON,
 * including the text form in which lists are stored. Optional members are left out of what is
 * written, and reading fills in defaults for absent ones, which is what lets a stored list come
 * back equal. Most decoding checks run through tables whose rows pair a decoder with an input and
 * the expected message, empty for success. Views are compared with exact text, so key order and
 * omitted keys count as part of the contract.
 */
#include "server_core/dto/outputs.hpp"
#include "server_core/dto/zones.hpp"

#include "dto/decode_support.hpp"

#include <gtest/gtest.h>

#include <string>

namespace dto = server_core::dto;
using dto::DsdStrategy;
using dto::OutputInfo;
using dto::OutputMode;
using dto_test::body_failure;

TEST(OutputInfoReading, DefaultsAndForms) {
  // The value that the short inputs below must all produce: host api, no driver, not the default
  // output and two empty lists. It states the defaults in one place.
  const OutputInfo bare{"spk", "Speakers", dto::OutputApi::host, {}, false, {}, {}};
  struct Case {
    std::string text;
    OutputInfo want;
  };
  // Only name and description are needed. A null driver equals an absent one, and the capitalised
  // Driver is just an unknown key, so its value is not even checked. Enum values may be plain
  // strings or an object with null as its content. openModes keeps order and repeats, so
  // exclusive, shared, exclusive stays three entries.
  const Case cases[] = {
      {R"({"name":"spk","description":"Speakers"})", bare},
      {R"({"name":"spk","description":"Speakers","driver":null})", bare},
      {R"({"description":"Speakers","Driver":"ASIO","note":{"a":[1]},"name":"spk"})", bare},
      {R"(["spk","Speakers"])", bare},
      {R"({"name":"dac","description":"DAC","api":"native","driver":"asio","isDefault":true,)"
       R"("openModes":["exclusive",{"shared":null},"exclusive"],"dsdStrategies":["dop","native"]})",
       {"dac",
        "DAC",
        dto::OutputApi::native,
        dto::OutputDriver::asio,
        true,
        {OutputMode::exclusive, OutputMode::shared, OutputMode::exclusive},
        {DsdStrategy::dop, DsdStrategy::native}}},
      {R"(["hw","Card","host",{"alsa":null},false,[],["pcm"]])",
       {"hw", "Card", dto::OutputApi::host, dto::OutputDriver::alsa, false, {}, {DsdStrategy::pcm}}},
  };
  // Compares whole records, so a field that wrongly takes its default is caught as well as one
  // that is misread.
  for (const auto& c : cases) EXPECT_EQ(dto_test::decoded<OutputInfo>(c.text), c.want) << c.text;
}

TEST(OutputInfoReading, Refusals) {
  // A default covers an absent key but not a null one: api, isDefault and openModes refuse null,
  // whereas driver accepts it because it is optional. Null for an enum is reported at its first
  // character, column 37 for api, while null for a boolean or a list is reported at its last.
  // Errors inside a list name the index and then the member, as in openModes[0].shared. When both
  // required keys are missing, name is reported first.
  const dto_test::DecodeCase cases[] = {
      {body_failure<OutputInfo>, R"({"name":"a"})", "missing field `description` at line 1 column 12"},
      {body_failure<OutputInfo>, R"({"isDefault":true})", "missing field `name` at line 1 column 18"},
      {body_failure<OutputInfo>, R"({"name":"a","description":"b","api":"Host"})",
       "api: unknown variant `Host`, expected `host` or `native` at line 1 column 42"},
      {body_failure<OutputInfo>, R"({"name":"a","description":"b","driver":"WASAPI"})",
       "driver: unknown variant `WASAPI`, expected one of `wasapi`, `asio`, `alsa` at line 1 column 47"},
      {body_failure<OutputInfo>, R"({"name":"a","description":"b","driver":"coreaudio"})",
       "driver: unknown variant `coreaudio`, expected one of `wasapi`, `asio`, `alsa` at line 1 column 50"},
      {body_failure<OutputInfo>, R"({"name":"a","description":"b","openModes":[{"shared":true}]})",
       "openModes[0].shared: invalid type: boolean `true`, expected unit at line 1 column 57"},
      {body_failure<OutputInfo>, R"({"name":"a","description":"b","openModes":["Shared"]})",
       "openModes[0]: unknown variant `Shared`, expected `shared` or `exclusive` at line 1 column 51"},
      {body_failure<OutputInfo>, R"({"name":"a","description":"b","api":null})",
       "api: expected value at line 1 column 37"},
      {body_failure<OutputInfo>, R"({"name":"a","description":"b","isDefault":null})",
       "isDefault: invalid type: null, expected a boolean at line 1 column 46"},
      {body_failure<OutputInfo>, R"({"name":"a","description":"b","openModes":null})",
       "openModes: invalid type: null, expected a sequence at line 1 column 46"},
      {body_failure<OutputInfo>, R"({"name":"a","name":"a","description":"b"})",
       "duplicate field `name` at line 1 column 18"},
      {body_failure<OutputInfo>, R"(["a"])",
       "invalid length 1, expected struct OutputInfo with 7 elements at line 1 column 5"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.decode(c.input), c.message) << c.input;
}

TEST(OutputTypes, FormatsAndTargets) {
  using dto::AudioFormat;
  using dto::PcmToDsd;
  using dto::Upsample;
  // Numbers are checked against the width of their field and nothing more, so a rate and a channel
  // count of 0 decode. A whole number that does not fit, such as 256 in 8 bits or -1 in an
  // unsigned field, is an invalid value, while 352800.0 is an invalid type even though its
  // fraction is zero. A filter may be left out but not be null, and the order of PcmToDsd is
  // required.
  const dto_test::DecodeCase cases[] = {
      {body_failure<AudioFormat>, R"({"rate":0,"bits":24,"channels":0,"sampleFormat":"dsd"})", ""},
      {body_failure<AudioFormat>, R"({"rate":44100,"bits":256,"channels":2,"sampleFormat":"pcm"})",
       "bits: invalid value: integer `256`, expected u8 at line 1 column 24"},
      {body_failure<AudioFormat>, R"({"rate":-1,"bits":1,"channels":2,"sampleFormat":"pcm"})",
       "rate: invalid value: integer `-1`, expected u32 at line 1 column 10"},
      {body_failure<AudioFormat>, R"({"rate":44100,"bits":16,"channels":2,"sampleFormat":"s16"})",
       "sampleFormat: unknown variant `s16`, expected `pcm` or `dsd` at line 1 column 57"},
      {body_failure<AudioFormat>, R"([44100,16,2])",
       "invalid length 3, expected struct AudioFormat with 4 elements at line 1 column 12"},
      {body_failure<Upsample>, R"({"hz":352800})", ""},
      {body_failure<Upsample>, R"({"hz":352800,"filter":null})", "filter: expected value at line 1 column 23"},
      {body_failure<Upsample>, R"({"hz":352800.0})",
       "hz: invalid type: floating point `352800.0`, expected u32 at line 1 column 14"},
      {body_failure<Upsample>, R"({"hz":4294967296})",
       "hz: invalid value: integer `4294967296`, expected u32 at line 1 column 16"},
      {body_failure<PcmToDsd>, R"({"filter":"long"})", "missing field `order` at line 1 column 17"},
      {body_failure<PcmToDsd>, R"([256,"extreme"])", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.decode(c.input), c.message) << c.input;
  // An absent filter becomes soft. The settings test further down relies on the same default for
  // dsdUpsample.
  EXPECT_EQ(json_decode::decode_body<Upsample>(R"({"hz":5644800})")->filter, dto::UpsampleFilter::soft);
}

TEST(OutputSettingsRequest, Decoding) {
  using dto::SetOutputSettingsRequest;
  // The whole request is optional, member by member, and null means the same as absent. Once a
  // nested object is given, its own rules apply, so an empty upsample fails on hz. An enum written
  // as an object may hold one name alone, which is why the extra x is refused.
  const dto_test::DecodeCase cases[] = {
      {body_failure<SetOutputSettingsRequest>, "{}", ""},
      {body_failure<SetOutputSettingsRequest>, "[]", ""},
      {body_failure<SetOutputSettingsRequest>, R"({"upsample":null,"activate":null})", ""},
      {body_failure<SetOutputSettingsRequest>, R"({"upsample":{}})",
       "upsample: missing field `hz` at line 1 column 14"},
      {body_failure<SetOutputSettingsRequest>, R"({"mode":{"exclusive":null,"x":null}})",
       "mode: expected value at line 1 column 25"},
      {body_failure<SetOutputSettingsRequest>, R"({"activate":1})",
       "activate: invalid type: integer `1`, expected a boolean at line 1 column 13"},
      {body_failure<SetOutputSettingsRequest>, R"({"volumeMode":"auto"})",
       "volumeMode: unknown variant `auto`, expected one of `hardware`, `software`, `none` at line 1 column 20"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.decode(c.input), c.message) << c.input;

  auto empty = json_decode::decode_body<SetOutputSettingsRequest>("{}");
  // A request that sets nothing keeps each member unset, so a caller can tell an untouched setting
  // from one that was given a value.
  EXPECT_FALSE(empty->device || empty->mode || empty->dsd || empty->upsample || empty->dsd_upsample ||
               empty->pcm_to_dsd || empty->volume_mode || empty->label || empty->activate);
  // Device with a capital is skipped as unknown and does not overwrite device. The empty label is
  // kept as an empty string, distinct from no label.
  auto set = json_decode::decode_body<SetOutputSettingsRequest>(
      R"({"device":"dac","Device":"x","mode":{"exclusive":null},"dsd":"dop","dsdUpsample":{"hz":5644800},)"
      R"("pcmToDsd":{"order":128,"filter":"heavy"},"volumeMode":"none","label":"","activate":true})");
  ASSERT_TRUE(set) << set.error().message();
  EXPECT_EQ(set->device, "dac");
  EXPECT_EQ(set->mode, OutputMode::exclusive);
  EXPECT_EQ(set->dsd, DsdStrategy::dop);
  // The outer parentheses are needed: the preprocessor does not treat braces as grouping, so the
  // comma between the two values would otherwise split the macro argument.
  EXPECT_EQ(set->dsd_upsample, (dto::Upsample{5644800, dto::UpsampleFilter::soft}));
  EXPECT_EQ(set->pcm_to_dsd, (dto::PcmToDsd{128, dto::UpsampleFilter::heavy}));
  EXPECT_EQ(set->volume_mode, dto::VolumeMode::none);
  EXPECT_EQ(set->label, "");
  EXPECT_TRUE(set->activate);
}

TEST(StoredOutputs, WrittenListReadsBackEqual) {
  // The three rows cover the parts that may be left out: no driver and no lists, everything filled
  // in, and one empty list next to a filled one. The quotes in the second name check escaping in
  // both directions.
  const std::vector<OutputInfo> outputs = {
      {"spk", "Speakers", dto::OutputApi::host, {}, true, {}, {}},
      {"dac \"2\"",
       "USB DAC",
       dto::OutputApi::native,
       dto::OutputDriver::wasapi,
       false,
       {OutputMode::shared, OutputMode::exclusive},
       {DsdStrategy::native, DsdStrategy::dop, DsdStrategy::pcm}},
      {"asio", "ASIO", dto::OutputApi::native, dto::OutputDriver::asio, false, {}, {DsdStrategy::native}},
  };
  // Empty lists and an absent driver are not written, but isDefault is, even when false. Reading
  // turns the missing keys back into the same empty values, and the equality check below depends
  // on that.
  const std::string text = dto::stored_outputs_text(outputs);
  EXPECT_EQ(text, R"([{"name":"spk","description":"Speakers","api":"host","isDefault":true},)"
                  R"({"name":"dac \"2\"","description":"USB DAC","api":"native","driver":"wasapi","isDefault":false,)"
                  R"("openModes":["shared","exclusive"],"dsdStrategies":["native","dop","pcm"]},)"
                  R"({"name":"asio","description":"ASIO","api":"native","driver":"asio","isDefault":false,)"
                  R"("dsdStrategies":["native"]}])");
  auto back = dto::read_stored_outputs(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, outputs);
  // Whitespace before and after the list is accepted, but any other text after it is not, as the
  // stray comma in the next check shows.
  EXPECT_TRUE(dto::read_stored_outputs("  []\n")->empty());
  auto trailing = dto::read_stored_outputs(text + ",");
  ASSERT_FALSE(trailing);
  // Searching backwards from position 0 can match just at the start, so this tests a prefix and
  // leaves the position in the message open.
  EXPECT_EQ(trailing.error().rfind("trailing characters", 0), 0u) << trailing.error();
  auto bad = dto::read_stored_outputs(R"([{"name":"a"}])");
  ASSERT_FALSE(bad);
  // The error of a stored list is already a string, with the position but without the index of the
  // element. Column 13 is the closing brace of the first object, counted from the opening bracket
  // of the list.
  EXPECT_EQ(bad.error(), "missing field `description` at line 1 column 13");

  // An empty string, a letter outside ASCII and a tab must survive being written and read again.
  const std::vector<std::string> caps = {"dsp", "", "ё\t"};
  EXPECT_EQ(dto::read_stored_texts(dto::stored_texts_text(caps)), caps);
  // One element of the wrong type refuses the whole list; the good ones before it are not
  // returned.
  EXPECT_FALSE(dto::read_stored_texts(R"(["a",null])"));
  EXPECT_FALSE(dto::read_stored_texts(R"({"a":1})"));
}

TEST(ZoneViews, GoldenAnswers) {
  // Capabilities and outputs are written even when empty, whereas state, dsd, arrival and
  // lastSeenAt vanish when unset. That differs from the output record, which drops its own empty
  // lists.
  dto::EndpointView bare{"ep_1", "PC", dto::EndpointTransport::loopback, 4, {}, {}, {}, {}, {}, {}};
  const std::string bare_json =
      R"({"id":"ep_1","name":"PC","transport":"loopback","protoVersion":4,"capabilities":[],"outputs":[]})";
  EXPECT_EQ(dto::body_of(bare), bare_json);
  // Fills each optional member, and takes the largest 32-bit unsigned number as protocol version
  // to show that it is written without a sign or loss. The nested output follows its own rules and
  // still omits its driver and lists.
  dto::EndpointView full{"ep_2",
                         "Net",
                         dto::EndpointTransport::network,
                         4294967295u,
                         {"dsp"},
                         {{"spk", "S", dto::OutputApi::host, {}, false, {}, {}}},
                         "idle",
                         DsdStrategy::native,
                         dto::AudioFormat{2822400, 1, 2, dto::SignalKind::dsd},
                         "2026-01-01T00:00:00Z"};
  EXPECT_EQ(dto::body_of(full),
            R"({"id":"ep_2","name":"Net","transport":"network","protoVersion":4294967295,"capabilities":["dsp"],)"
            R"("outputs":[{"name":"spk","description":"S","api":"host","isDefault":false}],"state":"idle",)"
            R"("dsd":"native","arrival":{"rate":2822400,"bits":1,"channels":2,"sampleFormat":"dsd"},)"
            R"("lastSeenAt":"2026-01-01T00:00:00Z"})");
  // Sets one optional member by itself, which shows that the omissions are independent and that
  // the commas stay right when the members around it are missing.
  dto::EndpointView arrival_only = bare;
  arrival_only.arrival = dto::AudioFormat{44100, 16, 2, dto::SignalKind::pcm};
  EXPECT_EQ(dto::body_of(arrival_only),
            R"({"id":"ep_1","name":"PC","transport":"loopback","protoVersion":4,"capabilities":[],"outputs":[],)"
            R"("arrival":{"rate":44100,"bits":16,"channels":2,"sampleFormat":"pcm"}})");

  EXPECT_EQ(dto::body_of(dto::ZoneView{"local", "This PC", dto::ZoneKind::local, {}}),
            R"({"id":"local","name":"This PC","kind":"local","endpoints":[]})");
  EXPECT_EQ(dto::body_of(dto::ZoneView{"z_1", "Den", dto::ZoneKind::network, {bare}}),
            R"({"id":"z_1","name":"Den","kind":"network","endpoints":[)" + bare_json + "]}");

  // device and isActive are the two members that remain when nothing else is set, so false is
  // written and not treated as absent.
  EXPECT_EQ(dto::body_of(dto::OutputSettingsView{"spk", {}, {}, {}, {}, {}, {}, {}, false}),
            R"({"device":"spk","isActive":false})");
  // The enumerator is long_ because long is a keyword in C++; its JSON text is plain long. The two
  // upsample members share a type, so their different rates and filters would reveal a swap.
  EXPECT_EQ(dto::body_of(dto::OutputSettingsView{
                "dac", OutputMode::exclusive, DsdStrategy::pcm, dto::Upsample{192000, dto::UpsampleFilter::long_},
                dto::Upsample{11289600, dto::UpsampleFilter::extreme},
                dto::PcmToDsd{256, dto::UpsampleFilter::transparent}, dto::VolumeMode::software, "Main", true}),
            R"({"device":"dac","mode":"exclusive","dsd":"pcm","upsample":{"hz":192000,"filter":"long"},)"
            R"("dsdUpsample":{"hz":11289600,"filter":"extreme"},"pcmToDsd":{"order":256,"filter":"transparent"},)"
            R"("volumeMode":"software","label":"Main","isActive":true})");

  // Only the mode is left when the other members are unset. The mode and format are plain strings
  // here, unlike the enums of the output settings.
  EXPECT_EQ(dto::body_of(dto::ZoneQualityView{"original", {}, {}, {}, {}}), R"({"mode":"original"})");
  EXPECT_EQ(dto::body_of(dto::ZoneQualityView{"transcode", "opus", 160, 48000, "t"}),
            R"({"mode":"transcode","format":"opus","maxBitrate":160,"sampleRate":48000,"updatedAt":"t"})");
}

TEST(ZoneBodies, Decoding) {
  using dto::BindEndpointRequest;
  using dto::EndpointArrivalRequest;
  using dto::RegisterEndpointRequest;
  using dto::SetZoneQualityRequest;
  using dto::TransferQueueRequest;
  using dto::ZoneNameRequest;
  const dto_test::DecodeCase cases[] = {
      {body_failure<ZoneNameRequest>, R"({"name":"Den","x":{"y":[]}})", ""},
      {body_failure<ZoneNameRequest>, R"({"name":""})", ""},
      {body_failure<ZoneNameRequest>, R"({"n\u0061me":"Den"})", ""},
      {body_failure<ZoneNameRequest>, R"(["Den"])", ""},
      {body_failure<ZoneNameRequest>, R"({"name":"a","name":"a"})", "duplicate field `name` at line 1 column 18"},
      {body_failure<ZoneNameRequest>, R"({"name":null})",
       "name: invalid type: null, expected a string at line 1 column 12"},
      {body_failure<ZoneNameRequest>, R"({"Name":"Den"})", "missing field `name` at line 1 column 14"},
      {body_failure<ZoneNameRequest>, "[]",
       "invalid length 0, expected struct ZoneNameRequest with 1 element at line 1 column 2"},
      {body_failure<BindEndpointRequest>, "[]",
       "invalid length 0, expected struct BindEndpointRequest with 1 element at line 1 column 2"},
      {body_failure<TransferQueueRequest>, R"({"to":5})",
       "to: invalid type: integer `5`, expected a string at line 1 column 7"},
      {body_failure<SetZoneQualityRequest>, R"({"mode":"transcode","maxBitrate":320,"sampleRate":48000})", ""},
      {body_failure<SetZoneQualityRequest>, R"({"mode":"transcode","maxBitrate":-1})", ""},
      {body_failure<SetZoneQualityRequest>, R"(["original"])", ""},
      {body_failure<SetZoneQualityRequest>, R"({"mode":"transcode","maxBitrate":320.5})",
       "maxBitrate: invalid type: floating point `320.5`, expected i64 at line 1 column 38"},
      {body_failure<SetZoneQualityRequest>, R"({"mode":"transcode","maxBitrate":9223372036854775808})",
       "maxBitrate: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 52"},
      {body_failure<SetZoneQualityRequest>, "[]",
       "invalid length 0, expected struct SetZoneQualityRequest with 4 elements at line 1 column 2"},
      {body_failure<RegisterEndpointRequest>, R"({"id":"ep_1","protoVersion":4})", ""},
      {body_failure<RegisterEndpointRequest>, R"({"id":"ep_1"})", "missing field `protoVersion` at line 1 column 13"},
      {body_failure<RegisterEndpointRequest>, "{}", "missing field `id` at line 1 column 2"},
      {body_failure<RegisterEndpointRequest>, R"({"id":"e","protoVersion":4.0})",
       "protoVersion: invalid type: floating point `4.0`, expected u32 at line 1 column 28"},
      {body_failure<RegisterEndpointRequest>, R"({"id":"e","protoVersion":-1})",
       "protoVersion: invalid value: integer `-1`, expected u32 at line 1 column 27"},
      {body_failure<RegisterEndpointRequest>, R"({"id":"e","protoVersion":4294967296})",
       "protoVersion: invalid value: integer `4294967296`, expected u32 at line 1 column 35"},
      {body_failure<RegisterEndpointRequest>, R"({"id":"e","protoVersion":"4"})",
       R"(protoVersion: invalid type: string "4", expected u32 at line 1 column 28)"},
      {body_failure<RegisterEndpointRequest>, R"({"id":"e","protoVersion":null})",
       "protoVersion: invalid type: null, expected u32 at line 1 column 29"},
      {body_failure<RegisterEndpointRequest>, R"({"id":"e","protoVersion":4,"transport":"Loopback"})",
       "transport: unknown variant `Loopback`, expected `loopback` or `network` at line 1 column 49"},
      {body_failure<RegisterEndpointRequest>, R"({"id":"e","protoVersion":4,"capabilities":["dsp",null]})",
       "capabilities[1]: invalid type: null, expected a string at line 1 column 53"},
      {body_failure<RegisterEndpointRequest>, R"({"id":"e","protoVersion":4,"capabilities":"dsp"})",
       R"(capabilities: invalid type: string "dsp", expected a sequence at line 1 column 47)"},
      {body_failure<RegisterEndpointRequest>, R"({"id":"e","protoVersion":4,"outputs":[{"name":1}]})",
       "outputs[0].name: invalid type: integer `1`, expected a string at line 1 column 47"},
      {body_failure<RegisterEndpointRequest>, R"(["e",null,null,4])", ""},
      {body_failure<RegisterEndpointRequest>, R"(["e",null,null])",
       "invalid length 3, expected struct RegisterEndpointRequest with 7 elements at line 1 column 15"},
      {body_failure<EndpointArrivalRequest>, "{}", ""},
      {body_failure<EndpointArrivalRequest>, "[]", ""},
      {body_failure<EndpointArrivalRequest>, R"({"format":null})", ""},
      {body_failure<EndpointArrivalRequest>, R"({"format":{"rate":1}})",
       "format: missing field `bits` at line 1 column 20"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.decode(c.input), c.message) << c.input;

  auto bare = json_decode::decode_body<RegisterEndpointRequest>(R"({"id":"ep_1","protoVersion":4})");
  // The two lists are optional themselves, so an endpoint that does not mention them is told apart
  // from one that reports none.
  EXPECT_FALSE(bare->name || bare->transport || bare->capabilities || bare->outputs || bare->state);
  // The three forms side by side: an empty list is present and empty, a null list counts as
  // absent, and the transport is given as an object with null inside.
  auto lists = json_decode::decode_body<RegisterEndpointRequest>(
      R"({"id":"ep_1","protoVersion":4,"capabilities":[],"outputs":null,"transport":{"network":null}})");
  ASSERT_TRUE(lists);
  // A second check is needed after the decode succeeded, because the list is an optional inside
  // the result and is dereferenced on the next line.
  ASSERT_TRUE(lists->capabilities);
  EXPECT_TRUE(lists->capabilities->empty());
  EXPECT_FALSE(lists->outputs);
  EXPECT_EQ(lists->transport, dto::EndpointTransport::network);
  // An empty array is a valid request that names no format, the same as an empty object or a null
  // format.
  EXPECT_FALSE(json_decode::decode_body<EndpointArrivalRequest>("[]")->format);
}
