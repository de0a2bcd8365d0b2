/*
 * Feeds cue sheet texts to parse_sheet and checks the parsed files, tracks and disc texts, or the
 * error kind and message. The later tests cover the helpers that work on a parsed sheet: building
 * a path for a named file, wording the message about skipped tracks, and turning tracks into rows
 * with start and end offsets. Positions are minutes:seconds:frames with 75 frames to a second,
 * which most of the expected numbers rest on. Tests with tables name the failing case in their
 * output.
 */
#include "scanner/cue/sheet.hpp"

#include <gtest/gtest.h>

#include "fixture_gen/legacy_text.hpp"

#include <string>
#include <vector>

namespace {

using scanner::cue::CueFileType;
using scanner::cue::parse_sheet;

// PERFORMER and TITLE belong to the disc before the first TRACK and to the current track after it.
// The first line must stay a REM line, since the test of line ends relies on it.
const char* kThreeTracks =
    "REM GENRE Jazz\n"
    "REM DISCNUMBER 2\n"
    "PERFORMER \"Disc Artist\"\n"
    "TITLE \"Disc Title\"\n"
    "FILE \"Disc 1.flac\" WAVE\n"
    "  TRACK 01 AUDIO\n"
    "    TITLE \"One\"\n"
    "    INDEX 01 00:00:00\n"
    "  TRACK 02 AUDIO\n"
    "    TITLE \"Two\"\n"
    "    PERFORMER \"Guest\"\n"
    "    INDEX 00 00:04:70\n"
    "    INDEX 01 00:05:00\n"
    "  TRACK 03 AUDIO\n"
    "    TITLE \"Three\"\n"
    "    INDEX 01 00:10:00\n";

TEST(CueParse, ReadsFilesTracksAndDiscTexts) {
  auto sheet = parse_sheet(kThreeTracks);
  ASSERT_TRUE(sheet) << sheet.error().kind_and_message().second;
  ASSERT_EQ(sheet->files.size(), 1u);
  EXPECT_EQ(sheet->files[0].name, "Disc 1.flac");
  EXPECT_EQ(sheet->files[0].type, CueFileType::Wave);
  // The raw name is set only when the name had to be decoded from another encoding; this one is
  // plain ASCII.
  EXPECT_EQ(sheet->files[0].raw_name, std::nullopt);
  EXPECT_EQ(sheet->title, "Disc Title");
  EXPECT_EQ(sheet->performer, "Disc Artist");
  EXPECT_EQ(sheet->genre, "Jazz");
  EXPECT_EQ(sheet->disc_number, 2);
  ASSERT_EQ(sheet->tracks.size(), 3u);
  EXPECT_EQ(sheet->tracks[1].number, 2);
  EXPECT_EQ(sheet->tracks[1].title, "Two");
  EXPECT_EQ(sheet->tracks[1].performer, "Guest");
  EXPECT_EQ(sheet->tracks[1].start.millis(), 5000);  // INDEX 00 is not kept
  EXPECT_EQ(sheet->tracks[2].start.millis(), 10000);
  EXPECT_TRUE(sheet->unindexed.empty());
}

TEST(CueParse, ByteOrderMarkAndLineEndsChangeNothing) {
  const std::string plain = kThreeTracks;
  std::string crlf;
  for (char c : plain) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  auto a = parse_sheet(plain);
  // The same sheet with a UTF-8 byte order mark in front and "\r\n" line ends.
  auto b = parse_sheet("\xEF\xBB\xBF" + crlf);
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  // Equal sizes are asserted first, because the loop uses one index for both lists.
  ASSERT_EQ(a->tracks.size(), b->tracks.size());
  for (std::size_t i = 0; i < a->tracks.size(); ++i) {
    EXPECT_EQ(a->tracks[i].title, b->tracks[i].title);
    EXPECT_EQ(a->tracks[i].start.total_frames(), b->tracks[i].start.total_frames());
  }
  EXPECT_EQ(a->files[0].name, b->files[0].name);

  // A sheet with only "\r" line ends is one line, a REM line: no tracks.
  std::string cr = plain;
  for (char& c : cr) {
    if (c == '\n') c = '\r';
  }
  auto c = parse_sheet(cr);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().kind_and_message().first, "cue_no_tracks");
}

