/*
 * Builds real folder trees on disk and checks what the folder walkers report about them. A walk is
 * pulled step by step through next() until it gives nothing, and a step holds either an entry or a
 * failure. Tests that care about which entries appear drain the walk into a set with list(), while
 * the SplitWalker tests use steps_of, which keeps order, type and depth. The plain walker serves
 * there as the reference: SplitWalker gets the same settings and must give the same steps.
 */
#include "scanner/folders/id.hpp"
#include "scanner/folders/names.hpp"
#include "scanner/folders/split_walker.hpp"
#include "scanner/folders/walker.hpp"

#include "probe_test_files.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>

namespace {

using scanner::folders::EntryType;

// Relative texts of the walk's entries, plus the failures.
struct Listing {
  std::set<std::string> entries;
  std::vector<std::string> failures;
};

// Takes the walker by value and runs it to its end. Entries go into a set, so their order and
// repeats are lost, and are written relative to base with forward slashes. Failures keep their
// path as reported and do not stop the loop.
Listing list(scanner::folders::Walker walker, const std::filesystem::path& base) {
  Listing out;
  while (auto step = walker.next()) {
    if (step->has_value()) {
      out.entries.insert(std::filesystem::path((*step)->path).lexically_relative(base).generic_string());
    } else {
      out.failures.push_back(step->error().path.string());
    }
  }
  return out;
}

TEST(FolderIds, FnvOfTheJoinedKey) {
  // FNV-1a of the single byte 0x1F.
  EXPECT_EQ(scanner::folders::folder_key_hash("", ""), "fo_af63d24c8601db8e");
  const auto id = scanner::folders::folder_key_hash("lp_1", "Artist/Album");
  EXPECT_EQ(id, scanner::folders::folder_key_hash("lp_1", "Artist/Album"));
  // The order of the two arguments matters: swapping them must give another id.
  EXPECT_NE(id, scanner::folders::folder_key_hash("Artist/Album", "lp_1"));
  // Three characters of "fo_" and 16 hex digits, which is a 64-bit hash with its leading zeros
  // kept. The search on the next line starts at 3 to step over the prefix.
  EXPECT_EQ(id.size(), 19u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 3), std::string::npos);
}

TEST(FolderWalker, ListsBelowTheStartOnly) {
  probe_test::Dir dir;
  dir.write("lib/a.flac", "x");
  dir.write("lib/Artist/Album/01.flac", "x");
  std::filesystem::create_directories(dir.path() / "lib/Empty");
  // Were the link followed, link/Album and link/Album/01.flac would turn up in the map as well.
  std::filesystem::create_symlink(dir.path() / "lib/Artist", dir.path() / "lib/link");

  auto walk = scanner::folders::walker_for_root(dir.path() / "lib");
  std::map<std::string, EntryType> types;
  while (auto step = walk.next()) {
    ASSERT_TRUE(step->has_value());
    types[std::filesystem::path((*step)->path).lexically_relative(dir.path() / "lib").generic_string()] = (*step)->type;
  }
  const std::map<std::string, EntryType> expected{
      {"a.flac", EntryType::File},
      {"Artist", EntryType::Directory},
      {"Artist/Album", EntryType::Directory},
      {"Artist/Album/01.flac", EntryType::File},
      {"Empty", EntryType::Directory},
      {"link", EntryType::Symlink},  // listed, not followed
  };
  EXPECT_EQ(types, expected);
}

TEST(FolderWalker, StartIsFollowedWhenItIsALink) {
  probe_test::Dir dir;
  dir.write("real/a.flac", "x");
  std::filesystem::create_directory_symlink(dir.path() / "real", dir.path() / "root");
  // The base is the link's own path, so this also checks that entries are reported below the name
  // the caller gave and not below real.
  const auto listing = list(scanner::folders::walker_for_root(dir.path() / "root"), dir.path() / "root");
  EXPECT_EQ(listing.entries, (std::set<std::string>{"a.flac"}));
}

