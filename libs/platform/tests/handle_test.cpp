/*
 * Runs the platform layer's open modes, handles, pipes, file info, private folders and long paths
 * against the real system, and often checks the outcome by a second route such as slurp, stat or
 * info_of. Tests that need files work in a folder from platform_test_dir and remove it at the end,
 * so handles are closed first where Windows would refuse the removal. The ownership tests start
 * from the raw ends that raw_pipe gives, which a Handle takes over and closes.
 */
#include "platform/file.hpp"
#include "platform/handle.hpp"

#include <gtest/gtest.h>

#include "temp_dir.hpp"

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

// Reads by the standard library, not by the layer under test, so a wrong read there cannot hide a
// wrong write. A file that cannot be opened gives the same empty string as an empty file.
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
    // Empty where the open must succeed, else the kind of error it must report.
    std::optional<platform::ErrorKind> refused;
    const char* after;  // the file's text after writing "new"
  };
  // Both texts are three bytes long, so "new" written from offset 0 covers "old" exactly, while
  // append puts it behind and gives "oldnew".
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
    // Each row starts from a known state: the file left by the row before goes, and "old" is
    // written only where the row wants a file. The temporary stream closes at the end of its
    // statement, so the text is there before the open.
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
    // Null only for the read of a missing file. A refused create_new does come here and must find
    // "old" untouched.
    if (c.after) {
      EXPECT_EQ(slurp(file), c.after) << c.name;
    }
  }
  fs::remove_all(dir);
}

TEST(PlatformOpenFile, CreatedFilesKeepTheirVisibilityAndStayOutOfChildren) {
#ifdef _WIN32
  GTEST_SKIP() << "file modes and close-on-exec are POSIX's: a Windows file takes its folder's access, and no "
                  "handle of the layer is inheritable";
#else
  const auto dir = platform_test_dir("handle-bits");
  // The mask decides which bits a new file really gets, so it is fixed: 022 takes nothing from
  // 0600 or 0644. It belongs to the whole process and is put back after the loop.
  const mode_t old_mask = ::umask(022);
  for (const auto& [visibility, bits] :
       {std::pair{platform::Visibility::owner_only, 0600}, std::pair{platform::Visibility::everyone_reads, 0644}}) {
    // The name is the mode in decimal, "384" and "420", so each pass has a file of its own and
    // create_new finds none there.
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
#endif
}

TEST(PlatformOpenFile, AFifoDoesNotHoldTheOpenForReading) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no FIFO in its file system";
#else
  const auto dir = platform_test_dir("handle-fifo");
  const auto fifo = dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // A plain blocking open of a FIFO for reading waits for a writer, and none comes here: the test
  // gets past this line only if the open does not wait.
  auto opened = platform::open_file(fifo, platform::OpenMode::read);
  ASSERT_TRUE(opened);
  auto info = platform::info_of(*opened);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->kind, platform::FileKind::other);
  fs::remove_all(dir);
#endif
}

TEST(PlatformHandle, PositionedReadsWritesAndResize) {
  const auto dir = platform_test_dir("handle-positioned");
  auto file = platform::open_file(dir / "f", platform::OpenMode::read_write);
  ASSERT_TRUE(file);
  const std::string text = "0123456789";
  ASSERT_TRUE(platform::write_at(*file, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), 0));
  // Replaces offsets 4 and 5, so the file holds "0123ab6789".
  ASSERT_TRUE(platform::write_at(*file, std::span(reinterpret_cast<const std::uint8_t*>("ab"), 2), 4));
  std::uint8_t out[16] = {};
  // Room for 16 bytes, but only 8 remain from offset 2, so the count is 8.
  auto got = platform::read_at(*file, out, 2);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), *got), "23ab6789");  // short only at the end
  ASSERT_TRUE(platform::resize(*file, 3));
  EXPECT_EQ(platform::info_of(*file)->size, 3u);
  // Offset 5 is past the new end at 3: the read succeeds with zero bytes and is no error.
  EXPECT_EQ(platform::read_at(*file, out, 5).value(), 0u);
  file->reset();  // Windows removes no folder that holds an open file
  fs::remove_all(dir);
}

