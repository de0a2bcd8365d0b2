/*
 * Checks the text helpers down to single bytes: strict UTF-8 validation, lossy and reversible
 * handling of bad bytes, stepping through code points, ASCII-only comparison, hex and UUID checks,
 * detection of older encodings, and JSON string writing. The validator is also used to judge other
 * results, since lossy and escaped output must pass it. Bad input is mostly spelled as hex
 * escapes, so a row shows exactly which bytes it feeds in. Nothing the tests share is ever
 * changed, so their order does not matter.
 */
#include "shared_types/text.hpp"
#include "shared_types/json_text.hpp"

#include "fixture_gen/legacy_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace text = shared_types::text;

namespace {

constexpr std::string_view kFffd = "\xEF\xBF\xBD";

// The count is of replaced pieces and not of bytes: a sequence cut short after two or three good
// bytes counts once.
std::string fffd(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += kFffd;
  return out;
}

}  // namespace

// Each row: the bytes, whether they are well-formed, and their lossy form.
TEST(Utf8, StrictCheckAndLossyDecodingAgree) {
  struct Case {
    std::string_view name;
    // Some literals are split after an escape because a hex escape swallows the hex digits that
    // follow: "\x80b" would be read as one escape, not as a byte and a letter.
    std::string in;
    bool valid;
    std::string lossy;
  };
  // The longest start of a sequence that could still become valid turns into one U+FFFD, and a
  // byte that fits nowhere gets its own. E2 82 at the end is such a start and gives one. E0 80 AF
  // gives three, because E0 must be followed by A0 to BF: E0 stands alone, and 80 and AF are
  // stray. The longer ASCII rows move the trouble across eight-byte blocks: after "0123456" the
  // lead byte is at index 7 and its continuation bytes fall into the next eight.
  const Case cases[] = {
      {"empty", "", true, ""},
      {"ascii", "abc", true, "abc"},
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5", true,
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5"},
      {"last code point", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
      {"a genuine replacement character",
       "a\xEF\xBF\xBD"
       "b",
       true,
       "a\xEF\xBF\xBD"
       "b"},
      {"lone continuation byte",
       "a\x80"
       "b",
       false, "a" + fffd(1) + "b"},
      {"overlong two-byte form", "\xC0\xAF", false, fffd(2)},
      {"overlong three-byte form", "\xE0\x80\xAF", false, fffd(3)},
      {"overlong four-byte form", "\xF0\x80\x80\xAF", false, fffd(4)},
      {"high surrogate", "\xED\xA0\x80", false, fffd(3)},
      {"low surrogate", "\xED\xBF\xBF", false, fffd(3)},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false, fffd(4)},
      {"lead byte F5", "\xF5\x80\x80\x80", false, fffd(4)},
      {"truncated at the end", "ab\xE2\x82", false, "ab" + fffd(1)},
      {"truncated before ASCII",
       "\xF0\x9F\x8E"
       "x",
       false, fffd(1) + "x"},
      {"two bad bytes", "bad \xFF\xFE byte", false, "bad " + fffd(2) + " byte"},
      {"bad byte after a long ASCII run", "0123456789abcdefg\x80", false, "0123456789abcdefg" + fffd(1)},
      {"bad byte inside the second eight",
       "01234567890\xFF"
       "2345",
       false, "01234567890" + fffd(1) + "2345"},
      {"sequence across eight-byte steps",
       "0123456\xE2\x82\xAC"
       "89abcdef",
       true,
       "0123456\xE2\x82\xAC"
       "89abcdef"},
      {"surrogate after sixteen ASCII", "0123456789abcdef\xED\xA0\x80", false, "0123456789abcdef" + fffd(3)},
      {"sixteen ASCII then truncated", "0123456789abcdef\xE2\x82", false, "0123456789abcdef" + fffd(1)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::is_valid_utf8(c.in), c.valid) << c.name;
    EXPECT_EQ(text::lossy_utf8(c.in), c.lossy) << c.name;
    // Repaired text must pass the strict check, including the rows where a genuine U+FFFD was
    // already present.
    EXPECT_TRUE(text::is_valid_utf8(text::lossy_utf8(c.in))) << c.name;
  }
}

