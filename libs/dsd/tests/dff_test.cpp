/*
 * Tests DSDIFF header parsing, plane reading and deinterleaving, and the choice between DSF and
 * DSDIFF by content. Most cases start from default fixture parameters, change a few fields, write
 * a real file to a temporary directory and read it back. Refusals are mostly checked by both error
 * kind or type and full message, so rewording a message breaks these tests. The acceptance cases
 * compare the parsed header with the layout the fixture builder reports.
 */
#include "dsd/dff.hpp"
#include "dsd/open.hpp"

#include "fixture_gen/dff.hpp"
#include "fixture_gen/dsf.hpp"
#include "fixture_gen/temp_dir.hpp"
#include "fixture_gen/system_text.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace fg = fixture_gen;
using Chunk = fg::dff::Chunk;
using K = dsd::DffError::Kind;

namespace {

TEST(DffReadHeader, RefusesWhatItCannotReadWithItsTexts) {
  struct Case {
    const char* name;
    // Applied to a fresh default Params, so a row states only how its file differs from the
    // default one.
    std::function<void(fg::dff::Params&)> change;
    K kind;
    const char* message;
  };
  const char* not_dsdiff = "это не DSDIFF: оболочка не `FORM`/`FRM8` или внутри нет типа `DSD `";
  // Where a row breaks several things, the expected kind also fixes which check wins: with CMPR,
  // CHNL and FS all gone, CMPR is the one reported. A property list of a foreign type counts as
  // having no CMPR. A container size of 3 is refused as not DSDIFF, while 15 passes that check and
  // fails for lack of a data chunk.
  const Case cases[] = {
      {"form type AIFF", [](auto& p) { p.form_type = "AIFF"; }, K::NotDsdiff, not_dsdiff},
      {"FORM form type AIFF",
       [](auto& p) {
         p.frm8 = false;
         p.form_type = "AIFF";
       },
       K::NotDsdiff, not_dsdiff},
      {"ends in the container head", [](auto& p) { p.file_size = 14; }, K::NotDsdiff, not_dsdiff},
      {"3 bytes", [](auto& p) { p.file_size = 3; }, K::NotDsdiff, not_dsdiff},
      {"container size 3", [](auto& p) { p.container_size = 3; }, K::NotDsdiff, not_dsdiff},
      {"container too small for a chunk", [](auto& p) { p.container_size = 15; }, K::NoDsdChunk,
       "чанка данных `DSD ` нет до конца файла"},
      {"no FVER",
       [](auto& p) {
         p.order = {Chunk::Prop, Chunk::Dsd};
       },
       K::NoFver, "чанка `FVER` с версией формата нет"},
      {"FVER behind PROP and DSD",
       [](auto& p) {
         // A version chunk that comes after both the properties and the data is too late and gives
         // the same result as none at all.
         p.order = {Chunk::Prop, Chunk::Dsd, Chunk::Fver};
       },
       K::NoFver, "чанка `FVER` с версией формата нет"},
      {"version 1.4", [](auto& p) { p.version = 0x01040000; }, K::UnknownVersion,
       "неизвестная версия DSDIFF: 0x01040000"},
      {"version small", [](auto& p) { p.version = 0xAB; }, K::UnknownVersion, "неизвестная версия DSDIFF: 0x000000AB"},
      {"DST", [](auto& p) { p.compression = "DST "; }, K::Compressed,
       "упаковка «DST » этим слоем не читается: для «DST » нужен декодер DST"},
      {"DST without FVER",
       [](auto& p) {
         p.compression = "DST ";
         // FVER is missing as well, yet compression must be the reported reason, since it tells
         // the user more about the file.
         p.order = {Chunk::Prop, Chunk::Dsd};
       },
       K::Compressed, "упаковка «DST » этим слоем не читается: для «DST » нужен декодер DST"},
      {"DST, FORM",
       [](auto& p) {
         // Compression must be detected in the container with the short size field as well.
         p.frm8 = false;
         p.compression = "DST ";
       },
       K::Compressed, "упаковка «DST » этим слоем не читается: для «DST » нужен декодер DST"},
      {"broken UTF-8 name",
       [](auto& p) {
         // The literal is split because a hex escape would otherwise absorb the letters `ab` as
         // further digits. 0xFF cannot start a UTF-8 sequence and 0xC3 lacks its second byte, so
         // each becomes one U+FFFD in the message.
         p.compression =
             "\xFF"
             "ab\xC3";
       },
       K::Compressed, "упаковка «\uFFFDab\uFFFD» этим слоем не читается: для «DST » нужен декодер DST"},
      {"no CMPR, CHNL, FS", [](auto& p) { p.with_cmpr = p.with_chnl = p.with_fs = false; }, K::NoCmpr,
       "в списке свойств нет `CMPR`: упаковка потока не названа"},
      {"PROP not SND", [](auto& p) { p.prop_type = "XYZ "; }, K::NoCmpr,
       "в списке свойств нет `CMPR`: упаковка потока не названа"},
      {"no CHNL", [](auto& p) { p.with_chnl = false; }, K::NoChnl,
       "в списке свойств нет `CHNL`: число каналов не названо"},
      {"no FS", [](auto& p) { p.with_fs = false; }, K::NoFs, "в списке свойств нет `FS  `: частота потока не названа"},
      {"rate 0", [](auto& p) { p.sample_rate = 0; }, K::ZeroRate, "частота DSD-потока обязана быть положительной"},
      {"0 channels", [](auto& p) { p.channels = 0; }, K::BadChannelCount,
       "каналов должно быть от 1 до 8, в заголовке 0"},
      {"9 channels", [](auto& p) { p.channels = 9; }, K::BadChannelCount,
       "каналов должно быть от 1 до 8, в заголовке 9"},
      {"no DSD chunk",
       [](auto& p) {
         // The walk reaches the end of the file without meeting a data chunk, although version and
         // properties are fine.
         p.order = {Chunk::Fver, Chunk::Prop};
       },
       K::NoDsdChunk, "чанка данных `DSD ` нет до конца файла"},
      {"data past the end", [](auto& p) { p.dsd_chunk_size = 100000; }, K::DataBeyondFile,
       "данные обещаны в 100000 байт, а файл весит 8322"},
      {"data size overflowing", [](auto& p) { p.dsd_chunk_size = UINT64_MAX - 10; }, K::DataBeyondFile,
       "данные обещаны в 18446744073709551605 байт, а файл весит 8322"},
  };
  fg::TempDir dir("dff");
  for (const auto& c : cases) {
    fg::dff::Params p;
    c.change(p);
    // Each case overwrites the same file, so the case name in the assertions is what identifies a
    // failure.
    const auto path = dir / "x.dff";
    ASSERT_TRUE(fg::dff::write(p, path)) << c.name;
    auto got = dsd::dff::read_header(path);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().kind, c.kind) << c.name;
    EXPECT_EQ(got.error().message(), c.message) << c.name;
  }
  // An unopenable path must give the fixed prefix followed by the system's own text, which is
  // looked up at run time because it differs between platforms.
  auto missing = dsd::dff::read_header("/nonexistent/x.dff");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "заголовок не прочитан: " + fixture_gen::open_failure_text("/nonexistent/x.dff"));
}

