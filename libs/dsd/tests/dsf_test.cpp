/*
 * Checks the DSF reader from the header down to single bytes: parsing and refusing heads, locating
 * blocks, reading channel planes and finding the ID3 tag at the tail. Most tests start from valid
 * generator parameters, change what the case is about, write the file and compare the result or
 * the exact error text. The header result feeds the later steps, since read_planes and
 * locate_block take a DsfInfo and read_id3_block takes its metadata offset. Some tests skip the
 * file and work on bytes or on a DsfInfo built by hand, to reach states a written file would not
 * give.
 */
#include "dsd/dsf.hpp"
#include "dsd/id3_block.hpp"

#include "fixture_gen/dsf.hpp"
#include "fixture_gen/temp_dir.hpp"
#include "fixture_gen/system_text.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace fg = fixture_gen;
using dsd::DsfError;
using K = dsd::DsfError::Kind;

namespace {

// One damaged head: the change applied to otherwise valid parameters, and the error it must lead
// to.
struct HeadCase {
  const char* name;
  std::function<void(fg::dsf::Params&)> change;
  K kind;
  const char* message;
};

// Covers each header check and, where two fields are wrong, which one is reported. Messages are
// compared whole, including the numbers in them.
TEST(DsfReadHeader, RefusesMalformedHeadsWithTheirTexts) {
  // The untouched file has two planes of 8192 bytes, so 16384 data bytes after a 92-byte head,
  // 16476 in total. A sample count of 8192 x 8 + 8 means 8193 bytes per channel, or 16386. A data
  // chunk size counts its own 12-byte head: size 8 leaves 0 bytes instead of wrapping below zero,
  // and UINT64_MAX leaves 18446744073709551603, which must be refused without an overflowing sum.
  const HeadCase cases[] = {
      {"91 bytes", [](auto& p) { p.file_size = 91; }, K::ShortHeader, "файл короче заголовка: прочитано 91 байт"},
      {"empty file", [](auto& p) { p.file_size = 0; }, K::ShortHeader, "файл короче заголовка: прочитано 0 байт"},
      {"RIFF id", [](auto& p) { p.dsd_id = "RIFF"; }, K::NotDsf,
       "это не DSF: первые байты не совпали с «DSD » или размер чанка не 28"},
      {"DSD size 27", [](auto& p) { p.dsd_chunk_size = 27; }, K::NotDsf,
       "это не DSF: первые байты не совпали с «DSD » или размер чанка не 28"},
      {"fmt id", [](auto& p) { p.fmt_id = "fmt_"; }, K::NotDsf,
       "это не DSF: первые байты не совпали с «DSD » или размер чанка не 28"},
      {"fmt size 50", [](auto& p) { p.fmt_chunk_size = 50; }, K::NotDsf,
       "это не DSF: первые байты не совпали с «DSD » или размер чанка не 28"},
      {"version 2", [](auto& p) { p.format_version = 2; }, K::UnknownVersion, "неизвестная версия формата: 2"},
      {"version before channels",
       [](auto& p) {
         // Both fields are invalid here; the version has to be reported, because the other fields
         // mean nothing in an unknown version.
         p.format_version = 0;
         p.channels = 0;
       },
       K::UnknownVersion, "неизвестная версия формата: 0"},
      {"DST format", [](auto& p) { p.format_id = 1; }, K::UnknownFormat,
       "неизвестный формат потока (id 1): DST и прочее этим слоем не читается"},
      {"no channels", [](auto& p) { p.channels = 0; }, K::BadChannelCount,
       "каналов должно быть от 1 до 8, в заголовке 0"},
      {"9 channels", [](auto& p) { p.channels = 9; }, K::BadChannelCount,
       "каналов должно быть от 1 до 8, в заголовке 9"},
      {"rate 0", [](auto& p) { p.sample_rate = 0; }, K::ZeroRate, "частота DSD-потока обязана быть положительной"},
      {"bits 4", [](auto& p) { p.bits_per_sample = 4; }, K::UnknownBitOrder, "неизвестный порядок бит (значение 4)"},
      {"block 0",
       [](auto& p) {
         // The plane is zero too, so the head promises no audio at all, and the zero block size is
         // refused even so.
         p.block_size = 0;
         p.plane_bytes = 0;
       },
       K::ZeroBlockSize, "размер блока нулевой: потока по такому заголовку не собрать"},
      {"no data id", [](auto& p) { p.data_id = "date"; }, K::NoDataChunk, "после `fmt ` не идёт чанк `data`"},
      {"data size 8", [](auto& p) { p.data_chunk_size = 8; }, K::AudioBeyondData,
       "заголовок обещает 16384 байт аудио в 0-байтном чанке `data`"},
      {"sample count past data", [](auto& p) { p.sample_count = 8192 * 8 + 8; }, K::AudioBeyondData,
       "заголовок обещает 16386 байт аудио в 16384-байтном чанке `data`"},
      {"data past the end", [](auto& p) { p.file_size = 92 + 16000; }, K::DataBeyondFile,
       "чанк `data` обещает 16384 байт, а в файле всего 16092"},
      {"data size overflowing", [](auto& p) { p.data_chunk_size = UINT64_MAX; }, K::DataBeyondFile,
       "чанк `data` обещает 18446744073709551603 байт, а в файле всего 16476"},
  };
  fg::TempDir dir("dsf");
  for (const auto& c : cases) {
    // Fresh parameters for each case, so one case's damage does not leak into the next.
    fg::dsf::Params p;
    c.change(p);
    const auto path = dir / "x.dsf";
    ASSERT_TRUE(fg::dsf::write(p, path)) << c.name;
    auto got = dsd::dsf::read_header(path);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().kind, c.kind) << c.name;
    EXPECT_EQ(got.error().message(), c.message) << c.name;
  }
}