// Escaped names stay apart where lossy ones merge, and give their bytes back.
// The edges of well-formedness, each side of every boundary: the server's
// paths, config values and token pairs are checked with this one test.
TEST(Utf8, WellFormedBoundaries) {
  using namespace std::string_literals;
  struct Case {
    std::string_view name;
    // A std::string made from a plain literal ends at the first NUL, so the rows with a NUL byte
    // use the s suffix, which keeps the full length.
    std::string in;
    bool valid;
  };
  // The lead byte can narrow the range of the second byte. After ED it is 80 to 9F, so ED 9F BF
  // (U+D7FF) passes and ED A0 80 (U+D800) fails; E0, F0 and F4 have limits of their own, tested on
  // both sides. Noncharacters such as U+FFFE are well-formed and must not be refused.
  const Case cases[] = {
      {"NUL alone", "\0"s, true},
      {"NUL inside ASCII", "a\0b"s, true},
      {"NUL after a long ASCII run", "0123456789abcdef\0"s, true},
      {"overlong NUL", "\xC0\x80", false},
      {"C1 overlong", "\xC1\xBF", false},
      {"smallest two-byte", "\xC2\x80", true},
      {"largest two-byte", "\xDF\xBF", true},
      {"overlong three-byte below U+0800", "\xE0\x9F\xBF", false},
      {"smallest three-byte", "\xE0\xA0\x80", true},
      {"last before the surrogates", "\xED\x9F\xBF", true},
      {"first surrogate", "\xED\xA0\x80", false},
      {"last surrogate", "\xED\xBF\xBF", false},
      {"surrogate pair as two sequences", "\xED\xA0\xBD\xED\xB8\x80", false},
      {"first after the surrogates", "\xEE\x80\x80", true},
      {"noncharacter U+FDD0", "\xEF\xB7\x90", true},
      {"noncharacter U+FFFE", "\xEF\xBF\xBE", true},
      {"noncharacter U+FFFF", "\xEF\xBF\xBF", true},
      {"overlong four-byte below U+10000", "\xF0\x8F\xBF\xBF", false},
      {"smallest four-byte", "\xF0\x90\x80\x80", true},
      {"U+10FFFF", "\xF4\x8F\xBF\xBF", true},
      {"U+110000", "\xF4\x90\x80\x80", false},
      {"lead F7 past the range", "\xF7\xBF\xBF\xBF", false},
      {"five-byte form", "\xF8\x88\x80\x80\x80", false},
      {"six-byte form", "\xFC\x84\x80\x80\x80\x80", false},
      {"byte FE", "\xFE", false},
      {"byte FF", "\xFF", false},
      {"continuation as lead", "\xBF", false},
      {"two-byte cut at the end", "a\xC3", false},
      {"three-byte cut after one", "\xE2\x82", false},
      {"four-byte cut after two", "\xF0\x9F\x8E", false},
      {"cut sequence before ASCII", "\xE2\x82z", false},
      {"cut sequence before another lead", "\xE2\x82\xC3\xA9", false},
      {"ASCII in place of a continuation",
       "\xC3"
       "A",
       false},
      {"extra continuation", "\xC3\xA9\xA9", false},
  };
  for (const auto& c : cases) EXPECT_EQ(text::is_valid_utf8(c.in), c.valid) << c.name;
}

TEST(Utf8, EscapedFormKeepsEveryByte) {
  const std::string r = "\xEF\xBF\xBD";
  // A bad byte becomes U+FFFD followed by its two upper-case hex digits. Unlike the lossy form, a
  // truncated sequence is escaped byte by byte, so E2 82 gives two escapes. "caf\xE9" and
  // "caf\xE8" therefore stay different, where the lossy form would turn both into the same text.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a" + r + "b", "a" + r + "b"},  // a genuine replacement character
      {"caf\xE9", "caf" + r + "E9"},
      {"caf\xE8", "caf" + r + "E8"},
      {"\xFF\xFE", r + "FF" + r + "FE"},
      {"ab\xE2\x82", "ab" + r + "E2" + r + "82"},
      {"\xC0\xAF/x", r + "C0" + r + "AF/x"},
      {"\xED\xA0\x80", r + "ED" + r + "A0" + r + "80"},
  };
  for (const auto& [bytes, escaped] : cases) {
    EXPECT_EQ(text::escaped_utf8(bytes), escaped) << bytes;
    EXPECT_TRUE(text::is_valid_utf8(text::escaped_utf8(bytes))) << bytes;
    EXPECT_EQ(text::unescaped_utf8(escaped), bytes) << bytes;
  }
  // Text that only looks escaped in part is copied.
  EXPECT_EQ(text::unescaped_utf8(r + "E"), r + "E");
  // Lower-case digits make no escape, since the writer emits upper-case ones; the text is left as
  // it stands.
  EXPECT_EQ(text::unescaped_utf8(r + "e9"), r + "e9");
}

