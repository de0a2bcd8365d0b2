/*
 * Checks the conversion between Unix seconds and UTC text, the day arithmetic for calendar dates,
 * and the form and uniqueness of generated ids. Known instants and tables pin down the edges, and
 * long sweeps convert there and back to cover the ground between them. The id tests rely on a
 * local shape check, which is first tried on wrong samples. Tests that read the clock take a
 * reading beforehand and allow for the seconds that may pass.
 */
#include "shared_types/id.hpp"
#include "shared_types/time.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <set>

namespace st = shared_types;

TEST(FormatUtc, KnownInstants) {
  struct Case {
    std::int64_t secs;
    const char* text;
  };
  // Times before 1970 must round down to the earlier day: -1 is the last second of 1969, not a
  // negative time on day 0. From 253402300800 on the year has five digits, so the text is no
  // longer of fixed length.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {86399, "1970-01-01T23:59:59Z"},
      {86400, "1970-01-02T00:00:00Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {1709210096, "2024-02-29T12:34:56Z"},
      {253402300799, "9999-12-31T23:59:59Z"},
      {253402300800, "10000-01-01T00:00:00Z"},
      {-62135596800, "0001-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(st::format_utc(c.secs), c.text) << c.secs;
}

TEST(ParseUtc, RoundTripsAndSortsAsTime) {
  // The empty string sorts before any other text, so the first comparison holds.
  std::string previous;
  // The step is about ninety days plus a few varying seconds, so both date and time of day change.
  // The limit keeps the year at four digits, without which neither the 20 characters nor the text
  // order would hold.
  for (std::int64_t s = 0; s < 253402300799; s += 7777777 + (s % 13)) {
    std::string text = st::format_utc(s);
    ASSERT_EQ(text.size(), 20u) << text;
    ASSERT_EQ(st::parse_utc(text), s) << text;
    ASSERT_LT(previous, text);
    previous = text;
  }
}

TEST(ParseUtc, AcceptsAndRollsOver) {
  struct Case {
    const char* text;
    const char* same_as;
  };
  // Second 60 and days up to 31 are accepted in the shown months and carried over: 2023 has no 29
  // February, so that date becomes 1 March. Fields may also have a plus sign, extra leading zeros
  // or a single digit.
  const Case cases[] = {
      {"2016-12-31T23:59:60Z", "2017-01-01T00:00:00Z"},       {"2023-02-29T00:00:00Z", "2023-03-01T00:00:00Z"},
      {"2024-02-30T00:00:00Z", "2024-03-01T00:00:00Z"},       {"2024-1-5T7:3:9Z", "2024-01-05T07:03:09Z"},
      {"+2024-+01-+05T+07:+03:+09Z", "2024-01-05T07:03:09Z"}, {"002024-001-005T007:003:009Z", "2024-01-05T07:03:09Z"},
  };
  for (const auto& c : cases) {
    auto a = st::parse_utc(c.text);
    ASSERT_TRUE(a.has_value()) << c.text;
    EXPECT_EQ(a, st::parse_utc(c.same_as)) << c.text;
  }
}

TEST(ParseUtc, Refuses) {
  // Numbers just outside their range are refused, not carried over: day 0 or 32, month 0 or 13,
  // hour 24, minute 60, second 61. Date and time need three fields each, with nothing around them,
  // and a number too large for an integer must fail rather than wrap around.
  const char* cases[] = {
      "2024-01-01 00:00:00Z",
      "2024-01-01T00:00:00",
      "2024-01-01T00:00:00z",
      "2024-01-01T00:00:00Z ",
      "2024-01-01T00:00:00.5Z",
      "2024-01-00T00:00:00Z",
      "2024-01-32T00:00:00Z",
      "2024-13-01T00:00:00Z",
      "2024-00-01T00:00:00Z",
      "2024-01-01T24:00:00Z",
      "2024-01-01T00:60:00Z",
      "2024-01-01T00:00:61Z",
      "2024-01T00:00:00Z",
      "2024-01-01-01T00:00:00Z",
      "2024-01-01T00:00Z",
      "2024-01-01T00:00:00:00Z",
      "2024--01T00:00:00Z",
      "-2024-01-01T00:00:00Z",
      "2024-01-01T-1:00:00Z",
      "2024-01-01T+:00:00Z",
      "T",
      "Z",
      "2024-01-01TZ",
      "",
      "2024-01-01T",
      " 2024-01-01T00:00:00Z",
      "2024-01-01T00:00:99999999999999999999999Z",
      "2024-99999999999-01T00:00:00Z",
  };
  for (const char* c : cases) EXPECT_FALSE(st::parse_utc(c).has_value()) << c;
}

TEST(DaysFromCivil, CountsPastMonthEnd) {
  EXPECT_EQ(st::time::days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(st::time::days_from_civil(1969, 12, 31), -1);
  // The day is counted on past the end of the month, in line with the carry-over that parse_utc
  // shows.
  EXPECT_EQ(st::time::days_from_civil(2024, 2, 30), st::time::days_from_civil(2024, 3, 1));
  EXPECT_EQ(st::time::days_from_civil(0, 3, 1), -719468);
}

TEST(CivilFromDays, UndoesDaysFromCivil) {
  // The range reaches about 2190 years to either side of 1970, so years before 0 are included.
  for (std::int64_t days = -800000; days <= 800000; days += 37) {
    const auto d = st::time::civil_from_days(days);
    ASSERT_EQ(st::time::days_from_civil(d.year, d.month, d.day), days) << days;
    // Converting back does not prove a proper date, because days_from_civil also takes days past
    // the end of a month; hence the separate bounds.
    ASSERT_GE(d.day, 1u);
    ASSERT_LE(d.month, 12u);
  }
  const auto leap = st::time::civil_from_days(st::time::days_from_civil(2024, 2, 29));
  EXPECT_EQ(leap.year, 2024);
  EXPECT_EQ(leap.month, 2u);
  EXPECT_EQ(leap.day, 29u);
}

namespace {

// Two lowercase letters, "_", 32 lowercase hex digits with the version-4 and
// RFC 4122 variant digits in place.
bool has_uuid4_shape(const std::string& id) {
  // Two letters, "_" and 32 digits make 35. The length is tested first, so the indexing below
  // stays in range.
  if (id.size() != 35 || id[2] != '_') return false;
  for (int i = 0; i < 2; ++i) {
    if (id[i] < 'a' || id[i] > 'z') return false;
  }
  const std::string hex = id.substr(3);
  for (char c : hex) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  // In "0123456789ab4cde8f…" the version digit 4 is at index 12 and the variant digit 8 at index
  // 16.
  return hex[12] == '4' && std::string("89ab").find(hex[16]) != std::string::npos;
}

}  // namespace

TEST(NewId, ShapeAndUniqueness) {
  // The wrong samples differ from the good one in the version digit, the variant digit and the
  // letter case, in that order.
  EXPECT_FALSE(has_uuid4_shape("ar_0123456789ab0cde8f0123456789abcd"));
  EXPECT_FALSE(has_uuid4_shape("ar_0123456789ab4cde7f0123456789abcd"));
  EXPECT_FALSE(has_uuid4_shape("ar_0123456789AB4cde8f0123456789abcd"));
  EXPECT_TRUE(has_uuid4_shape("ar_0123456789ab4cde8f0123456789abcd"));
  std::set<std::string> seen;
  for (const char* prefix : {"ar", "al", "tr", "ts", "mf", "se", "sj", "lp", "im", "il", "us", "to"}) {
    for (int i = 0; i < 50; ++i) {
      std::string id = st::new_id(prefix);
      ASSERT_TRUE(has_uuid4_shape(id)) << id;
      ASSERT_EQ(id.substr(0, 3), std::string(prefix) + "_");
      ASSERT_TRUE(seen.insert(id).second) << id;
    }
  }
  std::string req = st::new_id("req");
  // A three-letter prefix gives 3 + 1 + 32 characters; the shape check above takes two-letter
  // prefixes only.
  EXPECT_EQ(req.size(), 36u);
  EXPECT_EQ(req.rfind("req_", 0), 0u);
}

// Ids are drawn ahead from the system source: a forked child must not hand
// out the ids its parent draws next.
TEST(NewId, AForkedChildDrawsOtherIdsThanItsParent) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no fork, so no child that inherits the drawn-ahead ids";
#else
  (void)st::new_id("req");  // the parent's pool now holds bytes a child would inherit
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const std::string id = st::new_id("req");
    const bool written = ::write(fds[1], id.data(), id.size()) == static_cast<ssize_t>(id.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(fds[1]);
  std::string from_child(36, '\0');
  // The parent's write end is closed by now, so a child that died without writing gives 0 here
  // instead of a hang.
  ASSERT_EQ(::read(fds[0], from_child.data(), from_child.size()), 36);
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // This must be the parent's first draw since the fork: a pool copied unchanged would give the
  // same id on both sides only at the same position.
  EXPECT_NE(from_child, st::new_id("req"));
#endif
}

TEST(NowUtc, IsCurrentAndParses) {
  const auto before = st::unix_now();
  const auto parsed = st::parse_utc(st::now_utc());
  ASSERT_TRUE(parsed.has_value());
  EXPECT_GE(*parsed, before);
  EXPECT_LE(*parsed, before + 2);
  auto later = st::parse_utc(st::utc_after(3600));
  auto earlier = st::parse_utc(st::utc_after(-60));
  ASSERT_TRUE(later && earlier);
  EXPECT_GE(*later, before + 3600);
  // A second may tick over after the first reading, so the result can be 59 seconds before it
  // instead of 60.
  EXPECT_LE(*earlier, before - 59);
}
