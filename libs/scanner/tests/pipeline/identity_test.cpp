/*
 * Checks the values that identify a file: a pid hashed from its folded name, size and duration,
 * and a content key made from what the file holds. The expected pids are built here byte by byte
 * and hashed with OpenSSL, so a change to the layout of the hashed input fails even if the code
 * stays consistent with itself. The time conversions are checked around the Unix epoch, and the
 * content keys on small files written to a temporary folder.
 */
#include "scanner/pipeline/identity.hpp"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "fixture_gen/temp_dir.hpp"

namespace {

using scanner::pipeline::file_pid;
using scanner::pipeline::file_time_text;

// Gives the digest as lower-case hex, two digits a byte with the high half first: 0x3f becomes
// "3f". SHA-256 has 32 bytes, so the result has 64 characters.
std::string sha256_hex(const std::string& input) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    static const char hex[] = "0123456789abcdef";
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

TEST(FileIdentity, IsTheDigestOfNameSizeAndDuration) {
  using namespace std::string_literals;
  // The s suffix keeps the zero bytes, at which a plain C string would end. The literals are split
  // after each \0 because digits right behind it would join the escape: "\01234" starts with the
  // octal \012.
  EXPECT_EQ(file_pid("Track.FLAC", 1234, 5678), "local:" + sha256_hex("corvantique-file-v1\0track.flac\0"s
                                                                      "1234\0"s
                                                                      "5678"));
  // Without a duration the input ends with the zero after the size.
  EXPECT_EQ(file_pid("a.wav", 0, std::nullopt), "local:" + sha256_hex("corvantique-file-v1\0a.wav\0"s
                                                                      "0\0"s));
  // Six characters of "local:" and 64 hex digits make 70.
  EXPECT_EQ(file_pid("a.wav", 0, std::nullopt).size(), 70u);
}

TEST(FileIdentity, FoldsLetterCaseOnlyAndSigmaByPosition) {
  EXPECT_EQ(file_pid("Track.FLAC", 10, 1), file_pid("track.flac", 10, 1));
  EXPECT_NE(file_pid("track2.flac", 10, 1), file_pid("track.flac", 10, 1));
  EXPECT_NE(file_pid("track.flac", 11, 1), file_pid("track.flac", 10, 1));
  EXPECT_NE(file_pid("track.flac", 10, std::nullopt), file_pid("track.flac", 10, 1));
  // Final sigma at the end of a word, the medial one inside it.
  EXPECT_EQ(scanner::pipeline::name_key("ΟΔΟΣ"), "οδος");
  // The space ends the word, so the last sigma before it is still a final one.
  EXPECT_EQ(scanner::pipeline::name_key("ΟΔΟΣ 1.flac"), "οδος 1.flac");
  EXPECT_EQ(scanner::pipeline::name_key("ΣΑ"), "σα");
}

TEST(FileIdentity, FileTimeText) {
  // The Unix epoch in ticks of 100 ns counted from 1601, so 15,000,000 ticks are 1.5 s.
  constexpr std::uint64_t epoch = 116444736000000000ULL;
  EXPECT_EQ(file_time_text(epoch), "1970-01-01T00:00:00Z");
  EXPECT_EQ(file_time_text(epoch + 15'000'000), "1970-01-01T00:00:01Z");  // 1.5 s drops to 1
  // The fraction is cut towards zero on both sides of the epoch; rounding down would give 23:59:58
  // here.
  EXPECT_EQ(file_time_text(epoch - 15'000'000), "1969-12-31T23:59:59Z");  // -1.5 s drops to -1
  EXPECT_EQ(file_time_text(0), "1601-01-01T00:00:00Z");
  EXPECT_EQ(scanner::pipeline::file_time_from_unix_ns(1'500'000'000), epoch + 15'000'000);
  EXPECT_EQ(file_time_text(scanner::pipeline::file_time_from_unix_ns(1'700'000'000'000'000'000)),
            "2023-11-14T22:13:20Z");
}

}  // namespace

// What a file holds: a FLAC file's stored audio MD5, else the digest of its
// two ends, with the size; a file made here byte by byte.
TEST(FileIdentity, ContentKeyOfAFile) {
  fixture_gen::TempDir dir("content");
  auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return dir / name;
  };
  // The FLAC marker, then a block header that says last block, type STREAMINFO, 34 bytes long. The
  // 18 filler bytes and the 16 of the MD5 make up those 34. The header needs its explicit length
  // because it holds zero bytes.
  std::string info = "fLaC" + std::string("\x80\x00\x00\x22", 4) + std::string(18, '\x01');
  const std::string md5 = "0123456789abcdef";
  // Both tails are 16 bytes long: the key ends with the file size, so tails of different lengths
  // would give different keys despite the same MD5.
  const std::string flac = info + md5 + "rest of one file";
  const std::string other_tags = info + md5 + "rest of another!";
  // An MD5 of zeros means that none was stored, so this file must get the kind of key that starts
  // with "e".
  const std::string no_md5 = info + std::string(16, '\0') + "rest";
  const std::string big = std::string(70 * 1024, 'a') + std::string(70 * 1024, 'b');
  std::string big_middle = big;
  // Offset 71,679 of 143,360 bytes: the first 64 KiB end at 65,535 and the last start at 77,824.
  big_middle[70 * 1024 - 1] = 'z';  // past the first 64 KiB and before the last
  std::string big_end = big;
  big_end.back() = 'z';
  struct Case {
    const char* name;
    std::string bytes;
    std::string prefix;
  };
  // After the "f" comes the MD5 in hex: the character 0 is byte 30, and f is 66.
  const std::vector<Case> cases = {{"flac", flac, "f30313233343536373839616263646566:"},
                                   {"other tags", other_tags, "f30313233343536373839616263646566:"},
                                   {"no md5", no_md5, "e"},
                                   {"big", big, "e"},
                                   {"big middle", big_middle, "e"},
                                   {"big end", big_end, "e"}};
  std::map<std::string, std::string> keys;
  for (const Case& c : cases) {
    auto key = scanner::pipeline::content_key(write(c.name, c.bytes), static_cast<std::int64_t>(c.bytes.size()));
    ASSERT_TRUE(key) << c.name;
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix.
    EXPECT_EQ(key->rfind(c.prefix, 0), 0u) << c.name << " " << *key;
    EXPECT_EQ(key->substr(key->rfind(':') + 1), std::to_string(c.bytes.size())) << c.name;
    keys[c.name] = *key;
  }
  EXPECT_EQ(keys["flac"], keys["other tags"]);
  EXPECT_EQ(keys["big"], keys["big middle"]);  // the middle is not read
  EXPECT_NE(keys["big"], keys["big end"]);
  EXPECT_FALSE(scanner::pipeline::content_key(dir / "absent", 10));
}