TEST(PlatformHandle, PipeReadsAndTheWaitForData) {
  const auto [read_raw, write_raw] = raw_pipe();
  platform::Handle read_end(read_raw);
  platform::Handle write_end(write_raw);
  ASSERT_TRUE(read_end.valid() && write_end.valid());
  // The pipe is empty and its write end still open, so a wait of zero must answer false at once.
  EXPECT_EQ(platform::wait_readable(read_end, std::chrono::milliseconds(0)).value(), false);
  std::string big(200000, 'x');  // more than a pipe holds: write_all must loop
  // Writing needs its own thread, as a full pipe blocks the writer until the main thread reads.
  // The reset ends the stream: with the write end open, read_all would wait for more without end.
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
  const auto [first, second] = raw_pipe();
  platform::Handle a(first);
  platform::Handle b(std::move(a));
  EXPECT_FALSE(a.valid());
  EXPECT_EQ(b.native(), first);
  // The assignment must close the end b held before it owns the second. The check follows at once,
  // because a closed descriptor's number can be given out again by a later open.
  b = platform::Handle(second);
  EXPECT_FALSE(still_open(first));  // the old one closed
  // After release the handle closes nothing, so the test has to close the raw value itself.
  const auto raw = b.release();
  EXPECT_FALSE(b.valid());
  EXPECT_TRUE(still_open(raw));
  close_raw(raw);
}

TEST(PlatformHandle, AClosedHandleIsEmptyAndItsWritesAreThere) {
  const auto dir = platform_test_dir("handle-close");
  auto file = platform::open_file(dir / "f", platform::OpenMode::create_new);
  ASSERT_TRUE(file);
  ASSERT_TRUE(platform::write_all(*file, "written"));
  // Noted before the close, since the handle is empty afterwards.
  const auto native = file->native();
  ASSERT_TRUE(platform::close(*file));
  EXPECT_FALSE(file->valid());
  EXPECT_FALSE(still_open(native));
  EXPECT_EQ(platform::info_of(dir / "f")->size, 7u);
  // Closing what is not open is a failure, not a close of descriptor -1.
  EXPECT_FALSE(platform::close(*file));
  fs::remove_all(dir);
}

TEST(PlatformFileInfo, FollowsLinksOrDescribesThem) {
  const auto dir = platform_test_dir("handle-info");
  std::ofstream(dir / "f") << "12345";
  EXPECT_EQ(platform::info_of(dir / "f")->kind, platform::FileKind::file);
  EXPECT_EQ(platform::info_of(dir / "f", false)->size, 5u);
  // The target is relative and resolves from the link's own folder. Where no link can be made,
  // these checks are left out.
  if (make_link("f", dir / "l")) {
    EXPECT_EQ(platform::info_of(dir / "l")->kind, platform::FileKind::file);
    EXPECT_EQ(platform::info_of(dir / "l")->size, 5u);
    EXPECT_EQ(platform::info_of(dir / "l", false)->kind, platform::FileKind::symlink);
    // The id belongs to the file and not to the path, so both names give the same one.
    EXPECT_EQ(platform::info_of(dir / "f")->id, platform::info_of(dir / "l")->id);
  }
  EXPECT_EQ(platform::info_of(dir)->kind, platform::FileKind::directory);
  EXPECT_EQ(platform::info_of(dir / "none").error().kind, platform::ErrorKind::not_found);
  fs::remove_all(dir);
}

