/*
 * Pins how paths become text: Windows verbatim prefixes are removed, match paths lose their
 * leading slashes and, when the flag is false, their case, and relative paths are joined to a root
 * with forward slashes.
 */
#include "scanner/probe_paths.hpp"

#include <gtest/gtest.h>

namespace {

using scanner::probe::display_path;
using scanner::probe::full_display_path;
using scanner::probe::strip_verbatim_prefix;

TEST(ProbePaths, VerbatimPrefix) {
  EXPECT_EQ(strip_verbatim_prefix("\\\\?\\UNC\\server\\share\\a"), "\\\\server\\share\\a");
  EXPECT_EQ(strip_verbatim_prefix("\\\\?\\C:\\Music"), "C:\\Music");
  EXPECT_EQ(strip_verbatim_prefix("/srv/music"), "/srv/music");
  // 0xFF cannot occur in UTF-8, so it becomes U+FFFD (EF BF BD) and the text stays valid.
  EXPECT_EQ(strip_verbatim_prefix(std::string("/srv/m\xFFusic")), "/srv/m\xEF\xBF\xBDusic");
}

TEST(ProbePaths, MatchPathKeepsCaseOnlyWhereTheFileSystemDoes) {
  EXPECT_EQ(display_path({"/srv/Music/Ä", true}), "srv/Music/Ä");
  // Case folding must reach beyond ASCII: Ä becomes ä.
  EXPECT_EQ(display_path({"/srv/Music/Ä", false}), "srv/music/ä");
  EXPECT_EQ(display_path({"\\\\?\\C:\\Music\\Jazz", false}), "c:/music/jazz");
  EXPECT_EQ(display_path({"\\\\?\\UNC\\nas\\Share", false}), "nas/share");
}

TEST(ProbePaths, FullDisplayPathOfARelativePath) {
  EXPECT_EQ(full_display_path("/srv/music", "Artist/Album/01.flac"), "/srv/music/Artist/Album/01.flac");
  EXPECT_EQ(full_display_path("/srv/music", "Artist\\Album"), "/srv/music/Artist/Album");
  EXPECT_EQ(full_display_path("/srv/music", ""), "/srv/music");
  // Separators alone name no component, so the root comes back without a trailing slash, as for
  // the empty path.
  EXPECT_EQ(full_display_path("/srv/music", "//"), "/srv/music");
  // Cannot be resolved under the root: kept as given.
  EXPECT_EQ(full_display_path("/srv/music", "a/../../etc"), "a/../../etc");
}

}  // namespace