TEST(DsfReadHeader, MissingFileIsIo) {
  auto got = dsd::dsf::read_header("/nonexistent/x.dsf");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, K::Io);
  EXPECT_EQ(got.error().message(), "заголовок не прочитан: " + fixture_gen::open_failure_text("/nonexistent/x.dsf"));
}

TEST(DsfReadHeader, DescribesAcceptedHeads) {
  struct Case {
    std::uint32_t channels;
    bool msb_first;
    bool padded;
    std::uint64_t plane;
  };
  // Mixes whole and partial last blocks: 4096 fills one block exactly, 10000 leaves 1808 bytes in
  // the third, and a plane of 1 is the smallest that has audio.
  const Case cases[] = {{1, false, true, 4096}, {2, true, true, 10000}, {8, false, false, 10000}, {2, false, false, 1}};
  fg::TempDir dir("dsf");
  for (const auto& c : cases) {
    fg::dsf::Params p;
    p.channels = c.channels;
    p.msb_first = c.msb_first;
    p.pad_last_block = c.padded;
    p.plane_bytes = c.plane;
    p.sample_rate = 5644800;
    const auto path = dir / "ok.dsf";
    ASSERT_TRUE(fg::dsf::write(p, path));
    auto got = dsd::dsf::read_header(path);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->channels, c.channels);
    // The eight-channel head is expected to give 2 as well, so this field must not be taken for a
    // channel count.
    EXPECT_EQ(got->channel_type, c.channels == 1 ? 1u : 2u);
    EXPECT_EQ(got->sample_rate, 5644800u);
    EXPECT_EQ(got->msb_first, c.msb_first);
    // Samples are single bits counted per channel: a plane of 10000 bytes holds 80000.
    EXPECT_EQ(got->sample_count, c.plane * 8);
    // Counts real audio over all channels without block padding, while data_len below covers the
    // chunk's whole payload. For two padded planes of 10000 these are 20000 and 24576.
    EXPECT_EQ(got->audio_bytes, c.plane * c.channels);
    EXPECT_EQ(got->data_len, fg::dsf::data_len(p));
    EXPECT_EQ(got->block_size_per_channel, 4096u);
    // No tag was put into the file, so the offset must come back empty and not as a position.
    EXPECT_FALSE(got->metadata_offset);
  }
}

