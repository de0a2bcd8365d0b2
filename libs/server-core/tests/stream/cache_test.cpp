/*
 * Exercises the transcode cache from naming a rendition to evicting it. A row and a target are
 * hashed into a key, the key becomes a path, and a build writes under a temporary name that is
 * renamed to the final one. Registry tests use builds that pause on an atomic flag, so readers can
 * be caught while the file is still partial. The sweep tests check which files a size limit
 * removes. The stats counters are shared by the tests, which therefore compare differences from a
 * value read beforehand.
 */
#include "server_core/stream/cache.hpp"
#include "server_core/stream/sweep.hpp"

#include "fixture_gen/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include <unistd.h>

namespace {

using namespace server_core;
using namespace server_core::library::transcode;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

db::stream::StreamRow base_row() {
  db::stream::StreamRow r;
  r.stream_id = "ts_1";
  r.media_file_id = "mf_1";
  r.library_path = "/music";
  r.relative_path = "a/b.flac";
  r.updated_at = "2026-01-01T00:00:00Z";
  r.container = "flac";
  r.codec = "flac";
  r.sample_rate = 44100;
  r.bit_depth = 16;
  r.channels = 2;
  return r;
}

// The rate comes before the bitrate here but after it in TranscodeProfile, so the two swap places
// on the way in: profile("libopus", 48000, 96000) means a rate of 48000 and a bitrate of 96000.
TranscodeTarget profile(std::string codec, std::optional<std::uint32_t> rate = {},
                        std::optional<std::uint32_t> bitrate = {}) {
  return TranscodeTarget{TranscodeProfile{"", std::move(codec), bitrate, rate}};
}

// Transcodes already in a cache are found by their keys: a change of how
// the digest is made must leave a known key as it was.
TEST(TranscodeKey, AKnownRowKeepsItsStoredKey) {
  // The expected digest is a literal, because a computed one would change along with the code
  // under test. It also pins the hashed fields of base_row.
  EXPECT_EQ(TranscodeKey::compute(base_row(), TranscodeTarget::dop()),
            "66ac044c04304cae9379a74ac005d085ff125a325312a0ad1cf19845f03765f7");
}

TEST(TranscodeKey, EveryKeyFieldAndTheTargetChangeIt) {
  const auto flac = profile("flac");
  const std::string base = TranscodeKey::compute(base_row(), flac);
  ASSERT_EQ(base.size(), 64u);
  EXPECT_EQ(base.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(TranscodeKey::compute(base_row(), flac), base);

  using Mutate = void (*)(db::stream::StreamRow&);
  const std::pair<const char*, Mutate> row_changes[] = {
      {"media_file_id", [](auto& r) { r.media_file_id = "mf_2"; }},
      {"updated_at", [](auto& r) { r.updated_at = "2026-01-02T00:00:00Z"; }},
      {"container", [](auto& r) { r.container = std::nullopt; }},
      {"codec", [](auto& r) { r.codec = "alac"; }},
      {"sample_rate", [](auto& r) { r.sample_rate = 48000; }},
      {"bit_depth", [](auto& r) { r.bit_depth = 24; }},
      {"channels", [](auto& r) { r.channels = 1; }},
  };
  // The set starts with the base key, so a failed insert shows a clash with the base or with any
  // earlier change.
  std::set<std::string> seen{base};
  for (const auto& [name, mutate] : row_changes) {
    auto r = base_row();
    mutate(r);
    EXPECT_TRUE(seen.insert(TranscodeKey::compute(r, flac)).second) << name;
  }
  // Offsets and the stream id do not: all tracks of one file share renditions.
  auto cue = base_row();
  cue.stream_id = "ts_9";
  cue.start_offset_ms = 1000;
  cue.end_offset_ms = 2000;
  EXPECT_EQ(TranscodeKey::compute(cue, flac), base);

  // text() gives libopus:ogg even for a target with rate and bitrate set, so the digest needs
  // those numbers besides the text to tell the two libopus targets apart.
  for (const auto& t : {profile("flac", 48000), profile("pcm_s24le"), profile("libopus", {}, 128000),
                        profile("libopus", {}, 96000), TranscodeTarget::dop()})
    EXPECT_TRUE(seen.insert(TranscodeKey::compute(base_row(), t)).second) << t.text();
  // Parts are length-prefixed: moving a character between fields changes the key.
  auto a = base_row(), b = base_row();
  // Joined without lengths, both rows would read flacflac. The lengths in front tell them apart: 3
  // and 5 against 4 and 4.
  a.container = "fla";
  a.codec = "cflac";
  b.container = "flac";
  b.codec = "flac";
  EXPECT_NE(TranscodeKey::compute(a, flac), TranscodeKey::compute(b, flac));
}

// In this table the wav targets do not grow, while the flac and ogg ones do. The tests below
// follow that split: build_whole_file gets the DoP target, the registry gets flac and libopus.
TEST(TranscodeTarget, TextsExtensionsAndRoads) {
  struct Case {
    TranscodeTarget target;
    const char* text;
    const char* ext;
    const char* type;
    bool grows;
  };
  const Case cases[] = {
      {TranscodeTarget::dop(), "dop", "wav", "audio/wav", false},
      {profile("pcm_s24le"), "pcm_s24le:wav", "wav", "audio/wav", false},
      {profile("pcm_f32le"), "pcm_f32le:wav", "wav", "audio/wav", false},
      {profile("flac"), "flac:flac", "flac", "audio/flac", true},
      {profile("libopus", 48000, 128000), "libopus:ogg", "ogg", "audio/ogg; codecs=opus", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.target.text(), c.text);
    EXPECT_EQ(c.target.extension(), c.ext);
    EXPECT_EQ(c.target.content_type(), c.type);
    EXPECT_EQ(c.target.grows(), c.grows) << c.text;
  }
}

// A key is 64 lowercase hex digits, and its first two name the subfolder. The extension has one to
// eight characters, with no dot or slash. The refused "../" key is 64 characters long too, so a
// length check alone would let it through; the character check has to stop it.
TEST(CacheFilePath, OnlyContentAddresses) {
  const std::string key(64, 'a');
  const fs::path dir = "/data/transcode";
  EXPECT_EQ(cache_file_path(dir, key, "flac"), dir / "aa" / (key + ".flac"));
  const std::pair<std::string, std::string> refused[] = {
      {std::string(63, 'a'), "flac"},
      {std::string(65, 'a'), "flac"},
      {std::string(63, 'a') + "A", "flac"},
      {std::string(63, 'a') + "g", "flac"},
      {"../" + std::string(61, 'a'), "wav"},
      {key, ""},
      {key, "abcdefghi"},
      {key, "fl/ac"},
      {key, "fl.ac"},
  };
  for (const auto& [k, ext] : refused) EXPECT_FALSE(cache_file_path(dir, k, ext)) << k << " " << ext;
  EXPECT_TRUE(cache_file_path(dir, key, "abcdefgh"));
}

TEST(TempPath, BesideTheFinalNameWithPidAndAGrowingSequence) {
  const fs::path final_path = "/c/ab/k.flac";
  const auto a = temp_path(final_path), b = temp_path(final_path);
  const std::string prefix = "k.flac.tmp-" + std::to_string(::getpid()) + "-";
  ASSERT_EQ(a.filename().string().rfind(prefix, 0), 0u) << a;
  EXPECT_EQ(a.parent_path(), final_path.parent_path());
  const auto n = std::stoull(a.filename().string().substr(prefix.size()));
  // In one declaration a is initialised before b, so b must carry the very next number, for
  // example 8 after 7.
  EXPECT_EQ(b.filename().string(), prefix + std::to_string(n + 1));
}

// The unnamed stream closes at the end of its statement, so size and modification time are settled
// on return and a caller can check or change them at once.
void write_bytes(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Seven shares no factor with 256, so a run of 256 bytes holds each value once, and a read at a
// wrong offset shows unless it is off by a multiple of 256. Index 37 gives 259 % 256 = 3.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 % 256);
  return s;
}

// An error without details gives a JSON null instead of an exception; the caller tells the two
// apart with is_object().
nlohmann::json details_of(const ApiError& e) {
  return nlohmann::json::parse(envelope_json(e))["error"].value("details", nlohmann::json());
}

TEST(BuildErrorToApi, EachKindItsAnswer) {
  using ffmpeg_bridge::FfmpegError;
  // detail_keys must be listed alphabetically: nlohmann::json keeps object members sorted by name,
  // and the vectors are compared in order.
  struct Case {
    BuildError error;
    const char* code;
    const char* message;
    std::vector<std::string> detail_keys;
  };
  dsd::DopError refused{dsd::DopError::Kind::NotDsdRate, std::nullopt, {44100, 0}, "", "", ""};
  const Case cases[] = {
      {FfmpegError::not_found("ffmpeg", "CORVANTIQUE_FFMPEG"),
       "media.format_unsupported",
       "This server cannot build that format",
       {"error", "hint", "reason"}},
      {FfmpegError::spawn_failed("ffmpeg", "no"),
       "media.format_unsupported",
       "This server cannot build that format",
       {"error", "hint", "reason"}},
      {FfmpegError::timed_out("ffmpeg", 120s),
       "internal.busy",
       "Transcoding is busy right now, retry later",
       {"budget"}},
      {FfmpegError::pool_timeout(120s), "internal.busy", "Transcoding is busy right now, retry later", {"budget"}},
      {FfmpegError::exit_status("ffmpeg", 1, "bad"),
       "media.format_unsupported",
       "That file could not be transcoded",
       {"error"}},
      {refused, "media.format_unsupported", "That file could not be packed as DoP", {"reason"}},
      {DopWriteError{"/c/x.tmp", "disk full"}, "internal.runtime", "Internal failure", {}},
  };
  for (const auto& c : cases) {
    const auto e = build_error_to_api(c.error, "a/b.dsf", "k");
    EXPECT_EQ(e.code.text(), c.code);
    EXPECT_EQ(e.message, c.message);
    std::vector<std::string> keys;
    const auto details = details_of(e);
    if (details.is_object())
      for (auto it = details.begin(); it != details.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, c.detail_keys) << c.message;
  }
  EXPECT_EQ(details_of(build_error_to_api(FfmpegError::timed_out("ffmpeg", 120s), "f", "k"))["budget"], "120s");
}

TEST(BuildWholeFile, PublishesByRenameAndLeavesNoTemporaryFile) {
  fixture_gen::TempDir dir;
  const auto final_path = dir.path() / "ab" / "k.wav";
  auto ok = build_whole_file(
      final_path, "/src.dsf", TranscodeTarget::dop(), base_row(),
      [](const fs::path&, const fs::path& temp, const TranscodeTarget&) -> tl::expected<void, BuildError> {
        write_bytes(temp, "RIFF");
        return {};
      });
  ASSERT_TRUE(ok.has_value()) << ok.error().debug();
  EXPECT_EQ(fs::file_size(final_path), 4u);

  const auto other = dir.path() / "cd" / "k.wav";
  auto failed = build_whole_file(
      other, "/src.dsf", TranscodeTarget::dop(), base_row(),
      [](const fs::path&, const fs::path& temp, const TranscodeTarget&) -> tl::expected<void, BuildError> {
        // The half-written file gives the failure something to clear away. Its folder has to stay,
        // since is_empty below throws for a path that does not exist.
        write_bytes(temp, "half");
        return tl::unexpected(BuildError(DopWriteError{temp, "disk full"}));
      });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code.text(), "internal.runtime");
  EXPECT_FALSE(fs::exists(other));
  EXPECT_TRUE(fs::is_empty(other.parent_path()));
}

// A build the test steers: it writes what it is fed and ends when told.
struct SteeredBuild {
  std::atomic<int> runs{0};
  std::atomic<bool> release{false};
  std::atomic<int> outcome{0};  // 0 success, 1 failure, 2 throws
  std::string bytes = pattern(300000);