TEST(FolderWalker, DepthIsBoundedAtThirtyTwoLevels) {
  probe_test::Dir dir;
  std::string deep = "lib";
  // Leaves "lib" with 32 "/d" after it. Cutting the last two characters gives 31 folders, so
  // at32.flac is itself the 32nd level, while at33.flac below all 32 folders is the 33rd.
  for (int level = 1; level <= 32; ++level) deep += "/d";
  // A file 32 levels below the start is listed; one 33 levels below is not.
  dir.write(deep.substr(0, deep.size() - 2) + "/at32.flac", "x");
  dir.write(deep + "/at33.flac", "x");
  const auto listing = list(scanner::folders::walker_for_root(dir.path() / "lib"), dir.path() / "lib");
  bool saw32 = false, saw33 = false;
  for (const auto& e : listing.entries) {
    saw32 |= e.ends_with("at32.flac");
    saw33 |= e.ends_with("at33.flac");
  }
  EXPECT_TRUE(saw32);
  EXPECT_FALSE(saw33);
}

TEST(FolderWalker, FewHandlesGiveTheSameListing) {
  probe_test::Dir dir;
  for (const char* p : {"lib/a/b/c/1.flac", "lib/a/b/2.flac", "lib/a/3.flac", "lib/x/y/4.flac", "lib/x/5.flac",
                        "lib/6.flac", "lib/a/b/c/d/e/7.flac"}) {
    dir.write(p, "x");
  }
  const auto all = list(scanner::folders::walker_for_root(dir.path() / "lib"), dir.path() / "lib");
  // After the start, the settings are the least depth, the greatest depth and the number of
  // folders that may be open at once, here a single one.
  const auto one = list(scanner::folders::build_walker({dir.path() / "lib", 1, 32, 1}), dir.path() / "lib");
  // Seven files and seven folders: a, a/b, a/b/c, a/b/c/d, a/b/c/d/e, x and x/y.
  EXPECT_EQ(all.entries.size(), 14u);
  EXPECT_EQ(one.entries, all.entries);
  EXPECT_TRUE(one.failures.empty());
}

// However the walk goes down and back up, no more folders are open between
// its steps than it was given: a deep tree cannot use up descriptors.
TEST(FolderWalker, OpenFoldersStayWithinTheirBound) {
  probe_test::Dir dir;
  for (const char* p : {"lib/a/b/c/d/e/f/1.flac", "lib/a/b/c/2.flac", "lib/a/b/x/y/z/3.flac", "lib/a/4.flac",
                        "lib/q/r/s/t/5.flac", "lib/6.flac"}) {
    dir.write(p, "x");
  }
  // Linux lists a process's open descriptors in /proc/self/fd. The iterator's own descriptor is
  // counted in each call, so it cancels out when two results are subtracted.
  auto open_descriptors = [] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
  };
  const auto all = list(scanner::folders::walker_for_root(dir.path() / "lib"), dir.path() / "lib");
  for (const std::size_t bound : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
    SCOPED_TRACE(bound);
    // Taken before the walker is built, so that whatever the walker opens for the start folder
    // counts against the bound.
    const std::size_t before = open_descriptors();
    auto walker = scanner::folders::build_walker({dir.path() / "lib", 1, 32, bound});
    std::size_t most = 0;
    Listing seen;
    while (auto step = walker.next()) {
      // Measured after a step has returned. A descriptor that is opened and closed again within
      // one next() is not seen here.
      most = std::max(most, open_descriptors() - before);
      ASSERT_TRUE(step->has_value()) << step->error().message;
      seen.entries.insert(std::filesystem::path((*step)->path).lexically_relative(dir.path() / "lib").generic_string());
    }
    EXPECT_LE(most, bound);
    // Keeping to the bound must not cost entries: folders let go on the way down still have to be
    // finished on the way up.
    EXPECT_EQ(seen.entries, all.entries);
  }
}