// The error table: each kind and its exact message.
TEST(CueParse, ErrorsCarryTheirKindAndExactMessage) {
  struct Case {
    const char* name;
    std::string sheet;
    const char* kind;
    const char* message;
  };
  // Each sheet breaks one rule. Seconds end at 59, frames at 74 and minutes at 255, and all three
  // parts are required. Within a file each track must start strictly later than the one before, so
  // an equal start is an error too. A track counts only with an INDEX 01; a sheet without counted
  // tracks reports that, even when FILE is missing as well.
  const std::vector<Case> cases = {
      {"seconds past 59", "FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 03:60:00\n", "cue_bad_time",
       "некорректная позиция: 03:60:00"},
      {"frames past 74", "FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 03:59:75\n", "cue_bad_time",
       "некорректная позиция: 03:59:75"},
      {"two parts", "FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 03:59\n", "cue_bad_time", "некорректная позиция: 03:59"},
      {"minutes past 255", "FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 256:00:00\n", "cue_bad_time",
       "некорректная позиция: 256:00:00"},
      {"bad pregap is checked too", "FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 00 x:00:00\nINDEX 01 00:00:00\n",
       "cue_bad_time", "некорректная позиция: x:00:00"},
      {"equal starts",
       "FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 05:00:00\n"
       "TRACK 03 AUDIO\nINDEX 01 05:00:00\n",
       "cue_reversed", "трек 03 начинается раньше трека 02"},
      {"backwards", "FILE a.wav WAVE\nTRACK 11 AUDIO\nINDEX 01 01:00:00\nTRACK 12 AUDIO\nINDEX 01 00:30:00\n",
       "cue_reversed", "трек 12 начинается раньше трека 11"},
      {"tracks without a file", "TRACK 01 AUDIO\nINDEX 01 00:00:00\n", "cue_no_file", "в листе нет ни одного FILE"},
      {"FILE without a name", "FILE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", "cue_no_file", "в листе нет ни одного FILE"},
      {"files without tracks", "FILE a.wav WAVE\n", "cue_no_tracks", "в листе нет ни одного трека"},
      {"no track has INDEX 01", "FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 00 00:00:00\n", "cue_no_tracks",
       "в листе нет ни одного трека"},
      {"empty input", "", "cue_no_tracks", "в листе нет ни одного трека"},
  };
  for (const auto& c : cases) {
    auto sheet = parse_sheet(c.sheet);
    // ASSERT rather than EXPECT, because a sheet that parsed has no error to read below. It also
    // ends the test, so later cases do not run after such a failure.
    ASSERT_FALSE(sheet) << c.name;
    const auto [kind, message] = sheet.error().kind_and_message();
    EXPECT_EQ(kind, c.kind) << c.name;
    EXPECT_EQ(message, c.message) << c.name;
  }
}

TEST(CueParse, AcceptsTheLooserPositionsAndNumbers) {
  // Parts of a position need no leading zeros, and track and index numbers may carry a plus sign.
  auto sheet = parse_sheet(
      "FILE a.wav\nTRACK 01 AUDIO\nINDEX 01 3:5:7\nTRACK +2 AUDIO\nINDEX +01 120:00:00\n"
      "TRACK AA AUDIO\nINDEX 01 121:00:00\n");
  ASSERT_TRUE(sheet);
  ASSERT_EQ(sheet->tracks.size(), 3u);
  // 3:5:7 is (3 * 60 + 5) * 75 + 7 = 13882 frames.
  EXPECT_EQ(sheet->tracks[0].start.total_frames(), (3 * 60 + 5) * 75 + 7);
  EXPECT_EQ(sheet->tracks[1].number, 2);
  EXPECT_EQ(sheet->tracks[1].start.millis(), 120 * 60 * 1000);
  // "AA" is not a number, so the track is numbered by count: two tracks are finished, which makes
  // this one 3.
  EXPECT_EQ(sheet->tracks[2].number, 3);  // one more than the finished tracks
  // The FILE line has no type word at all, which is kept apart from an unknown word: that gives
  // Other.
  EXPECT_EQ(sheet->files[0].type, CueFileType::Unspecified);
}