TEST(Utf8, CodePointsAndWhiteSpace) {
  // EM SPACE takes bytes 0 to 2, x is byte 3, and the surrogate takes bytes 4 to 6.
  const std::string s = "\xE2\x80\x83x\xED\xA0\x80";  // EM SPACE, x, a surrogate
  std::size_t i = 0;
  // The index is passed by reference and moves past what was read. Bad input moves it too, one
  // byte at a time for this surrogate, so a loop over the text comes to its end.
  EXPECT_EQ(text::next_code_point(s, i), U'\u2003');
  EXPECT_EQ(i, 3u);
  EXPECT_EQ(text::next_code_point(s, i), U'x');
  EXPECT_EQ(text::next_code_point(s, i), U'\uFFFD');
  EXPECT_EQ(i, 5u);  // a surrogate's lead byte cannot start any valid sequence with A0
  EXPECT_EQ(text::next_code_point(s, i), U'\uFFFD');
  EXPECT_EQ(text::next_code_point(s, i), U'\uFFFD');
  EXPECT_EQ(i, s.size());

  // The result is the index of the first byte that is not white space, counted in bytes: 3 for one
  // EM SPACE.
  EXPECT_EQ(text::skip_space(s, 0), 3u);
  EXPECT_EQ(text::skip_space(" \t\xC2\xA0", 0), 4u);    // NO-BREAK SPACE counts
  EXPECT_EQ(text::skip_space("\xE2\x80\x8Bx", 0), 0u);  // ZERO WIDTH SPACE does not
}

TEST(AsciiHelpers, CaseInsensitiveEqualityAndHex) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  // The rows "@[" and the two accented letters catch a fold that simply sets bit 0x20: that would
  // turn '@' (40) into '`' (60) and the byte 89 into A9, making different texts equal.
  for (const Case& c : std::initializer_list<Case>{
           {"ALBUMARTIST", "albumartist", true},
           {"Cover Art (Back)", "cover art (back)", true},
           {"album", "albu", false},
           {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9", false},  // only ASCII letters fold
           {"@[", "`{", false},                                // neighbours of the letters
           {"", "", true},
       }) {
    EXPECT_EQ(text::equal_ascii_nocase(c.a, c.b), c.equal) << c.a << " / " << c.b;
  }
  // 0x00 and 0x0F check that a byte always gives two digits, with the leading zero kept.
  const std::uint8_t bytes[] = {0x00, 0x0F, 0xA5, 0xFF};
  EXPECT_EQ(text::hex_lower(bytes), "000fa5ff");
  EXPECT_EQ(text::hex_lower({}), "");
}

TEST(AsciiHelpers, HexKeysAndUuidTexts) {
  struct Case {
    std::string_view text;
    // The empty text counts as lower-case hex because it has no wrong character, so a caller that
    // needs a key must check the length itself. A UUID needs dashes at indexes 8, 13, 18 and 23,
    // so no text can satisfy both checks.
    bool lower_hex, uuid;
  };
  // The row with its last dash at the end still has 36 characters and four dashes, so neither the
  // length nor the number of dashes is enough to accept a text.
  for (const Case& c : std::initializer_list<Case>{
           {"", true, false},
           {"0123456789abcdef", true, false},
           {"00ff00FF", false, false},                              // an upper-case digit
           {"00fg", false, false},                                  // past 'f'
           {"f81d4fae-7dec-11d0-a765-00a0c91e6bf6", false, true},   // the dashes are no hex
           {"F81D4FAE-7DEC-11D0-A765-00A0C91E6BF6", false, true},   // either case
           {"f81d4fae7dec-11d0-a765-00a0c91e6bf6-", false, false},  // a dash out of place
           {"f81d4fae-7dec-11d0-a765-00a0c91e6bf", false, false},   // one digit short
           {"f81d4fae-7dec-11d0-a765-00a0c91e6bfg", false, false},  // not a digit
           {"{81d4fae-7dec-11d0-a765-00a0c91e6bf6", false, false},
       }) {
    EXPECT_EQ(text::is_lower_hex(c.text), c.lower_hex) << c.text;
    EXPECT_EQ(text::is_uuid_text(c.text), c.uuid) << c.text;
  }
}

