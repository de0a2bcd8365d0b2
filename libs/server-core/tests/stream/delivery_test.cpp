/*
 * Tests how a media file becomes an HTTP response. A Range header is parsed into a request, the
 * file is opened, and a non-empty answer carries headers plus an open descriptor with a start and
 * a length instead of the bytes. The same expectations run over several roads: resolving the path
 * and then serving it, opening it from the library root by either containment method, and reusing
 * a root kept open by an earlier call. Smaller tables pin the token taken from a query string and
 * the content type chosen for a container.
 */
#include "server_core/stream/delivery.hpp"

#include "fixture_gen/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace server_core;
using namespace server_core::library::stream;
namespace fs = std::filesystem;

// Byte i has the value i % 251, so the content tells where a read began; KeepsTheFileItOpened
// expects 0, 1, 2, 3 at the start. The stream is closed before the caller goes on.
fs::path write_file(const fs::path& p, std::size_t n) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  for (std::size_t i = 0; i < n; ++i) out.put(static_cast<char>(i % 251));
  return p;
}

// Whether the descriptor is open on that file.
bool same_file(int fd, const fs::path& path) {
  // Device and inode together identify a file, so this holds however the path was spelled, and two
  // files with equal bytes are still told apart.
  struct stat a {
  }, b{};
  return ::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

using Method = platform::Root::Method;
// The system's fast containment and the portable one answer alike.
constexpr Method kMethods[] = {Method::beneath, Method::check_after};

const char* name_of(Method m) { return m == Method::beneath ? "beneath" : "check_after"; }

struct RangeCase {
  const char* name;
  std::optional<std::string> header;
  std::size_t size;
  int status;                 // 200, 206 or 416
  const char* content_range;  // 206 and 416
  // Both are left at 0 in the 416 rows, where the test does not read them.
  std::uint64_t start, length;
};

class CompleteFile : public ::testing::TestWithParam<RangeCase> {};

// Both ways of serving a file: by its resolved path, and from the library
// root and relative path with the file opened once (by either containment).
TEST_P(CompleteFile, RangeDecidesStatusAndBytes) {
  const auto& c = GetParam();
  fixture_gen::TempDir dir;
  const auto file = write_file(dir.path() / "lib" / "f.bin", c.size);
  http::Headers h;
  // No header at all is nullopt, which differs from a header with an empty value, so nothing is
  // appended then.
  if (c.header) h.append("Range", *c.header);
  const std::pair<const char*, tl::expected<http::Response, ApiError>> ways[] = {
      {"by path", serve_complete_file(file, request_range(h), "audio/flac", "\"e\"")},
      {"from the root, beneath", serve_library_file((dir.path() / "lib").string(), "f.bin", request_range(h),
                                                    "audio/flac", "\"e\"", nullptr, Method::beneath)},
      {"from the root, check_after", serve_library_file((dir.path() / "lib").string(), "f.bin", request_range(h),
                                                        "audio/flac", "\"e\"", nullptr, Method::check_after)},
  };
  for (const auto& [way, r] : ways) {
    SCOPED_TRACE(way);
    if (c.status == 416) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().code.text(), "media.range_not_satisfiable");
      EXPECT_EQ(r.error().code.status(), 416);
      EXPECT_EQ(r.error().message, "The requested range is outside the file");
      ASSERT_TRUE(r.error().header);
      EXPECT_EQ(r.error().header->second, c.content_range);
      EXPECT_EQ(nlohmann::json::parse(envelope_json(r.error()))["error"]["details"],
                nlohmann::json({{"contentLength", c.size}}));
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().debug();
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->headers.get("accept-ranges"), "bytes");
    EXPECT_EQ(r->headers.get("etag"), "\"e\"");
    EXPECT_EQ(r->headers.get("cache-control"), "private, no-store");
    EXPECT_EQ(r->headers.get("content-type"), "audio/flac");
    EXPECT_EQ(r->headers.get("content-length"), std::to_string(c.length));
    if (c.status == 206) {
      EXPECT_EQ(r->headers.get("content-range"), c.content_range);
    } else {
      EXPECT_FALSE(r->headers.get("content-range"));
    }
    // The 416 rows have left the loop by now, so a zero length here means the empty file requested
    // without a range.
    if (c.length == 0) {
      // Nothing to send: no file is kept open.
      EXPECT_TRUE(r->in_memory());
      EXPECT_TRUE(r->body.empty());
      continue;
    }
    const auto* range = std::get_if<http::FileRange>(&r->source);
    ASSERT_TRUE(range);
    EXPECT_EQ(range->start(), c.start);
    EXPECT_EQ(range->length(), c.length);
    EXPECT_EQ(same_file(range->fd(), file), true);
  }
}