// A tree whose paths are longer than PATH_MAX is listed whole: folders are
// opened from their parent's descriptor, never by their full path.
TEST(FolderWalker, PathsLongerThanTheSystemLimitAreListed) {
  probe_test::Dir dir;
  // A single name of 200 bytes is within the usual limit of 255; it is the sum of the levels that
  // goes past PATH_MAX. With the separators that is 25 * 201 = 5025 bytes, against 4096 on Linux.
  const std::string part(200, 'n');
  constexpr int kLevels = 25;  // 25 * 201 bytes: past PATH_MAX
  // Made from descriptors too: the test cannot use such paths either.
  int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::mkdirat(fd, "lib", 0700), 0);
  int at = ::openat(fd, "lib", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ::close(fd);
  for (int i = 0; i < kLevels; ++i) {
    ASSERT_EQ(::mkdirat(at, part.c_str(), 0700), 0);
    const int next = ::openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(at);
    ASSERT_GE(next, 0);
    // The parent is closed before the child takes its place, so building the chain holds one
    // folder open at a time.
    at = next;
  }
  const int file = ::openat(at, "deep.flac", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  ASSERT_EQ(::write(file, "abc", 3), 3);
  ::close(file);
  ::close(at);
  ASSERT_GT(kLevels * (part.size() + 1), static_cast<std::size_t>(PATH_MAX));

  // Both numbers are below the 25 levels, so the walker cannot keep the whole chain open and has
  // to cope with parents it has closed.
  for (const std::size_t handles : {std::size_t{10}, std::size_t{1}}) {
    SCOPED_TRACE(handles);
    auto walker = scanner::folders::build_walker({dir.path() / "lib", 1, 32, handles});
    std::size_t folders = 0, files = 0;
    std::vector<std::string> failures;
    while (auto step = walker.next()) {
      if (!step->has_value()) {
        failures.push_back(step->error().message);
        continue;
      }
      if ((*step)->type == EntryType::Directory) ++folders;
      if ((*step)->type == EntryType::File) {
        ++files;
        // The three bytes of "abc". A right size shows that the file's details were read too,
        // although its full path is too long to hand to the system.
        EXPECT_EQ((*step)->size, 3u);
      }
    }
    EXPECT_EQ(folders, static_cast<std::size_t>(kLevels));
    EXPECT_EQ(files, 1u);
    // The streamed part is evaluated when the check fails, so front() is not called on an empty
    // vector.
    EXPECT_TRUE(failures.empty()) << failures.front();
  }
}

TEST(FolderWalker, SelectiveTargetsInEitherSeparatorStyle) {
  probe_test::Dir dir;
  dir.write("lib/A/B/1.flac", "x");
  dir.write("lib/A/2.flac", "x");
  dir.write("lib/3.flac", "x");
  const auto base = dir.path() / "lib";
  const auto slash = list(scanner::folders::walker_for_target(base, "A/B"), base);
  // Backslashes separate folders as slashes do, and one at the end adds no empty part to the
  // target.
  const auto back = list(scanner::folders::walker_for_target(base, "A\\B\\"), base);
  EXPECT_EQ(slash.entries, (std::set<std::string>{"A/B/1.flac"}));
  EXPECT_EQ(back.entries, slash.entries);
  // A target of nothing but separators means the root itself. The five entries are A, A/B and the
  // three files.
  const auto whole = list(scanner::folders::walker_for_target(base, "\\/"), base);
  EXPECT_EQ(whole.entries.size(), 5u);

  // Nothing outside the root is walked, however the target is written.
  dir.write("outside/secret.flac", "x");
  // The third target enters A before it climbs out, so looking at the first part alone would not
  // catch it, and the fourth does the same as the second with a backslash. Each must end in one
  // failure and no entries.
  for (const char* target : {"..", "../outside", "A/../../outside", "..\\outside"}) {
    const auto out = list(scanner::folders::walker_for_target(base, target), base);
    EXPECT_TRUE(out.entries.empty()) << target;
    EXPECT_EQ(out.failures.size(), 1u) << target;
  }
  // A leading slash is taken from the library root, not from the root of the file system.
  const auto absolute = list(scanner::folders::walker_for_target(base, "/A/B"), base);
  EXPECT_EQ(absolute.entries, slash.entries);
}

TEST(FolderWalker, MissingStartIsOneFailure) {
  probe_test::Dir dir;
  const auto listing = list(scanner::folders::walker_for_root(dir.path() / "gone"), dir.path());
  EXPECT_TRUE(listing.entries.empty());
  // That list() returned at all shows the walk ends after this failure instead of repeating it.
  ASSERT_EQ(listing.failures.size(), 1u);
  EXPECT_EQ(listing.failures[0], (dir.path() / "gone").string());
}

}  // namespace

