/*
 * Checks the LRC lyrics parser on short texts held in the tests. parse turns a text into timed
 * lines, a map of id tags, an offset and a flag for synced lyrics, and the tests read those fields
 * directly. tag_time narrows this down to the reading of one time tag.
 */
#include "scanner/lrc/document.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using scanner::lrc::parse;

// One tag on its own line: the time it reads as, or none when it is not a
// time tag.
std::optional<std::int64_t> tag_time(const std::string& content) {
  // The x gives the tag some text to time. If the tag is refused, no line comes out and the result
  // is empty.
  auto doc = parse("[" + content + "]x");
  if (doc.lines.empty()) return std::nullopt;
  return doc.lines[0].time_ms;
}

TEST(LrcParse, TimeTagForms) {
  struct Case {
    const char* content;
    std::optional<std::int64_t> ms;
  };
  // Seconds may pass 59: 125:75 is 125 * 60 + 75 = 7575 seconds. Digits after the third of a
  // fraction are dropped, so .1234 is 123 ms. The last case is 2^32 minutes, which would wrap to 0
  // in 32 bits and must be refused instead.
  const std::vector<Case> cases = {
      {"01:02", 62000},
      {"01:02.5", 62500},
      {"01:02.50", 62500},
      {"01:02,503", 62503},
      {"+1:02.5", 62500},
      {"125:75", 7575000},
      {"0:00.1234", 123},
      {":02.50", std::nullopt},
      {"01:", std::nullopt},
      {"01:.50", std::nullopt},
      {"01:02.", std::nullopt},
      {"-1:02", std::nullopt},
      {"1:-2", std::nullopt},
      {"01:02:03", std::nullopt},
      {"01: 02", std::nullopt},
      {"01:02.5x", std::nullopt},
      {"4294967296:00", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(tag_time(c.content), c.ms) << c.content;
}

TEST(LrcParse, LinesTextsAndOrder) {
  auto doc = parse(
      "[ar: Someone ]\n"
      "[ti:Song]\n"
      "[00:10.00][00:20.00]Hello\n"
      "[00:05.00] spaced\n"
      "[00:06.00]\n"
      "[00:07.00][x]rest\n"
      "plain line\n"
      "[00:08.00]unclosed [bracket\n");
  EXPECT_TRUE(doc.synced);
  // Hello counts twice, once for each of its times, and the line without a time tag is left out.
  ASSERT_EQ(doc.lines.size(), 6u);
  EXPECT_EQ(doc.lines[0].text, "Hello");
  EXPECT_EQ(doc.lines[0].time_ms, 10000);
  EXPECT_EQ(doc.lines[1].text, "Hello");
  EXPECT_EQ(doc.lines[1].time_ms, 20000);
  EXPECT_EQ(doc.lines[2].text, " spaced");  // not sorted, space kept
  EXPECT_EQ(doc.lines[3].text, "");
  EXPECT_EQ(doc.lines[4].text, "[x]rest");
  EXPECT_EQ(doc.lines[5].text, "unclosed [bracket");
  EXPECT_EQ(doc.tags.at("ar"), "Someone");
  EXPECT_EQ(doc.tags.at("ti"), "Song");
}

TEST(LrcParse, IdTagsOffsetsAndPlainText) {
  auto doc = parse("[offset:+250]\n[OFFSET:-250]\n[offset:abc]\n[ar:]\n[ar]\n[1a:b]\nJust words\n");
  EXPECT_FALSE(doc.synced);
  EXPECT_TRUE(doc.lines.empty());
  // The later offset replaces the earlier one and its key matches in any case; abc is no number
  // and leaves -250 standing.
  EXPECT_EQ(doc.offset_ms, -250);
  EXPECT_EQ(doc.tags.count("offset"), 0u);
  ASSERT_EQ(doc.tags.count("ar"), 1u);
  EXPECT_EQ(doc.tags.at("ar"), "");
  EXPECT_EQ(doc.tags.size(), 1u);  // [ar] and [1a:b] are other tags
}

TEST(LrcParse, LineEndsGiveTheSameDocument) {
  auto lf = parse("[00:01.00]a\n[00:02.00]b");
  auto crlf = parse("[00:01.00]a\r\n[00:02.00]b\r\n");
  ASSERT_EQ(lf.lines.size(), 2u);
  ASSERT_EQ(crlf.lines.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    // A carriage return left at the end of the text would show here.
    EXPECT_EQ(lf.lines[i].text, crlf.lines[i].text);
    EXPECT_EQ(lf.lines[i].time_ms, crlf.lines[i].time_ms);
  }
  EXPECT_EQ(lf.lines[1].text, "b");
}

}  // namespace