// Success alone is not enough here: data offset, length, channels, rate and version must match
// what the builder laid out.
TEST(DffReadHeader, AcceptsBothContainersAndEveryChunkOrder) {
  struct Case {
    const char* name;
    std::function<void(fg::dff::Params&)> change;
  };
  const Case cases[] = {
      {"FRM8", [](auto&) {}},
      {"FORM", [](auto& p) { p.frm8 = false; }},
      {"version 1.6", [](auto& p) { p.version = 0x01060000; }},
      {"odd chunk before each",
       [](auto& p) { p.order = {Chunk::Odd, Chunk::Fver, Chunk::Odd, Chunk::Prop, Chunk::Odd, Chunk::Dsd}; }},
      {"odd plane length",
       [](auto& p) {
         // One channel of 4095 bytes makes the data length odd. The properties stand behind the
         // data and another odd chunk, so they are found only if the walk steps over odd-sized
         // chunks correctly.
         p.channels = 1;
         p.plane_bytes = 4095;
         p.order = {Chunk::Fver, Chunk::Dsd, Chunk::Odd, Chunk::Prop};
       }},
      {"DSD before PROP",
       [](auto& p) {
         // The data chunk comes first, so the reader must note its place and go on to the
         // properties instead of stopping there.
         p.order = {Chunk::Fver, Chunk::Dsd, Chunk::Prop};
       }},
      {"DSD before PROP, FORM",
       [](auto& p) {
         p.frm8 = false;
         p.order = {Chunk::Fver, Chunk::Dsd, Chunk::Prop};
       }},
      {"DST list behind the data is never read",
       [](auto& p) {
         // By the end of the data chunk the reader has version, properties and data, so it must
         // succeed without looking at the DST list that follows. The next test puts such a list in
         // front and expects a refusal.
         p.order = {Chunk::Fver, Chunk::Prop, Chunk::Dsd, Chunk::DstProp};
       }},
      {"eight channels at DSD256",
       [](auto& p) {
         // Eight is the highest accepted channel count; 11289600 Hz is 256 * 44100.
         p.channels = 8;
         p.sample_rate = 11289600;
       }},
  };
  fg::TempDir dir("dff");
  for (const auto& c : cases) {
    fg::dff::Params p;
    c.change(p);
    const auto path = dir / "ok.dff";
    // build is called instead of write because its layout also supplies the expected data offset.
    auto layout = fg::dff::build(p);
    ASSERT_TRUE(layout.file.write(path)) << c.name;
    auto got = dsd::dff::read_header(path);
    ASSERT_TRUE(got) << c.name << ": " << got.error().message();
    EXPECT_EQ(got->data_offset, layout.data_offset) << c.name;
    // The length counts audio bytes alone: for the odd case it must be 1 * 4095 = 4095, with no
    // padding included.
    EXPECT_EQ(got->data_len, std::uint64_t{p.channels} * p.plane_bytes) << c.name;
    EXPECT_EQ(got->channels, p.channels) << c.name;
    EXPECT_EQ(got->sample_rate, p.sample_rate) << c.name;
    EXPECT_EQ(got->version, p.version) << c.name;
  }
}