TEST(PlatformFile, PathsReachCLibrariesAsUtf8) {
  // On Windows a path is UTF-16 inside: its c_str() is no text for SQLite.
  EXPECT_EQ(platform::utf8_of(fs::path(u8"caf\u00e9/\u0434\u0438\u0441\u043a")),
            "caf\xc3\xa9/\xd0\xb4\xd0\xb8\xd1\x81\xd0\xba");
  EXPECT_EQ(platform::utf8_of(fs::path()), "");
}

TEST(PlatformPrivateFolder, MadeWithItsParentsAndRefusedOverAFile) {
  const auto dir = platform_test_dir("private-folder");
  const auto target = dir / "a" / "b" / "c";
  // The second pass finds the folders already there, which must count as success with tighten set
  // as well.
  for (const bool tighten : {false, true}) {
    auto made = platform::make_private_folder(target, tighten);
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_TRUE(fs::is_directory(target));
  }
#ifndef _WIN32
  // Looks at the outermost folder made on the way, not at the target: the parents must be private
  // too.
  struct stat st {};
  ASSERT_EQ(::stat((dir / "a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
#endif
  std::ofstream(dir / "f") << "x";
  auto over = platform::make_private_folder(dir / "f");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, platform::ErrorKind::not_a_directory) << over.error().message;
  EXPECT_FALSE(platform::make_private_folder(dir / "f" / "below"));
  fs::remove_all(dir);
}

// A file below folders whose path passes the system's limit opens through
// its held form; a short path is held as it is.
TEST(PlatformOpenablePath, AFilePastThePathLimitOpens) {
  const auto dir = platform_test_dir("openable");
  const std::string part(200, 'n');
  fs::path deep = dir;
  // Each part adds 200 characters and a separator. The division rounds down, and the two extra
  // parts carry the path over the limit: with a limit of 4096 it would be 20 + 2 parts, 4400
  // characters in names alone.
  for (std::size_t i = 0; i < kPathLimit / part.size() + 2; ++i) deep /= part;
  // Made through the held forms of its own parents: no path of this length
  // opens plainly.
  for (fs::path at = dir; at != deep;) {
    at /= part;
    auto held = platform::OpenablePath::of(at);
    ASSERT_TRUE(held) << held.error().message;
    auto made = platform::make_private_folder(held->path(), false);
    ASSERT_TRUE(made) << held->path().string() << ": " << made.error().message;
  }
  ASSERT_GT(deep.native().size(), kPathLimit);
  const auto file = deep / "deep.wav";
  {
    auto held = platform::OpenablePath::of(file);
    ASSERT_TRUE(held) << held.error().message;
    auto out = platform::open_file(held->path(), platform::OpenMode::create_new);
    ASSERT_TRUE(out) << out.error().message;
    ASSERT_TRUE(platform::write_all(*out, std::string_view("deep")));
  }
  // Stays in scope to the end of the test, as its path also serves to remove the file.
  auto held = platform::OpenablePath::of(file);
  ASSERT_TRUE(held);
  auto in = platform::open_file(held->path(), platform::OpenMode::read);
  ASSERT_TRUE(in) << in.error().message;
  EXPECT_EQ(platform::read_all(*in).value_or("?"), "deep");
  in->reset();

  const auto short_one = dir / "short.txt";
  auto same = platform::OpenablePath::of(short_one);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->path(), short_one);
  // Below a folder that is not there: no form opens (POSIX already refuses
  // to make one).
  auto missing = platform::OpenablePath::of(dir / "none" / std::string(5000, 'x'));
  EXPECT_TRUE(!missing || !platform::open_file(missing->path(), platform::OpenMode::read));

  // Removed the same way, deepest first: remove_all goes by full paths.
  fs::remove(held->path());
  // Climbs one part at a time until it is back at dir. The order matters because fs::remove takes
  // a folder only when it is empty.
  for (fs::path at = deep; at != dir; at = at.parent_path()) {
    auto folder = platform::OpenablePath::of(at);
    ASSERT_TRUE(folder);
    fs::remove(folder->path());
  }
  fs::remove_all(dir);
}
