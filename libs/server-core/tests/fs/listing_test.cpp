// Directory listings of the folder picker over trees made in the test.

#include "server_core/fs/picker.hpp"

#include "fixture_gen/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = server_core::fs;
namespace stdfs = std::filesystem;

// Keeps the order of the entries, so comparing the result checks sorting as well as content.
std::vector<std::string> names(const server_core::dto::FsDirectory& d) {
  std::vector<std::string> out;
  for (const auto& e : d.entries) out.push_back(e.name);
  return out;
}

// Puts a result into one comparable line: "ok", or status, code and message, such as "404
// fs.path_not_found No such directory on this host".
std::string failure(const tl::expected<server_core::dto::FsDirectory, server_core::ApiError>& r) {
  if (r) return "ok";
  return std::to_string(r.error().code.status()) + " " + r.error().code.text() + " " + r.error().message;
}

TEST(FsListing, SubdirectoriesInNaturalOrderWithoutHiddenOrSystemNames) {
  fixture_gen::TempDir dir;
  const auto root = dir.path() / "music";
  // All of these are real directories, even "Thumbs.db", so the ones missing from the listing are
  // missing because of their names.
  for (const char* d : {"Disc 10", "Disc 2", "disc 3", "b", "C", ".git", "@eaDir", "$RECYCLE.BIN",
                        "System Volume Information", "lost+found", "#snapshot", "Thumbs.db"})
    stdfs::create_directories(root / d);
  std::ofstream(root / "song.flac") << "x";
  stdfs::create_directories(dir.path() / "elsewhere");
  // Of the four links only this one leads to a directory and is listed. The others point to
  // nothing, to themselves and to a file; the target "song.flac" is relative and is looked up from
  // the folder holding the link.
  stdfs::create_directory_symlink(dir.path() / "elsewhere", root / "linked");
  stdfs::create_directory_symlink(root / "nowhere", root / "broken");
  stdfs::create_symlink(root / "loop", root / "loop");
  stdfs::create_symlink("song.flac", root / "file link");

  // The blanks around the path and the slash at its end must be dropped before the lookup.
  auto listed = fs::list_directory("  " + root.string() + "/ ");
  ASSERT_TRUE(listed) << failure(listed);
  // Case is ignored, so "b" precedes "C" and "Disc 2" precedes "disc 3", and 3 comes before 10
  // because digits compare as numbers.
  EXPECT_EQ(names(*listed), (std::vector<std::string>{"b", "C", "Disc 2", "disc 3", "Disc 10", "linked"}));
  const std::string canonical = stdfs::canonical(root).string();
  EXPECT_EQ(listed->path, canonical);
  EXPECT_EQ(listed->parent, stdfs::canonical(dir.path()).string());
  // A linked folder keeps its own name under the listed folder; the path is not replaced by the
  // link's target.
  EXPECT_EQ(listed->entries.back().path, canonical + "/linked");
  EXPECT_FALSE(listed->truncated);
}

TEST(FsListing, PathsAreCanonicalAndCheckedBeforeListing) {
  fixture_gen::TempDir dir;
  const auto base = stdfs::canonical(dir.path());
  stdfs::create_directories(base / "a" / "b");
  std::ofstream(base / "a" / "file.txt") << "x";
  stdfs::create_symlink(base / "loop", base / "loop");
  stdfs::create_directory_symlink(base / "a", base / "alias");

  struct Case {
    std::string path;
    std::string want;  // "ok <path> <parent>" or the failure
  };
  // The length 6 keeps the zero byte inside the string; without it the text would end at "/tmp",
  // an existing folder. A ".." component is refused even where the path exists, but "a..b" is an
  // ordinary name and merely not found. The path through "alias" answers with the real folder and
  // its real parent.
  const std::vector<Case> cases = {
      {"", "400 validation.field path is empty"},
      {" \t ", "400 validation.field path is empty"},
      {std::string("/tmp\0x", 6), "400 validation.field path is empty"},
      {(base / "a" / ".." / "a").string(), "400 validation.field path must not contain .."},
      {"..", "400 validation.field path must not contain .."},
      {(base / "a" / "file.txt").string(), "404 fs.path_not_found That path is not a directory"},
      {(base / "missing").string(), "404 fs.path_not_found No such directory on this host"},
      {(base / "loop").string(), "404 fs.path_not_found No such directory on this host"},
      {(base / "loop" / "x").string(), "404 fs.path_not_found No such directory on this host"},
      {(base / "alias" / "." / "b").string(), "ok " + (base / "a" / "b").string() + " " + (base / "a").string()},
      {(base / "a..b").string(), "404 fs.path_not_found No such directory on this host"},
      {"/", "ok / null"},
      {"//", "ok / null"},
  };
  for (const auto& c : cases) {
    auto r = fs::list_directory(c.path);
    std::string got = failure(r);
    // A success adds path and parent, with "null" where there is no parent, so the root gives "ok
    // / null".
    if (r) got += " " + r->path + " " + r->parent.value_or("null");
    EXPECT_EQ(got, c.want) << c.path;
  }
}

TEST(FsListing, AtMost500EntriesAreAnswered) {
  // The two counts sit on either side of the limit: 500 entries fit exactly and are not marked as
  // cut, 501 are.
  for (int count : {500, 501}) {
    fixture_gen::TempDir dir;
    for (int i = 0; i < count; ++i) stdfs::create_directory(dir.path() / ("d" + std::to_string(i)));
    auto listed = fs::list_directory(dir.path().string());
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->entries.size(), 500u) << count;
    EXPECT_EQ(listed->truncated, count > 500) << count;
    // Cut after sorting: d0 .. d499 by number, d500 is the one left out.
    EXPECT_EQ(listed->entries.back().name, "d499");
  }
}

// Permission failures need an unprivileged process: the child drops to
// nobody and reports the listing's status as its exit code.
TEST(FsListing, ADirectoryTheServerCannotOpenIsDenied) {
  fixture_gen::TempDir dir;
  const auto locked = dir.path() / "locked";
  stdfs::create_directories(locked / "inner");
  // The child may run as another user, who must be able to pass through the outer directory.
  // Otherwise the denial would come from there and not from "locked".
  stdfs::permissions(dir.path(), stdfs::perms::all, stdfs::perm_options::add);
  stdfs::permissions(locked, stdfs::perms::none);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit on each path. Returning would run the remaining tests a second
  // time and the destructor of dir would delete the tree under the parent.
  if (child == 0) {
    // Only root has to drop its rights. The group changes first, because after setuid the process
    // may no longer change it. Exit code 99 keeps a failed drop apart from a failed check, which
    // is 1.
    if (::getuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(99);
    auto inner = fs::list_directory((locked / "inner").string());
    auto top = fs::list_directory(locked.string());
    const bool ok = !inner && inner.error().code.text() == "fs.denied" && !top &&
                    top.error().code.text() == "fs.denied" &&
                    top.error().message == "The server cannot open that directory";
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Access is restored before the assertions on the child, so the temporary tree can be removed
  // even when they fail.
  stdfs::permissions(locked, stdfs::perms::owner_all);
  // The exit code means something only if the child ended by itself and not by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