  SegmentBuilder builder() {
    return [this](const fs::path&, const fs::path& temp, const TranscodeTarget&) -> tl::expected<void, BuildError> {
      runs.fetch_add(1);
      fs::create_directories(temp.parent_path());
      {
        // The inner block closes the stream, which flushes the first 100000 bytes before the loop
        // waits. Otherwise readers could be waiting for bytes still held in the buffer.
        std::ofstream out(temp, std::ios::binary);
        out.write(bytes.data(), 100000);
      }
      while (!release.load()) std::this_thread::sleep_for(5ms);
      // Both bad outcomes leave 100000 bytes in the temporary file, so they test clearing up as
      // well as reporting.
      if (outcome == 2) throw std::runtime_error("boom");
      if (outcome == 1) return tl::unexpected(BuildError(ffmpeg_bridge::FfmpegError::exit_status("ffmpeg", 1, "bad")));
      std::ofstream(temp, std::ios::binary | std::ios::app).write(bytes.data() + 100000, 200000);
      return {};
    };
  }
};

// Gives up silently after about 30 seconds (3000 rounds of 10 ms), so a caller has to check the
// condition itself afterwards.
void wait_until(const std::function<bool()>& done) {
  for (int i = 0; i < 3000 && !done(); ++i) std::this_thread::sleep_for(10ms);
}

TEST(TranscodeRegistry, OneBuildPerFileReadWhileItGrows) {
  fixture_gen::TempDir dir;
  SteeredBuild build;
  TranscodeRegistry registry(build.builder(), 300ms);
  const auto final_path = dir.path() / "ab" / "k.flac";
  const auto misses = stats().misses.load(), hits = stats().hits.load(), built = stats().built.load();

  std::shared_ptr<TranscodeSegment> segments[2];
  {
    // release is still false, so the build cannot finish between the two calls, and whichever
    // comes second has to join the segment of the first. std::get<1> would throw if the answer
    // were Ready.
    std::thread a(
        [&] { segments[0] = std::get<1>(*registry.get_or_start(final_path, "/s", profile("flac"), base_row())); });
    std::thread b(
        [&] { segments[1] = std::get<1>(*registry.get_or_start(final_path, "/s", profile("flac"), base_row())); });
    a.join();
    b.join();
  }
  EXPECT_EQ(segments[0], segments[1]);
  EXPECT_EQ(stats().misses.load() - misses, 1u);
  auto& seg = *segments[0];
  auto first = seg.wait_for(0);
  ASSERT_TRUE(first.has_value());
  EXPECT_FALSE(first->complete);
  EXPECT_EQ(seg.read_chunk(0, 1000).value(), build.bytes.substr(0, 1000));
  // Beyond what is written: busy after the patience, the build goes on.
  auto late = seg.wait_for(200000);
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().code.text(), "internal.busy");
  EXPECT_EQ(late.error().message, "Transcoding has not reached this part of the track yet");
  EXPECT_FALSE(fs::exists(final_path));