TEST(CueParse, FileTypesAndQuotedWords) {
  struct Case {
    const char* line;
    const char* name;
    CueFileType type;
  };
  // Keywords and types ignore case, and AUDIOFILE is read like FILE. A quoted name ends at its
  // closing quote, so a type may follow without a space, while a quote inside an unquoted word is
  // part of the name. APE is a word with no type of its own and becomes Other.
  const std::vector<Case> cases = {
      {"FILE \"Disc 1.flac\" WAVE", "Disc 1.flac", CueFileType::Wave},
      {"FILE disc.wav", "disc.wav", CueFileType::Unspecified},
      {"file disc.ape APE", "disc.ape", CueFileType::Other},
      {"FILE a.mp3 mp3", "a.mp3", CueFileType::Mp3},
      {"FILE a.aif Aif", "a.aif", CueFileType::Aiff},
      {"FILE a.bin BINARY", "a.bin", CueFileType::Binary},
      {"FILE a.bin \"\"", "a.bin", CueFileType::Other},
      {"AUDIOFILE \"x.flac\"FLAC", "x.flac", CueFileType::Flac},
      {"FILE a\"b.wav WAVE", "a\"b.wav", CueFileType::Wave},
  };
  for (const auto& c : cases) {
    // The line under test gets a minimal track after it, because a sheet without tracks is an
    // error.
    auto sheet = parse_sheet(std::string(c.line) + "\nTRACK 1 AUDIO\nINDEX 01 00:00:00\n");
    ASSERT_TRUE(sheet) << c.line;
    EXPECT_EQ(sheet->files[0].name, c.name) << c.line;
    EXPECT_EQ(sheet->files[0].type, c.type) << c.line;
  }
  // Text after the closing quote is dropped, and a quote that is never closed runs to the end of
  // its line without swallowing the lines below.
  auto titled = parse_sheet("TITLE \"Hello\" World\nPERFORMER \"Unclosed\nFILE a.wav\nTRACK 1 AUDIO\nINDEX 01 0:0:0\n");
  ASSERT_TRUE(titled);
  EXPECT_EQ(titled->title, "Hello");
  EXPECT_EQ(titled->performer, "Unclosed");
}

TEST(CueParse, UnindexedTracksFilesAndGenre) {
  auto sheet = parse_sheet(
      "REM GENRE Jazz\n"
      "FILE one.wav WAVE\n"
      "TRACK 01 AUDIO\nINDEX 01 00:00:00\n"
      "TRACK 02 AUDIO\nINDEX 01 00:10:00\n"
      "TRACK 03 AUDIO\nTITLE Skipped\n"
      "TRACK 04 AUDIO\n"
      "REM genre Rock\n"
      "FILE two.wav WAVE\n"
      "INDEX 01 00:00:00\n");
  ASSERT_TRUE(sheet);
  // Four TRACK lines give three tracks: the third has no INDEX 01 and is left out, so index 2
  // holds track 4.
  ASSERT_EQ(sheet->tracks.size(), 3u);
  EXPECT_EQ(sheet->tracks[2].number, 4);
  EXPECT_EQ(sheet->tracks[2].file, 1u);  // a FILE line before INDEX 01 moves the track
  // Skipped tracks are remembered by number, the form that missing_index_message takes.
  EXPECT_EQ(sheet->unindexed, std::vector<std::uint8_t>{3});
  // The last REM GENRE wins, in any letter case, even when it stands after tracks.
  EXPECT_EQ(sheet->genre, "Rock");
  // Different files are not compared for order: track 4 at 0:00 is fine.
}

// Sheets of older rips, saved in a Windows code page, keep their letters;
// two all-Cyrillic sheets no longer read alike.
TEST(CueParse, LegacyCodePages) {
  namespace legacy = fixture_gen::legacy_text;
  // Builds the sheet in UTF-8; the caller then encodes it as a whole. Track i starts at minute i,
  // so the starts always rise and the order check passes.
  const auto sheet_of = [](const std::string& performer, const std::string& title,
                           const std::vector<std::string>& tracks) {
    std::string out = "PERFORMER \"" + performer + "\"\nTITLE \"" + title + "\"\nFILE \"" + title + ".flac\" WAVE\n";
    for (std::size_t i = 0; i < tracks.size(); ++i)
      out += "  TRACK 0" + std::to_string(i + 1) + " AUDIO\n    TITLE \"" + tracks[i] + "\"\n    INDEX 01 0" +
             std::to_string(i) + ":00:00\n";
    return out;
  };
  struct Case {
    std::string bytes;
    const char* performer;
    const char* title;
    const char* track;
  };
  // Only the bytes are handed to the parser, so it must tell Windows-1251 from Windows-1252 by the
  // content itself.
  const Case cases[] = {
      {legacy::windows_1251(sheet_of("Кино", "Группа крови", {"Закрой за мной дверь", "Война", "Спокойная ночь"})),
       "Кино", "Группа крови", "Закрой за мной дверь"},
      {legacy::windows_1251(sheet_of("Аквариум", "Радио Африка",
                                     {"Рок-н-ролл мёртв", "Капитан Африка", "Твоей звезде", "Время луны",
                                      "Музыка серебряных спиц", "Мне было бы легко с тобой"})),
       "Аквариум", "Радио Африка", "Рок-н-ролл мёртв"},
      {legacy::windows_1252(
           sheet_of("Édith Piaf", "Chansons françaises", {"L'Hymne à l'amour", "Non, je ne regrette rien"})),
       "Édith Piaf", "Chansons françaises", "L'Hymne à l'amour"},
  };
  for (const auto& c : cases) {
    auto sheet = parse_sheet(c.bytes);
    ASSERT_TRUE(sheet) << c.title;
    EXPECT_EQ(sheet->performer, c.performer);
    EXPECT_EQ(sheet->title, c.title);
    ASSERT_EQ(sheet->files.size(), 1u);
    EXPECT_EQ(sheet->files[0].name, std::string(c.title) + ".flac");
    // And as the raw bytes read, for a share kept in that encoding.
    EXPECT_NE(sheet->files[0].raw_name, std::nullopt);
    // The two forms must differ: name is the decoded UTF-8 text, raw_name the bytes as they stood
    // in the sheet.
    EXPECT_NE(sheet->files[0].raw_name, sheet->files[0].name);
    ASSERT_FALSE(sheet->tracks.empty());
    EXPECT_EQ(sheet->tracks[0].title, c.track);
  }
}