TEST(DffReadHeader, ADstListIsRefusedAsSoonAsItIsRead) {
  // A DST property list stops the walk at once, even when a plain one follows.
  fg::TempDir dir("dff");
  fg::dff::Params p;
  // The uncompressed list that follows would be acceptable by itself, so a success here would mean
  // that the reader had skipped the DST list.
  p.order = {Chunk::Fver, Chunk::DstProp, Chunk::Prop, Chunk::Dsd};
  ASSERT_TRUE(fg::dff::write(p, dir / "x.dff"));
  auto got = dsd::dff::read_header(dir / "x.dff");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind, K::Compressed);
  // The compression name is kept with its trailing space, as the four characters stored in the
  // file.
  EXPECT_EQ(got.error().text, "DST ");
}

TEST(DffLooksLikeDff, NeedsTheFormTypeAtItsPlace) {
  struct Case {
    std::string head;
    bool expected;
  };
  // FORM has a 4-byte size, so its type ends at byte 12; FRM8 has an 8-byte size, so its type ends
  // at byte 16. Each accepted head is paired with one that is a byte shorter, and an FRM8 head
  // with the type at the FORM position is refused. Explicit lengths are needed because the
  // literals contain zero bytes.
  const Case cases[] = {
      {std::string("FORM\0\0\0\0DSD ", 12), true},          {std::string("FORM\0\0\0\0DSD", 11), false},
      {std::string("FRM8\0\0\0\0\0\0\0\0DSD ", 16), true},  {std::string("FRM8\0\0\0\0\0\0\0\0DSD", 15), false},
      {std::string("FRM8\0\0\0\0DSD \0\0\0\0", 16), false}, {std::string("RIFF\0\0\0\0WAVE", 12), false},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> b(c.head.begin(), c.head.end());
    EXPECT_EQ(dsd::dff::looks_like_dff(b), c.expected) << c.head.size();
  }
}

