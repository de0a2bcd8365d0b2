/*
 * Checks that a root folder opens files beneath it and refuses paths and links that lead out of
 * it. Each test builds its own tree on disk, with files inside and outside the root and links
 * between them where the system allows it. The first two tests run the same checks with both
 * opening methods, which must agree on what is served and what is refused.
 */
#include "platform/contained.hpp"

#include <gtest/gtest.h>

#include "temp_dir.hpp"

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace {

// base/root/{a.txt, sub/b.txt, links...} and base/outside.txt
struct ContainedTree {
  fs::path base;
  fs::path root;
  bool links = true;  // false where the system makes none
  ContainedTree() {
    base = platform_test_dir("contained");
    root = base / "root";
    fs::create_directories(root / "sub");
    fs::create_directories(base / "elsewhere");
    std::ofstream(root / "a.txt") << "a";
    std::ofstream(root / "sub" / "b.txt") << "b";
    std::ofstream(base / "outside.txt") << "out";
    std::ofstream(base / "elsewhere" / "x.txt") << "x";
    // A relative target counts from the link's own folder, so "../outside.txt" in root means
    // base/outside.txt. The chain stops at the first link that can't be made, and one failure
    // turns off all the link cases. The last argument marks a link to a folder.
    links = make_link("sub/b.txt", root / "link_in") && make_link(root / "sub" / "b.txt", root / "absolute_in") &&
            make_link("../outside.txt", root / "link_out") && make_link(base / "outside.txt", root / "absolute_out") &&
            make_link("../elsewhere", root / "folder_out", true) && make_link("sub", root / "folder_in", true);
  }
  ~ContainedTree() { fs::remove_all(base); }
};

// A failed read turns into a text that no case expects, so it shows up as a mismatch.
std::string read_handle(platform::Handle& h) { return platform::read_all(h).value_or("<read failed>"); }

}  // namespace

TEST(PlatformRoot, OpensInsideAndRefusesEveryWayOut) {
  struct Case {
    const char* relative;
    std::optional<std::string> text;  // none: refused
    // Looked at only when no text is expected; rows that open leave it at its default.
    platform::ErrorKind refused = platform::ErrorKind::other;
    bool through_link = false;
  };
  constexpr auto outside = platform::ErrorKind::outside_root;
  // What counts is where a path ends, not whether it holds "..": "sub/../a.txt" comes back to root
  // and opens, while "sub/../../outside.txt" climbs one folder further, to base, and is refused.
  const Case cases[] = {
      {"a.txt", "a"},
      {"sub/b.txt", "b"},
      {"./sub//b.txt", "b"},
      {"/a.txt", "a"},  // a leading slash stays beneath the root
      {"link_in", "b", {}, true},
      {"absolute_in", "b", {}, true},  // refused by the kernel's way, inside after all
      {"folder_in/b.txt", "b", {}, true},
      {"sub/../a.txt", "a"},
      {"../outside.txt", std::nullopt, outside},
      {"sub/../../outside.txt", std::nullopt, outside},
      {"link_out", std::nullopt, outside, true},
      {"absolute_out", std::nullopt, outside, true},
      {"folder_out/x.txt", std::nullopt, outside, true},
      {"missing.txt", std::nullopt, platform::ErrorKind::not_found},
  };
  ContainedTree tree;
  for (const auto method : {platform::Root::Method::beneath, platform::Root::Method::check_after}) {
    const char* way = method == platform::Root::Method::beneath ? "beneath" : "check_after";
    auto root = platform::Root::open(tree.root, method);
    ASSERT_TRUE(root) << way;
    for (const auto& c : cases) {
      if (c.through_link && !tree.links) continue;
      auto file = root->open_file(c.relative);
      if (c.text) {
        ASSERT_TRUE(file) << way << " " << c.relative << ": " << file.error().message;
        EXPECT_EQ(read_handle(*file), *c.text) << way << " " << c.relative;
      } else {
        ASSERT_FALSE(file) << way << " " << c.relative;
        // The kind matters as well as the refusal: a file that is merely missing must not be
        // reported as lying outside.
        EXPECT_EQ(file.error().kind, c.refused) << way << " " << c.relative << ": " << file.error().message;
      }
    }
  }
}

TEST(PlatformRoot, AHeldRootKnowsWhetherItsPathStillReachesIt) {
  if (under_wine())
    GTEST_SKIP() << "wine names a folder's handle by the path it was opened at, after a rename too; Windows and "
                    "Linux by where it is";
  ContainedTree tree;
  for (const auto method : {platform::Root::Method::beneath, platform::Root::Method::check_after}) {
    // The first round removes the root at its end, so the second has to make the folder and its
    // file again.
    fs::create_directories(tree.root);
    std::ofstream(tree.root / "a.txt") << "a";
    auto root = platform::Root::open(tree.root, method);
    ASSERT_TRUE(root);
    EXPECT_TRUE(root->still_at(tree.root));
    // Renamed and replaced: the path now names another folder; the held one
    // still serves what it holds.
    fs::rename(tree.root, tree.base / "moved");
    // The new folder has the same path but no a.txt, so the open below can only succeed through
    // the folder held since before the rename.
    fs::create_directories(tree.root);
    EXPECT_FALSE(root->still_at(tree.root));
    auto file = root->open_file("a.txt");
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_EQ(read_handle(*file), "a");
    fs::remove_all(tree.root);
    fs::remove_all(tree.base / "moved");
  }
}

// A file and a missing path must fail with different kinds, already when the root is opened.
TEST(PlatformRoot, ANonFolderRootIsRefused) {
  ContainedTree tree;
  EXPECT_EQ(platform::Root::open(tree.root / "a.txt").error().kind, platform::ErrorKind::not_a_directory);
  EXPECT_EQ(platform::Root::open(tree.root / "none").error().kind, platform::ErrorKind::not_found);
}