// Ranges are inclusive: 10-20 is 11 bytes. An end past the file is cut to the last byte, so
// 900-5000 of 1000 gives 100 bytes, and a suffix of 100 starts at 1000 - 100 = 900. A header that
// cannot be parsed, including a start too large to hold, is ignored and the whole file is sent
// with 200. One that parses but selects nothing gets 416, as 5-2 does; the exception is the suffix
// of zero, which is ignored. Of several ranges the first alone is served.
const RangeCase kRangeCases[] = {
    {"none", std::nullopt, 1000, 200, nullptr, 0, 1000},
    {"from_zero", "bytes=0-", 1000, 206, "bytes 0-999/1000", 0, 1000},
    {"first_hundred", "bytes=0-99", 1000, 206, "bytes 0-99/1000", 0, 100},
    {"end_past_file", "bytes=900-5000", 1000, 206, "bytes 900-999/1000", 900, 100},
    {"start_at_length", "bytes=1000-", 1000, 416, "bytes */1000", 0, 0},
    {"suffix", "bytes=-100", 1000, 206, "bytes 900-999/1000", 900, 100},
    {"suffix_longer_than_file", "bytes=-1001", 1000, 206, "bytes 0-999/1000", 0, 1000},
    {"suffix_zero_ignored", "bytes=-0", 1000, 200, nullptr, 0, 1000},
    {"end_before_start", "bytes=5-2", 1000, 416, "bytes */1000", 0, 0},
    {"negative_end", "bytes=5--3", 1000, 416, "bytes */1000", 0, 0},
    {"first_of_several", "bytes=0-1,5-9", 1000, 206, "bytes 0-1/1000", 0, 2},
    {"capital_unit", "Bytes=0-1", 1000, 200, nullptr, 0, 1000},
    {"no_equals", "bytes 0-1", 1000, 200, nullptr, 0, 1000},
    {"blank_inside", "bytes=0 -1", 1000, 200, nullptr, 0, 1000},
    {"lone_dash", "bytes=-", 1000, 200, nullptr, 0, 1000},
    {"letters", "bytes=abc", 1000, 200, nullptr, 0, 1000},
    {"other_unit", "items=0-1", 1000, 200, nullptr, 0, 1000},
    {"non_ascii", "bytes=0-1\xc3\xa9", 1000, 200, nullptr, 0, 1000},
    {"overflowing_start", "bytes=99999999999999999999-", 1000, 200, nullptr, 0, 1000},
    {"plus_sign", "bytes=+10-+19", 1000, 206, "bytes 10-19/1000", 10, 10},
    {"blanks_trimmed", "  bytes= 10-20 ", 1000, 206, "bytes 10-20/1000", 10, 11},
    {"empty_file_with_range", "bytes=0-", 0, 416, "bytes */0", 0, 0},
    {"empty_file_suffix", "bytes=-5", 0, 416, "bytes */0", 0, 0},
    {"empty_file_no_range", std::nullopt, 0, 200, nullptr, 0, 0},
};

// The case names become part of the test names, so they must be unique and use just letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, CompleteFile, ::testing::ValuesIn(kRangeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MediaTokenParam, FirstNonEmptyRawValue) {
  // The parameter name is matched whole and by case, so MT and mtx do not count. The value runs
  // from the first equals sign to the next ampersand and stays percent-encoded: a%2Bb is not
  // turned into a+b. Empty values are passed over, and the first that is left wins.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"/s?mt=&mt=abc", "abc"}, {"/s?MT=abc", std::nullopt}, {"/s?mt=a%2Bb", "a%2Bb"},
      {"/s?mt=a=b", "a=b"},     {"/s?mtx=1", std::nullopt},  {"/s?x=1&mt=tok&mt=later", "tok"},
      {"/s?mt", std::nullopt},  {"/s", std::nullopt},        {"/s?a=1&&mt=z", "z"},
  };
  for (const auto& [target, want] : cases) EXPECT_EQ(media_token_param(target), want) << target;
}

