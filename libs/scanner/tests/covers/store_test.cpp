/*
 * Checks where cover files live on disk and how they are written and removed, using temporary
 * folders. The path functions turn a key into an optional path, empty for text that is not a key,
 * and that path feeds write_cover_file; remove_cover_files takes the key and format again. Most
 * tests end by listing the folder, so a leftover temporary file shows up as an extra name.
 */
#include <gtest/gtest.h>

#include <thread>

#include "fixture_gen/temp_dir.hpp"
#include "pictures.hpp"
#include "scanner/covers/store.hpp"
#include "shared_types/log.hpp"

namespace scanner::covers {
namespace {

namespace fs = std::filesystem;

// A valid key has 64 lower-case hex digits, here 2 + 62. Its first two characters name the
// subfolder, so files of this key lie under "ab".
const std::string kKey = "ab" + std::string(62, '0');

// Folder iteration has no fixed order, so the names are sorted before comparing. Empty folders do
// not appear, and a missing folder makes the iterator throw.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) names.push_back(fs::relative(entry.path(), folder).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(CoverStore, DataFoldersBesideTheDatabase) {
  struct Case {
    fs::path db, images, transcode;
  };
  // A bare file name has no parent folder, and the result is then "./images". Paths compare part
  // by part, so "images" would not be equal.
  const Case cases[] = {
      {"/data/corvantique.db", "/data/images", "/data/transcode"},
      {"corvantique.db", "./images", "./transcode"},
      {"rel/dir/x.db", "rel/dir/images", "rel/dir/transcode"},
  };
  for (const auto& c : cases) {
    const auto dirs = data_subdirs(c.db);
    EXPECT_EQ(dirs.images, c.images) << c.db;
    EXPECT_EQ(dirs.transcode, c.transcode) << c.db;
  }
}

TEST(CoverStore, NamesOnlyForKeys) {
  const fs::path store = "/s";
  EXPECT_EQ(original_path(store, kKey, "jpeg"), store / "ab" / (kKey + ".jpg"));
  EXPECT_EQ(variant_path(store, kKey, 256), store / "ab" / (kKey + "-256.jpg"));
  // Each text breaks one rule: upper-case letters, one character too few, one too many, or a
  // letter past f.
  const std::string not_keys[] = {"AB" + std::string(62, '0'), std::string(63, 'a'), std::string(65, 'a'),
                                  "g" + std::string(63, 'a'), ""};
  for (const auto& text : not_keys) {
    EXPECT_FALSE(original_path(store, text, "png").has_value()) << text;
    EXPECT_FALSE(variant_path(store, text, 64).has_value()) << text;
  }
  // Format names match exactly: "jpg" and "JPEG" are not "jpeg" and fall back to "bin".
  const std::pair<std::string_view, std::string_view> extensions[] = {
      {"jpeg", "jpg"}, {"png", "png"},  {"gif", "gif"},  {"webp", "webp"}, {"bmp", "bmp"},
      {"jpg", "bin"},  {"JPEG", "bin"}, {"tiff", "bin"}, {"", "bin"},      {"other", "bin"}};
  for (const auto& [format, extension] : extensions) EXPECT_EQ(original_extension(format), extension) << format;
}

TEST(CoverStore, WriteCreatesFoldersReplacesAndLeavesNoTemporary) {
  fixture_gen::TempDir dir("store");
  const fs::path store = dir / "images";
  const auto path = *original_path(store, kKey, "png");
  ASSERT_TRUE(write_cover_file(path, cover_pictures::Bytes{1, 2, 3}).has_value());
  // The second content is shorter than the first, so writing over the old file without cutting it
  // would leave the 3 behind.
  ASSERT_TRUE(write_cover_file(path, cover_pictures::Bytes{9, 8}).has_value());
  EXPECT_EQ(cover_pictures::read_file(path), (cover_pictures::Bytes{9, 8}));
  EXPECT_EQ(names_in(store), std::vector<std::string>{"ab/" + kKey + ".png"});
}

TEST(CoverStore, WriteFailureIsTheSystemErrorAndLeavesNothing) {
  fixture_gen::TempDir dir("store");
  cover_pictures::write_file(dir / "images", cover_pictures::Bytes{0});  // the store is a file
  // The store path is a regular file, so the "ab" folder cannot be made below it.
  const auto under_file = write_cover_file(*variant_path(dir / "images", kKey, 64), cover_pictures::Bytes{1});
  ASSERT_FALSE(under_file.has_value());
  EXPECT_TRUE(under_file.error());

  fs::create_directories(dir / "target" / (kKey + ".jpg"));  // the final name is a non-empty folder
  cover_pictures::write_file(dir / "target" / (kKey + ".jpg") / "x", cover_pictures::Bytes{0});
  // A file cannot take the place of a non-empty folder, so the write fails at its final name. The
  // listing afterwards must show only the folder's old content.
  EXPECT_FALSE(write_cover_file(dir / "target" / (kKey + ".jpg"), cover_pictures::Bytes{1}).has_value());
  EXPECT_EQ(names_in(dir / "target"), std::vector<std::string>{kKey + ".jpg/x"});
}

// Writers of one key race: each must end with the whole content in place,
// never a file another writer truncated half-way.
TEST(CoverStore, ConcurrentWritersOfOneKeyNeverTear) {
  fixture_gen::TempDir dir("store");
  const auto path = *variant_path(dir / "images", kKey, 512);
  // All writers use the same 1 MiB content, so a file of any other size can only be one caught
  // half-written.
  const cover_pictures::Bytes content(1 << 20, 0x5A);
  std::atomic<int> failures{0};
  std::atomic<bool> torn{false};
  std::vector<std::thread> writers;
  for (int t = 0; t < 6; ++t) {
    writers.emplace_back([&] {
      for (int i = 0; i < 15; ++i) {
        if (!write_cover_file(path, content)) ++failures;
        // Reads while the other five threads may be replacing the file; even then the size must be
        // whole.
        if (cover_pictures::read_file(path).size() != content.size()) torn = true;
      }
    });
  }
  // The threads use this test's locals by reference, so they must all end before the results are
  // read.
  for (auto& w : writers) w.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_FALSE(torn.load());
  EXPECT_EQ(cover_pictures::read_file(path), content);
  // After 6 * 15 = 90 writes one file remains, so no writer left a temporary behind.
  EXPECT_EQ(names_in(dir / "images").size(), 1u);
}

TEST(CoverStore, RemovalIsQuietForMissingFiles) {
  fixture_gen::TempDir dir("store");
  const fs::path store = dir / "images";
  const auto original = *original_path(store, kKey, "gif");
  const auto other = *original_path(store, "cd" + std::string(62, '1'), "gif");
  ASSERT_TRUE(write_cover_file(original, cover_pictures::Bytes{1}));
  ASSERT_TRUE(write_cover_file(other, cover_pictures::Bytes{1}));
  ASSERT_TRUE(write_cover_file(*variant_path(store, kKey, 64), cover_pictures::Bytes{1}));

  shared_types::log::Recorder recorder;
  // Takes the original and its variants together. Only size 64 was written, and the sizes that are
  // missing must cause no warning.
  remove_cover_files(store, kKey, "gif");
  remove_cover_files(store, "CD" + std::string(62, '1'), "gif");  // not a key: nothing
  EXPECT_EQ(names_in(store), std::vector<std::string>{"cd/" + other.filename().string()});
  EXPECT_TRUE(recorder.find("scanner::covers", "файл обложки не удалить").empty());

  fs::create_directories(store / "full");
  cover_pictures::write_file(store / "full" / "x", cover_pictures::Bytes{1});
  // A non-empty folder cannot be removed as a single file, which gives a failure that is not
  // simply a missing file.
  remove_cover_file(store / "full");  // cannot go: a warning only
  ASSERT_EQ(recorder.find("scanner::covers", "файл обложки не удалить").size(), 1u);
}

}  // namespace
}  // namespace scanner::covers