// Sidecars of older rips in the encodings of their day come out as the text
// they were; only what no encoding explains keeps U+FFFD.
TEST(LegacyText, DetectedEncodingsElseReplacement) {
  namespace legacy = fixture_gen::legacy_text;
  // Each sample is kept as UTF-8 and serves both as the expected text and as the source of the
  // encoded bytes, so it may hold only characters that its code page has.
  const std::string russian =
      "REM GENRE Рок\nPERFORMER \"Кино\"\nTITLE \"Группа крови\"\nFILE \"Кино - Группа крови.flac\" WAVE\n"
      "  TRACK 01 AUDIO\n    TITLE \"Группа крови\"\n    INDEX 01 00:00:00\n"
      "  TRACK 02 AUDIO\n    TITLE \"Закрой за мной дверь, я ухожу\"\n    INDEX 01 04:45:00\n"
      "  TRACK 03 AUDIO\n    TITLE \"Война\"\n    INDEX 01 09:02:00\n";
  const std::string french =
      "PERFORMER \"Édith Piaf\"\nTITLE \"La Vie en rose: chansons françaises\"\nFILE \"piaf.flac\" WAVE\n"
      "  TRACK 01 AUDIO\n    TITLE \"Non, je ne regrette rien\"\n    INDEX 01 00:00:00\n"
      "  TRACK 02 AUDIO\n    TITLE \"L'Hymne à l'amour\"\n    INDEX 01 02:25:00\n"
      "  TRACK 03 AUDIO\n    TITLE \"Milord, déjà l'été à Montréal\"\n    INDEX 01 05:10:00\n";
  const std::string lyrics =
      "[ar:Кино]\n[ti:Звезда по имени Солнце]\n[00:12.00]Белый снег, серый лёд\n"
      "[00:16.50]На растрескавшейся земле\n[00:21.00]Одеялом лоскутным на ней\n";
  // The short samples offer few letters outside ASCII to judge by; the French one below has just
  // five, one ç and four é.
  const std::string short_russian =
      "PERFORMER \"Аквариум\"\nTITLE \"Радио Африка\"\nFILE \"image.flac\" WAVE\n"
      "  TRACK 01 AUDIO\n    TITLE \"Рок-н-ролл мёртв\"\n    INDEX 01 00:00:00\n"
      "  TRACK 02 AUDIO\n    TITLE \"Капитан Африка\"\n    INDEX 01 00:02:00\n"
      "  TRACK 03 AUDIO\n    TITLE \"Твоей звезде\"\n    INDEX 01 00:04:00\n";
  const std::string short_french =
      "[00:00.50]Non, je ne regrette rien, ni le bien qu'on m'a fait\n"
      "[00:01.00]Ni le mal, tout ça m'est bien égal, c'est payé, balayé, oublié\n";
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;
  };
  // A single byte does not tell the encodings apart: E9 is é in windows-1252 and й in
  // windows-1251, so the surrounding letters have to decide. Text that is already valid UTF-8 must
  // come back unchanged. In the last row each of the five bytes gives its own U+FFFD, while X and
  // the line feed survive.
  const Case cases[] = {
      {"utf-8 as it is", russian, russian},
      {"windows-1251 sheet", legacy::windows_1251(russian), russian},
      {"windows-1251 lyrics", legacy::windows_1251(lyrics), lyrics},
      {"windows-1252 sheet", legacy::windows_1252(french), french},
      // Too short for the detector: told by the shape of their words.
      {"short windows-1251 sheet", legacy::windows_1251(short_russian), short_russian},
      {"short windows-1252 lyrics", legacy::windows_1252(short_french), short_french},
      // Bytes no Windows code page of Western Europe defines.
      {"no encoding explains the bytes", "X\x81\x8D\x8F\x90\x9D\n", "X" + fffd(5) + "\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::legacy_to_utf8(c.bytes), c.text) << c.name;
}

// Escapes at the start, the end, side by side and between plain runs.
TEST(JsonText, EscapesOnlyQuotesBackslashesAndControls) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"plain / text \x7F \xC3\xA9", "\"plain / text \x7F \xC3\xA9\""},
      {"\"quoted\"", R"("\"quoted\"")"},
      {"a\\b", R"("a\\b")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("nul\0end", 7), R"("nul\u0000end")"},
      {"\x01\x1F", R"("\u0001\u001f")"},
      {"tail\n", R"("tail\n")"},
      {"\\\"\\", R"("\\\"\\")"},
      {"one \"two\" three\tfour", R"("one \"two\" three\tfour")"},
  };
  for (const auto& [in, out] : cases) {
    std::string written = "x";  // appends after what is there
    // The function writes the surrounding quotes itself, so an empty input still adds two
    // characters.
    shared_types::json_text::append_string(written, in);
    EXPECT_EQ(written, "x" + out) << in;
  }
}
