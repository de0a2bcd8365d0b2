#include "platform/file.hpp"
#include "platform/handle.hpp"

#include <gtest/gtest.h>

#include "temp_dir.hpp"

#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(PlatformOpenFile, ModesOnAFileThereOrNot) {
  struct Case {
    const char* name;
    platform::OpenMode mode;
    bool there;
    std::optional<platform::ErrorKind> refused;
    const char* after;  // the file's text after writing "new"
  };
  const Case cases[] = {
      {"create_new, missing", platform::OpenMode::create_new, false, std::nullopt, "new"},
      {"create_new, there", platform::OpenMode::create_new, true, platform::ErrorKind::exists, "old"},
      {"truncate, there", platform::OpenMode::create_or_truncate, true, std::nullopt, "new"},
      {"append, there", platform::OpenMode::append, true, std::nullopt, "oldnew"},
      {"append, missing", platform::OpenMode::append, false, std::nullopt, "new"},
      {"read_write, there", platform::OpenMode::read_write, true, std::nullopt, "new"},
      {"read, missing", platform::OpenMode::read, false, platform::ErrorKind::not_found, nullptr},
  };
  const auto dir = platform_test_dir("handle-modes");
  for (const auto& c : cases) {
    const auto file = dir / "f";
    fs::remove(file);
    if (c.there) std::ofstream(file) << "old";
    auto opened = platform::open_file(file, c.mode);
    if (c.refused) {
      ASSERT_FALSE(opened) << c.name;
      EXPECT_EQ(opened.error().kind, *c.refused) << c.name;
      EXPECT_FALSE(opened.error().message.empty()) << c.name;
    } else {
      ASSERT_TRUE(opened) << c.name << ": " << opened.error().message;
      EXPECT_TRUE(platform::write_all(*opened, std::string_view("new"))) << c.name;
      opened->reset();
    }
    if (c.after) {
      EXPECT_EQ(slurp(file), c.after) << c.name;
    }
  }
  fs::remove_all(dir);
}

TEST(PlatformOpenFile, CreatedFilesKeepTheirVisibilityAndStayOutOfChildren) {
  const auto dir = platform_test_dir("handle-bits");
  const mode_t old_mask = ::umask(022);
  for (const auto& [visibility, bits] :
       {std::pair{platform::Visibility::owner_only, 0600}, std::pair{platform::Visibility::everyone_reads, 0644}}) {
    const auto file = dir / std::to_string(bits);
    auto opened = platform::open_file(file, platform::OpenMode::create_new, visibility);
    ASSERT_TRUE(opened);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, static_cast<mode_t>(bits));
    EXPECT_TRUE(::fcntl(opened->native(), F_GETFD) & FD_CLOEXEC);
  }
  ::umask(old_mask);
  fs::remove_all(dir);
}

TEST(PlatformOpenFile, AFifoDoesNotHoldTheOpenForReading) {
  const auto dir = platform_test_dir("handle-fifo");
  const auto fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto opened = platform::open_file(fifo, platform::OpenMode::read);
  ASSERT_TRUE(opened);
  auto info = platform::info_of(*opened);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->kind, platform::FileKind::other);
  fs::remove_all(dir);
}

TEST(PlatformHandle, PositionedReadsWritesAndResize) {
  const auto dir = platform_test_dir("handle-positioned");
  auto file = platform::open_file(dir / "f", platform::OpenMode::read_write);
  ASSERT_TRUE(file);
  const std::string text = "0123456789";
  ASSERT_TRUE(platform::write_at(*file, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), 0));
  ASSERT_TRUE(platform::write_at(*file, std::span(reinterpret_cast<const std::uint8_t*>("ab"), 2), 4));
  std::uint8_t out[16] = {};
  auto got = platform::read_at(*file, out, 2);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), *got), "23ab6789");  // short only at the end
  ASSERT_TRUE(platform::resize(*file, 3));
  EXPECT_EQ(platform::info_of(*file)->size, 3u);
  EXPECT_EQ(platform::read_at(*file, out, 5).value(), 0u);
  fs::remove_all(dir);
}

TEST(PlatformHandle, PipeReadsAndTheWaitForData) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  platform::Handle read_end(fds[0]);
  platform::Handle write_end(fds[1]);
  EXPECT_EQ(platform::wait_readable(read_end, std::chrono::milliseconds(0)).value(), false);
  std::string big(200000, 'x');  // more than a pipe holds: write_all must loop
  std::thread writer([&] {
    EXPECT_TRUE(platform::write_all(write_end, big));
    write_end.reset();
  });
  EXPECT_EQ(platform::wait_readable(read_end, std::chrono::minutes(1)).value(), true);
  auto all = platform::read_all(read_end);
  writer.join();
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), big.size());
  // The writer is gone: the end of the stream counts as readable.
  EXPECT_EQ(platform::wait_readable(read_end, std::chrono::minutes(1)).value(), true);
  std::uint8_t one[1];
  EXPECT_EQ(platform::read_some(read_end, one).value(), 0u);
}

TEST(PlatformHandle, MovesOwnershipAndCloses) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  platform::Handle a(fds[0]);
  platform::Handle b(std::move(a));
  EXPECT_FALSE(a.valid());
  EXPECT_EQ(b.native(), fds[0]);
  b = platform::Handle(fds[1]);
  EXPECT_EQ(::fcntl(fds[0], F_GETFD), -1);  // the old one closed
  const int raw = b.release();
  EXPECT_FALSE(b.valid());
  ::close(raw);
}

TEST(PlatformHandle, AClosedHandleIsEmptyAndItsWritesAreThere) {
  const auto dir = platform_test_dir("handle-close");
  auto file = platform::open_file(dir / "f", platform::OpenMode::create_new);
  ASSERT_TRUE(file);
  ASSERT_TRUE(platform::write_all(*file, "written"));
  const int fd = file->native();
  ASSERT_TRUE(platform::close(*file));
  EXPECT_FALSE(file->valid());
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(platform::info_of(dir / "f")->size, 7u);
  // Closing what is not open is a failure, not a close of descriptor -1.
  EXPECT_FALSE(platform::close(*file));
  fs::remove_all(dir);
}

TEST(PlatformFileInfo, FollowsLinksOrDescribesThem) {
  const auto dir = platform_test_dir("handle-info");
  std::ofstream(dir / "f") << "12345";
  fs::create_symlink("f", dir / "l");
  EXPECT_EQ(platform::info_of(dir / "l")->kind, platform::FileKind::file);
  EXPECT_EQ(platform::info_of(dir / "l")->size, 5u);
  EXPECT_EQ(platform::info_of(dir / "l", false)->kind, platform::FileKind::symlink);
  EXPECT_EQ(platform::info_of(dir)->kind, platform::FileKind::directory);
  EXPECT_EQ(platform::info_of(dir / "f")->id, platform::info_of(dir / "l")->id);
  EXPECT_EQ(platform::info_of(dir / "none").error().kind, platform::ErrorKind::not_found);
  fs::remove_all(dir);
}
