/*
 * Pins the JSON text and the decoding rules of the scan records by comparing them with literal
 * strings, so a renamed key, a moved field or a reworded message fails here. Outgoing data takes
 * two routes: scan progress becomes a value tree that to_json prints with sorted keys, while the
 * views go through body_of, which keeps a fixed field order of its own. Incoming text goes through
 * decode_body or decode_query, whose result holds either a value or an error.
 */
#include "server_core/dto/scan.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace dto = server_core::dto;
using dto::ScanPhase;
using dto::ScanProgress;

namespace {

// The initialiser is positional, so the order of the three file counts matters: 12 is seen, 3
// changed and 40 total. The values differ so that swapped fields would show up in the expected
// text.
ScanProgress probing(std::optional<std::string> path = std::nullopt) {
  return ScanProgress{"sj_1", std::move(path), ScanPhase::probing, 12, 3, 40, 0, false};
}

}  // namespace

TEST(ScanProgressPayload, KeysInByteOrderPathIdOnlyWhenPresent) {
  // Without a path the pathId key is left out, not written as null. Byte order puts filesChanged,
  // filesSeen and filesTotal before finished, because l sorts before n.
  EXPECT_EQ(
      server_core::dto::to_json(dto::scan_progress_payload(probing())),
      R"({"errors":0,"filesChanged":3,"filesSeen":12,"filesTotal":40,"finished":false,"jobId":"sj_1","phase":"probing"})");
  ScanProgress with_path = probing("lp_1");
  with_path.errors = -2;
  EXPECT_EQ(
      server_core::dto::to_json(dto::scan_progress_payload(with_path)),
      R"({"errors":-2,"filesChanged":3,"filesSeen":12,"filesTotal":40,"finished":false,"jobId":"sj_1","pathId":"lp_1","phase":"probing"})");
  // An in-process record whose text is no UTF-8 has no JSON form.
  EXPECT_TRUE(dto::scan_progress_payload(probing("lp_\xff")).is_null());
}

TEST(ScanEnumerations, EveryValueRoundTripsThroughItsText) {
  // The casts rely on the enumerators running from 0 without gaps. A phase added at the end is not
  // covered until this bound grows with it.
  for (std::size_t i = 0; i < 6; ++i) {
    const auto phase = static_cast<ScanPhase>(i);
    auto got = json_decode::decode_body<ScanPhase>("\"" + std::string(dto::text_of(phase)) + "\"");
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, phase);
  }
  for (std::size_t i = 0; i < 3; ++i) {
    const auto mode = static_cast<dto::ScanMode>(i);
    auto got = json_decode::decode_body<dto::ScanMode>("\"" + std::string(dto::text_of(mode)) + "\"");
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, mode);
  }
  // Enum text is matched exactly: a capital letter or a leading space is enough to refuse it.
  EXPECT_FALSE(json_decode::decode_body<dto::ScanMode>(R"("Full")"));
  EXPECT_FALSE(json_decode::decode_body<dto::ScanMode>(R"(" full")"));
}

TEST(ScanViews, GoldenAnswers) {
  // Unlike the progress payload, the views write an absent optional as null and keep its key. An
  // unset rootAccessible is therefore null here, distinct from the false of the next view.
  dto::LibraryPathView fresh{"lp_1", "/music", true, "2026-01-02T03:04:05Z", {}, {}, false, {}, 0, 0};
  EXPECT_EQ(dto::body_of(fresh),
            R"({"id":"lp_1","path":"/music","enabled":true,"addedAt":"2026-01-02T03:04:05Z","lastScanAt":null,)"
            R"("lastScanStartedAt":null,"fsCaseSensitive":false,"rootAccessible":null,"files":0,"missingFiles":0})");
  dto::LibraryPathView scanned{"lp_2", "C:\\M", false, "a", "b", "c", true, false, 12, 3};
  EXPECT_EQ(dto::body_of(scanned),
            R"({"id":"lp_2","path":"C:\\M","enabled":false,"addedAt":"a","lastScanAt":"b","lastScanStartedAt":"c",)"
            R"("fsCaseSensitive":true,"rootAccessible":false,"files":12,"missingFiles":3})");

  dto::ScanJobView running{
      "sj_1", "lp_1", dto::ScanJobState::running, ScanPhase::applying, dto::ScanMode::full, {}, "t0", {}, 5, 1, 9,
      0,      false};
  EXPECT_EQ(dto::body_of(running),
            R"({"id":"sj_1","libraryPathId":"lp_1","state":"running","phase":"applying","mode":"full","target":null,)"
            R"("startedAt":"t0","finishedAt":null,"filesSeen":5,"filesChanged":1,"filesTotal":9,"errors":0,)"
            R"("changesDetected":false})");
  dto::ScanJobView selective{"sj_2",
                             {},
                             dto::ScanJobState::cancelled,
                             ScanPhase::folders,
                             dto::ScanMode::selective,
                             "sub/dir",
                             "t0",
                             "t1",
                             1,
                             1,
                             1,
                             2,
                             true};
  EXPECT_EQ(dto::body_of(selective),
            R"({"id":"sj_2","libraryPathId":null,"state":"cancelled","phase":"folders","mode":"selective",)"
            R"("target":"sub/dir","startedAt":"t0","finishedAt":"t1","filesSeen":1,"filesChanged":1,"filesTotal":1,)"
            R"("errors":2,"changesDetected":true})");
  // A missing job is still a complete JSON body, the bare word null, and an empty list is a pair
  // of brackets.
  EXPECT_EQ(dto::body_of(std::optional<dto::ScanJobView>{}), "null");
  EXPECT_EQ(dto::body_of(std::vector<dto::ScanErrorView>{}), "[]");

  dto::ScanErrorView error{"se_1", "sj_1", "a/b.flac", "probe_failed", "bad \"head\"", "t", true, {}};
  EXPECT_EQ(dto::body_of(error),
            R"({"id":"se_1","scanJobId":"sj_1","path":"a/b.flac","kind":"probe_failed","message":"bad \"head\"",)"
            R"("createdAt":"t","lost":true,"resolvedAt":null})");
}

