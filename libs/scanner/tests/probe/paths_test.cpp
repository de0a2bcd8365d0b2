/*
 * Pins down how paths become text: one helper strips the Windows verbatim prefix, the other gives
 * a slash-separated form without leading slashes, lower-cased where the file system ignores case.
 */
#include "scanner/probe/paths.hpp"

#include <gtest/gtest.h>

namespace {

using scanner::probe::display_path;
using scanner::probe::strip_verbatim_prefix;

TEST(ProbePaths, VerbatimPrefix) {
  EXPECT_EQ(strip_verbatim_prefix("\\\\?\\UNC\\server\\share\\a"), "\\\\server\\share\\a");
  EXPECT_EQ(strip_verbatim_prefix("\\\\?\\C:\\Music"), "C:\\Music");
  EXPECT_EQ(strip_verbatim_prefix("/srv/music"), "/srv/music");
  // A byte that is not UTF-8 turns into U+FFFD, the bytes EF BF BD.
  EXPECT_EQ(strip_verbatim_prefix(std::string("/srv/m\xFFusic")), "/srv/m\xEF\xBF\xBDusic");
}

TEST(ProbePaths, MatchPathKeepsCaseOnlyWhereTheFileSystemDoes) {
  EXPECT_EQ(display_path({std::filesystem::path("/srv/Music/Ä"), true}), "srv/Music/Ä");
  // Lower-casing reaches past ASCII.
  EXPECT_EQ(display_path({std::filesystem::path("/srv/Music/Ä"), false}), "srv/music/ä");
  EXPECT_EQ(display_path({std::filesystem::path("\\\\?\\C:\\Music\\Jazz"), false}), "c:/music/jazz");
  EXPECT_EQ(display_path({std::filesystem::path("\\\\?\\UNC\\nas\\Share"), false}), "nas/share");
}

}  // namespace
