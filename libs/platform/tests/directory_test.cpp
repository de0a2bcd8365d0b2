#include "platform/directory.hpp"

#include <gtest/gtest.h>

#include "temp_dir.hpp"

#include <algorithm>
#include <functional>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>
#include <string>

#ifndef _WIN32
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

std::map<std::string, platform::FileKind> listing(platform::Directory& dir) {
  std::map<std::string, platform::FileKind> out;
  for (;;) {
    auto entry = dir.next();
    EXPECT_TRUE(entry);
    if (!entry || !*entry) break;
    // The listing may not tell; then the folder does.
    auto kind = (*entry)->kind;
    if (kind == platform::FileKind::unknown) kind = dir.info((*entry)->name)->kind;
    out[(*entry)->name] = kind;
  }
  return out;
}

}  // namespace

TEST(PlatformDirectory, ListsEveryEntryWithItsKind) {
  const auto dir = platform_test_dir("directory-list");
  std::ofstream(dir / "file") << "1234";
  fs::create_directories(dir / "folder");
  const bool links = make_link("folder", dir / "link", true);
  std::map<std::string, platform::FileKind> expected{{"file", platform::FileKind::file},
                                                     {"folder", platform::FileKind::directory}};
  if (links) expected["link"] = platform::FileKind::symlink;
#ifndef _WIN32
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  expected["fifo"] = platform::FileKind::other;
#endif
  auto opened = platform::Directory::open(dir);
  ASSERT_TRUE(opened);
  EXPECT_EQ(listing(*opened), expected);
  EXPECT_EQ(opened->info("file")->size, 4u);
  if (links) {
    EXPECT_EQ(opened->info("link")->kind, platform::FileKind::symlink);
  }
  EXPECT_EQ(opened->info("none").error().kind, platform::ErrorKind::not_found);
  fs::remove_all(dir);
}

// What a scan reads of each entry comes from the listing where it carries
// it (Windows): the same facts as a look at the file itself, the size past
// 32 bits included, with no open of each file.
TEST(PlatformDirectory, ListedEntriesAreDescribedAsTheFilesAre) {
  const auto dir = platform_test_dir("directory-described");
  std::ofstream(dir / "empty");
  std::ofstream(dir / "four") << "1234";
  std::ofstream(dir / "large");
  fs::resize_file(dir / "large", (std::uint64_t{5} << 30) + 3);  // sparse
  fs::create_directories(dir / "folder");
  const bool links = make_link("four", dir / "link");

  auto opened = platform::Directory::open(dir);
  ASSERT_TRUE(opened);
  std::vector<platform::DirectoryEntry> entries;
  for (;;) {
    auto entry = opened->next();
    ASSERT_TRUE(entry);
    if (!*entry) break;
    entries.push_back(std::move(**entry));
  }
  ASSERT_EQ(entries.size(), links ? 5u : 4u);
  for (const auto& entry : entries) {
    auto listed = opened->info(entry);
    auto looked = opened->info(entry.name);
    ASSERT_TRUE(listed) << entry.name << ": " << listed.error().message;
    ASSERT_TRUE(looked) << entry.name;
    EXPECT_EQ(listed->kind, looked->kind) << entry.name;
    EXPECT_EQ(listed->size, looked->size) << entry.name;
    EXPECT_EQ(listed->modified_unix_ns, looked->modified_unix_ns) << entry.name;
    // Asked of the name alone: a caller that needs to tell files apart asks
    // for it, on either system.
    EXPECT_EQ(listed->id, platform::FileId{}) << entry.name;
    EXPECT_NE(looked->id, platform::FileId{}) << entry.name;
  }
  const auto large = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.name == "large"; });
  ASSERT_NE(large, entries.end());
  EXPECT_EQ(opened->info(*large)->size, (std::uint64_t{5} << 30) + 3);

#ifdef _WIN32
  // Windows' listing carries the facts: a file gone since is still described
  // as listed, where an open of each file would fail.
  fs::remove(dir / "four");
  const auto four = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.name == "four"; });
  ASSERT_NE(four, entries.end());
  auto gone = opened->info(*four);
  ASSERT_TRUE(gone) << gone.error().message;
  EXPECT_EQ(gone->size, 4u);
  EXPECT_EQ(gone->kind, platform::FileKind::file);