  build.release = true;
  auto done = seg.wait_for(200000);
  ASSERT_TRUE(done.has_value());
  // Having byte 200000 does not prove that the file is published, so the test waits for the entry
  // to go before it looks for the final name.
  wait_until([&] { return registry.in_flight() == 0; });
  EXPECT_EQ(registry.in_flight(), 0u);
  EXPECT_TRUE(fs::exists(final_path));
  // An offset past the end is no error once the build has succeeded: it yields the full size with
  // complete set. Other tests use 5000000 in the same way to wait for the end of a build.
  auto end = seg.wait_for(5000000);
  ASSERT_TRUE(end.has_value());
  EXPECT_TRUE(end->complete);
  EXPECT_EQ(end->available, 300000u);
  // 299000 + 1000 ends exactly at 300000 and is served whole; 299500 + 1000 would end at 300500
  // and is refused, not shortened.
  EXPECT_EQ(seg.read_chunk(299000, 1000).value(), build.bytes.substr(299000));
  EXPECT_FALSE(seg.read_chunk(299500, 1000).has_value());
  EXPECT_EQ(stats().built.load() - built, 1u);

  auto again = registry.get_or_start(final_path, "/s", profile("flac"), base_row());
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(std::holds_alternative<TranscodeRegistry::Ready>(*again));
  EXPECT_EQ(stats().hits.load() - hits, 1u);
  EXPECT_EQ(build.runs.load(), 1);
  for (const auto& e : fs::directory_iterator(final_path.parent_path()))
    EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

TEST(TranscodeRegistry, FailedOrThrowingBuildsReachReadersAndAreRetried) {
  struct Case {
    int outcome;
    const char* code;
  };
  for (const Case c : {Case{1, "media.format_unsupported"}, Case{2, "internal.runtime"}}) {
    fixture_gen::TempDir dir;
    SteeredBuild build;
    build.outcome = c.outcome;
    build.release = true;
    TranscodeRegistry registry(build.builder(), 2s);
    const auto final_path = dir.path() / "ab" / "k.ogg";
    auto seg = std::get<1>(*registry.get_or_start(final_path, "/s", profile("libopus", 48000, 96000), base_row()));
    // A failing build writes no more than 100000 bytes, so only its end can answer this offset.
    // The reader then gets the build's own error or, after a throw, internal.runtime.
    auto got = seg->wait_for(5000000);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().code.text(), c.code);
    // The retry below must not come too early: while the entry is registered, a request joins the
    // build already there.
    wait_until([&] { return registry.in_flight() == 0; });
    EXPECT_FALSE(fs::exists(final_path));
    EXPECT_TRUE(fs::is_empty(final_path.parent_path())) << "temporary file left behind";
    // The entry went with the build: the next request starts a new one.
    build.outcome = 0;
    auto next = registry.get_or_start(final_path, "/s", profile("libopus", 48000, 96000), base_row());
    ASSERT_TRUE(next.has_value());
    ASSERT_EQ(next->index(), 1u);
    ASSERT_TRUE(std::get<1>(*next)->wait_for(5000000).has_value());
    EXPECT_EQ(build.runs.load(), 2);
  }
}