TEST(CueHelpers, SheetFilePath) {
  struct Case {
    const char* sheet;
    const char* name;
    const char* expected;
  };
  // The name is taken relative to the sheet's folder, with outer spaces cut and backslashes turned
  // into slashes. A ".." is kept as written and not resolved.
  const std::vector<Case> cases = {
      {"A/B/x.cue", "Disc 1\\image.flac", "A/B/Disc 1/image.flac"},
      {"x.cue", "  image.flac ", "image.flac"},
      {"A/x.cue", "../up.wav", "A/../up.wav"},
  };
  for (const auto& c : cases) EXPECT_EQ(scanner::cue::sheet_file_path(c.sheet, c.name), c.expected) << c.name;
  // Track numbers are padded to two digits and joined with commas.
  EXPECT_EQ(scanner::cue::missing_index_message({2, 5}), "у треков 02, 05 нет INDEX 01 — они пропущены");
}

TEST(CueHelpers, TrackStreamsCutTheirFiles) {
  // Four FILE lines and five tracks: a2.wav holds tracks 3 and 4, the others one each.
  auto sheet = parse_sheet(
      "PERFORMER Sheet\nTITLE Album\nREM DISCNUMBER 2\n"
      "FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
      "FILE b.wav WAVE\nTRACK 02 AUDIO\nPERFORMER Own\nINDEX 01 00:00:00\n"
      "FILE a2.wav WAVE\nTRACK 03 AUDIO\nINDEX 01 00:00:00\nTRACK 04 AUDIO\nINDEX 01 00:01:01\n"
      "FILE gone.wav\nTRACK 05 AUDIO\nINDEX 01 00:00:00\n");
  ASSERT_TRUE(sheet);
  using scanner::cue::ResolvedFile;
  // One entry for each FILE line, in the same order, since a track finds its file by index. The
  // second file has an unknown duration, and the last was not found.
  std::vector<std::optional<ResolvedFile>> resolved = {
      ResolvedFile{60000, "mf_a", "pa"},
      ResolvedFile{std::nullopt, "mf_b", "pb"},
      ResolvedFile{500, "mf_c", "pc"},
      std::nullopt,
  };
  std::vector<scanner::cue::SheetTrackRow> rows;
  scanner::cue::track_streams(*sheet, resolved, rows);
  // Track 5 lies in the file that was not found, so it gets no row and the other four remain.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].media_file_id, "mf_a");
  // The last track of a file ends where the file ends, here at 60000 ms.
  EXPECT_EQ(rows[0].end_offset_ms, 60000);
  EXPECT_EQ(rows[0].duration_ms, 60000);
  // The track names no performer, so it takes the sheet's; track 2 has its own and keeps the
  // sheet's only as album performer.
  EXPECT_EQ(rows[0].performer, "Sheet");
  EXPECT_EQ(rows[0].album_title, "Album");
  EXPECT_EQ(rows[0].disc_number, 2);
  EXPECT_EQ(rows[1].performer, "Own");
  EXPECT_EQ(rows[1].album_performer, "Sheet");
  EXPECT_FALSE(rows[1].end_offset_ms);  // duration of its file unknown
  EXPECT_FALSE(rows[1].duration_ms);
  // Track 3 ends where track 4 of the same file starts. 00:01:01 is 75 + 1 = 76 frames, and 76 *
  // 1000 / 75 = 1013.3 ms.
  EXPECT_EQ(rows[2].end_offset_ms, 1013);  // 76 frames, rounded down
  EXPECT_EQ(rows[3].start_offset_ms, 1013);
  // Track 4 starts at 1013 ms in a file said to last 500 ms. The end stays at the file's 500, and
  // the duration, which would be -513, becomes 0.
  EXPECT_EQ(rows[3].end_offset_ms, 500);
  EXPECT_EQ(rows[3].duration_ms, 0);  // never negative
}

}  // namespace