TEST(DsfParseHeader, WorksOnBytesWithoutTheFileSizeCheck) {
  fg::dsf::Params p;
  p.data_chunk_size = 1'000'000'000;  // far beyond the 92 bytes given
  auto bytes = fg::dsf::build(p).bytes();
  bytes.resize(92);
  auto got = dsd::dsf::parse_header(bytes);
  ASSERT_TRUE(got) << got.error().message();
  // The chunk size includes the chunk's own 12-byte head, which is taken off to get the payload
  // length.
  EXPECT_EQ(got->data_len, 1'000'000'000u - 12);

  // One byte less than the full head must fail even though the fields already parsed are valid.
  bytes.resize(91);
  auto short_head = dsd::dsf::parse_header(bytes);
  ASSERT_FALSE(short_head);
  EXPECT_EQ(short_head.error().message(), "файл короче заголовка: прочитано 91 байт");
}

TEST(DsfLooksLikeDsf, ChecksIdAndChunkSize) {
  auto head = fg::dsf::build({}).bytes();
  struct Case {
    std::size_t len;
    std::size_t poke_at;
    std::uint8_t poke;
    bool expected;
  };
  // The check needs 4 bytes of id and 8 of little-endian size, hence 12. Poking 'D' at 0 changes
  // nothing, so the first two cases test length alone. A 1 in byte 11 adds 2^56 to the size, which
  // a reader of only the low 32 bits would miss.
  const Case cases[] = {
      {12, 0, 'D', true},   // exactly 12 bytes
      {11, 0, 'D', false},  // too short for the size
      {92, 4, 29, false},   // size 29
      {92, 3, '!', false},  // "DSD!"
      {92, 11, 1, false},   // top byte of the 64-bit size set
  };
  for (const auto& c : cases) {
    auto b = head;
    b[c.poke_at] = c.poke;
    b.resize(c.len);
    EXPECT_EQ(dsd::dsf::looks_like_dsf(b), c.expected) << c.len << " " << c.poke_at;
  }
}

// Builds a DsfInfo without a file. data_len is passed separately from the plane length, so a case
// can choose how much padding the last group has.
dsd::DsfInfo info_for(std::uint32_t channels, std::uint64_t plane, std::uint32_t block, std::uint64_t data_len) {
  dsd::DsfInfo info;
  info.channels = channels;
  info.audio_bytes = plane * channels;
  info.sample_count = plane * 8;
  info.block_size_per_channel = block;
  info.data_len = data_len;
  info.sample_rate = 2822400;
  return info;
}

TEST(DsfLocateBlock, AddressesGroupsAndTheLastGroupsStride) {
  // P = 10000, B = 4096: three groups, the last one with 1808 real bytes.
  struct Case {
    const char* name;
    std::uint64_t data_len;
    std::uint64_t k;
    std::optional<dsd::DsfBlock> block;
    // Expected text when block is empty; null for the cases that succeed.
    const char* error;
  };
  // With two channels, three full groups take 24576 bytes. Without padding the last group shrinks
  // to 2 x 1808, for 20000 in total.
  const std::uint64_t padded = 2 * 4096 * 3, unpadded = 2 * 4096 * 2 + 2 * 1808;
  // Group k starts at 92 + k x 8192. The second number is the distance between channels inside the
  // group, the third the real bytes. For the last group the distance comes from what is left in
  // the chunk: (20200 - 16384) / 2 = 1908 in the partly padded case. A remainder of 3617 does not
  // split between two channels and is an error.
  const Case cases[] = {
      {"first", padded, 0, dsd::DsfBlock{92, 4096, 4096}, nullptr},
      {"middle", unpadded, 1, dsd::DsfBlock{92 + 8192, 4096, 4096}, nullptr},
      {"padded last", padded, 2, dsd::DsfBlock{92 + 16384, 4096, 1808}, nullptr},
      {"unpadded last", unpadded, 2, dsd::DsfBlock{92 + 16384, 1808, 1808}, nullptr},
      {"partly padded last", unpadded + 2 * 100, 2, dsd::DsfBlock{92 + 16384, 1908, 1808}, nullptr},
      {"odd tail", unpadded + 1, 2, std::nullopt,
       "хвост чанка `data` не раскладывается на плоскости каналов: 3617 байт на 2"},
      {"past the end", padded, 3, std::nullopt, "блока 3 нет: в потоке 3"},
  };
  for (const auto& c : cases) {
    auto got = dsd::dsf::locate_block(info_for(2, 10000, 4096, c.data_len), c.k);
    if (c.block) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().message();
      EXPECT_EQ(*got, *c.block) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().message(), c.error) << c.name;
    }
  }
  // A stream without audio has no blocks, so even index 0 is refused.
  auto none = dsd::dsf::locate_block(info_for(2, 0, 4096, 0), 0);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, K::NoBlock);
}

