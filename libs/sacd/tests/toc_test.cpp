/*
 * Writes small SACD images with the fixture generator, reads them back through ImageFile and
 * read_toc, and compares the resulting catalogue or the exact error message. Most tests start from
 * the same typical disc and change a few parameters per case, so a failure points at the changed
 * field. The numbers that recur come from that disc: its stereo area has its TOC at sector 540 and
 * its tracks from sector 1000. Frame reading in frames.cpp is not exercised here.
 */
#include "sacd/toc.hpp"

#include "fixture_gen/sacd.hpp"
#include "fixture_gen/temp_dir.hpp"
#include "fixture_gen/system_text.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace fg = fixture_gen;
using K = sacd::SacdReadError::Kind;

namespace {

// Each call uses the same file name, so the cases of a loop can share one TempDir. ADD_FAILURE
// does not stop the function: after a failed write the read is still tried and the test is marked
// as failed.
tl::expected<sacd::SacdToc, sacd::SacdReadError> read(const fg::sacd::Params& p, const fg::TempDir& dir) {
  const auto path = dir / "disc.iso";
  if (!fg::sacd::write(p, path)) ADD_FAILURE() << "fixture not written";
  auto image = sacd::ImageFile::open(path);
  if (!image) return tl::unexpected(image.error());
  return sacd::toc::read_toc(*image);
}

// An area for the second pointer of the master sector. TOC sector 560 and track start 6000 tell it
// apart from the stereo area at 540 and 1000. The channel count is free, since a two-channel area
// behind this pointer must be kept too.
fg::sacd::Area multichannel_area(std::uint8_t channels, std::uint8_t frame_format) {
  auto a = fg::sacd::stereo_area(2);
  a.toc_sector = 560;
  a.track_area_start = 6000;
  a.channels = channels;
  a.frame_format = frame_format;
  return a;
}

TEST(SacdReadToc, ReadsATypicalDiscInBothLayouts) {
  fg::TempDir dir("sacd");
  // The same disc in both layouts must give the same catalogue; only sector_size and sector_offset
  // may differ.
  for (auto layout : {fg::sacd::Layout::Plain, fg::sacd::Layout::Raw}) {
    auto p = fg::sacd::typical();
    p.layout = layout;
    auto toc = read(p, dir);
    ASSERT_TRUE(toc) << toc.error().message();
    const bool raw = layout == fg::sacd::Layout::Raw;
    EXPECT_EQ(toc->album_catalog_number, "ALB-0001");
    EXPECT_EQ(toc->disc_catalog_number, "DSC-0001");
    EXPECT_EQ(toc->album_title, "Album");
    EXPECT_EQ(toc->album_artist, "Album Artist");
    EXPECT_EQ(toc->album_publisher, "Label");
    EXPECT_EQ(toc->album_rights, "(c) 2003");
    EXPECT_EQ(toc->disc_title, "Disc");
    EXPECT_EQ(toc->disc_artist, "Disc Artist");
    EXPECT_EQ(toc->disc_date, (sacd::DiscDate{2003, 5, 9}));
    EXPECT_TRUE(toc->hybrid);
    EXPECT_EQ(toc->text_charset, 2);
    ASSERT_EQ(toc->areas.size(), 1u);
    const auto& a = toc->areas[0];
    EXPECT_EQ(a.sector_size, raw ? 2064u : 2048u);
    EXPECT_EQ(a.sector_offset, raw ? 12 : 0);
    // read_area assigns neither the sample rate nor the channel count, so these two lines pin the
    // defaults of a new SacdArea.
    EXPECT_EQ(a.sample_rate, 2822400u);
    EXPECT_EQ(a.channels, 2u);
    EXPECT_FALSE(a.multichannel_toc);
    EXPECT_EQ(sacd::to_string(a.frame_format), "plain-dsd-3v14");
    EXPECT_EQ(a.track_area_start, 1000u);
    // Three tracks of 750 frames are 250 groups each, and a group takes 14 sectors: 1000 + 10500 =
    // 11500.
    EXPECT_EQ(a.track_area_end, 1000u + 3 * 250 * 14);
    ASSERT_EQ(a.tracks.size(), 3u);
    for (std::uint32_t i = 0; i < 3; ++i) {
      const auto& t = a.tracks[i];
      EXPECT_EQ(t.number, i + 1);
      EXPECT_EQ(t.start_frame, 750u * i);
      // The second track starts at frame 750, which is group 250, so at sector 1000 + 3500 = 4500.
      EXPECT_EQ(t.start_sector, 1000u + 250 * 14 * i);
      EXPECT_EQ(t.length_sectors, 250u * 14);
      EXPECT_EQ(t.length_frames, 750u);
      // 750 frames at 75 a second.
      EXPECT_EQ(t.duration_ms, 10000u);
      EXPECT_EQ(t.title, "Track " + std::to_string(i + 1));
      EXPECT_EQ(t.performer, "Performer");
      EXPECT_FALSE(t.songwriter);
      EXPECT_FALSE(t.composer);
    }
    // Compares addresses: the result must point into areas, not at a copy.
    EXPECT_EQ(toc->plain_stereo_area(), &toc->areas[0]);
    EXPECT_EQ(sacd::toc::format_disc_date(*toc), "2003-05-09");
  }
}

// Each case damages the typical disc and pins both the kind and the whole message, so a changed
// wording in error.cpp or toc.cpp shows up here.
TEST(SacdReadToc, RefusesImagesWithTheirTexts) {
  struct Case {
    const char* name;
    std::function<void(fg::sacd::Params&)> change;
    K kind;
    std::string message;
  };
  // Shared by two cases, since a disc with a second unusable area must report the same reason as
  // one with only the DST area.
  const std::string dst =
      "слой образа не поддерживается читателем: область сжата DST: распаковщика в этом читателе нет";
  // The sizes place the cuts. 511 * 2048 + 2000 leaves sector 510 whole and sector 511 short by 48
  // bytes; 541 * 2048 + 10 leaves the area's first sector whole and cuts the search for its track
  // list. In the geometry case the second track starts at frame 750, so sector 4500 is computed
  // while the list says 4499.
  const Case cases[] = {
      {"no SACDMTOC in either layout", [](auto& p) { p.master_signature = "NOTSACD!"; }, K::NotSacd,
       "образ не читается как SACD: сектор 510: ожидалось SACDMTOC, ни в одной раскладке секторов его нет"},
      {"too short for sector 510", [](auto& p) { p.file_size = 510 * 2048 + 100; }, K::Truncated,
       "образ оборван: сектор 510 прочитан не целиком"},
      {"empty file", [](auto& p) { p.file_size = 0; }, K::Truncated, "образ оборван: сектор 510 прочитан не целиком"},
      {"cut in the master text", [](auto& p) { p.file_size = 511 * 2048 + 2000; }, K::Truncated,
       "образ оборван: сектор 511 прочитан не целиком"},
      {"master text signature", [](auto& p) { p.text_signature = "SACDTex?"; }, K::NotSacd,
       "образ не читается как SACD: сектор 511: ожидалось SACDText, а там SACDTex?"},
      {"area signature", [](auto& p) { p.stereo->signature = "MULCHTOC"; }, K::NotSacd,
       "образ не читается как SACD: сектор 540: ожидалось TWOCHTOC, а там MULCHTOC"},
      {"broken UTF-8 in a signature", [](auto& p) { p.stereo->signature = "TWOCH\xFFOC"; }, K::NotSacd,
       "образ не читается как SACD: сектор 540: ожидалось TWOCHTOC, а там TWOCH\uFFFDOC"},
      {"no track list 2", [](auto& p) { p.stereo->list2_signature = "SACDTRLX"; }, K::NotSacd,
       "образ не читается как SACD: в каталоге области за 8 секторов нет SACDTRL2"},
      {"track list past a long TOC",
       [](auto& p) {
         // Above the minimum of 8, the stated length sets how many sectors are searched, and the
         // message must name 10.
         p.stereo->toc_length = 10;
         p.stereo->list1_signature = "SACDTRLX";
       },
       K::NotSacd, "образ не читается как SACD: в каталоге области за 10 секторов нет SACDTRL1"},
      {"area text signature", [](auto& p) { p.stereo->text_signature = "SACDTTx!"; }, K::NotSacd,
       "образ не читается как SACD: сектор 543: ожидалось SACDTTxt, а там SACDTTx!"},
      {"no tracks", [](auto& p) { p.stereo->track_count = 0; }, K::NotSacd,
       "образ не читается как SACD: в области 0 треков — вне диапазона 1..255"},
      {"only area DST", [](auto& p) { p.stereo->frame_format = 0; }, K::Unsupported, dst},
      {"DST stereo, plain six channels",
       [](auto& p) {
         // Both areas are skipped, for different reasons; the first reason is the one reported.
         p.stereo->frame_format = 0;
         p.multichannel = multichannel_area(6, 2);
       },
       K::Unsupported, dst},
      {"DSD128 area",
       [](auto& p) {
         // The rate is checked before the frame format, and the DST area behind the second pointer
         // must not replace the first reason.
         p.stereo->fs_code = 5;
         p.multichannel = multichannel_area(6, 0);
       },
       K::Unsupported, "слой образа не поддерживается читателем: fs_code 5: читатель знает только 4 (DSD64)"},
      {"unknown frame format", [](auto& p) { p.stereo->frame_format = 0x17; }, K::Unsupported,
       "слой образа не поддерживается читателем: frame_format 7: раскладка кадра неизвестна"},
      {"only multichannel",
       [](auto& p) {
         // Five channels in a known frame format reach the channel check, which comes after the
         // format switch.
         p.stereo.reset();
         p.multichannel = multichannel_area(5, 2);
       },
       K::Unsupported,
       "слой образа не поддерживается читателем: области из 5 каналов: кадр и его размер считаются иначе"},
      {"no area pointers", [](auto& p) { p.stereo.reset(); }, K::Unsupported,
       "слой образа не поддерживается читателем: в образе нет ни одной аудио-области: оба указателя каталога пусты"},
      {"geometry", [](auto& p) { p.stereo->tracks[1].listed_sector = 1000 + 3500 - 1; }, K::Geometry,
       "геометрия образа не сходится: трек 2, тайм-код даёт кадр 750 и сектор 4500, в списке треков 4499"},
      {"cut in the area TOC", [](auto& p) { p.file_size = 541 * 2048 + 10; }, K::Truncated,
       "образ оборван: сектор 541 прочитан не целиком"},
      {"a read failure after a skip ends the read",
       [](auto& p) {
         // The stereo area is only skipped, but zero tracks in the next one is an error. The error
         // must win over the remembered skip reason.
         p.stereo->frame_format = 0;
         p.multichannel = multichannel_area(2, 2);
         p.multichannel->track_count = 0;
       },
       K::NotSacd, "образ не читается как SACD: в области 0 треков — вне диапазона 1..255"},
  };
  fg::TempDir dir("sacd");
  for (const auto& c : cases) {
    // A fresh copy for each case keeps one change from leaking into the next.
    auto p = fg::sacd::typical();
    c.change(p);
    auto toc = read(p, dir);
    ASSERT_FALSE(toc) << c.name;
    EXPECT_EQ(toc.error().kind, c.kind) << c.name;
    EXPECT_EQ(toc.error().message(), c.message) << c.name;
  }
}

TEST(SacdReadToc, RawLayoutNeedsItsStrideAndOffset) {
  // The same catalogue under the raw layout is not found when cut to fit only the plain one.
  fg::TempDir dir("sacd");
  // The file has 511 * 2064 = 1054704 bytes. Raw sector 510 ends its data at 1054700 and is whole,
  // while the data of raw sector 511 would start at 1054716. The plain layout can read its sector
  // 510 but finds no signature there, which must not stop the raw layout from being tried.
  auto p = fg::sacd::typical();
  p.layout = fg::sacd::Layout::Raw;
  p.file_size = 511 * 2064;  // sector 510 whole under both layouts, 511 only under plain
  auto toc = read(p, dir);
  ASSERT_FALSE(toc);
  EXPECT_EQ(toc.error().message(), "образ оборван: сектор 511 прочитан не целиком");
}

// A skipped area must not fail the read as long as another one is kept, and the plain stereo area
// is chosen by channels and format, not by the pointer that led to it.
TEST(SacdReadToc, KeepsPlayableAreasAndPicksThePlainStereoOne) {
  struct Case {
    const char* name;
    std::function<void(fg::sacd::Params&)> change;
    std::size_t areas;
    // Counts only kept areas, so a skipped stereo area moves the next one to index 0. It must be
    // set in each case, as the loop dereferences it.
    std::optional<std::size_t> stereo;  // index of the plain stereo area
  };
  const Case cases[] = {
      {"DST stereo skipped, stereo from the multichannel pointer kept",
       [](auto& p) {
         p.stereo->frame_format = 0;
         p.multichannel = multichannel_area(2, 3);
       },
       1, 0},
      {"two plain stereo areas", [](auto& p) { p.multichannel = multichannel_area(2, 2); }, 2, 0},
      {"six channel area skipped", [](auto& p) { p.multichannel = multichannel_area(6, 2); }, 1, 0},
  };
  fg::TempDir dir("sacd");
  for (const auto& c : cases) {
    auto p = fg::sacd::typical();
    c.change(p);
    auto toc = read(p, dir);
    ASSERT_TRUE(toc) << c.name << ": " << toc.error().message();
    ASSERT_EQ(toc->areas.size(), c.areas) << c.name;
    // A fatal check, so that a missing area is reported as such before the addresses are compared.
    ASSERT_NE(toc->plain_stereo_area(), nullptr) << c.name;
    EXPECT_EQ(toc->plain_stereo_area(), &toc->areas[*c.stereo]) << c.name;
  }
  // Repeats the first case to look inside the kept area, which must remember that it came from the
  // multichannel pointer.
  auto p = fg::sacd::typical();
  p.stereo->frame_format = 0;
  p.multichannel = multichannel_area(2, 3);
  auto toc = read(p, dir);
  ASSERT_TRUE(toc);
  const auto& a = toc->areas[0];
  EXPECT_TRUE(a.multichannel_toc);
  EXPECT_EQ(sacd::to_string(a.frame_format), "plain-dsd-3v16");
  // 750 frames are 250 groups of 16 sectors: 6000 + 4000 = 10000.
  EXPECT_EQ(a.tracks[1].start_sector, 6000u + 250 * 16);

  // Built by hand because read_area skips DST areas and never returns one. The default of two
  // channels leaves the format as the only ground for refusal.
  sacd::SacdToc dst_only;
  dst_only.areas.resize(1);
  dst_only.areas[0].frame_format = sacd::FrameFormat::Dst;
  EXPECT_EQ(dst_only.plain_stereo_area(), nullptr);
  EXPECT_EQ(sacd::to_string(sacd::FrameFormat::Dst), "dst");
}

// Frames that do not start a group are the telling ones, since the typical disc starts its tracks
// at multiples of 750, where the offset inside the group is 0.
TEST(SacdReadToc, ChecksEachTrackStartAgainstTheFrameGeometry) {
  struct Case {
    std::uint8_t frame_format;
    std::uint32_t start_frame;
    std::uint32_t sector;  // above the track area start
  };
  // Written as whole groups plus the offset in the group. Frame 4 is the second frame of group 1,
  // so 14 + 4; frame 8 in the 16-sector layout is the third of group 2, so 32 + 10.
  const Case cases[] = {{2, 4, 14 + 4}, {2, 5, 14 + 9}, {2, 6, 28}, {3, 4, 16 + 5}, {3, 8, 32 + 10}};
  fg::TempDir dir("sacd");
  for (const auto& c : cases) {
    // Shift 0 lists the right sector and must pass; shift 1 lists the next one and must fail, so a
    // difference of a single sector is enough.
    for (int shift : {0, 1}) {
      auto p = fg::sacd::typical();
      p.stereo->frame_format = c.frame_format;
      p.stereo->tracks.resize(1);
      p.stereo->tracks[0].start_frame = c.start_frame;
      p.stereo->tracks[0].listed_sector = 1000 + c.sector + shift;
      auto toc = read(p, dir);
      if (shift == 0) {
        ASSERT_TRUE(toc) << toc.error().message();
        EXPECT_EQ(toc->areas[0].tracks[0].start_sector, 1000 + c.sector);
      } else {
        ASSERT_FALSE(toc);
        EXPECT_EQ(toc.error().kind, K::Geometry);
        // Slots in the order message() reads them: track number, frame, computed sector, listed
        // sector.
        EXPECT_EQ(toc.error().values,
                  (std::array<std::uint64_t, 4>{1, c.start_frame, 1000 + c.sector, 1001 + c.sector}));
      }
    }
  }
}

TEST(SacdReadToc, TimeCodesGiveFramesAndMilliseconds) {
  struct Case {
    std::uint32_t frames;
    std::uint64_t ms;
  };
  // Milliseconds are rounded down: one frame is 13.33 ms and gives 13, and 13724 frames, or
  // 03:02:74, give 182986 from 182986.67. A track of zero length is accepted.
  const Case cases[] = {{75, 1000}, {1, 13}, {4500 * 3 + 75 * 2 + 74, 182986}, {0, 0}};
  fg::TempDir dir("sacd");
  for (const auto& c : cases) {
    auto p = fg::sacd::typical();
    p.stereo->tracks.resize(1);
    // One in each place of the time code, so a wrong weight for minutes or seconds changes the sum
    // of 4576.
    p.stereo->tracks[0].start_frame = 4500 + 75 + 1;  // 01:01:01
    p.stereo->tracks[0].length_frames = c.frames;
    auto toc = read(p, dir);
    ASSERT_TRUE(toc) << toc.error().message();
    EXPECT_EQ(toc->areas[0].tracks[0].start_frame, 4576u);
    EXPECT_EQ(toc->areas[0].tracks[0].length_frames, c.frames);
    EXPECT_EQ(toc->areas[0].tracks[0].duration_ms, c.ms);
  }
}

TEST(SacdFormatDiscDate, PrintsWhatTheDateHolds) {
  struct Case {
    std::uint16_t year;
    std::uint8_t month, day;
    std::optional<std::string> text;
  };
  // Month 0 hides the day even when it is set, day 0 is printed as it is, and a year below 1000 is
  // padded to four digits. Year 0 drops the whole date although month and day are filled.
  const Case cases[] = {{2003, 0, 7, "2003"},
                        {2003, 5, 0, "2003-05-00"},
                        {2003, 12, 31, "2003-12-31"},
                        {999, 1, 2, "0999-01-02"},
                        {0, 5, 9, std::nullopt}};
  fg::TempDir dir("sacd");
  for (const auto& c : cases) {
    auto p = fg::sacd::typical();
    p.year = c.year, p.month = c.month, p.day = c.day;
    auto toc = read(p, dir);
    ASSERT_TRUE(toc) << toc.error().message();
    EXPECT_EQ(toc->disc_date.has_value(), c.year != 0);
    EXPECT_EQ(sacd::toc::format_disc_date(*toc), c.text) << c.year << "-" << int(c.month);
  }
}

// The two fields lie between the signature and the album catalog number; a
// 16-bit value above 255 shows both bytes are read in the right order.
TEST(SacdReadToc, DiscPlaceInItsSet) {
  struct Case {
    std::uint16_t set_size, sequence;
    std::optional<std::uint32_t> disc_number, disc_total;
  };
  // 300 is 0x012C and 258 is 0x0102; with the bytes swapped they would read as 11265 and 513. Each
  // field turns absent on its own, as the case with sequence 2 and no set size shows.
  const Case cases[] = {{0, 0, std::nullopt, std::nullopt}, {1, 1, 1u, 1u},        {2, 1, 1u, 2u}, {2, 2, 2u, 2u},
                        {0, 2, 2u, std::nullopt},           {300, 258, 258u, 300u}};
  fg::TempDir dir("sacd");
  for (const auto& c : cases) {
    auto p = fg::sacd::typical();
    p.set_size = c.set_size, p.sequence_number = c.sequence;
    auto toc = read(p, dir);
    ASSERT_TRUE(toc) << toc.error().message();
    EXPECT_EQ(toc->album_set_size, c.set_size);
    EXPECT_EQ(toc->album_sequence_number, c.sequence);
    EXPECT_EQ(sacd::toc::disc_number(*toc), c.disc_number) << c.set_size << "/" << c.sequence;
    EXPECT_EQ(sacd::toc::disc_total(*toc), c.disc_total) << c.set_size << "/" << c.sequence;
    // The catalog number follows right after the two fields, so it would change if either ran into
    // it.
    EXPECT_EQ(toc->album_catalog_number, "ALB-0001");
  }
}

TEST(SacdReadToc, DecodesTextsByCharacterSet) {
  struct Case {
    const char* name;
    std::uint8_t text_channels, charset;
    std::string bytes;
    std::optional<std::string> text;
  };
  // Only codes 3 to 6 decode as UTF-8, so the same two bytes give one letter under code 4 and two
  // under code 7. In the broken case the lone FF and the unfinished E2 82 each become one U+FFFD.
  // Its literal is split because a hex escape would otherwise take in the following b as a digit.
  const Case cases[] = {
      {"latin-1 (code 1)", 1, 1, "Caf\xE9", "Café"},
      {"latin-1 (code 2)", 1, 2, "\xC3\xA9t\xE9", "Ã©té"},
      {"UTF-8 (code 4)", 1, 4, "\xC3\xA9t\xC3\xA9", "été"},
      {"UTF-8 with a broken byte", 1, 4,
       "a\xFF"
       "b\xE2\x82",
       "a\uFFFDb\uFFFD"},
      {"UTF-8 (code 6)", 1, 6, "\xD0\x94\xD0\xB0", "Да"},
      {"code 7 is latin-1", 1, 7, "\xC3\xA9", "Ã©"},
      {"no text channel means code 2", 0, 4, "\xC3\xA9", "Ã©"},
      {"trailing spaces go", 1, 2, "Name \t ", "Name"},
      {"trailing no-break space goes", 1, 2, "Name\xA0", "Name"},
      {"leading spaces stay", 1, 2, "  Name", "  Name"},
      {"only spaces is absent", 1, 2, "    ", std::nullopt},
      {"ideographic space is white space", 1, 4, "A\xE3\x80\x80", "A"},
  };
  fg::TempDir dir("sacd");
  for (const auto& c : cases) {
    auto p = fg::sacd::typical();
    p.text_channels = c.text_channels;
    p.charset = c.charset;
    // The same bytes go into the album title and into a type 4 item, the composer, because the
    // master sector and the area each carry their own character set code.
    p.texts[0] = c.bytes;
    p.stereo->text_channels = c.text_channels;
    p.stereo->charset = c.charset;
    p.stereo->tracks[0].texts = {{4, c.bytes}};
    auto toc = read(p, dir);
    ASSERT_TRUE(toc) << c.name << ": " << toc.error().message();
    EXPECT_EQ(toc->album_title, c.text) << c.name;
    EXPECT_EQ(toc->areas[0].tracks[0].composer, c.text) << c.name;
    // With no text channel the stored code 4 must be replaced by 2, not merely ignored while
    // decoding.
    EXPECT_EQ(toc->text_charset, c.text_channels ? c.charset : 2) << c.name;
  }
}

TEST(SacdReadToc, MasterTextPositionsAndCatalogNumbers) {
  fg::TempDir dir("sacd");
  auto p = fg::sacd::typical();
  // Only the second of the six texts is present, so a mix-up between positions and fields would
  // put the artist elsewhere.
  p.texts = {std::nullopt, std::string("Artist"), std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  // A zero in the first byte gives an empty string; unlike titles, catalog numbers are never
  // absent.
  p.album_catalog = std::string(16, '\0');
  // Without a zero the whole field is taken. The inner spaces stay, the trailing ones go, and byte
  // E9 comes out as a two-byte UTF-8 character.
  p.disc_catalog = "ABC  \xE9       ";  // 16 bytes, no zero
  p.hybrid = false;
  auto toc = read(p, dir);
  ASSERT_TRUE(toc) << toc.error().message();
  EXPECT_FALSE(toc->album_title);
  EXPECT_EQ(toc->album_artist, "Artist");
  EXPECT_FALSE(toc->disc_title);
  EXPECT_EQ(toc->album_catalog_number, "");
  EXPECT_EQ(toc->disc_catalog_number, "ABC  é");
  EXPECT_FALSE(toc->hybrid);
}

TEST(SacdReadToc, TrackTextEntries) {
  // Items take their text length + 3 rounded up to 4 bytes: 5 bytes take 8, 6 take 12.
  const std::vector<std::uint8_t> five = {2, 0, 0, 0, 1, 0, 'A', 'B', 'C', 'D', 'E', 0, 2, 0, 'X', 0};
  const std::vector<std::uint8_t> six = {2, 0, 0, 0, 1, 0, 'A', 'B', 'C', 'D', 'E', 'F', 0, 0, 0, 0, 2, 0, 'Y', 0};
  // Three one-letter items of 4 bytes each, with types 1, 9 and 1. The unknown type 9 must still
  // be stepped over by its length, or the last item would not be found.
  const std::vector<std::uint8_t> later_wins = {3, 0, 0, 0, 1, 0, 'O', 0, 9, 0, 'Z', 0, 1, 0, 'N', 0};
  struct Case {
    const char* name;
    std::vector<std::uint8_t> entry;
    std::optional<std::string> title, performer, songwriter;
  };
  const Case cases[] = {
      {"5-byte item", five, "ABCDE", "X", std::nullopt},
      {"6-byte item", six, "ABCDEF", "Y", std::nullopt},
      {"later item replaces, unknown types skipped", later_wins, "N", std::nullopt, std::nullopt},
  };
  fg::TempDir dir("sacd");
  for (const auto& c : cases) {
    auto p = fg::sacd::typical();
    // Places the bytes as they are, so the entry is exactly the one spelled out above.
    p.stereo->tracks[0].raw_entry = c.entry;
    auto toc = read(p, dir);
    ASSERT_TRUE(toc) << c.name << ": " << toc.error().message();
    const auto& t = toc->areas[0].tracks[0];
    EXPECT_EQ(t.title, c.title) << c.name;
    EXPECT_EQ(t.performer, c.performer) << c.name;
    EXPECT_EQ(t.songwriter, c.songwriter) << c.name;
    // The neighbouring track has its own entry position and must not be touched by the unusual
    // entry before it.
    EXPECT_EQ(toc->areas[0].tracks[1].title, "Track 2") << c.name;
  }
}

TEST(SacdReadToc, AreaTextIsOptionalAndBounded) {
  struct Case {
    const char* name;
    std::function<void(fg::sacd::Area&)> change;
    // Whether the tracks end up with a title and a performer; the read itself must succeed either
    // way.
    bool texts;
  };
  const Case cases[] = {
      {"no area text", [](auto& a) { a.text_position = 0; }, false},
      {"text beyond the TOC length reads one sector",
       [](auto& a) {
         // Position 3 is not below length 3, so a single sector is read and still holds the texts.
         // The track lists are found as well, because their search covers at least 8 sectors.
         a.toc_length = 3;
         a.text_position = 3;
       },
       true},
      {"entry position 0 means no texts",
       [](auto& a) {
         // The area text block exists and is read here, unlike in the first case; only the entries
         // in it are missing.
         for (auto& t : a.tracks) t.raw_entry = std::vector<std::uint8_t>{};
       },
       false},
  };
  fg::TempDir dir("sacd");
  for (const auto& c : cases) {
    auto p = fg::sacd::typical();
    c.change(*p.stereo);
    auto toc = read(p, dir);
    ASSERT_TRUE(toc) << c.name << ": " << toc.error().message();
    for (const auto& t : toc->areas[0].tracks) {
      EXPECT_EQ(t.title.has_value(), c.texts) << c.name;
      EXPECT_EQ(t.performer.has_value(), c.texts) << c.name;
    }
  }
}

// The system's own text must come through unchanged, as message() adds no prefix for Io.
TEST(SacdImageFile, MissingFileIsIo) {
  auto image = sacd::ImageFile::open("/nonexistent/disc.iso");
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error().kind, K::Io);
  EXPECT_EQ(image.error().message(), fixture_gen::open_failure_text("/nonexistent/disc.iso"));
  // read_toc never returns this kind, so the error is built directly to check its wording and the
  // order of its two values.
  EXPECT_EQ(sacd::SacdReadError::of(K::OutsideCatalogue, 100, 75).message(),
            "дорожка вне каталога образа: кадр 100, 75 кадров");
}

}  // namespace
