#include "platform/path_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace fs = std::filesystem;

// On this system a path's text is its bytes, kept as they are both ways,
// invalid UTF-8 included: a file is found again under the name it has.
TEST(PlatformPathText, UTF8AndPathsGoBothWaysUnchanged) {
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
}
