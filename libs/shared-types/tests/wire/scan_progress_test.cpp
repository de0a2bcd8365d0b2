// The scanner's progress lines through their one reader.

#include "shared_types/wire/scan_progress.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace wire = shared_types::wire;
using wire::ScanPhase;
using wire::ScanProgress;

namespace {

// The seven members every accepted line must carry, without the surrounding braces, so a case can
// put other members before or after them. It leaves out pathId, the one member a line may lack.
const std::string kSeven =
    R"("jobId":"sj_1","phase":"probing","filesSeen":12,"filesChanged":3,"filesTotal":40,"errors":0,"finished":false)";

// The value kSeven reads to. The initialisers follow the field order of ScanProgress: 12 seen, 3
// changed, 40 total, 0 errors, not finished. Change these numbers and kSeven together, or the
// accepted cases stop matching.
ScanProgress probing(std::optional<std::string> path = std::nullopt) {
  return ScanProgress{"sj_1", std::move(path), ScanPhase::probing, 12, 3, 40, 0, false};
}

}  // namespace

TEST(ScanProgressLine, AcceptedLines) {
  struct Case {
    std::string line;
    ScanProgress want;
  };
  ScanProgress negative = probing();
  negative.files_seen = -1;
  ScanProgress images = probing();
  images.phase = ScanPhase::images;
  // Both ends of the signed 64-bit range, to show that counts pass through without rounding or
  // clamping.
  ScanProgress extremes = probing();
  extremes.files_total = std::numeric_limits<std::int64_t>::max();
  extremes.errors = std::numeric_limits<std::int64_t>::min();
  // An empty path is still a path: "pathId":"" must compare unequal to a missing one, so this
  // passes "" and not nullopt.
  ScanProgress done = probing("");
  done.finished = true;
  // An absent pathId and a null one both read as nullopt. Member order is free, whitespace may
  // stand around any token, and unknown members are skipped whole, even when nested or when a
  // string inside them holds a brace. A phase may also be written as an object with a null value,
  // so {"images":null} equals "images".
  const Case cases[] = {
      {"{" + kSeven + "}", probing()},
      {R"({"pathId":null,)" + kSeven + "}", probing()},
      {R"({"pathId":"lp_9",)" + kSeven + "}", probing("lp_9")},
      {R"({"finished":false,"errors":0,"filesTotal":40,"filesChanged":3,"filesSeen":12,"phase":"probing","jobId":"sj_1"})",
       probing()},
      {" \t{ \"jobId\" : \"sj_1\" , \"phase\":\"probing\",\"filesSeen\" :12,\"filesChanged\":3,\r\n"
       "\"filesTotal\":40,\"errors\":0,\"finished\":false }  \r",
       probing()},
      {R"({"note":{"deep":[1,{"x":null}],"s":"}"},)" + kSeven + R"(,"more":[true,"x"]})", probing()},
      {R"({"jobId":"sj_1","phase":"probing","filesSeen":-1,"filesChanged":3,"filesTotal":40,"errors":0,"finished":false})",
       negative},
      {R"({"jobId":"sj_1","phase":{"images":null},"filesSeen":12,"filesChanged":3,"filesTotal":40,"errors":0,"finished":false})",
       images},
      {R"({"jobId":"sj_1","phase":"probing","filesSeen":12,"filesChanged":3,"filesTotal":9223372036854775807,)"
       R"("errors":-9223372036854775808,"finished":false})",
       extremes},
      {R"({"jobId":"sj_1","pathId":"","phase":"probing","filesSeen":12,"filesChanged":3,"filesTotal":40,"errors":0,"finished":true})",
       done},
  };
  for (const auto& c : cases) {
    auto got = wire::read_scan_progress(c.line);
    // Fatal on purpose, since the next check dereferences the result. The error is streamed only
    // when the assertion fails.
    ASSERT_TRUE(got) << c.line << "\n" << got.error().message;
    EXPECT_EQ(*got, c.want) << c.line;
  }
}

