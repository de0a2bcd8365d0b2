/*
 * Checks the readers that fetch a few bytes of a file and the test that tells a cue sheet by its
 * opening line. The read tests write small files into a temporary folder and look at the optional
 * block of bytes that comes back. The cue test needs no file: sheet() hands text straight to the
 * detector, and a table pairs each text with its verdict.
 */
#include "scanner/probe/head.hpp"

#include "probe_test_files.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using scanner::probe::looks_like_cue_sheet;

bool sheet(std::string_view text) {
  // The text is only viewed as unsigned bytes, not copied, so it has to stay alive until the call
  // returns.
  return looks_like_cue_sheet({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

TEST(ProbeHead, ReadsAtMostThirtyTwoBytes) {
  probe_test::Dir dir;
  // An empty file gives no value at all rather than an empty head, the same result as a missing
  // path.
  EXPECT_FALSE(scanner::probe::read_head(dir.write("empty.flac", "")));
  EXPECT_FALSE(scanner::probe::read_head(dir.path() / "missing.flac"));
  EXPECT_FALSE(scanner::probe::read_head(dir.path()));  // a folder reads nothing

  const auto five = scanner::probe::read_head(dir.write("five", "abcde"));
  ASSERT_TRUE(five);
  EXPECT_EQ(std::string(five->begin(), five->end()), "abcde");

  const auto long_head = scanner::probe::read_head(dir.write("long", std::string(100, 'x')));
  ASSERT_TRUE(long_head);
  EXPECT_EQ(long_head->size(), 32u);
}

TEST(ProbeHead, WindowStartsAtOffset) {
  probe_test::Dir dir;
  const auto p = dir.write("w", "0123456789");
  // The size comes before the offset: from offset 8 of ten bytes only two are left, so a window of
  // 4 comes back short.
  const auto w = scanner::probe::read_window(p, 4, 8);
  ASSERT_TRUE(w);
  EXPECT_EQ(std::string(w->begin(), w->end()), "89");
}

TEST(ProbeHead, CueFirstLine) {
  const std::pair<std::string, bool> cases[] = {
      {"\n\n  track 01 AUDIO\n", true},
      {"\xEF\xBB\xBF"
       "FILE \"a.flac\" WAVE",
       true},
      {"\xEF\xBB\xBF\r\n\r\nREM GENRE Rock\r\n", true},
      {"CATALOG0000", true},                    // no blank after CATALOG
      {"\t\xC2\xA0\xE3\x80\x80TITLE x", true},  // Unicode blanks before the line
      {"PERFORMER \"A\"", true},
      {"INDEX 01 00:00:00", false},
      {"ISRC X", false},
      {"CDTEXTFILE x", false},
      {"[playlist]", false},
      {"TITLE", false},  // the keyword needs its blank
      {"", false},
      {"   \n\n", false},
      {"note\nTRACK 01 AUDIO", false},  // only the first line counts
      {"FILE \xFF", false},             // not UTF-8
      // A head that ends inside a multi-byte character is no sheet.
      {"REM COMMENT \"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1", false},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(sheet(text), expected) << text;
  }
}

}  // namespace