TEST(DsfReadPlanes, ReadsEveryLayoutBackInChannelOrder) {
  struct Case {
    std::uint32_t channels;
    std::uint64_t plane;
    std::uint32_t block;
    bool padded;
    std::uint64_t start;
    std::uint64_t len;
  };
  // Ranges are given per channel. The range from 4000 to 9000 crosses the boundaries at 4096 and
  // 8192, and an empty range at the very end is valid.
  const Case cases[] = {
      {2, 10000, 4096, true, 0, 10000},     // whole planes, padding skipped
      {2, 10000, 4096, false, 0, 10000},    // unpadded last group
      {2, 10000, 4096, false, 4000, 5000},  // across two block boundaries
      {1, 300, 64, true, 250, 50},          // mono, range ending at the plane's end
      {8, 5000, 512, false, 511, 2},        // eight channels, one byte either side of a boundary
      {2, 10000, 4096, true, 10000, 0},     // empty range at the end
  };
  fg::TempDir dir("dsf");
  for (const auto& c : cases) {
    fg::dsf::Params p;
    p.channels = c.channels;
    p.plane_bytes = c.plane;
    p.block_size = c.block;
    p.pad_last_block = c.padded;
    const auto path = dir / "planes.dsf";
    ASSERT_TRUE(fg::dsf::write(p, path));
    auto info = dsd::dsf::read_header(path);
    ASSERT_TRUE(info);
    auto planes = dsd::dsf::read_planes(*info, path, c.start, c.len);
    ASSERT_TRUE(planes) << planes.error().message();
    ASSERT_EQ(planes->size(), c.channels);
    for (std::uint32_t ch = 0; ch < c.channels; ++ch) {
      // The length is asserted first because the loop below indexes up to c.len.
      ASSERT_EQ((*planes)[ch].size(), c.len);
      // The expected byte depends on the channel and on the position in the plane, so misplaced
      // blocks or padding taken for audio would show.
      for (std::uint64_t i = 0; i < c.len; ++i)
        ASSERT_EQ((*planes)[ch][i], fg::pattern_byte(ch, c.start + i)) << "channel " << ch << " byte " << c.start + i;
    }
  }
}

TEST(DsfReadPlanes, RefusesRangesPastThePlaneAndShortFiles) {
  fg::TempDir dir("dsf");
  fg::dsf::Params p;
  p.plane_bytes = 10000;
  const auto path = dir / "r.dsf";
  ASSERT_TRUE(fg::dsf::write(p, path));
  auto info = dsd::dsf::read_header(path);
  ASSERT_TRUE(info);

  // The end is 9001 + 1000 = 10001, one byte past the plane.
  auto past = dsd::dsf::read_planes(*info, path, 9001, 1000);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().message(), "диапазон 9001..10001 не влезает в плоскость канала (10000 байт)");
  // 1 + UINT64_MAX would wrap to 0 and look like a range that fits. The end is expected to stop at
  // the largest 64-bit value, so the range is still refused.
  auto saturated = dsd::dsf::read_planes(*info, path, 1, UINT64_MAX);
  ASSERT_FALSE(saturated);
  EXPECT_EQ(saturated.error().message(), "диапазон 1..18446744073709551615 не влезает в плоскость канала (10000 байт)");

  // The head was read before the file lost its tail.
  p.file_size = 92 + 8192 * 2 + 100;
  ASSERT_TRUE(fg::dsf::write(p, path));
  auto cut = dsd::dsf::read_planes(*info, path, 0, 10000);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind, K::Io);
  EXPECT_EQ(cut.error().message(), "заголовок не прочитан: unexpected end of file");
}

