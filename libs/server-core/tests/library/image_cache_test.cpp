// The cover cache's judgement of store file names and of a folder tree,
// with the walk's clock set by the test.

#include "server_core/library/image_cache.hpp"

#include "fixture_gen/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace ic = server_core::library::image_cache;
namespace fs = std::filesystem;

namespace {

// A key is 64 lower-case hexadecimal digits. kOther is a second well-formed key that matches none
// of the kKey files.
const std::string kKey(64, 'c');
const std::string kOther = std::string(63, 'd') + "e";

TEST(ImageCacheNames, KeyOfAFileName) {
  struct Case {
    std::string name;
    std::optional<std::string> key;
  };
  // A name has a key when the 64 digits are followed by a dot or by a size suffix. Once ".tmp" is
  // taken off, something of that form must remain, so a key with only ".tmp" after it counts as
  // bare.
  const std::vector<Case> cases = {
      {kKey + ".jpg", kKey},
      {kKey + "-256.jpg", kKey},
      {kKey + ".jpg.tmp", kKey},
      {kKey + "-64.jpg.abc123.tmp", kKey},
      {kKey + ".", kKey},
      {kKey, std::nullopt},           // a bare key
      {kKey + ".tmp", std::nullopt},  // a bare key's temporary file
      {kKey + "_64.jpg", std::nullopt},
      {std::string(63, 'c') + "C.jpg", std::nullopt},  // upper case is no key
      {std::string(63, 'c') + "g.jpg", std::nullopt},
      {"readme", std::nullopt},
      {"", std::nullopt},
      {".tmp", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto key = ic::file_key(c.name);
    // Copies the found key into an owned string so that both sides are the same optional type and
    // compare by value.
    EXPECT_EQ(key ? std::optional<std::string>(std::string(*key)) : std::nullopt, c.key) << c.name;
  }
}

// `now` is read once, when the tree is made, and used both to date the files and to judge them.
// Ages are therefore exact, and 1799 and 1800 seconds can be told apart however slowly the test
// runs.
struct Tree {
  fixture_gen::TempDir dir;
  std::chrono::system_clock::time_point now = std::chrono::system_clock::now();

  fs::path file(const fs::path& relative, std::size_t size, std::chrono::seconds age) {
    const fs::path p = dir.path() / relative;
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of this statement. The time must be set after that,
    // or the write would bring it back to the present.
    std::ofstream(p, std::ios::binary) << std::string(size, 'x');
    // last_write_time takes the file clock, so the system-clock time is converted first.
    fs::last_write_time(p, std::chrono::file_clock::from_sys(now - age));
    return p;
  }
  ic::CacheInventory walk(const ic::KeySet& keep) {
    ic::CacheInventory inventory;
    ic::walk_cache_dir(dir.path(), keep, inventory, now);
    return inventory;
  }
};

TEST(ImageCacheWalk, WhatStaysAndWhatGoes) {
  using std::chrono::seconds;
  struct Case {
    std::string name;
    seconds age;
    bool referenced;  // kKey is in the keep set
    bool removable;
  };
  // The limit is 1800 seconds and includes its end: a file of exactly that age may go, one second
  // younger it stays. The key is asked first, so a linked key protects even a stale temporary
  // file.
  const std::vector<Case> cases = {
      {kKey + ".jpg", seconds(4000), true, false},
      {kKey + "-512.jpg", seconds(4000), true, false},
      {kKey + ".jpg.tmp", seconds(4000), true, false},  // stale, but its key is linked
      {kKey + ".jpg", seconds(4000), false, true},
      {kKey + ".jpg.tmp", seconds(1799), false, false},  // a write in progress
      {kKey + ".jpg.tmp", seconds(1800), false, true},
      {kKey + ".png", seconds(1799), false, false},  // young: a scan may link it yet
      {kKey + ".png", seconds(1800), false, true},
      {kKey + ".jpg", seconds(-60), false, false},  // written in the future: age 0
      {kKey, seconds(4000), true, true},            // a bare key names no picture
      {"nested/deeper/" + kKey + "-64.jpg", seconds(4000), false, true},
  };
  for (const auto& c : cases) {
    Tree tree;
    tree.file(c.name, 10, c.age);
    // The unreferenced cases keep another key instead of passing an empty set, so the files are
    // judged against a set that holds something.
    const auto inventory = tree.walk(c.referenced ? ic::KeySet{kKey} : ic::KeySet{kOther});
    // The totals take in each regular file, whether it stays or goes.
    EXPECT_EQ(inventory.files, 1u) << c.name;
    EXPECT_EQ(inventory.bytes, 10u) << c.name;
    EXPECT_EQ(inventory.removable_files, c.removable ? 1u : 0u) << c.name << " " << c.age.count();
    EXPECT_EQ(inventory.removable.size(), c.removable ? 1u : 0u) << c.name;
  }
}

TEST(ImageCacheWalk, LinksAreNeitherCountedNorFollowedAndDeletionEmptiesFolders) {
  Tree tree;
  const auto old = std::chrono::seconds(7200);
  // Inside the temporary directory but beside "store", which is the only folder walked; the two
  // links below are the only ways to reach it.
  const fs::path outside = tree.file("outside/" + kKey + ".jpg", 40, old);
  const fs::path a = tree.file("store/cc/" + kKey + ".jpg", 5, old);
  const fs::path b = tree.file("store/cc/" + kKey + "-64.jpg", 7, old);
  const fs::path kept = tree.file("store/dd/" + kOther + ".jpg", 9, old);
  fs::create_symlink(outside, tree.dir.path() / "store/dd/link.jpg");
  fs::create_directory_symlink(outside.parent_path(), tree.dir.path() / "store/linked-folder");

  ic::CacheInventory inventory;
  ic::walk_cache_dir(tree.dir.path() / "store", ic::KeySet{kOther}, inventory, tree.now);
  EXPECT_EQ(inventory.files, 3u);
  // 5 + 7 + 9. The 40 bytes behind the links are not in the sum; of the rest, 5 + 7 = 12 are
  // removable.
  EXPECT_EQ(inventory.bytes, 21u);
  EXPECT_EQ(inventory.removable_bytes, 12u);
  ASSERT_EQ(inventory.removable.size(), 2u);

  // A file another sweep took first is passed over, not counted.
  fs::remove(b);
  // The inventory still lists b, so the result counts what was really deleted: one file of 5
  // bytes.
  const auto [count, bytes] = ic::delete_cache_files(inventory.removable);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(bytes, 5u);
  EXPECT_FALSE(fs::exists(a));
  // The shard folder goes once its last file has gone, while store/dd stays because it still holds
  // the kept file.
  EXPECT_FALSE(fs::exists(tree.dir.path() / "store/cc"));
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_TRUE(fs::exists(outside));

  ic::CacheInventory missing;
  // A folder that does not exist leaves the inventory empty and raises no error.
  ic::walk_cache_dir(tree.dir.path() / "no-such-folder", {}, missing, tree.now);
  EXPECT_EQ(missing.files, 0u);
}

}  // namespace
