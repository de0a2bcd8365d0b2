#include "scanner/pipeline/identity.hpp"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <string>

namespace {

using scanner::pipeline::file_pid;
using scanner::pipeline::file_time_text;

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
  EXPECT_EQ(file_pid("Track.FLAC", 1234, 5678), "local:" + sha256_hex("corvantique-file-v1\0track.flac\0"s
                                                                      "1234\0"s
                                                                      "5678"));
  // Without a duration the input ends with the zero after the size.
  EXPECT_EQ(file_pid("a.wav", 0, std::nullopt), "local:" + sha256_hex("corvantique-file-v1\0a.wav\0"s
                                                                      "0\0"s));
  EXPECT_EQ(file_pid("a.wav", 0, std::nullopt).size(), 70u);
}

TEST(FileIdentity, FoldsLetterCaseOnlyAndSigmaByPosition) {
  EXPECT_EQ(file_pid("Track.FLAC", 10, 1), file_pid("track.flac", 10, 1));
  EXPECT_NE(file_pid("track2.flac", 10, 1), file_pid("track.flac", 10, 1));
  EXPECT_NE(file_pid("track.flac", 11, 1), file_pid("track.flac", 10, 1));
  EXPECT_NE(file_pid("track.flac", 10, std::nullopt), file_pid("track.flac", 10, 1));
  // Final sigma at the end of a word, the medial one inside it.
  EXPECT_EQ(scanner::pipeline::name_key("ΟΔΟΣ"), "οδος");
  EXPECT_EQ(scanner::pipeline::name_key("ΟΔΟΣ 1.flac"), "οδος 1.flac");
  EXPECT_EQ(scanner::pipeline::name_key("ΣΑ"), "σα");
}

TEST(FileIdentity, FileTimeText) {
  constexpr std::uint64_t epoch = 116444736000000000ULL;
  EXPECT_EQ(file_time_text(epoch), "1970-01-01T00:00:00Z");
  EXPECT_EQ(file_time_text(epoch + 15'000'000), "1970-01-01T00:00:01Z");  // 1.5 s drops to 1
  EXPECT_EQ(file_time_text(epoch - 15'000'000), "1969-12-31T23:59:59Z");  // -1.5 s drops to -1
  EXPECT_EQ(file_time_text(0), "1601-01-01T00:00:00Z");
  EXPECT_EQ(scanner::pipeline::file_time_from_unix_ns(1'500'000'000), epoch + 15'000'000);
  EXPECT_EQ(file_time_text(scanner::pipeline::file_time_from_unix_ns(1'700'000'000'000'000'000)),
            "2023-11-14T22:13:20Z");
}

}  // namespace