TEST(DsfId3Block, FindsTheTailTagOrNothing) {
  fg::TempDir dir("dsf");
  const auto tag = fg::dsf::id3_with_title("Заголовок");
  struct Case {
    const char* name;
    std::function<void(fg::dsf::Params&)> change;
    // Where to look for the tag: the offset found in the header, or a forced one for positions a
    // generated header does not hold.
    std::function<std::optional<std::uint64_t>(const dsd::DsfInfo&)> offset;
    // nullopt means the call succeeds and reports no tag, which differs from an error.
    std::optional<std::size_t> size;  // of the tag returned
  };
  // End of the default file, 92 + 16384 = 16476, where a tag would begin.
  const std::uint64_t natural = 92 + 2 * 8192;
  const Case cases[] = {
      {"tag at the end", [&](auto& p) { p.id3 = tag; }, [](auto& i) { return i.metadata_offset; }, tag.size()},
      {"no offset", [](auto&) {}, [](auto& i) { return i.metadata_offset; }, std::nullopt},
      {"offset at file size", [](auto&) {}, [&](auto&) { return natural; }, std::nullopt},
      {"offset past the end", [](auto&) {}, [&](auto&) { return natural + 5; }, std::nullopt},
      {"not ID3",
       [&](auto& p) {
         p.id3 = tag;
         p.id3[0] = 'X';
       },
       [](auto& i) { return i.metadata_offset; }, std::nullopt},
      {"under 10 bytes left",
       [&](auto& p) {
         p.id3 = {'I', 'D', '3', 4};
       },
       [](auto& i) { return i.metadata_offset; }, std::nullopt},
      {"shorter than claimed",
       [&](auto& p) {
         p.id3 = tag;
         // The tag's header still claims the old length, so the last claimed byte lies past the
         // end of the file.
         p.id3.resize(tag.size() - 1);
       },
       [](auto& i) { return i.metadata_offset; }, std::nullopt},
      {"largest size",
       [](auto& p) {
         // The claimed size leaves out the 10-byte ID3 header: 33554422 + 10 = 33554432, which is
         // 32 MiB and the largest tag accepted. The next case claims one byte more and gets
         // nothing.
         p.id3 = fg::dsf::id3_header(33554422);
         // Stretches the file so the claimed body is really there; otherwise the case would fail
         // as too short and say nothing about the limit.
         p.file_size = natural + 33554432;
       },
       [](auto& i) { return i.metadata_offset; }, 33554432},
      {"one byte over",
       [](auto& p) {
         p.id3 = fg::dsf::id3_header(33554423);
         p.file_size = natural + 33554433;
       },
       [](auto& i) { return i.metadata_offset; }, std::nullopt},
  };
  for (const auto& c : cases) {
    fg::dsf::Params p;
    c.change(p);
    const auto path = dir / "t.dsf";
    ASSERT_TRUE(fg::dsf::write(p, path)) << c.name;
    auto info = dsd::dsf::read_header(path);
    ASSERT_TRUE(info) << c.name << ": " << info.error().message();
    auto got = dsd::read_id3_block(path, c.offset(*info));
    // Two layers: the outer result tells whether the file could be read, the inner optional
    // whether a tag was found.
    ASSERT_TRUE(got) << c.name;
    ASSERT_EQ(got->has_value(), c.size.has_value()) << c.name;
    if (c.size) {
      EXPECT_EQ((*got)->size(), *c.size) << c.name;
      // Only the small tag is compared byte by byte; for the 32 MiB one the size is enough.
      if (*c.size == tag.size()) {
        EXPECT_EQ(**got, tag) << c.name;
      }
    }
  }
  // An unreadable file is an error, unlike the cases above, where a missing or damaged tag counts
  // as no tag.
  auto missing = dsd::read_id3_block("/nonexistent/t.dsf", 100);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, K::Io);
}

}  // namespace