TEST(TranscodeRegistry, EmptyFinalFileIsRebuilt) {
  fixture_gen::TempDir dir;
  SteeredBuild build;
  build.release = true;
  TranscodeRegistry registry(build.builder(), 2s);
  const auto final_path = dir.path() / "ab" / "k.flac";
  write_bytes(final_path, "");
  auto got = registry.get_or_start(final_path, "/s", profile("flac"), base_row());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->index(), 1u);
  EXPECT_TRUE(std::get<1>(*got)->wait_for(5000000).has_value());
  // The size is read without waiting for in_flight, so this relies on the past-the-end wait
  // answering only once the new file has replaced the empty one.
  EXPECT_EQ(fs::file_size(final_path), 300000u);
}

// ---- the sweep -------------------------------------------------------

CacheFile entry(const char* path, std::uint64_t size, std::int64_t age, bool temp = false) {
  return CacheFile{path, size, std::chrono::seconds(age), temp};
}

// Planning works on the list alone; paths such as /c/a need not exist. Temporary files past the
// grace go first, whatever the total, then finished files from the oldest until the rest fits.
// Young temporary files count towards the total but stay, even if the limit is then exceeded.
TEST(PlanSweep, AbandonedTemporariesThenOldestUntilItFits) {
  struct Case {
    const char* name;
    std::vector<CacheFile> files;
    std::uint64_t limit;
    std::vector<std::string> removed;
    std::uint64_t freed, kept;
  };
  // In oldest_first the total of 150 falls to 100 and then to 50, which fits 60. The grace is
  // strict: 1800 seconds stays, 1801 goes. In limit_zero 56 bytes lose 1 and then 50, and the 5 of
  // the young temporary file remain.
  const Case cases[] = {
      {"fits_exactly", {entry("/c/a", 50, 10), entry("/c/b", 50, 20)}, 100, {}, 0, 100},
      {"oldest_first",
       {entry("/c/a", 50, 10), entry("/c/b", 50, 30), entry("/c/c", 50, 20)},
       60,
       {"/c/b", "/c/c"},
       100,
       50},
      {"equal_age_smaller_path_first", {entry("/c/b", 50, 10), entry("/c/a", 50, 10)}, 50, {"/c/a"}, 50, 50},
      {"future_file_last", {entry("/c/new", 50, 0), entry("/c/old", 50, 5)}, 0, {"/c/old", "/c/new"}, 100, 0},
      {"young_temp_stays_and_counts",
       {entry("/c/x.tmp-1-0", 80, 1800, true), entry("/c/a", 50, 10)},
       100,
       {"/c/a"},
       50,
       80},
      {"old_temp_goes_whatever_the_total",
       {entry("/c/x.tmp-1-0", 80, 1801, true), entry("/c/a", 50, 10)},
       1000,
       {"/c/x.tmp-1-0"},
       80,
       50},
      {"limit_zero",
       {entry("/c/x.tmp-1-1", 5, 100, true), entry("/c/a", 50, 10), entry("/c/b", 1, 11)},
       0,
       {"/c/b", "/c/a"},
       51,
       5},
      {"nothing", {}, 0, {}, 0, 0},
  };
  for (const auto& c : cases) {
    const auto plan = plan_sweep(c.files, c.limit, kTempGrace);
    std::vector<std::string> removed;
    for (const auto& p : plan.remove) removed.push_back(p.string());
    EXPECT_EQ(removed, c.removed) << c.name;
    EXPECT_EQ(plan.freed, c.freed) << c.name;
    EXPECT_EQ(plan.kept, c.kept) << c.name;
  }
}

