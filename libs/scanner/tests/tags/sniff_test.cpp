/*
 * Checks that a file's type is recognised from its leading bytes and, separately, from its
 * extension. Small builders make the heads in memory: plain bytes, one Ogg page, or a payload
 * behind an ID3v2 tag. The first test wraps each head in a reader callback, passes it to
 * sniff_content and compares the answer with the table row, where nullopt means that no type may
 * be claimed.
 */
#include "scanner/tags/sniff.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace tags = scanner::tags;
using namespace std::literals;
using tags::FileType;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Stands in for a file: a read at or past the end gives no bytes, and one that crosses the end is
// cut short. With 4 bytes of data, a read of 10 at offset 2 returns 2.
tags::ReadAt over(Bytes data) {
  return [data = std::move(data)](std::uint64_t at, std::size_t n) {
    if (at >= data.size()) return Bytes{};
    return Bytes(data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(std::min(data.size(), at + n)));
  };
}

Bytes ogg(std::string_view packet) {
  Bytes b = bytes("OggS");
  b.resize(26, 0);
  b.push_back(1);   // one segment
  b.push_back(30);  // of 30 bytes
  auto p = bytes(packet);
  b.insert(b.end(), p.begin(), p.end());
  // The segment is declared as 30 bytes, so these zeros keep the page from ending early however
  // short the packet's magic is.
  b.resize(b.size() + 30, 0);
  return b;
}

Bytes with_id3(Bytes rest, bool footer = false) {
  // ID3v2 sizes carry 7 bits a byte: 0x01, 0x02 is 1 * 128 + 2. Header and footer are not counted
  // in it, so the payload begins at 140, or at 150 when flag 0x10 announces a footer.
  Bytes b{'I', 'D', '3', 4, 0, static_cast<std::uint8_t>(footer ? 0x10 : 0), 0, 0, 0x01, 0x02};  // 130-byte body
  b.resize(10 + 130 + (footer ? 10 : 0), 0);
  b.insert(b.end(), rest.begin(), rest.end());
  return b;
}

}  // namespace

TEST(Sniff, Signatures) {
  struct Case {
    const char* name;
    Bytes head;
    std::optional<FileType> type;
  };
  const Bytes mp3{0xFF, 0xFB, 0x90, 0x64, 0, 0, 0, 0};
  // Shares its sync bits with the MPEG frame above; the layer bits differ, 00 in 0xF1 against 01
  // in 0xFB.
  const Bytes adts{0xFF, 0xF1, 0x50, 0x80, 0x02, 0x1F, 0xFC};
  // Heads with zero bytes need the sv suffix, as a plain literal would end at the first zero. Some
  // literals are split because a hex escape would swallow a following A or F.
  const Case cases[] = {
      {"flac", bytes("fLaC\0\0\0\x22"sv), FileType::Flac},
      {"flac after id3", with_id3(bytes("fLaC")), FileType::Flac},
      {"flac after id3 with footer", with_id3(bytes("fLaC"), true), FileType::Flac},
      {"vorbis", ogg("\x01vorbis"), FileType::Vorbis},
      {"opus", ogg("OpusHead"), FileType::Opus},
      {"speex", ogg("Speex   "), FileType::Speex},
      {"ogg flac is none of ours",
       ogg("\x7F"
           "FLAC"),
       std::nullopt},
      {"wav", bytes("RIFF\x10\0\0\0WAVEfmt "sv), FileType::Wav},
      {"riff that is not wave", bytes("RIFF\x10\0\0\0AVI LIST"sv), std::nullopt},
      {"aiff",
       bytes("FORM\0\0\0\x10"
             "AIFFCOMM"sv),
       FileType::Aiff},
      {"aifc",
       bytes("FORM\0\0\0\x10"
             "AIFCFVER"sv),
       FileType::Aiff},
      {"mp4",
       bytes("\0\0\0\x20"
             "ftypM4A "sv),
       FileType::Mp4},
      {"ape", bytes("MAC \x96\x0f"), FileType::Ape},
      {"mpc sv8", bytes("MPCKSH"), FileType::Mpc},
      {"mpc sv7", bytes("MP+\x07"), FileType::Mpc},
      {"wavpack", bytes("wvpk\x20\0\0\0"sv), FileType::WavPack},
      {"mpeg frame", mp3, FileType::Mpeg},
      {"mpeg after id3", with_id3(mp3), FileType::Mpeg},
      {"adts", adts, FileType::Aac},
      {"adts after id3", with_id3(adts), FileType::Aac},
      // The 14-bit FLAC frame sync also opens an MPEG-2 ADTS header; the
      // header's CRC-8 tells them apart.
      {"flac frame", Bytes{0xFF, 0xF8, 0xC9, 0xA8, 0x00, 0x8D, 0x18, 0}, FileType::Flac},
      {"flac frame after id3", with_id3(Bytes{0xFF, 0xF8, 0xC9, 0xA8, 0x00, 0x8D, 0x18, 0}), FileType::Flac},
      {"flac frame with a wrong crc", Bytes{0xFF, 0xF8, 0xC9, 0xA8, 0x00, 0x8E, 0x18, 0}, FileType::Aac},
      {"reserved mpeg version", Bytes{0xFF, 0xEB, 0x90, 0x64}, std::nullopt},
      {"id3 then nothing known", with_id3(bytes("hello")), std::nullopt},
      {"dsf is not the tag reader's", bytes("DSD \x1c\0\0\0\0\0\0\0"sv), std::nullopt},
      {"text", bytes("just words"), std::nullopt},
      {"empty", Bytes{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(tags::sniff_content(over(c.head)), c.type) << c.name;
}

TEST(Sniff, Extensions) {
  // Case and the leading dot must not matter.
  EXPECT_EQ(tags::type_from_extension(".MP3"), FileType::Mpeg);
  EXPECT_EQ(tags::type_from_extension("m4b"), FileType::Mp4);
  EXPECT_EQ(tags::type_from_extension(".oga"), FileType::Vorbis);
  EXPECT_EQ(tags::type_from_extension(".dsf"), std::nullopt);
  EXPECT_EQ(tags::type_from_extension(""), std::nullopt);
}