namespace {

TEST(FolderWalker, SkippedNamesAreNotEntered) {
  probe_test::Dir dir;
  dir.write("lib/.git/objects/inner.flac", "x");
  dir.write("lib/A/@eaDir/thumb.flac", "x");
  dir.write("lib/A/kept.flac", "x");
  std::set<std::string> asked;
  scanner::folders::WalkSettings settings{dir.path() / "lib"};
  // The callback gets a bare name, not a path, as the expected names below show. It notes the name
  // as its own string, since a string_view does not keep the text alive, and asked must outlive
  // the walk because it is captured by reference.
  settings.skip = [&](std::string_view name) {
    asked.insert(std::string(name));
    return scanner::folders::is_ignored_name(name);
  };
  const auto listing = list(scanner::folders::build_walker(std::move(settings)), dir.path() / "lib");
  EXPECT_EQ(listing.entries, (std::set<std::string>{"A", "A/kept.flac"}));
  // Nothing inside a skipped folder was ever read.
  EXPECT_EQ(asked, (std::set<std::string>{".git", "A", "@eaDir", "kept.flac"}));
}

}  // namespace

namespace {

// Every step of a walk in its order, with its type and depth.
template <class W>
std::vector<std::string> steps_of(W& walker, const std::filesystem::path& base) {
  // Works for either walker, as both offer next() with the same kind of step. A vector is used so
  // that order and repeats count in the comparison. The walker is taken by reference and is used
  // up afterwards.
  std::vector<std::string> out;
  while (auto step = walker.next()) {
    if (step->has_value()) {
      out.push_back(std::filesystem::path((*step)->path).lexically_relative(base).generic_string() + " " +
                    std::to_string(static_cast<int>((*step)->type)) + " " + std::to_string((*step)->depth));
    } else {
      // The failure's message is left out: what is compared is its path and its place among the
      // other steps.
      out.push_back("failed " + step->error().path.lexically_relative(base).generic_string());
    }
  }
  return out;
}

}  // namespace

// The split walk is the walk itself: the same steps in the same order,
// however many threads list ahead and however little each may hold.
TEST(SplitWalker, YieldsTheStepsOfTheWalkInItsOrder) {
  probe_test::Dir dir;
  for (int a = 0; a < 6; ++a) {
    for (int b = 0; b < 3; ++b) {
      for (int f = 0; f < 4; ++f)
        dir.write("lib/A" + std::to_string(a) + "/B" + std::to_string(b) + "/" + std::to_string(f) + ".flac", "x");
    }
    dir.write("lib/A" + std::to_string(a) + "/cover.jpg", "x");
  }
  dir.write("lib/top.flac", "x");
  dir.write("lib/.git/objects/x.flac", "x");
  dir.write("lib/Deep/1/2/3/4/d.flac", "x");
  std::filesystem::create_directories(dir.path() / "lib/Empty");
  std::filesystem::create_directory_symlink(dir.path() / "lib/A0", dir.path() / "lib/link");
  const auto base = dir.path() / "lib";
  const auto skip = [](std::string_view name) { return name == ".git"; };

  // The first three go into the WalkSettings, max_open as its limit on open folders. The last two
  // belong to SplitWalker alone, so they must not change the result.
  struct Case {
    std::size_t min_depth, max_depth, max_open, threads, ahead;
  };
  // These cover a single thread, more threads than there is room to list ahead, depth limits that
  // cut the tree off right below the start, and least depths that leave out its upper levels.
  const std::vector<Case> cases{
      {1, 32, 10, 4, 1024}, {1, 32, 10, 1, 1024}, {1, 32, 1, 8, 1}, {0, 32, 10, 3, 2},
      {1, 1, 10, 4, 1024},  {1, 2, 10, 4, 1},     {3, 32, 2, 2, 1}, {2, 4, 10, 4, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "min " << c.min_depth << " max " << c.max_depth << " open " << c.max_open
                                      << " threads " << c.threads << " ahead " << c.ahead);
    // Both walkers are built from these same settings. The plain one runs to its end first, and
    // its steps are what the split one has to repeat.
    scanner::folders::WalkSettings settings{base, c.min_depth, c.max_depth, c.max_open, skip};
    auto walker = scanner::folders::build_walker(settings);
    const auto expected = steps_of(walker, base);
    scanner::folders::SplitWalker split(settings, c.threads, c.ahead);
    EXPECT_EQ(steps_of(split, base), expected);
  }
}