TEST(SweepPass, InjectedClockAgesFilesAndTheOldestGo) {
  fixture_gen::TempDir dir;
  const auto root = dir.path() / "transcode";
  const auto t0 = fs::file_time_type::clock::now();
  // The ages count back from t0, which the injected clock returns too, so the sweep sees exactly
  // these numbers however long the test takes. The 400 bytes fall to 300 with the temporary file,
  // then to 200 and to 100, which fits 150.
  const std::pair<const char*, std::chrono::seconds> files[] = {
      {"aa/old.flac", 3000s}, {"bb/mid.flac", 2000s}, {"cc/new.flac", 1000s}, {"aa/x.flac.tmp-1-0", 1900s}};
  for (const auto& [name, age] : files) {
    write_bytes(root / name, std::string(100, 'x'));
    fs::last_write_time(root / name, t0 - age);
  }
  // The link must not be counted as a file of its own: kept ends at the 100 bytes of new.flac.
  fs::create_symlink(root / "aa" / "old.flac", root / "link.flac");
  const auto evicted = stats().evicted.load();
  // An hour later than the files' clock: the temporary file is abandoned.
  auto plan = sweep_pass(root, 150, [t0] { return t0; });
  std::vector<std::string> removed;
  for (const auto& p : plan.remove) removed.push_back(fs::relative(p, root).string());
  EXPECT_EQ(removed, (std::vector<std::string>{"aa/x.flac.tmp-1-0", "aa/old.flac", "bb/mid.flac"}));
  EXPECT_EQ(plan.kept, 100u);
  EXPECT_EQ(stats().evicted.load() - evicted, 3u);
  EXPECT_TRUE(fs::exists(root / "cc" / "new.flac"));
  EXPECT_FALSE(fs::exists(root / "aa" / "old.flac"));

  auto none = sweep_pass(dir.path() / "missing", 0);
  EXPECT_TRUE(none.remove.empty());
  EXPECT_EQ(none.kept, 0u);
}

}  // namespace

