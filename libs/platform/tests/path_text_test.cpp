#include "platform/path_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace fs = std::filesystem;

// On POSIX a path's text is its bytes, kept as they are both ways, invalid
// UTF-8 included: a file is found again under the name it has.
TEST(PlatformPathText, UTF8AndPathsGoBothWaysUnchanged) {
#ifdef _WIN32
  GTEST_SKIP() << "a Windows path is UTF-16, not bytes: its rows are in UTF16BothWaysAndInvalidBytesReplaced";
#else
  for (const std::string& text : {std::string("/music/Artist/01 Song.flac"), std::string("/m/Сплин/Альбом"),
                                  std::string("/m/caf\xE9.flac"), std::string("relative/a b"), std::string()}) {
    const fs::path path = platform::path_from_utf8(text);
    EXPECT_EQ(path.native(), text);
    EXPECT_EQ(platform::utf8_of(path), text);
    fs::path::string_type built = platform::path_from_utf8("/m").native();
    built.push_back(fs::path::preferred_separator);
    platform::append_utf8(built, text);
    EXPECT_EQ(platform::utf8_of(fs::path(built)), "/m/" + text);
  }
#endif
}

#ifdef _WIN32
// A Windows path is UTF-16: valid UTF-8 goes both ways unchanged, what is not
// UTF-8 becomes U+FFFD.
TEST(PlatformPathText, UTF16BothWaysAndInvalidBytesReplaced) {
  struct Row {
    std::string text;
    std::wstring native;
    std::string back;
  };
  const Row rows[] = {
      {"C:\\music\\Artist\\01 Song.flac", L"C:\\music\\Artist\\01 Song.flac", "C:\\music\\Artist\\01 Song.flac"},
      {"/m/Сплин/Альбом", L"/m/Сплин/Альбом", "/m/Сплин/Альбом"},
      {"/m/\xF0\x9F\x8E\xB5.flac", L"/m/\U0001F3B5.flac", "/m/\xF0\x9F\x8E\xB5.flac"},  // past the BMP
      {"/m/caf\xE9.flac", L"/m/caf\uFFFD.flac", "/m/caf\xEF\xBF\xBD.flac"},
      {"relative/a b", L"relative/a b", "relative/a b"},
      {"", L"", ""},
  };
  for (const Row& row : rows) {
    const fs::path path = platform::path_from_utf8(row.text);
    EXPECT_EQ(path.native(), row.native) << row.back;
    EXPECT_EQ(platform::utf8_of(path), row.back);
    fs::path::string_type built = platform::path_from_utf8("C:").native();
    built.push_back(fs::path::preferred_separator);
    platform::append_utf8(built, row.text);
    EXPECT_EQ(platform::utf8_of(fs::path(built)), "C:\\" + row.back);
  }
  // A lone surrogate from the system has no UTF-8: it becomes U+FFFD.
  EXPECT_EQ(platform::utf8_of(fs::path(std::wstring{L'a', wchar_t(0xD800), L'b'})), "a\uFFFDb");
}
#endif