TEST(MediaContentType, ByExactContainer) {
  // The match is by exact case: FLAC falls back to application/octet-stream, as do a missing
  // container and the dsf, dff and iso rows.
  const std::pair<std::optional<std::string>, std::string_view> cases[] = {
      {"flac", "audio/flac"},
      {"mp3", "audio/mpeg"},
      {"m4b", "audio/mp4"},
      {"aac", "audio/aac"},
      {"vorbis", "audio/ogg"},
      {"opus", "audio/ogg; codecs=opus"},
      {"wav", "audio/wav"},
      {"aiff", "audio/aiff"},
      {"ape", "audio/x-ape"},
      {"wavpack", "audio/x-wavpack"},
      {"dsf", "application/octet-stream"},
      {"dff", "application/octet-stream"},
      {"iso", "application/octet-stream"},
      {"FLAC", "application/octet-stream"},
      {std::nullopt, "application/octet-stream"},
  };
  for (const auto& [container, want] : cases) EXPECT_EQ(media_content_type(container), want) << container.value_or("-");
}

TEST(ResolveUnderRoot, StaysInsideTheRootByComponents) {
  fixture_gen::TempDir dir;
  const auto root = dir.path() / "Music";
  write_file(root / "a" / "t.flac", 10);
  // Music2 begins with the same letters as Music, so a plain string prefix test would take this
  // file for one inside the root.
  write_file(dir.path() / "Music2" / "x.flac", 10);
  write_file(dir.path() / "secret.flac", 10);
  // The link's own name lies inside the root while its target does not, so containment has to be
  // judged after links are followed.
  fs::create_symlink(dir.path() / "secret.flac", root / "link.flac");
  struct Case {
    const char* relative;
    const char* message;  // nullptr: resolved
  };
  const Case cases[] = {
      {"a/t.flac", nullptr},
      {"./a//t.flac", nullptr},
      {"a/../a/t.flac", nullptr},
      {"../secret.flac", "The file is outside the library"},
      {"../Music2/x.flac", "The file is outside the library"},
      {"link.flac", "The file is outside the library"},
      {"a/none.flac", "The file is not readable"},
  };
  for (const auto& c : cases) {
    auto got = resolve_under_root(root.string(), c.relative);
    if (!c.message) {
      ASSERT_TRUE(got.has_value()) << c.relative;
      // The result is compared with the canonical path because the temporary folder may itself be
      // reached through a link. All three spellings must end at this one path.
      EXPECT_EQ(*got, fs::canonical(root / "a" / "t.flac"));
      continue;
    }
    ASSERT_FALSE(got.has_value()) << c.relative;
    EXPECT_EQ(got.error().code.text(), "media.file_missing");
    EXPECT_EQ(got.error().message, c.message) << c.relative;
  }
  auto no_root = resolve_under_root((dir.path() / "gone").string(), "a/t.flac");
  ASSERT_FALSE(no_root.has_value());
  EXPECT_EQ(no_root.error().message, "The library root is not reachable");
}

