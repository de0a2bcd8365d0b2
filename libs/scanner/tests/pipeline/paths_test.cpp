/*
 * Checks the way from configured or stored path text to a place on disk. relative_to_root and
 * relative_path_text join text to a root, and inspect_root vets the root itself. For a chosen
 * subfolder, normalise_target judges the text alone and target_start then follows it on disk.
 * Tests that need real files build them in a temporary folder that goes away with its scope.
 */
#include "scanner/pipeline/paths.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using scanner::pipeline::LibraryPathError;

struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp writes the final name over the X characters, so it needs a mutable buffer.
    std::string tmpl = (fs::temp_directory_path() / "cv-paths-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

TEST(RelativeToRoot, RefusesParentPartsOnly) {
  const fs::path root = "/lib";
  struct Case {
    const char* relative;
    const char* expected;  // nullptr: refused
  };
  const std::vector<Case> cases = {
      {"", "/lib"},
      {"a/b.flac", "/lib/a/b.flac"},
      {"a\\b.flac", "/lib/a/b.flac"},
      {"a/..b", "/lib/a/..b"},
      {"a//./b", "/lib/a/b"},
      {"/abs/x", "/lib/abs/x"},
      {"a/../b", nullptr},
      {"..", nullptr},
      {"a\\..\\b", nullptr},
  };
  // Backslashes count as separators and parts are judged whole: a\..\b has a parent part and is
  // refused, while ..b is an ordinary name.
  for (const auto& c : cases) {
    auto out = scanner::pipeline::relative_to_root(root, c.relative);
    if (!c.expected) {
      ASSERT_FALSE(out) << c.relative;
      EXPECT_EQ(out.error().text(), std::string("путь вне библиотечного корня: ") + c.relative);
    } else {
      ASSERT_TRUE(out) << c.relative;
      EXPECT_EQ(out->string(), c.expected) << c.relative;
    }
  }
  EXPECT_EQ(scanner::pipeline::relative_path_text(root, "A/x.cue"), "/lib/A/x.cue");
  // A refused path comes back as given, without the root in front.
  EXPECT_EQ(scanner::pipeline::relative_path_text(root, "../x.cue"), "../x.cue");
}

// Error paths are stored as text: a file found under its raw bytes is named
// with those bytes escaped again, never as bytes that are not UTF-8.
TEST(RelativePathText, ARawNameFoundOnDiskStaysText) {
  TempDir dir;
  fs::create_directory(dir.path / "\xc9t\xe9");
  std::ofstream(dir.path / "\xc9t\xe9" / "caf\xe9.cue") << "x";
  // An undecodable byte is stored as U+FFFD (EF BF BD) plus its two hex digits, so byte E9 becomes
  // U+FFFD and the text E9. The literal is split because a hex escape would swallow the digits
  // after it.
  const std::string stored =
      "\xef\xbf\xbd"
      "C9t\xef\xbf\xbd"
      "E9/caf\xef\xbf\xbd"
      "E9.cue";
  auto raw = scanner::pipeline::relative_to_root(dir.path, stored);
  ASSERT_TRUE(raw);
  // Holds only if the escapes were turned back into the raw bytes the folder was created with.
  EXPECT_TRUE(fs::exists(*raw));
  EXPECT_EQ(scanner::pipeline::relative_path_text(dir.path, stored), dir.path.string() + "/" + stored);
}

TEST(InspectRoot, ErrorsNameTheConfiguredPath) {
  TempDir dir;
  std::ofstream(dir.path / "file.txt") << "x";
  auto ok = scanner::pipeline::inspect_root(dir.path.string() + "/./");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->canonical, fs::canonical(dir.path));

  const std::string missing = (dir.path / "gone").string();
  const std::string file = (dir.path / "file.txt").string();
  EXPECT_EQ(scanner::pipeline::inspect_root("").error().text(), "путь библиотеки пуст");
  EXPECT_EQ(scanner::pipeline::inspect_root(missing).error().text(), "путь библиотеки недоступен: " + missing);
  EXPECT_EQ(scanner::pipeline::inspect_root(file).error().text(), "путь библиотеки не является каталогом: " + file);
}

TEST(SelectiveTarget, OutsideInputCannotLeaveTheRoot) {
  struct Case {
    const char* stored;
    const char* prefix;  // nullptr: refused
  };
  const std::vector<Case> cases = {
      {"Artist/Album", "Artist/Album"},
      {"Artist\\Album\\", "Artist/Album"},
      {"", ""},
      {"../etc", nullptr},
      {"Artist/../../x", nullptr},
      {"/etc", nullptr},
      {"\\\\server\\share", nullptr},
#ifdef _WIN32
      {"C:\\Music", nullptr},
      {"Artist/D:x", nullptr},
#else
      {"Live: 1999", "Live: 1999"},
      {"Artist/D:x", "Artist/D:x"},
#endif
  };
  // A leading slash is refused here, while relative_to_root joins /abs/x below the root.
  for (const auto& c : cases) {
    auto out = scanner::pipeline::normalise_target(c.stored);
    if (!c.prefix) {
      ASSERT_FALSE(out) << c.stored;
      EXPECT_EQ(out.error().kind, LibraryPathError::Kind::OutsideRoot);
    } else {
      ASSERT_TRUE(out) << c.stored;
      EXPECT_EQ(*out, c.prefix);
    }
  }

  // A link inside the root that points out of it is refused as a start.
  TempDir lib;
  TempDir elsewhere;
  fs::create_directories(lib.path / "Artist" / "Album");
  fs::create_directory_symlink(elsewhere.path, lib.path / "Escape");
  // The temporary folder may itself lie behind a link, so it is resolved before results are
  // compared with it.
  const auto root = fs::canonical(lib.path);
  auto inside = scanner::pipeline::target_start(root, "Artist/Album");
  ASSERT_TRUE(inside);
  EXPECT_EQ(*inside, root / "Artist" / "Album");
  EXPECT_FALSE(scanner::pipeline::target_start(root, "Escape"));
  EXPECT_FALSE(scanner::pipeline::target_start(root, "Escape/sub"));
}

TEST(SelectiveTarget, ContainsIsBytewise) {
  // Without a path id the prefix alone decides. It must match up to a slash or the end of the
  // text, so A/BC falls outside A/B.
  scanner::pipeline::ScanTarget target{std::nullopt, "A/B"};
  EXPECT_TRUE(target.contains("lp_1", "A/B"));
  EXPECT_TRUE(target.contains("lp_1", "A/B/c.flac"));
  EXPECT_FALSE(target.contains("lp_1", "A/BC/d.flac"));
  EXPECT_FALSE(target.contains("lp_1", "a/b/c.flac"));
  // An empty prefix takes in the whole library path, leaving the id to decide.
  scanner::pipeline::ScanTarget one_path{std::string("lp_1"), ""};
  EXPECT_TRUE(one_path.contains("lp_1", "x.flac"));
  EXPECT_FALSE(one_path.contains("lp_2", "x.flac"));
}

}  // namespace