TEST(ScanViews, LostFollowsTheKind) {
  struct Case {
    std::string_view kind;
    bool lost;
  };
  // Three kinds count as not lost. Anything else does, including the empty string and a known kind
  // with different case, so a new kind is reported as lost until lost_for_kind learns it.
  const Case cases[] = {{"phase_failed", false},   {"cue_image_is_sacd", false}, {"entity_conflict", false},
                        {"Entity_conflict", true}, {"probe_failed", true},       {"", true}};
  for (const auto& c : cases) EXPECT_EQ(dto::lost_for_kind(c.kind), c.lost) << c.kind;
}

TEST(ScanBodies, Decoding) {
  struct Case {
    std::string body;
    std::optional<std::string> path_id;
    std::optional<dto::ScanMode> mode;
    std::optional<std::string> target;
  };
  // Each field may be missing, so an empty object and an empty array both decode. An enum may also
  // come as an object with its name as key and null as value, unknown keys such as other are
  // skipped, and an array fills the fields by position.
  const Case cases[] = {
      {"{}", {}, {}, {}},
      {"[]", {}, {}, {}},
      {R"({"pathId":null,"mode":null})", {}, {}, {}},
      {R"({"mode":{"selective":null},"target":"a/b","other":[1]})", {}, dto::ScanMode::selective, "a/b"},
      {R"(["lp_1","full"])", "lp_1", dto::ScanMode::full, {}},
  };
  for (const auto& c : cases) {
    auto got = json_decode::decode_body<dto::StartScanRequest>(c.body);
    ASSERT_TRUE(got) << c.body << "\n" << got.error().message();
    EXPECT_EQ(got->path_id, c.path_id) << c.body;
    EXPECT_EQ(got->mode, c.mode) << c.body;
    EXPECT_EQ(got->target, c.target) << c.body;
  }
  auto quick = json_decode::decode_body<dto::StartScanRequest>(R"({"mode":"Quick"})");
  ASSERT_FALSE(quick);
  // message() puts the member name before the text and the position after it. Column 15 is the
  // closing quote of the refused value: the brace is 1, the key 2 to 7, the colon 8 and the value
  // 9 to 15.
  EXPECT_EQ(quick.error().message(),
            "mode: unknown variant `Quick`, expected one of `quick`, `full`, `selective` at line 1 column 15");

  auto path = json_decode::decode_body<dto::AddLibraryPathRequest>(R"({"path":"/m","label":"x"})");
  ASSERT_TRUE(path);
  EXPECT_EQ(path->path, "/m");
  EXPECT_EQ(json_decode::decode_body<dto::AddLibraryPathRequest>(R"(["/m"])")->path, "/m");
  auto empty = json_decode::decode_body<dto::AddLibraryPathRequest>("[]");
  ASSERT_FALSE(empty);
  // The text member is the bare reason, without the member name and position that message() adds.
  EXPECT_EQ(empty.error().text, "invalid length 0, expected struct AddLibraryPathRequest with 1 element");
  // A repeated known key is refused even when both values agree.
  auto twice = json_decode::decode_body<dto::AddLibraryPathRequest>(R"({"path":"/m","path":"/m"})");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().text, "duplicate field `path`");

  auto one = json_decode::decode_body<dto::SetLibraryPathRequest>(R"({"enabled":1})");
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().message(), "enabled: invalid type: integer `1`, expected a boolean at line 1 column 12");
}

TEST(ScanQueries, DefaultsAndFailures) {
  EXPECT_EQ(json_decode::decode_query<dto::ScanJobsQuery>("")->limit, 20);
  // Decoding does no range check, so a negative limit reaches the caller as it is.
  EXPECT_EQ(json_decode::decode_query<dto::ScanJobsQuery>("limit=-3")->limit, -3);
  EXPECT_TRUE(json_decode::decode_query<dto::ScanErrorsQuery>("")->resolved);
  EXPECT_FALSE(json_decode::decode_query<dto::ScanErrorsQuery>("resolved=false")->resolved);
  auto bad = json_decode::decode_query<dto::ScanErrorsQuery>("resolved=1");
  ASSERT_FALSE(bad);
  // Query errors name the parameter but carry no line or column.
  EXPECT_EQ(bad.error().message(), "resolved: provided string was not `true` or `false`");
}