// The root and relative path of a stream row, served as resolving and then
// serving the file would: every way a file can fail to be there, or be
// somewhere else, answers as it does there.
TEST(ServeLibraryFile, AnswersAsResolvingThenServing) {
  fixture_gen::TempDir dir;
  const auto root = dir.path() / "Music";
  const auto file = write_file(root / "a" / "t.flac", 1000);
  write_file(dir.path() / "Music2" / "x.flac", 10);
  write_file(dir.path() / "secret.flac", 10);
  fs::create_symlink(dir.path() / "secret.flac", root / "out.flac");
  // Both links have names inside the root, but only this one also leads there. It must be served
  // by both methods, while out.flac is refused.
  fs::create_symlink(root / "a" / "t.flac", root / "in.flac");
  fs::create_directories(root / "folder.flac");
  // Opening a pipe for reading normally blocks until a writer appears, and none does here. The
  // server must refuse it without hanging.
  ASSERT_EQ(::mkfifo((root / "pipe.flac").c_str(), 0644), 0);
  fs::create_directory_symlink(root, dir.path() / "linked");
  const auto truncated = write_file(root / "short.flac", 1000);
  // The length has to come from the file as it is now: from byte 5 of 10, 5 bytes remain.
  fs::resize_file(truncated, 10);
  // A name that is not UTF-8 is stored with each such byte escaped.
  write_file(root / "caf\xE9.flac", 1000);
  struct Case {
    std::string root;
    const char* relative;
    const char* message;  // nullptr: 206 for bytes 5-
    std::uint64_t length;
  };
  const std::string music = root.string();
  // The escaped name holds the replacement character U+FFFD followed by the digits E9 of the byte
  // it stands for. Its literal is split because \xBD would otherwise run on and take E9 into the
  // same escape. An absent root gets a message of its own, apart from that of an absent file.
  const Case cases[] = {
      {music, "a/t.flac", nullptr, 995},
      {music, "./a//t.flac", nullptr, 995},
      {music, "a/../a/t.flac", nullptr, 995},
      {music, "in.flac", nullptr, 995},
      {(dir.path() / "linked").string(), "a/t.flac", nullptr, 995},
      {music + "/", "a/t.flac", nullptr, 995},
      {music, "short.flac", nullptr, 5},
      {music,
       "caf\xEF\xBF\xBD"
       "E9.flac",
       nullptr, 995},
      {music, "../secret.flac", "The file is outside the library", 0},
      {music, "../Music2/x.flac", "The file is outside the library", 0},
      {music, "out.flac", "The file is outside the library", 0},
      {music, "a/none.flac", "The file is not readable", 0},
      {music, "a/t.flac/more", "The file is not readable", 0},
      {music, "folder.flac", "The file is not readable", 0},
      {music, "pipe.flac", "The file is not readable", 0},
      {(dir.path() / "gone").string(), "a/t.flac", "The library root is not reachable", 0},
  };
  // The largest end stands for an open range, "bytes=5-", and is cut to the file: 1000 - 5 leaves
  // 995 bytes.
  RangeRequest from_five{5, std::numeric_limits<std::int64_t>::max()};
  for (const auto method : kMethods)
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(name_of(method)) + " " + c.root + " " + c.relative);
      auto resolved = resolve_under_root(c.root, c.relative);
      // This two-step road is the reference. A failure to resolve is passed on as the answer, so
      // it can be compared with the errors that serve_library_file gives.
      auto slow = resolved ? serve_complete_file(*resolved, from_five, "audio/flac", "\"e\"")
                           : tl::expected<http::Response, ApiError>(tl::unexpected(resolved.error()));
      auto fast = serve_library_file(c.root, c.relative, from_five, "audio/flac", "\"e\"", nullptr, method);
      // The root kept open from an earlier request of the connection.
      std::shared_ptr<void> keep;
      (void)serve_library_file(c.root, "a/t.flac", std::nullopt, "audio/flac", "\"e\"", &keep, method);
      // The call before this one fills keep and its answer is ignored, since it fails where the
      // root is absent. This call starts with whatever root that left open and must still answer
      // like the other two.
      auto kept = serve_library_file(c.root, c.relative, from_five, "audio/flac", "\"e\"", &keep, method);
      for (const auto* r : {&slow, &fast, &kept}) {
        if (c.message) {
          ASSERT_FALSE(r->has_value());
          EXPECT_EQ((*r).error().code.text(), "media.file_missing");
          EXPECT_EQ((*r).error().message, c.message);
          continue;
        }
        ASSERT_TRUE(r->has_value()) << (*r).error().debug();
        EXPECT_EQ((*r)->status, 206);
        const auto* range = std::get_if<http::FileRange>(&(*r)->source);
        ASSERT_TRUE(range);
        EXPECT_EQ(range->start(), 5u);
        EXPECT_EQ(range->length(), c.length);
        // The last byte is 5 + length - 1: a length of 995 gives "bytes 5-999/1000", and 5 gives
        // "bytes 5-9/10".
        EXPECT_EQ((*r)->headers.get("content-range"),
                  "bytes 5-" + std::to_string(4 + c.length) + "/" + std::to_string(5 + c.length));
      }
    }
}

// The answer holds the file it opened: removing the file afterwards does not
// take its bytes away, and the next request finds it gone.
TEST(ServeLibraryFile, KeepsTheFileItOpened) {
  for (const auto method : kMethods) {
    SCOPED_TRACE(name_of(method));
    fixture_gen::TempDir dir;
    const auto file = write_file(dir.path() / "Music" / "t.flac", 1000);
    auto served = serve_library_file((dir.path() / "Music").string(), "t.flac", std::nullopt, "audio/flac", "\"e\"",
                                     nullptr, method);
    ASSERT_TRUE(served.has_value());
    const auto* range = std::get_if<http::FileRange>(&served->source);
    ASSERT_TRUE(range);
    // On POSIX systems removing the name leaves the data readable for as long as a descriptor is
    // open, so the response can still be sent in full.
    fs::remove(file);
    char first[4] = {};
    ASSERT_EQ(::pread(range->fd(), first, sizeof first, 0), 4);
    // The explicit length is needed because the first expected byte is zero, which would end a C
    // string at once.
    EXPECT_EQ(std::string(first, 4), std::string("\x00\x01\x02\x03", 4));
    auto gone = serve_library_file((dir.path() / "Music").string(), "t.flac", std::nullopt, "audio/flac", "\"e\"",
                                   nullptr, method);
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error().message, "The file is not readable");
  }
}