TEST(DffReadPlanes, DealsInterleavedBytesToChannels) {
  fg::TempDir dir("dff");
  fg::dff::Params p;
  // The odd chunk in front shifts the data, so the reads below depend on the offset found by the
  // header reader.
  p.order = {Chunk::Odd, Chunk::Fver, Chunk::Prop, Chunk::Dsd};
  p.plane_bytes = 1000;
  const auto path = dir / "p.dff";
  ASSERT_TRUE(fg::dff::write(p, path));
  auto info = dsd::dff::read_header(path);
  ASSERT_TRUE(info) << info.error().message();

  struct Case {
    std::uint64_t start, len;
  };
  // The ranges are a middle part, the whole plane, its last byte, and an empty range at the very
  // end, which is valid and gives two empty planes.
  for (const Case c : {Case{4, 10}, Case{0, 1000}, Case{999, 1}, Case{1000, 0}}) {
    auto planes = dsd::dff::read_planes(*info, path, c.start, c.len);
    ASSERT_TRUE(planes) << planes.error().message();
    ASSERT_EQ(planes->size(), 2u);
    for (std::uint32_t ch = 0; ch < 2; ++ch) {
      ASSERT_EQ((*planes)[ch].size(), c.len);
      // The expected byte depends on the position in the plane, not in the result: for start 4,
      // index 0 is compared with position 4.
      for (std::uint64_t i = 0; i < c.len; ++i)
        ASSERT_EQ((*planes)[ch][i], fg::pattern_byte(ch, c.start + i)) << ch << " " << c.start + i;
    }
  }
  // 995 + 6 = 1001 passes the 1000-byte plane by a single byte, and the whole request is refused
  // rather than shortened.
  auto past = dsd::dff::read_planes(*info, path, 995, 6);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().message(), "диапазон 995..1001 не влезает в плоскость канала (1000 байт)");

  // The file is rewritten with 100 of its 2000 data bytes while info still describes the full one.
  // The range check therefore passes and the failure has to come from the read itself.
  p.file_size = info->data_offset + 100;
  ASSERT_TRUE(fg::dff::write(p, path));
  auto cut = dsd::dff::read_planes(*info, path, 0, 1000);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message(), "заголовок не прочитан: unexpected end of file");
}

// Byte i goes to channel i % 2 at position i / 2. Byte 4 would land at position 2 of the two-byte
// first plane and is dropped, while byte 5 fits at position 2 of the three-byte second plane. Byte
// 6 is dropped too, so planes of unequal length are each filled to their own end.
TEST(DffDeinterleave, SkipsBytesBeyondAPlane) {
  const std::vector<std::uint8_t> in = {0, 1, 2, 3, 4, 5, 6};
  std::vector<std::vector<std::uint8_t>> planes = {std::vector<std::uint8_t>(2), std::vector<std::uint8_t>(3)};
  dsd::dff::deinterleave(in, planes);
  EXPECT_EQ(planes[0], (std::vector<std::uint8_t>{0, 2}));
  EXPECT_EQ(planes[1], (std::vector<std::uint8_t>{1, 3, 5}));
  std::vector<std::vector<std::uint8_t>> none;
  dsd::dff::deinterleave(in, none);  // must not divide by zero
}

