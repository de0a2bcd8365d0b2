/*
 * Pins down the exact JSON and the fields of a probe outcome, and how failures of the tag reader
 * and of the folder walk become outcomes and rows. The factory tests compare probe_data as a whole
 * string, so a change of key order, spacing or escaping fails them. The merge test edits that
 * string in place, and the failure tests feed in error values built in memory. No audio file is
 * read here.
 */
#include "scanner/probe/failure.hpp"
#include "scanner/probe/outcome.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

using scanner::probe::merge_probe_data;
using scanner::probe::ProbeOutcome;
using scanner::probe::ProbeRoute;

// Facts that were not measured stay empty instead of zero, so a caller can tell an unknown value
// from a real 0.
void expect_no_numbers(const ProbeOutcome& o) {
  EXPECT_FALSE(o.duration_ms);
  EXPECT_FALSE(o.sample_rate);
  EXPECT_FALSE(o.bit_depth);
  EXPECT_FALSE(o.channels);
  EXPECT_FALSE(o.bitrate_bps);
  EXPECT_FALSE(o.tags_read);
  EXPECT_EQ(o.tag_facts, scanner::probe::TagFacts{});
}

TEST(ProbeOutcome, FailedRecordsSourceAndError) {
  const auto o = ProbeOutcome::failed("probe_failed", "плохой \"файл\"");
  // In this raw string the backslashes are JSON escapes that must be in the output, while the
  // Cyrillic letters stay plain UTF-8.
  EXPECT_EQ(o.probe_data, R"({"error":"плохой \"файл\"","source":"scanner"})");
  EXPECT_EQ(o.error_code, "probe_failed");
  EXPECT_EQ(o.error_message, "плохой \"файл\"");
  EXPECT_FALSE(o.container);
  EXPECT_FALSE(o.codec);
  expect_no_numbers(o);
}

TEST(ProbeOutcome, SignatureWritesOnlyWhatItWasGiven) {
  const auto cue = ProbeOutcome::signature("cue", std::nullopt, ProbeRoute::CueSheet, std::nullopt);
  // A missing codec or reason leaves its key out; it is not written as null.
  EXPECT_EQ(cue.probe_data, R"({"container":"cue","route":"cue-sheet","source":"signature"})");
  EXPECT_FALSE(cue.error_code);
  expect_no_numbers(cue);

  const auto dsd = ProbeOutcome::signature("dsf", "dsd", ProbeRoute::Dsd, "why");
  EXPECT_EQ(dsd.probe_data, R"({"codec":"dsd","container":"dsf","refused":"why","route":"dsd","source":"signature"})");
  EXPECT_EQ(dsd.codec, "dsd");
  EXPECT_EQ(scanner::probe::route_name(ProbeRoute::SacdImage), "sacd-image");
  EXPECT_EQ(scanner::probe::route_name(ProbeRoute::Ffprobe), "ffprobe");
}

TEST(ProbeOutcome, MergeReplacesKeysAndKeepsTheRest) {
  auto o = ProbeOutcome::signature("cue", std::nullopt, ProbeRoute::CueSheet, std::nullopt);
  merge_probe_data(o, {{"route", "ffprobe"}, {"refused", "R"}});
  // Keys come out sorted, so "refused" lands between "container" and "route" although it was added
  // last.
  EXPECT_EQ(o.probe_data, R"({"container":"cue","refused":"R","route":"ffprobe","source":"signature"})");

  struct Case {
    std::optional<std::string> before;
    const char* after;
  };
  // Old data that is not a JSON object is replaced by an object of the new keys alone, so the
  // merge does not fail on it. The last row shows that nested objects are sorted too, while array
  // order is kept.
  const Case cases[] = {
      {R"([1,2])", R"({"k":1})"},     // an array is dropped
      {R"("text")", R"({"k":1})"},    // so is any other non-object
      {R"({"a": 1,)", R"({"k":1})"},  // and text that is not JSON
      {std::nullopt, R"({"k":1})"},  {R"({ "z" : [1, {"b":2,"a":1}] })", R"({"k":1,"z":[1,{"a":1,"b":2}]})"},
  };
  for (const auto& c : cases) {
    ProbeOutcome x;
    x.probe_data = c.before;
    merge_probe_data(x, {{"k", 1}});
    EXPECT_EQ(x.probe_data, c.after) << c.before.value_or("(none)");
  }
}

TEST(ProbeFailure, TagReaderFailuresAndHints) {
  const scanner::probe::SignatureHint mkv{"matroska", std::nullopt, ProbeRoute::Ffprobe};
  using Kind = scanner::opening::TagOpenError::Kind;
  const scanner::opening::TagOpenError io{Kind::Unreadable, "Permission denied"};

  // An I/O failure ignores the hint.
  const auto unreadable = scanner::probe::outcome_from_tag_error(io, mkv);
  EXPECT_EQ(unreadable.error_code, "probe_unreadable");
  EXPECT_EQ(unreadable.error_message, "Permission denied");

  // Content of no known type and content the reader rejects end alike.
  for (const auto kind : {Kind::UnknownType, Kind::Malformed}) {
    const scanner::opening::TagOpenError content{kind, "unknown format"};
    const auto hinted = scanner::probe::outcome_from_tag_error(content, mkv);
    // With a hint the reader's message is dropped and the outcome is that of a signature, without
    // an error.
    EXPECT_FALSE(hinted.error_code);
    EXPECT_EQ(hinted.probe_data, R"({"container":"matroska","route":"ffprobe","source":"signature"})");

    const auto failed = scanner::probe::outcome_from_tag_error(content, std::nullopt);
    EXPECT_EQ(failed.error_code, "probe_failed");
    EXPECT_EQ(failed.error_message, "unknown format");
    EXPECT_EQ(failed.probe_data, R"({"error":"unknown format","source":"scanner"})");
  }
}

TEST(ProbeFailure, WalkErrorRowsCarryTheFullDisplayPath) {
  // The flag picks the kind of row: false gives directory_unreadable, true gives file_unreadable.
  std::vector<scanner::probe::WalkErrorInput> failures{
      {"Artist/Locked", "Permission denied", false},
      {"Artist/Album/x.flac", "Input/output error", true},
  };
  const auto rows = scanner::probe::take_walk_errors(failures, "/srv/music");
  // The call empties the caller's list, so the same failures cannot be turned into rows twice.
  EXPECT_TRUE(failures.empty());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].path, "/srv/music/Artist/Locked");
  EXPECT_EQ(rows[0].kind, "directory_unreadable");
  EXPECT_EQ(rows[0].message, "Permission denied");
  EXPECT_EQ(rows[1].kind, "file_unreadable");
  EXPECT_EQ(rows[1].path, "/srv/music/Artist/Album/x.flac");
  for (const auto& row : rows) {
    EXPECT_TRUE(row.id.starts_with("se_")) << row.id;
    // Three characters of "se_" and 32 more.
    EXPECT_EQ(row.id.size(), 35u);
  }
  EXPECT_NE(rows[0].id, rows[1].id);
}

}  // namespace