// A root kept open between the requests of a connection answers exactly as
// the root path does now: moved away, removed, replaced by another folder, by
// a link elsewhere or by a file, or another root asked for.
TEST(ServeLibraryFile, AKeptRootFollowsItsPathAsItIsNow) {
  for (const auto method : kMethods) {
    SCOPED_TRACE(name_of(method));
    fixture_gen::TempDir dir;
    const fs::path music = dir.path() / "Music";
    // The file has the same name in each folder and a size of its own, so the size alone tells
    // which folder answered: 1000, 900, 700, 600 or 500.
    auto fill = [](const fs::path& folder, std::size_t size) { write_file(folder / "t.flac", size); };
    fill(music, 1000);
    fill(dir.path() / "Elsewhere", 700);
    fill(dir.path() / "Other", 600);
    fill(dir.path() / "Second", 500);
    struct Step {
      const char* name;
      std::function<void()> change;
      std::string root;
      std::uint64_t size;   // of the file served
      const char* message;  // the failure instead
    };
    const std::string root = music.string();
    // The steps build on one another and must keep their order. "The old one back" needs the
    // folder that "moved away" put at Moved, and it frees that name for "a link elsewhere" to use
    // again. The first two change nothing, so the second asks again with a root that is already
    // kept.
    const Step steps[] = {
        {"first", [] {}, root, 1000, nullptr},
        {"again", [] {}, root, 1000, nullptr},
        {"moved away", [&] { fs::rename(music, dir.path() / "Moved"); }, root, 0, "The library root is not reachable"},
        {"a new folder in its place", [&] { fill(music, 900); }, root, 900, nullptr},
        {"removed", [&] { fs::remove_all(music); }, root, 0, "The library root is not reachable"},
        {"the old one back", [&] { fs::rename(dir.path() / "Moved", music); }, root, 1000, nullptr},
        {"a link elsewhere",
         [&] {
           fs::rename(music, dir.path() / "Moved");
           fs::create_directory_symlink(dir.path() / "Elsewhere", music);
         },
         root, 700, nullptr},
        {"the link turned",
         [&] {
           // fs::remove takes away the link and not the folder it points to; remove_all is needed
           // above, where Music is a real folder with a file in it.
           fs::remove(music);
           fs::create_directory_symlink(dir.path() / "Other", music);
         },
         root, 600, nullptr},
        {"a file in its place",
         [&] {
           fs::remove(music);
           // The root path now exists but is a file, so the failure is that of an unreadable file
           // and not that of an unreachable root.
           write_file(music, 10);
         },
         root, 0, "The file is not readable"},
        {"another root", [] {}, (dir.path() / "Second").string(), 500, nullptr},
    };
    // Declared outside the loop, so what one step leaves open is still held when the next has
    // changed the path beneath it.
    std::shared_ptr<void> keep;
    for (const auto& step : steps) {
      SCOPED_TRACE(step.name);
      step.change();
      auto r = serve_library_file(step.root, "t.flac", std::nullopt, "audio/flac", "\"e\"", &keep, method);
      // Asked without a kept root, this shows what the path means now. It also proves that the
      // step itself did what its name says, apart from any reuse.
      auto fresh = serve_library_file(step.root, "t.flac", std::nullopt, "audio/flac", "\"e\"", nullptr, method);
      if (step.message) {
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message, step.message);
        ASSERT_FALSE(fresh.has_value());
        EXPECT_EQ(fresh.error().message, step.message);
        continue;
      }
      ASSERT_TRUE(fresh.has_value()) << fresh.error().debug();
      EXPECT_EQ(fresh->headers.get("content-length"), std::to_string(step.size));
      ASSERT_TRUE(r.has_value()) << r.error().debug();
      EXPECT_EQ(r->headers.get("content-length"), std::to_string(step.size));
      const auto* range = std::get_if<http::FileRange>(&r->source);
      ASSERT_TRUE(range);
      // A right Content-Length could still go with a descriptor from the old folder, so the size
      // of the opened file is checked as well.
      struct stat st {};
      ASSERT_EQ(::fstat(range->fd(), &st), 0);
      EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), step.size);
    }
  }
}

}  // namespace