TEST(TranscodeRegistry, ABuildQueuedForAnFfmpegSlotIsWaitedFor) {
  // Nothing is written while the build waits for its slot: the patience
  // starts only once it writes, however long the queue was.
  fixture_gen::TempDir dir;
  std::atomic<bool> slot{false};
  TranscodeRegistry registry(
      [&](const fs::path&, const fs::path& temp, const TranscodeTarget&) -> tl::expected<void, BuildError> {
        while (!slot.load()) std::this_thread::sleep_for(5ms);
        fs::create_directories(temp.parent_path());
        std::ofstream(temp, std::ios::binary) << pattern(1000);
        return {};
      },
      100ms);
  const auto final_path = dir.path() / "ab" / "k.ogg";
  auto seg = std::get<1>(*registry.get_or_start(final_path, "/s", profile("libopus", 48000, 96000), base_row()));
  struct Case {
    const char* name;
    bool blocking;
  };
  for (const Case c : {Case{"wait_for", true}, Case{"when", false}}) {
    std::promise<tl::expected<TranscodeSegment::Progress, ApiError>> got;
    std::thread waiter;
    if (c.blocking) {
      waiter = std::thread([&] { got.set_value(seg->wait_for(0)); });
    } else {
      // when returns without blocking and passes its answer to the callback, so both branches fill
      // the same promise and share the checks below.
      TranscodeSegment::when(seg, 0, [&](tl::expected<TranscodeSegment::Progress, ApiError> p) { got.set_value(p); });
    }
    auto answer = got.get_future();
    // Several times the patience in the queue, and still waiting.
    EXPECT_EQ(answer.wait_for(500ms), std::future_status::timeout) << c.name;
    slot = true;
    if (waiter.joinable()) waiter.join();
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready) << c.name;
    const auto p = answer.get();
    ASSERT_TRUE(p.has_value()) << c.name << ": " << p.error().message;
    EXPECT_EQ(p->available, 1000u) << c.name;
    // The bytes have arrived, so this build is past its slot loop; closing the slot holds back
    // just the build started at the end of this round.
    slot = false;
    wait_until([&] { return registry.in_flight() == 0; });
    // With the final file left in place the next request would be answered Ready, and std::get<1>
    // would throw.
    fs::remove(final_path);
    seg = std::get<1>(*registry.get_or_start(final_path, "/s", profile("libopus", 48000, 96000), base_row()));
  }
  // The last round started one more build that nobody reads. It is let through and awaited because
  // it still uses slot and the temporary folder.
  slot = true;
  wait_until([&] { return registry.in_flight() == 0; });
}