// A start too long to open its folders by their whole paths is walked as
// the walker walks it, folder by folder from the start.
TEST(SplitWalker, ALongStartIsWalkedWhole) {
  probe_test::Dir dir;
  const std::string part(200, 's');
  const std::string child(250, 'c');  // the start and this: past PATH_MAX
  int at = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(at, 0);
  std::filesystem::path start = dir.path();
  // Each round adds 201 bytes while the start stays more than 10 below PATH_MAX, so the start
  // itself can still be opened by its path. The loop ends with at least PATH_MAX - 211 bytes, and
  // a separator plus the 250 of child then give at least PATH_MAX + 40.
  while (start.native().size() + part.size() + 1 < PATH_MAX - 10) {
    ASSERT_EQ(::mkdirat(at, part.c_str(), 0700), 0);
    const int next = ::openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(at);
    ASSERT_GE(next, 0);
    at = next;
    start /= part;
  }
  // One folder whose whole path is too long and one, B, whose path still fits, so the two kinds
  // lie side by side in one level.
  for (const std::string& folder : {child, std::string("B")}) {
    ASSERT_EQ(::mkdirat(at, folder.c_str(), 0700), 0);
    const int inside = ::openat(at, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(inside, 0);
    const int file = ::openat(inside, "1.flac", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    ::close(file);
    ::close(inside);
  }
  ::close(at);
  ASSERT_GT(start.native().size() + 1 + child.size(), static_cast<std::size_t>(PATH_MAX));

  scanner::folders::WalkSettings settings{start};
  auto walker = scanner::folders::build_walker(settings);
  const auto expected = steps_of(walker, start);
  scanner::folders::SplitWalker split(settings, 4);
  EXPECT_EQ(steps_of(split, start), expected);
  // Two folders with one file in each. Without this, two walks that both stopped early would pass
  // as equal.
  EXPECT_EQ(expected.size(), 4u);
}

// A walk given up early stops its threads, however far ahead they were.
TEST(SplitWalker, StopsWhenDroppedHalfWay) {
  probe_test::Dir dir;
  for (int a = 0; a < 8; ++a)
    for (int f = 0; f < 20; ++f) dir.write("lib/A" + std::to_string(a) + "/" + std::to_string(f) + ".flac", "x");
  scanner::folders::SplitWalker split({dir.path() / "lib"}, 4, 1);
  // Five steps of the 168 in the tree are taken, then split goes out of scope. With so little room
  // ahead, threads may be waiting for the caller at that moment; if the destructor did not wake
  // and end them, the test would hang.
  for (int n = 0; n < 5; ++n) ASSERT_TRUE(split.next());
}

// A caller slower than the listing (a first scan probes every file) must not
// find the whole tree held in memory when its folders are many and small.
TEST(SplitWalker, ListsOnlyAFewFoldersPastTheCaller) {
  constexpr int kFolders = 100;
  constexpr int kFiles = 5;
  constexpr std::size_t kThreads = 4;
  probe_test::Dir dir;
  for (int a = 0; a < kFolders; ++a)
    for (int f = 0; f < kFiles; ++f) dir.write("lib/A" + std::to_string(a) + "/" + std::to_string(f) + ".flac", "x");
  // Atomic because several threads may run the callback. It is declared before split and so
  // destroyed after it, which keeps the reference valid until the threads are gone.
  std::atomic<std::size_t> prepared{0};
  // 1024 is more than the 600 entries of the whole tree, so that limit cannot be what holds the
  // threads back here.
  scanner::folders::SplitWalker split({dir.path() / "lib"}, kThreads, 1024,
                                      [&](scanner::folders::WalkEntry&) { ++prepared; });
  // The first folder's entry, then its first file: the caller is inside it.
  ASSERT_TRUE(split.next());
  ASSERT_TRUE(split.next());
  // The start's own level, the caller's folder and the threads' window.
  const std::size_t bound = kFolders + (kThreads + 1) * kFiles;
  // Too much listing shows up only with time, so the threads get a second to go past the bound.
  // The loop ends early if they do; a run that passes waits the full second.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (prepared.load() <= bound && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_LE(prepared.load(), bound);
}