#endif
  opened = tl::unexpected(platform::Error{});
  fs::remove_all(dir);
}

TEST(PlatformDirectory, ChildrenOpenRelativeAndLinksAreNotEntered) {
  const auto dir = platform_test_dir("directory-children");
  fs::create_directories(dir / "folder");
  std::ofstream(dir / "folder" / "inner") << "x";
  const bool links = make_link("folder", dir / "link", true);
  auto opened = platform::Directory::open(dir);
  ASSERT_TRUE(opened);
  auto child = opened->open_child("folder");
  ASSERT_TRUE(child);
  EXPECT_EQ(child->path(), dir / "folder");
  EXPECT_EQ(listing(*child).count("inner"), 1u);
  EXPECT_EQ(opened->open_child("none").error().kind, platform::ErrorKind::not_found);
  if (links) {
    EXPECT_EQ(opened->open_child("link").error().kind, platform::ErrorKind::not_a_directory);
    // The path itself may be a link: that one is followed.
    auto through = platform::Directory::open(dir / "link");
    ASSERT_TRUE(through);
    EXPECT_EQ(listing(*through).count("inner"), 1u);
  }
  child = tl::unexpected(platform::Error{});  // Windows removes no folder held open
  opened = tl::unexpected(platform::Error{});
  fs::remove_all(dir);
}

TEST(PlatformDirectory, ReachesFoldersPastThePathLengthLimit) {
  const auto dir = platform_test_dir("directory-deep");
  // Folders named by long parts would need paths past the limit: made here
  // one level at a time, relative to the one above (POSIX), or by the "\\?\"
  // form (Windows).
  const std::string part(200, 'p');
  const std::size_t levels = kPathLimit / part.size() + 2;
#ifdef _WIN32
  const std::wstring wide_part(part.begin(), part.end());
  std::wstring deep = L"\\\\?\\" + fs::absolute(dir / "d").make_preferred().wstring();
  ASSERT_TRUE(::CreateDirectoryW(deep.c_str(), nullptr));
  std::vector<std::wstring> made = {deep};
  for (std::size_t i = 0; i < levels; ++i) {
    deep += L"\\" + wide_part;
    ASSERT_TRUE(::CreateDirectoryW(deep.c_str(), nullptr)) << "level " << i;
    made.push_back(deep);
  }
  const std::wstring leaf_path = deep + L"\\leaf.txt";
  HANDLE leaf = ::CreateFileW(leaf_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(leaf, INVALID_HANDLE_VALUE);
  ::CloseHandle(leaf);
#else
  int at = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(at, 0);
  ASSERT_EQ(::mkdirat(at, "d", 0700), 0);
  int next = ::openat(at, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ::close(at);
  at = next;
  for (std::size_t i = 0; i < levels; ++i) {
    ASSERT_EQ(::mkdirat(at, part.c_str(), 0700), 0);
    next = ::openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(at);
    at = next;
    ASSERT_GE(at, 0);
  }
  const int leaf = ::openat(at, "leaf.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(leaf, 0);
  ::close(leaf);
  ::close(at);
#endif

  auto current = platform::Directory::open(dir / "d");
  ASSERT_TRUE(current);
  for (std::size_t i = 0; i < levels; ++i) {
    auto child = current->open_child(part);
    ASSERT_TRUE(child) << "level " << i << ": " << child.error().message;
    *current = std::move(*child);
  }
  EXPECT_GT(current->path().native().size(), kPathLimit);
  EXPECT_EQ(listing(*current), (std::map<std::string, platform::FileKind>{{"leaf.txt", platform::FileKind::file}}));

  // Clean-up by hand: std::filesystem::remove_all goes by full paths.
#ifdef _WIN32
  ::DeleteFileW(leaf_path.c_str());
  for (auto it = made.rbegin(); it != made.rend(); ++it) ::RemoveDirectoryW(it->c_str());
#else
  const std::string name = "d";
  const int base = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::function<void(int, const std::string&)> remove = [&](int parent, const std::string& n) {
    const int fd = ::openat(parent, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      ::unlinkat(fd, "leaf.txt", 0);
      remove(fd, part);
      ::close(fd);
    }
    ::unlinkat(parent, n.c_str(), AT_REMOVEDIR);
  };
  remove(base, name);
  ::close(base);
#endif
  fs::remove_all(dir);
}