TEST(OpenDsd, ChoosesTheReaderByContent) {
  fg::TempDir dir("open");
  enum class Want { Dsf, Dff, DsfError, DffError, Neither };
  struct Case {
    const char* name;
    std::function<fg::Written(const std::filesystem::path&)> make;
    Want want;
    const char* message;
  };
  // The returned lambda keeps its own copy of the string, because it runs in the loop below, after
  // this call has returned.
  auto bytes = [](std::string s) {
    return [s](const std::filesystem::path& path) {
      fg::SparseFile f;
      f.put(0, s);
      return f.write(path);
    };
  };
  const char* neither = "ни DSF, ни DSDIFF: DSD-слоем этот поток не читается";
  // The cases separate recognition from parsing. Twelve bytes with the right tag and size 28 count
  // as DSF and fail in its reader as a short header; with size 29, or one byte less, the same
  // start is neither format.
  const Case cases[] = {
      {"DSF", [](auto& path) { return fg::dsf::write({}, path); }, Want::Dsf, nullptr},
      {"DSDIFF", [](auto& path) { return fg::dff::write({}, path); }, Want::Dff, nullptr},
      {"FORM DSDIFF",
       [](auto& path) {
         fg::dff::Params p;
         p.frm8 = false;
         return fg::dff::write(p, path);
       },
       Want::Dff, nullptr},
      {"DSF version 2",
       [](auto& path) {
         // The version lies beyond the bytes used for recognition, so the error must come from the
         // DSF reader and not be Neither.
         fg::dsf::Params p;
         p.format_version = 2;
         return fg::dsf::write(p, path);
       },
       Want::DsfError, "неизвестная версия формата: 2"},
      {"DSF with DST",
       [](auto& path) {
         fg::dsf::Params p;
         p.format_id = 1;
         return fg::dsf::write(p, path);
       },
       Want::DsfError, "неизвестный формат потока (id 1): DST и прочее этим слоем не читается"},
      {"DSF short header", bytes(std::string("DSD \x1c\0\0\0\0\0\0\0", 12)), Want::DsfError,
       "файл короче заголовка: прочитано 12 байт"},
      {"DSDIFF with DST",
       [](auto& path) {
         fg::dff::Params p;
         p.compression = "DST ";
         return fg::dff::write(p, path);
       },
       Want::DffError, "упаковка «DST » этим слоем не читается: для «DST » нужен декодер DST"},
      {"3 bytes", bytes("DSD"), Want::Neither, neither},
      {"DSD  with size 29", bytes(std::string("DSD \x1d\0\0\0\0\0\0\0", 12)), Want::Neither, neither},
      {"DSD  with 11 bytes", bytes(std::string("DSD \x1c\0\0\0\0\0\0", 11)), Want::Neither, neither},
      {"RIFF", bytes(std::string("RIFF\x24\0\0\0WAVEfmt ", 16)), Want::Neither, neither},
      {"FRM8 too short", bytes(std::string("FRM8\0\0\0\0DSD ", 12)), Want::Neither, neither},
  };
  for (const auto& c : cases) {
    // The name has no extension, so the format can be told only from the content.
    const auto path = dir / "f";
    ASSERT_TRUE(c.make(path)) << c.name;
    auto got = dsd::open_dsd(path);
    switch (c.want) {
      case Want::Dsf:
        ASSERT_TRUE(got) << c.name << ": " << got.error().message();
        EXPECT_TRUE(std::holds_alternative<dsd::DsfInfo>(*got)) << c.name;
        break;
      case Want::Dff:
        ASSERT_TRUE(got) << c.name << ": " << got.error().message();
        EXPECT_TRUE(std::holds_alternative<dsd::DffInfo>(*got)) << c.name;
        break;
      case Want::DsfError:
        ASSERT_FALSE(got) << c.name;
        // The type of the stored error matters as much as its text: it shows which reader was
        // chosen.
        EXPECT_NE(got.error().dsf(), nullptr) << c.name;
        EXPECT_EQ(got.error().message(), c.message) << c.name;
        break;
      case Want::DffError:
        ASSERT_FALSE(got) << c.name;
        EXPECT_NE(got.error().dff(), nullptr) << c.name;
        EXPECT_EQ(got.error().message(), c.message) << c.name;
        break;
      case Want::Neither:
        ASSERT_FALSE(got) << c.name;
        EXPECT_TRUE(got.error().is_neither()) << c.name;
        EXPECT_EQ(got.error().message(), c.message) << c.name;
        break;
    }
  }
  auto missing = dsd::open_dsd("/nonexistent/f");
  ASSERT_FALSE(missing);
  // A file that cannot be opened has no known format, and its Io error is by convention held in
  // the DSF error type.
  ASSERT_NE(missing.error().dsf(), nullptr);
  EXPECT_EQ(missing.error().dsf()->kind, dsd::DsfError::Kind::Io);
}

}  // namespace
