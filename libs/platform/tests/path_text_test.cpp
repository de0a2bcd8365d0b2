#include "platform/path_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/directory.hpp"
#include "platform/file.hpp"
#include "temp_dir.hpp"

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
    EXPECT_EQ(platform::with_suffix(path, "-wal").native(), text + "-wal");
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
    EXPECT_EQ(platform::with_suffix(path, ".tmp-\u0439").native(), row.native + L".tmp-\u0439") << row.back;
  }
  // A lone surrogate from the system has no UTF-8: it becomes U+FFFD.
  EXPECT_EQ(platform::utf8_of(fs::path(std::wstring{L'a', wchar_t(0xD800), L'b'})), "a\uFFFDb");
}
#endif

// Names no single code page holds (Cyrillic, Japanese, past the BMP) reach
// the system and come back from its listing as the same text, a name with a
// suffix added included.
TEST(PlatformPathText, NamesOfEveryScriptGoToTheSystemAndBack) {
  const auto dir = platform_test_dir("path-text-names");
  const std::vector<std::string> names = {"\u0421\u043f\u043b\u0438\u043d \u2014 \u0442\u0435\u043a.flac",
                                          "\u591c\u306b\u99c6\u3051\u308b.flac", "caf\u00e9 \U0001F3B5.flac"};
  std::vector<std::string> expected;
  for (const std::string& name : names) {
    const fs::path path = dir / platform::path_from_utf8(name);
    for (const fs::path& made : {path, platform::with_suffix(path, ".tmp")}) {
      auto file = platform::open_file(made, platform::OpenMode::create_new);
      ASSERT_TRUE(file) << platform::utf8_of(made) << ": " << file.error().message;
      ASSERT_TRUE(platform::write_all(*file, std::string_view("abc")));
    }
    expected.push_back(name);
    expected.push_back(name + ".tmp");
  }
  auto listing = platform::Directory::open(dir);
  ASSERT_TRUE(listing);
  std::vector<std::string> listed;
  for (;;) {
    auto entry = listing->next();
    ASSERT_TRUE(entry);
    if (!*entry) break;
    listed.push_back((*entry)->name);
    EXPECT_EQ(listing->info(**entry)->size, 3u) << (*entry)->name;
    EXPECT_EQ(platform::info_of(dir / platform::path_from_utf8((*entry)->name))->size, 3u) << (*entry)->name;
  }
  std::sort(listed.begin(), listed.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);
  listing = tl::unexpected(platform::Error{});
  fs::remove_all(dir);
}
