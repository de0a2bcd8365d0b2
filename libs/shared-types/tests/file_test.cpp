#include "shared_types/file.hpp"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <climits>
#include <cstdlib>

#include <array>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "fixture_gen/temp_dir.hpp"

namespace file = shared_types::file;
using Kind = file::WholeReadFailure::Kind;

namespace {

void write(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace

TEST(ReadWhole, TakesRegularFilesUpToTheCap) {
  fixture_gen::TempDir dir;
  write(dir.path() / "small", "0123456789");
  write(dir.path() / "empty", "");
#ifndef _WIN32  // Windows has no FIFO in its file system
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
#endif

  struct Case {
    std::string name;
    std::uint64_t cap;
    std::optional<std::string> bytes;
    Kind kind;
  };
  const Case cases[] = {
      {"small", 10, "0123456789", {}},
      {"small", 9, std::nullopt, Kind::TooLarge},
      {"empty", 0, "", {}},
      {"missing", 100, std::nullopt, Kind::Unreadable},
#ifndef _WIN32
      {"fifo", 100, std::nullopt, Kind::NotRegular},  // must not wait for a writer
#endif
      {"", 100, std::nullopt, Kind::NotRegular},  // the folder itself
  };
  for (const auto& c : cases) {
    const auto got = file::read_whole(c.name.empty() ? dir.path() : dir.path() / c.name, c.cap);
    if (c.bytes) {
      ASSERT_TRUE(got) << c.name;
      EXPECT_EQ(*got, *c.bytes) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().kind, c.kind) << c.name;
    }
  }
}

// A file below folders whose path passes PATH_MAX opens through its held
// form, in this process and in another; a short path is held as it is.
TEST(OpenablePath, AFilePastThePathLimitOpens) {
  fixture_gen::TempDir dir("file");
  const std::vector<std::uint8_t> bytes = {'d', 'e', 'e', 'p'};
  // Past the limit by a margin (Linux 4096: 25 folders; Windows 260: 6, which
  // wine, handing the whole path to Linux, still takes).
  const int levels = PATH_MAX / 200 + 5;
  const auto relative = fixture_gen::write_deep_file(dir.path(), std::string(200, 'n'), levels, "deep.wav", bytes);
  ASSERT_TRUE(relative);
  const auto full = dir.path() / *relative;
  ASSERT_GT(full.native().size(), static_cast<std::size_t>(PATH_MAX));
#ifdef _WIN32
  // The platform layer opens every path by the long form already.
  EXPECT_EQ(file::read_whole(full, 100).value_or(""), "deep");
#else
  ASSERT_FALSE(file::read_whole(full, 100).has_value());
#endif

  auto held = file::OpenablePath::of(full);
  ASSERT_TRUE(held) << held.error();
  EXPECT_EQ(held->path().filename(), "deep.wav");
  EXPECT_EQ(file::read_whole(held->path(), 100).value_or(""), "deep");
#ifdef _WIN32
  // The long form, which every Win32 program takes as it is (no shell here
  // reads a file by it to show that).
  EXPECT_EQ(held->path().native().rfind(LR"(\\?\)", 0), 0u) << held->path();
#else
  EXPECT_LT(held->path().native().size(), 64u);
  EXPECT_EQ(std::system(("test \"$(cat '" + held->path().string() + "')\" = deep").c_str()), 0);
#endif

  const auto short_one = dir.path() / "short.txt";
  write(short_one, "x");
  auto same = file::OpenablePath::of(short_one);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->path(), short_one);
  EXPECT_FALSE(file::OpenablePath::of(dir.path() / "none" / std::string(5000, 'x')).has_value());

  // Removed deepest first through held forms: Windows' remove_all goes by
  // plain paths, which stop at its limit.
  std::filesystem::remove(held->path());
  for (auto at = full.parent_path(); at != dir.path(); at = at.parent_path()) {
    auto folder = file::OpenablePath::of(at);
    ASSERT_TRUE(folder);
    std::filesystem::remove(folder->path());
  }
}

TEST(Reader, PositionedReadsAndTheEnd) {
  fixture_gen::TempDir dir;
  write(dir.path() / "f", "abcdef");
  auto reader = file::Reader::open(dir.path() / "f");
  ASSERT_TRUE(reader);
  EXPECT_EQ(*reader->size(), 6u);

  std::array<std::uint8_t, 4> buf{};
  ASSERT_TRUE(reader->read_exact(2, buf));
  EXPECT_EQ(std::string(buf.begin(), buf.end()), "cdef");

  const auto short_read = reader->read_exact(3, buf);
  ASSERT_FALSE(short_read);
  EXPECT_TRUE(short_read.error().end_of_file);
  EXPECT_EQ(*reader->read_some(4, buf), 2u);
  EXPECT_EQ(*reader->read_some(UINT64_MAX - 1, buf), 0u);  // past any file: its end

  EXPECT_FALSE(file::Reader::open(dir.path() / "missing"));
}

TEST(PrivateDirs, MadeOwnerOnlyAndAnOpenOneTightenedOnlyWhenAsked) {
  struct Case {
    const char* name;
    bool tighten;      // make_private_dir, else create_private_dirs
    bool exists_open;  // "a/b" is there already with mode 0755
  };
  const std::vector<Case> cases = {
      {"made with its parents", false, false},
      {"made and tightened", true, false},
      {"an open one left alone", false, true},
      {"an open one tightened", true, true},
  };
  for (const auto& c : cases) {
    fixture_gen::TempDir dir;
    const auto target = dir / "a" / "b";
#ifdef _WIN32
    // Modes are POSIX's: a Windows folder takes the access of the user's
    // profile. What is left: the folders are made, an open one kept.
    if (c.exists_open) std::filesystem::create_directories(target);
    auto made = c.tighten ? file::make_private_dir(target) : file::create_private_dirs(target);
    ASSERT_TRUE(made) << c.name << ": " << made.error().message();
    EXPECT_TRUE(std::filesystem::is_directory(target)) << c.name;
#else
    if (c.exists_open) {
      std::filesystem::create_directories(target);
      ::chmod(target.c_str(), 0755);
    }
    auto made = c.tighten ? file::make_private_dir(target) : file::create_private_dirs(target);
    ASSERT_TRUE(made) << c.name << ": " << made.error().message();
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.exists_open && !c.tighten ? 0755u : 0700u) << c.name;
    if (!c.exists_open) {
      ASSERT_EQ(::stat((dir / "a").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0700u) << c.name;
    }
#endif
  }
  fixture_gen::TempDir dir;
  write(dir / "f", "x");
  for (auto* fn : {&file::make_private_dir, &file::create_private_dirs}) {
    auto refused = fn(dir / "f");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), std::make_error_code(std::errc::not_a_directory));
    EXPECT_FALSE(fn(dir / "f" / "below"));
  }
}