TEST(ScanProgressLine, RefusedLines) {
  struct Case {
    std::string line;
    std::string message;
  };
  // Messages are compared in full, so wording is part of the contract. A bad value is prefixed
  // with its path, as in "phase.images: ", while syntax errors and missing or duplicate fields
  // have no prefix. Counts refuse any float, even the whole number 1e3, and 9223372036854775808 is
  // one past the int64 maximum. With several members absent, the first in field order is named:
  // jobId, filesSeen and errors alone report phase. A repeated member is refused even when its
  // value is the same.
  const Case cases[] = {
      {"", "EOF while parsing a value"},
      {"   ", "EOF while parsing a value"},
      {R"("sj_1")", R"(invalid type: string "sj_1", expected struct ScanProgress)"},
      {"42", "invalid type: integer `42`, expected struct ScanProgress"},
      {"[]", "invalid type: sequence, expected struct ScanProgress"},
      {R"({"jobId":"sj_1","phase":"probing")", "EOF while parsing an object"},
      {R"({"jobId":"sj_1","phase":"probing","filesSeen":12.0,"filesChanged":3,"filesTotal":40,"errors":0,"finished":false})",
       "filesSeen: invalid type: floating point `12.0`, expected i64"},
      {R"({"jobId":"sj_1","phase":"probing","filesSeen":1e3,"filesChanged":3,"filesTotal":40,"errors":0,"finished":false})",
       "filesSeen: invalid type: floating point `1000.0`, expected i64"},
      {R"({"jobId":"sj_1","phase":"probing","filesSeen":9223372036854775808,"filesChanged":3,"filesTotal":40,"errors":0,"finished":false})",
       "filesSeen: invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"jobId":"sj_1","phase":"Walking","filesSeen":1,"filesChanged":3,"filesTotal":40,"errors":0,"finished":false})",
       "phase: unknown variant `Walking`, expected one of `walking`, `probing`, `applying`, `images`, `cleaning`, "
       "`folders`"},
      {R"({"jobId":"sj_1","phase":{"images":true},"filesSeen":1,"filesChanged":3,"filesTotal":40,"errors":0,"finished":false})",
       "phase.images: invalid type: boolean `true`, expected unit"},
      {"{" + kSeven + R"(,"finished":false})", "duplicate field `finished`"},
      {R"({"jobId":null,"phase":"probing","filesSeen":1,"filesChanged":3,"filesTotal":40,"errors":0,"finished":false})",
       "jobId: invalid type: null, expected a string"},
      {R"({"jobId":"sj_1","pathId":5,"phase":"probing","filesSeen":1,"filesChanged":3,"filesTotal":40,"errors":0,"finished":false})",
       "pathId: invalid type: integer `5`, expected a string"},
      {R"({"jobId":"sj_1","phase":"probing","filesSeen":1,"filesChanged":3,"filesTotal":40,"errors":0,"finished":"no"})",
       R"(finished: invalid type: string "no", expected a boolean)"},
      {R"({"phase":"probing","filesSeen":1,"filesChanged":3,"filesTotal":40,"errors":0,"finished":false})",
       "missing field `jobId`"},
      {R"({"jobId":"sj_1","filesSeen":1,"errors":0})", "missing field `phase`"},
      {R"({"jobId":"sj_1","phase":"probing","filesSeen":1,"filesChanged":3,"filesTotal":40,"finished":false})",
       "missing field `errors`"},
      {"{" + kSeven + "}{" + kSeven + "}", "trailing characters"},
      {"{" + kSeven + "} x", "trailing characters"},
  };
  for (const auto& c : cases) {
    auto got = wire::read_scan_progress(c.line);
    ASSERT_FALSE(got) << c.line;
    EXPECT_EQ(got.error().message, c.message) << c.line;
  }
}

TEST(ScanProgressLine, ErrorCarriesWhereReadingStopped) {
  // The second line is "phase":"nope"}, where the closing quote of nope is character 14. Lines and
  // columns count from 1, and the column restarts after the newline. Stopping there, before the
  // brace, means the unknown phase is reported ahead of the members this line lacks.
  auto got = wire::read_scan_progress("{\"jobId\":\"sj\",\n\"phase\":\"nope\"}");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().line, 2u);
  EXPECT_EQ(got.error().column, 14u);
}
