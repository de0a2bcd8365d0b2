// The stream route over the wire, against the real server after a real scan
// of files made here (sox, the DSF generator), with renditions built by
// ffmpeg and checked with ffprobe.

#include "support/server_process.hpp"

#include "fixture_gen/dop_wav.hpp"
#include "fixture_gen/dsf.hpp"
#include "fixture_gen/sparse_file.hpp"
#include "fixture_gen/test_port.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <functional>
#include <future>
#include <map>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

using nlohmann::json;
using server_test::HttpAnswer;
using server_test::ServerProcess;
using server_test::sql;
using server_test::TempDir;
namespace fs = std::filesystem;

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Returns the program's standard output and drops its error output. A non-zero exit marks the test
// as failed but still returns what was read; a program that could not be started gives an empty
// string.
std::string run_tool(const std::string& program, const std::vector<std::string>& args) {
  auto child = shared_types::process::spawn(program, args,
                                            {.env = {},
                                             .working_dir = {},
                                             .out = shared_types::process::Sink::pipe(),
                                             .err = shared_types::process::Sink::null()});
  if (!child) return "";
  // Read to the end before waiting: a child blocked on a full pipe would not exit, and the wait
  // would hang.
  std::string out = shared_types::process::read_to_end(child->take_stdout());
  auto status = child->wait();
  EXPECT_TRUE(status && *status == 0) << program;
  return out;
}

// Makes a stereo 16-bit file with a 440 Hz sine; the extension of the path chooses the format.
// Rate and length are text because they go straight onto the command line.
void sox(const fs::path& file, const std::string& rate, const std::string& seconds, const std::string& title) {
  fs::create_directories(file.parent_path());
  // With -n there is no input file, so the options that follow describe the output. The empty
  // --comment removes the default one sox would write, before the three tags are added.
  run_tool("/usr/bin/sox", {"-n",
                            "-r",
                            rate,
                            "-c",
                            "2",
                            "-b",
                            "16",
                            "--comment",
                            "",
                            "--add-comment",
                            "ARTIST=Stream Artist",
                            "--add-comment",
                            "ALBUM=Stream Album",
                            "--add-comment",
                            "TITLE=" + title,
                            file.string(),
                            "synth",
                            seconds,
                            "sine",
                            "440"});
}

struct Probe {
  std::string codec;
  int rate = 0;
  int channels = 0;
  double duration = 0;
};

// Reads the first stream and the container's duration. Output that is not JSON makes the parse
// throw, which ends the test.
Probe ffprobe(const fs::path& file) {
  auto j = json::parse(run_tool(
      "/usr/bin/ffprobe", {"-v", "error", "-show_entries", "stream=codec_name,sample_rate,channels:format=duration",
                           "-of", "json", file.string()}));
  Probe p;
  p.codec = j["streams"][0]["codec_name"];
  // ffprobe writes the sample rate and the duration as JSON strings but the channel count as a
  // number, hence the different conversions.
  p.rate = std::stoi(j["streams"][0]["sample_rate"].get<std::string>());
  p.channels = j["streams"][0]["channels"];
  p.duration = std::stod(j["format"]["duration"].get<std::string>());
  return p;
}

// ffmpeg processes working on files of this test's directory.
int ffmpeg_runs_under(const fs::path& dir) {
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc")) {
    // The file holds the arguments separated by NUL bytes, which std::string keeps, so the search
    // below sees the whole command line.
    const std::string cmdline = server_test::read_file(e.path() / "cmdline");
    // rfind at position 0 is a "starts with" test. It leaves out a shell script standing in for
    // ffmpeg until that script execs the real program, and also zombies, whose command line is
    // empty.
    if (cmdline.rfind("/usr/bin/ffmpeg", 0) == 0 || cmdline.rfind("ffmpeg", 0) == 0)
      if (cmdline.find(dir.string()) != std::string::npos) ++n;
  }
  return n;
}

// One server process with its own directory and a signed-in user. Members are destroyed in reverse
// order, so the process goes before the directory it works in.
struct Server {
  TempDir dir;
  // Optional because the process can be started only in the constructor's body, once the
  // environment is complete.
  std::optional<ServerProcess> process;
  // Empty until the setup call has answered; call() sends no Authorization header while it is,
  // which lets the setup call itself use it.
  std::string token;

  explicit Server(std::map<std::string, std::string> env = {}) {
    // emplace does not replace an existing key, so a test may pass a scanner of its own.
    env.emplace("CORVANTIQUE_SCANNER", SCANNER_TEST_BIN);
    process.emplace(dir.path(), env);
    // EXPECT and not ASSERT, since the fatal macros return from the function and cannot be used in
    // a constructor.
    EXPECT_TRUE(process->wait_ready()) << process->err();
    auto a = call("POST", "/api/v1/auth/setup", json{{"username", "Ann Lee"}, {"password", "correct horse battery"}});
    EXPECT_EQ(a.status, 201) << a.body;
    token = json::parse(a.body)["token"].get<std::string>();
  }
  // The helpers fix the layout the tests rely on: database and cache lie under "data", and the
  // music folder beside it, so one directory name finds the processes working on either.
  fs::path db() const { return dir.path() / "data" / "corvantique.db"; }
  fs::path music() const { return dir.path() / "m"; }
  fs::path cache() const { return dir.path() / "data" / "transcode"; }
  std::string log() const { return process->out() + process->err(); }

  // Sends the session token by itself once there is one, and JSON when a body is given.
  HttpAnswer call(const std::string& method, const std::string& target, const std::optional<json>& body = std::nullopt,
                  Headers headers = {}) {
    if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
    if (body) headers.emplace_back("Content-Type", "application/json");
    return server_test::http_request(process->port(), method, target, headers, body ? body->dump() : "");
  }
  // Adds no token, unlike call() and stream(), so the tests of refused and media-token requests
  // control exactly what is sent.
  HttpAnswer get(const std::string& target, Headers headers = {}) {
    return server_test::http_request(process->port(), "GET", target, headers);
  }
  // The query is appended as it stands and must bring its own question mark.
  HttpAnswer stream(const std::string& track, const std::string& query = "", Headers headers = {}) {
    headers.emplace_back("Authorization", "Bearer " + token);
    return get("/api/v1/tracks/" + track + "/stream" + query, std::move(headers));
  }
  // Registers the music folder and runs one scan to its end. A fatal failure in here leaves just
  // this method, and the calling test goes on.
  void scan() {
    auto p = call("POST", "/api/v1/library/paths", json{{"path", music().string()}});
    ASSERT_EQ(p.status, 201) << p.body;
    auto job = call("POST", "/api/v1/library/scan", json::object());
    ASSERT_EQ(job.status, 202) << job.body;
    const std::string id = json::parse(job.body)["id"];
    // At most 600 polls 50 ms apart, so about 30 seconds plus the time of the requests.
    for (int i = 0; i < 600; ++i) {
      auto j = json::parse(call("GET", "/api/v1/library/scan/jobs/" + id).body);
      // The finish time is set however the job ended, so the state is checked separately to tell
      // success from failure.
      if (j["finishedAt"].is_string()) {
        ASSERT_EQ(j["state"], "finished") << j.dump();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    FAIL() << "scan never finished";
  }
  // Finds the track through its file's path relative to the library root. The result is empty when
  // the scan made no track of the file, which callers have to check.
  std::string track_of(const std::string& relative) {
    auto id = sql(db(),
                  "SELECT ts.track_id FROM track_streams ts JOIN media_files m ON m.id = ts.media_file_id "
                  "WHERE m.relative_path = '" +
                      relative + "' LIMIT 1");
    // sql() ends its output with a newline, which must be cut or the id would match nothing in a
    // URL or query.
    return id.empty() ? id : id.substr(0, id.size() - 1);
  }
  std::string media_token() {
    auto a = call("POST", "/api/v1/media-token");
    EXPECT_EQ(a.status, 200) << a.body;
    return json::parse(a.body)["token"];
  }
  // Counts the builds since the server started by looking for a fixed log message, so it depends
  // on the server's exact wording. Tests that share a server compare the count before and after.
  int builds_logged() const {
    const std::string l = log();
    int n = 0;
    // Stepping one past each hit keeps find() from returning the same place forever.
    for (std::size_t at = 0; (at = l.find("сегмент транскода собран", at)) != std::string::npos; ++at) ++n;
    return n;
  }
};

// Joins status and error code into one comparable text, such as "404 library.track_not_found", or
// just "206" for a success.
std::string code(const HttpAnswer& a) {
  if (a.status < 400) return std::to_string(a.status);
  return std::to_string(a.status) + " " + json::parse(a.body)["error"]["code"].get<std::string>();
}

// Fetches a growing rendition the way a player does: range after range.
std::string fetch_by_ranges(Server& s, const std::string& track, const std::string& query, int* chunks = nullptr) {
  // The next range starts at the number of bytes already held: "bytes=0-" first, then
  // "bytes=262144-" after a full chunk.
  std::string bytes;
  // The bound keeps a rendition that stops growing from looping without end.
  for (int i = 0; i < 2000; ++i) {
    auto a = s.stream(track, query, {{"Range", "bytes=" + std::to_string(bytes.size()) + "-"}});
    // Nothing lies beyond what is held, which happens when the build ends exactly where the last
    // chunk did.
    if (a.status == 416) break;
    EXPECT_EQ(a.status, 206) << a.body;
    // The EXPECT above does not stop the loop, and an error's body must not be added to the audio.
    if (a.status != 206) break;
    const auto range = a.header("content-range").value_or("");
    // While it grows: at most 256 KiB a reply, '*' for the total, its own tag.
    if (range.back() == '*') {
      EXPECT_LE(a.body.size(), 262144u);
      EXPECT_NE(a.header("etag").value_or("").find("-growing"), std::string::npos);
      if (chunks) ++*chunks;
    }
    bytes += a.body;
    // A number after the slash means the build is finished. With "bytes 262144-299999/300000" and
    // 300000 bytes held there is nothing left to ask for.
    if (range.back() != '*' && range.substr(range.find('/') + 1) == std::to_string(bytes.size())) break;
  }
  return bytes;
}

// One server and one scan serve the whole suite, as starting them is slow. A test that changes the
// database must put it back, and build counts carry over from test to test.
class StreamProcess : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new Server();
    sox(server_->music() / "a.flac", "44100", "3", "Flac Song");
    fixture_gen::dsf::Params p;
    // Bytes for one channel: 2822400 one-bit samples / 8.
    p.plane_bytes = 352800;  // one second of DSD64
    fixture_gen::dsf::write(p, server_->music() / "d.dsf");
    { std::ofstream(server_->music() / "x.opus") << "not really opus"; }
    // Comes after the files are written, because the scan sees what is in the folder at that
    // moment.
    server_->scan();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static Server* server_;
};
Server* StreamProcess::server_ = nullptr;

TEST_F(StreamProcess, OriginalFlacWithRangesAndTheFilesTag) {
  Server& s = *server_;
  const auto track = s.track_of("a.flac");
  ASSERT_FALSE(track.empty());
  const std::string file = server_test::read_file(s.music() / "a.flac");
  auto whole = s.stream(track);
  ASSERT_EQ(whole.status, 200) << whole.body;
  EXPECT_EQ(whole.body, file);
  EXPECT_EQ(whole.header("content-type"), "audio/flac");
  EXPECT_EQ(whole.header("accept-ranges"), "bytes");
  EXPECT_EQ(whole.header("cache-control"), "private, no-store");
  const auto etag = whole.header("etag").value_or("");
  // The tag is built from the media file's id and the time its row was updated, so a row updated
  // by a later scan changes the tag.
  const auto mf = sql(s.db(),
                      "SELECT m.id || '-' || m.updated_at FROM track_streams ts JOIN media_files m ON "
                      "m.id = ts.media_file_id WHERE ts.track_id = '" +
                          track + "'");
  EXPECT_EQ(etag, "\"" + mf.substr(0, mf.size() - 1) + "\"");

  // Both ends of a byte range are included, so 100-1099 is 1000 bytes.
  auto part = s.stream(track, "", {{"Range", "bytes=100-1099"}});
  ASSERT_EQ(part.status, 206);
  EXPECT_EQ(part.body, file.substr(100, 1000));
  EXPECT_EQ(part.header("content-range"), "bytes 100-1099/" + std::to_string(file.size()));
  EXPECT_EQ(part.header("etag"), etag);
  // A resumed download names the version it holds: only that one is cut.
  struct Resumed {
    std::string if_range;
    int status;
  };
  // A tag that does not match is no error: the range is ignored and the whole file comes with 200,
  // so a client cannot join pieces of two versions.
  const Resumed resumed[] = {
      {etag, 206},
      {"\"mf_older-2020-01-01T00:00:00Z\"", 200},
      {"W/" + etag, 200},                      // a weak tag never matches
      {"Tue, 29 Dec 2026 12:00:00 GMT", 200},  // no date is sent, so none matches
  };
  for (const auto& r : resumed) {
    auto a = s.stream(track, "", {{"Range", "bytes=100-1099"}, {"If-Range", r.if_range}});
    EXPECT_EQ(a.status, r.status) << r.if_range;
    EXPECT_EQ(a.body, r.status == 206 ? file.substr(100, 1000) : file) << r.if_range;
  }
  // A suffix longer than the file is cut to the file's size, yet the answer stays a 206.
  auto tail = s.stream(track, "", {{"Range", "bytes=-" + std::to_string(file.size() + 10)}});
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(tail.body, file);
  // The last valid offset is size - 1, so a range starting at size is the first one refused.
  auto past = s.stream(track, "", {{"Range", "bytes=" + std::to_string(file.size()) + "-"}});
  EXPECT_EQ(code(past), "416 media.range_not_satisfiable");
  EXPECT_EQ(past.header("content-range"), "bytes */" + std::to_string(file.size()));
}

TEST_F(StreamProcess, RouteAnswersInItsOrder) {
  Server& s = *server_;
  const auto flac = s.track_of("a.flac");
  const auto dsf = s.track_of("d.dsf");
  const auto opus = s.track_of("x.opus");
  struct Case {
    std::string target;
    const char* want;
  };
  // The rows climb through the route's checks: the track, the form of the keys, the plan, and then
  // whether the file can be played as asked. A DSD file with no axis gets 415, while the same file
  // with dsd=native is sent.
  const Case cases[] = {
      {"/api/v1/tracks/tr_none/stream", "404 library.track_not_found"},
      {"/api/v1/tracks/" + flac + "/stream?sampleRate=abc", "400 validation.malformed"},
      {"/api/v1/tracks/" + flac + "/stream?dsd=native", "400 validation.axis_for_dsd_only"},
      {"/api/v1/tracks/" + dsf + "/stream", "415 media.format_unsupported"},
      {"/api/v1/tracks/" + dsf + "/stream?dsd=native", "200"},
      {"/api/v1/tracks/" + flac + "/stream?mode=transcode", "400 validation.format_missing"},
      {"/api/v1/tracks/" + flac + "/stream?mode=transcode&format=opus&maxBitrate=96&sampleRate=44100",
       "400 validation.rate_not_offered"},
  };
  // The file is plain text with an audio extension, so the scan may have made no track of it; the
  // check applies if it did.
  if (!opus.empty()) {
    auto a = s.stream(opus);
    EXPECT_EQ(code(a), "415 media.format_unsupported");
  }
  for (const auto& c : cases) {
    auto a = s.get(c.target, {{"Authorization", "Bearer " + s.token}});
    EXPECT_EQ(code(a), c.want) << c.target << " " << a.body;
  }
  auto native = s.stream(dsf, "?dsd=native");
  EXPECT_EQ(native.body, server_test::read_file(s.music() / "d.dsf"));
  EXPECT_EQ(native.header("content-type"), "application/octet-stream");

  // Missing files are told before the axes are looked at.
  const std::string mf = sql(s.db(), "SELECT media_file_id FROM track_streams WHERE track_id = '" + dsf + "'");
  // Written straight into the running server's database; the next request has to see it.
  sql(s.db(), "UPDATE media_files SET missing = 1 WHERE id = '" + mf.substr(0, mf.size() - 1) + "'");
  // The axis is deliberately invalid. Were the axes read first, the answer would be a 400 and not
  // this 404.
  auto gone = s.stream(dsf, "?dsd=bogus");
  EXPECT_EQ(code(gone), "404 media.file_missing");
  EXPECT_EQ(json::parse(gone.body)["error"]["details"]["mediaFileId"], mf.substr(0, mf.size() - 1));
  // The server is shared, so leaving the flag set would turn the other tests' requests for this
  // track into 404s.
  sql(s.db(), "UPDATE media_files SET missing = 0 WHERE id = '" + mf.substr(0, mf.size() - 1) + "'");
}

TEST_F(StreamProcess, MediaTokenOnlyInTheQuery) {
  Server& s = *server_;
  const auto track = s.track_of("a.flac");
  const std::string base = "/api/v1/tracks/" + track + "/stream";
  const std::string mt = s.media_token();
  struct Case {
    std::string target;
    Headers headers;
    const char* want;
  };
  // The key is case-sensitive and an empty value is skipped in favour of a later one. A session
  // token is not accepted in the query. A header of another scheme is ignored, but a Bearer header
  // takes precedence: a broken one is refused even beside a good query token. The media token
  // itself is also accepted as Bearer on this route.
  const Case cases[] = {
      {base, {}, "401 auth.required"},
      {base + "?mt=" + mt, {}, "200"},
      {base + "?mt=&mt=" + mt, {}, "200"},
      {base + "?MT=" + mt, {}, "401 auth.required"},
      {base + "?mt=" + s.token, {}, "401 auth.invalid_credentials"},
      {base, {{"Authorization", "Bearer " + mt}}, "200"},
      {base + "?mt=" + mt, {{"Authorization", "Basic YTpi"}}, "200"},
      {base + "?mt=" + mt, {{"Authorization", "Bearer not.a.token"}}, "401 auth.invalid_credentials"},
  };
  for (const auto& c : cases) EXPECT_EQ(code(s.get(c.target, c.headers)), c.want) << c.target;
  // Other routes still refuse media tokens.
  EXPECT_EQ(code(s.get("/api/v1/library/paths", {{"Authorization", "Bearer " + mt}})), "401 auth.invalid_credentials");
}

TEST_F(StreamProcess, DopRenditionCarriesTheDsfBitsBehindMarkers) {
  Server& s = *server_;
  const auto track = s.track_of("d.dsf");
  auto a = s.stream(track, "?mode=transcode&dsd=dop");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.header("content-type"), "audio/wav");
  const auto etag = a.header("etag").value_or("");
  // 64 characters of key plus the two quotes around them.
  ASSERT_EQ(etag.size(), 66u);
  // The cache files a rendition under the first two characters of its key, then the whole key with
  // the extension, so the tag leads straight to the file.
  const fs::path file = s.cache() / etag.substr(1, 2) / (etag.substr(1, 64) + ".wav");
  // Gathered for the failure message below, to show where the file went instead.
  std::string listing;
  std::error_code lec;
  // Uses the error_code forms, so a file vanishing during the walk ends the listing without
  // throwing.
  for (fs::recursive_directory_iterator it(s.dir.path() / "data", lec), end; !lec && it != end; it.increment(lec))
    listing += it->path().string() + "\n";
  ASSERT_TRUE(fs::exists(file)) << file << "\n" << listing;
  EXPECT_EQ(server_test::read_file(file), a.body);
  const auto samples = fixture_gen::dop_wav::read_samples(file);
  ASSERT_EQ(samples.size(), 352800u);  // 2 channels x 176400 frames of 16 DSD bits
  // Turns the order of the bits round, for example 0x01 into 0x80. DSF as generated here keeps the
  // earliest bit lowest, while DoP carries it highest.
  auto reversed = [](std::uint8_t b) {
    std::uint8_t r = 0;
    for (int i = 0; i < 8; ++i) r |= static_cast<std::uint8_t>(((b >> i) & 1) << (7 - i));
    return r;
  };
  for (std::size_t f = 0; f < samples.size() / 2; ++f) {
    for (std::uint32_t ch = 0; ch < 2; ++ch) {
      // Keeps the low 24 bits. A sample whose marker is 0xFA is negative as a 24-bit number, so
      // its upper bits would otherwise spoil the comparison.
      const auto v = static_cast<std::uint32_t>(samples[f * 2 + ch]) & 0xFFFFFF;
      // The marker alternates from frame to frame and is the same on both channels of a frame.
      // ASSERT stops at the first bad frame; a shift by one would otherwise report hundreds of
      // thousands of failures.
      ASSERT_EQ(v >> 16, f % 2 == 0 ? 0x05u : 0xFAu) << f;
      // Frame f carries the channel's bytes 2f and 2f + 1, the earlier one in the upper place:
      // frame 3 holds bytes 6 and 7.
      ASSERT_EQ((v >> 8) & 0xFF, reversed(fixture_gen::pattern_byte(ch, 2 * f))) << f;
      ASSERT_EQ(v & 0xFF, reversed(fixture_gen::pattern_byte(ch, 2 * f + 1))) << f;
    }
  }
  // Counted after the first request, so the check at the end shows that the range was cut from the
  // cached file without another build.
  const int built = s.builds_logged();
  auto again = s.stream(track, "?mode=transcode&dsd=dop", {{"Range", "bytes=0-99"}});
  EXPECT_EQ(again.status, 206);
  EXPECT_EQ(again.body, a.body.substr(0, 100));
  EXPECT_EQ(s.builds_logged(), built);
}

TEST_F(StreamProcess, FlacAndOpusRenditionsGrowThenServeFromTheCache) {
  Server& s = *server_;
  const auto track = s.track_of("a.flac");
  struct Case {
    std::string query;
    const char* ext;
    const char* codec;
    int rate;
  };
  // Opus comes in an Ogg container and without a rate asked for, yet at 48000, though the source
  // has 44100. The extension is used for the file the test itself writes.
  const Case cases[] = {
      {"?mode=transcode&format=flac&sampleRate=48000", "flac", "flac", 48000},
      {"?mode=transcode&format=opus&maxBitrate=96", "ogg", "opus", 48000},
      {"?mode=transcode&format=wav&sampleRate=22050", "wav", "pcm_s16le", 22050},
  };
  for (const auto& c : cases) {
    // The count runs over the life of the shared server, so each row measures from its own
    // starting point.
    const int built = s.builds_logged();
    const std::string bytes = fetch_by_ranges(s, track, c.query);
    ASSERT_FALSE(bytes.empty()) << c.query;
    fs::path out = s.dir.path() / (std::string("got.") + c.ext);
    // The temporary stream is closed at the end of the statement, so the bytes are on disk before
    // ffprobe opens the file.
    std::ofstream(out, std::ios::binary) << bytes;
    const auto p = ffprobe(out);
    EXPECT_EQ(p.codec, c.codec);
    EXPECT_EQ(p.rate, c.rate);
    EXPECT_EQ(p.channels, 2);
    EXPECT_NEAR(p.duration, 3.0, 0.05) << c.query;
    // The many range requests of one fetch must share a single build.
    EXPECT_EQ(s.builds_logged(), built + 1) << c.query;

    // Finished: a plain file with its total and the key's tag, no new build.
    auto whole = s.stream(track, c.query);
    ASSERT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body, bytes);
    const auto etag = whole.header("etag").value_or("");
    EXPECT_EQ(etag.find("-growing"), std::string::npos);
    // A foreign tag drops the range, so all the bytes come back with 200.
    auto other = s.stream(track, c.query, {{"Range", "bytes=-1000"}, {"If-Range", "\"another-build\""}});
    EXPECT_EQ(other.status, 200) << c.query;
    EXPECT_EQ(other.body, bytes) << c.query;
    // With the right tag the suffix is honoured, which is possible because the finished file has a
    // known size.
    auto tail = s.stream(track, c.query, {{"Range", "bytes=-1000"}, {"If-Range", etag}});
    EXPECT_EQ(tail.status, 206);
    EXPECT_EQ(tail.header("content-range"), "bytes " + std::to_string(bytes.size() - 1000) + "-" +
                                                std::to_string(bytes.size() - 1) + "/" + std::to_string(bytes.size()));
    EXPECT_EQ(s.builds_logged(), built + 1) << "a cached rendition was built again";
  }
  // Ogg builds are bit-exact: a rebuild gives the same bytes.
  const std::string q = "?mode=transcode&format=opus&maxBitrate=96";
  const std::string first = s.stream(track, q).body;
  // Removes the finished files behind the running server's back, so it has to notice that they are
  // gone and build again.
  for (const auto& e : fs::recursive_directory_iterator(s.cache()))
    if (e.path().extension() == ".ogg") fs::remove(e.path());
  EXPECT_EQ(fetch_by_ranges(s, track, q), first);
}

TEST(StreamProcessAlone, TranscodingOffRefusesBuildsButServesFiles) {
  // A cache size of zero is what turns transcoding off.
  Server s(std::map<std::string, std::string>{{"CORVANTIQUE_TRANSCODE_CACHE_MB", "0"}});
  sox(s.music() / "a.flac", "44100", "1", "Song");
  fixture_gen::dsf::write({}, s.music() / "d.dsf");
  s.scan();
  auto info = json::parse(s.call("GET", "/api/v1/system/info").body);
  EXPECT_EQ(info["transcodeFormats"], json::array());
  // Native needs no build, so it is still on offer; dop and pcm are not.
  EXPECT_EQ(info["dsdModes"], json::array({"native"}));
  // A request that would be planned with transcoding on. It is refused with 415, and the details
  // name the setting responsible, so the operator can find the cause.
  auto dop = s.stream(s.track_of("d.dsf"), "?mode=transcode&dsd=dop");
  EXPECT_EQ(code(dop), "415 media.format_unsupported");
  EXPECT_EQ(json::parse(dop.body)["error"]["details"]["reason"], "CORVANTIQUE_TRANSCODE_CACHE_MB=0");
  EXPECT_EQ(s.stream(s.track_of("a.flac")).status, 200);
}

// The session and the stream row are read afresh for every request: a
// revoked session or a removed stream answers the very next one.
TEST(StreamProcessAlone, RevocationAndRemovalCountFromTheNextRequest) {
  Server s;
  sox(s.music() / "a.flac", "44100", "1", "Song");
  s.scan();
  const auto track = s.track_of("a.flac");
  ASSERT_FALSE(track.empty());
  // Taken before the revocation: the point is that a token already handed out stops working with
  // its session.
  const std::string mt = s.media_token();
  const std::string target = "/api/v1/tracks/" + track + "/stream?mt=" + mt;
  const std::string session = sql(s.db(), "SELECT id FROM api_tokens WHERE revoked_at IS NULL LIMIT 1");
  ASSERT_FALSE(session.empty());
  const std::string where = " WHERE id = '" + session.substr(0, session.size() - 1) + "'";
  EXPECT_EQ(code(s.get(target)), "200");
  // Changes the row directly, with no call the server could use to clear something it remembers.
  sql(s.db(), "UPDATE api_tokens SET revoked_at = '2026-01-01T00:00:00Z'" + where);
  EXPECT_EQ(code(s.get(target)), "401 auth.token_revoked");
  // Lifting the revocation revives the same media token, so its refusal was not remembered either.
  sql(s.db(), "UPDATE api_tokens SET revoked_at = NULL" + where);
  EXPECT_EQ(code(s.get(target, {{"Range", "bytes=0-9"}})), "206");
  sql(s.db(), "DELETE FROM track_streams WHERE track_id = '" + track + "'");
  EXPECT_EQ(code(s.get(target)), "404 library.track_not_found");
}

// One answer read from a keep-alive connection: the status code and the body.
std::pair<int, std::string> answer_on(int fd, const std::string& request) {
  // MSG_NOSIGNAL turns a connection closed by the server into an error return; without it SIGPIPE
  // would end the whole test program. A status of 0 means that no full answer was read.
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return {0, ""};
  std::string got;
  char buf[65536];
  std::size_t head_end = std::string::npos;
  std::size_t length = 0;
  // Reads until the head is complete and then until the body is: with the blank line found at 200
  // and a length of 10, it needs 214 bytes. Waiting for the end of the stream would hang, as the
  // connection stays open.
  while (head_end == std::string::npos || got.size() < head_end + 4 + length) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // Closed, failed or timed out; the part received so far is returned to help explain the
    // failure.
    if (n <= 0) return {0, got};
    got.append(buf, static_cast<std::size_t>(n));
    if (head_end == std::string::npos && (head_end = got.find("\r\n\r\n")) != std::string::npos) {
      const auto at = got.find("\r\ncontent-length: ");
      const auto capital = got.find("\r\nContent-Length: ");
      // npos is larger than any position, so these comparisons also cover a header that was not
      // found.
      const auto field = at < head_end ? at : capital;
      // 18 is the length of the searched text: the line break, the name, the colon and the space.
      if (field < head_end) length = std::stoul(got.substr(field + 18));
    }
  }
  // "HTTP/1.1 " takes nine characters, so the three digits of the status start at offset 9.
  return {std::stoi(got.substr(9, 3)), got.substr(head_end + 4, length)};
}

// The requests of one player connection find the library root as it is at
// each request: moved away, another folder in its place, the old one back.
TEST(StreamProcessAlone, AConnectionFindsItsLibraryRootAsItIsNow) {
  Server s;
  sox(s.music() / "a.flac", "44100", "1", "Song");
  s.scan();
  const auto track = s.track_of("a.flac");
  ASSERT_FALSE(track.empty());
  const std::string file = server_test::read_file(s.music() / "a.flac");
  // One socket for all the steps, because anything the server remembers per connection would show
  // up only there.
  const int fd = server_test::connect_loopback(s.process->port());
  ASSERT_GE(fd, 0);
  const timeval bound{30, 0};  // ends a hung test only
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  // HTTP/1.1 keeps the connection open unless told otherwise, so the same text can be sent again
  // for each step.
  const std::string request = "GET /api/v1/tracks/" + track + "/stream HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                              s.token + "\r\nRange: bytes=0-9\r\n\r\n";
  // Inside the same temporary directory, so the moves are plain renames within one file system.
  const fs::path moved = s.dir.path() / "moved";
  struct Step {
    const char* name;
    std::function<void()> change;
    int status;
    std::string body;  // of a 206, or the error message
  };
  // The steps build on one another and must run in this order; the last one needs the folder the
  // third moved away.
  const Step steps[] = {
      {"first", [] {}, 206, file.substr(0, 10)},
      {"again", [] {}, 206, file.substr(0, 10)},
      {"moved away", [&] { fs::rename(s.music(), moved); }, 404, "The library root is not reachable"},
      {"another folder in its place",
       [&] {
         fs::create_directories(s.music());
         // The first ten characters, "other byte", are what the range must return; the old content
         // would mean the server still reads the folder that was moved.
         std::ofstream(s.music() / "a.flac") << "other bytes of that name";
       },
       206, "other byte"},
      {"the old one back",
       [&] {
         fs::remove_all(s.music());
         fs::rename(moved, s.music());
       },
       206, file.substr(0, 10)},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    auto [status, body] = answer_on(fd, request);
    // Fatal, because after one wrong step the connection and the folders are no longer in the
    // state the next one expects.
    ASSERT_EQ(status, step.status) << body;
    EXPECT_EQ(status == 206 ? body : json::parse(body)["error"]["message"].get<std::string>(), step.body);
  }
  ::close(fd);
}

// The original file by ranges as a player pulls it, and after the file
// changed under the scanned row: cut short, gone, or turned into a link out
// of the library.
TEST(StreamProcessAlone, OriginalRangesFollowTheFileAsItIsNow) {
  Server s;
  sox(s.music() / "w.wav", "48000", "6", "Wave");
  s.scan();
  const auto track = s.track_of("w.wav");
  ASSERT_FALSE(track.empty());
  const std::string file = server_test::read_file(s.music() / "w.wav");
  const std::size_t size = file.size();
  // Six seconds x 48000 frames x 4 bytes is 1152000 bytes of samples, above the 1048576 asked for
  // here, so the middle and last ranges lie well inside the file.
  ASSERT_GT(size, 4u * 262144);
  const std::string total = "/" + std::to_string(size);
  struct Case {
    const char* name;
    std::string range;
    std::size_t start, length;  // length 0: 416
  };
  // An end beyond the file is cut to its last byte, so size - 10 to size + 5000 gives 10 bytes. A
  // start at the size itself is refused.
  const Case cases[] = {
      {"first", "bytes=0-262143", 0, 262144},
      {"middle", "bytes=524288-786431", 524288, 262144},
      {"last", "bytes=" + std::to_string(size - 262144) + "-", size - 262144, 262144},
      {"end past the file", "bytes=" + std::to_string(size - 10) + "-" + std::to_string(size + 5000), size - 10, 10},
      {"suffix", "bytes=-1000", size - 1000, 1000},
      {"past the end", "bytes=" + std::to_string(size) + "-", 0, 0},
  };
  for (const auto& c : cases) {
    for (const char* method : {"GET", "HEAD"}) {
      SCOPED_TRACE(std::string(c.name) + " " + method);
      auto a = server_test::http_request(s.process->port(), method, "/api/v1/tracks/" + track + "/stream",
                                         {{"Authorization", "Bearer " + s.token}, {"Range", c.range}});
      if (c.length == 0) {
        EXPECT_EQ(a.status, 416);
        EXPECT_EQ(a.header("content-range"), "bytes */" + std::to_string(size));
        continue;
      }
      ASSERT_EQ(a.status, 206);
      EXPECT_EQ(a.header("content-range"),
                "bytes " + std::to_string(c.start) + "-" + std::to_string(c.start + c.length - 1) + total);
      // HEAD reports the length that GET would send, though its own body is empty.
      EXPECT_EQ(a.header("content-length"), std::to_string(c.length));
      EXPECT_EQ(a.body, std::string(method) == "GET" ? file.substr(c.start, c.length) : "");
    }
  }

  // Cut short after the scan: the size is read again for every request.
  fs::resize_file(s.music() / "w.wav", 1000);
  // The scanned row still describes the longer file; the total of 1000 must come from the file
  // itself.
  auto head = s.stream(track, "", {{"Range", "bytes=0-99"}});
  ASSERT_EQ(head.status, 206);
  EXPECT_EQ(head.body, file.substr(0, 100));
  EXPECT_EQ(head.header("content-range"), "bytes 0-99/1000");
  // This offset was valid before the cut and is now past the end.
  auto beyond = s.stream(track, "", {{"Range", "bytes=262144-"}});
  EXPECT_EQ(code(beyond), "416 media.range_not_satisfiable");
  EXPECT_EQ(beyond.header("content-range"), "bytes */1000");
  EXPECT_EQ(s.stream(track).body, file.substr(0, 1000));

  fs::remove(s.music() / "w.wav");
  auto gone = s.stream(track, "", {{"Range", "bytes=0-99"}});
  EXPECT_EQ(code(gone), "404 media.file_missing");
  EXPECT_EQ(json::parse(gone.body)["error"]["message"], "The file is not readable");

  { std::ofstream(s.dir.path() / "outside.wav") << "not in the library"; }
  // The link has the scanned file's name but leads outside the root, so a check of the path's text
  // alone would let it through.
  fs::create_symlink(s.dir.path() / "outside.wav", s.music() / "w.wav");
  auto out = s.stream(track, "", {{"Range", "bytes=0-9"}});
  EXPECT_EQ(code(out), "404 media.file_missing");
  EXPECT_EQ(json::parse(out.body)["error"]["message"], "The file is outside the library");
  // The refusal also has to be logged, so that someone running the server can see it.
  EXPECT_NE(s.log().find("путь потока вышел за корень библиотеки"), std::string::npos);
}

TEST(StreamProcessAlone, ClientLeavingMidBuildLeavesNoProcessNorHalfFile) {
  Server s;
  // Fifteen minutes of sound keep ffmpeg busy long enough to be seen at work and joined by a
  // second client.
  sox(s.music() / "long.flac", "48000", "900", "Long");
  s.scan();
  const auto track = s.track_of("long.flac");
  // Ask for the whole rendition (the answer waits for the build), then go.
  const int fd = server_test::connect_loopback(s.process->port());
  ASSERT_GE(fd, 0);
  const std::string request = "GET /api/v1/tracks/" + track +
                              "/stream?mode=transcode&format=opus&maxBitrate=64 HTTP/1.1\r\nHost: x\r\nAuthorization: "
                              "Bearer " +
                              s.token + "\r\n\r\n";
  ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  bool started = false;
  // Up to 3000 polls of 10 ms, about 30 seconds. Going on before ffmpeg runs would test a client
  // that left before the build.
  for (int i = 0; i < 3000 && !started; ++i) {
    started = ffmpeg_runs_under(s.dir.path()) > 0;
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(started) << s.log();
  // A player joining the build: chunks with '*' as the total, no suffixes.
  const std::string q = "?mode=transcode&format=opus&maxBitrate=64";
  auto first = s.stream(track, q, {{"Range", "bytes=0-"}});
  EXPECT_EQ(first.status, 206) << first.body;
  EXPECT_EQ(first.header("content-range").value_or("").back(), '*');
  EXPECT_LE(first.body.size(), 262144u);
  // The last 1000 bytes cannot be found while the size is unknown, so a suffix is refused, and the
  // total given is 0.
  auto suffix = s.stream(track, q, {{"Range", "bytes=-1000"}});
  EXPECT_EQ(code(suffix), "416 media.range_not_satisfiable");
  EXPECT_EQ(suffix.header("content-range"), "bytes */0");
  ::close(fd);
  // The walk goes over a folder the server is writing to, so it takes an error_code and does not
  // throw when a file is renamed under it.
  auto finals = [&] {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(s.cache(), ec), end; !ec && it != end; it.increment(ec))
      if (it->is_regular_file()) out.push_back(it->path());
    return out;
  };
  // While it runs, nothing carries the final name.
  for (const auto& p : finals()) EXPECT_NE(p.string().find(".tmp-"), std::string::npos) << p;
  // Up to a minute for ffmpeg to end by itself; the clients are gone, but the build is expected to
  // run to its end.
  for (int i = 0; i < 1200 && ffmpeg_runs_under(s.dir.path()) > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(ffmpeg_runs_under(s.dir.path()), 0);
  // ffmpeg having ended does not mean the server has finished its part, so wait for the build's
  // log line before looking for the final name.
  for (int i = 0; i < 1500 && s.builds_logged() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto files = finals();
  // One file for two clients: they shared the build, and no temporary file was left beside it.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].extension(), ".ogg");
  // The full 900 seconds show that the first client's leaving did not cut the rendition short.
  EXPECT_NEAR(ffprobe(files[0]).duration, 900.0, 0.05);
}

}  // namespace

namespace {

// Processes other than `except` whose command line names a file of `dir`
// (the scanner names the database, ffmpeg the files it reads and writes).
int processes_under(const fs::path& dir, int except = -1) {
  // Counts by command line, so it finds helpers of different kinds, including scripts that stand
  // in for a tool.
  int n = 0;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    // /proc also holds entries that are not processes. The digit test must come first, as
    // std::stoi would throw on their names. The default of -1 matches no process.
    if (name.find_first_not_of("0123456789") != std::string::npos || std::stoi(name) == except) continue;
    const std::string cmdline = server_test::read_file(e.path() / "cmdline");
    std::ifstream stat(e.path() / "stat");
    std::string state;
    std::getline(stat, state);
    // The line looks like "1234 (ffmpeg) Z 1 ...". The name may itself contain a parenthesis, so
    // the last one is taken, and the state stands two characters after it.
    const auto close = state.rfind(')');
    // A zombie has ended and merely waits to be collected by its parent, so it does not count as a
    // child left behind.
    if (close != std::string::npos && close + 2 < state.size() && state[close + 2] == 'Z') continue;
    if (cmdline.find(dir.string()) != std::string::npos) ++n;
  }
  return n;
}

// Established TCP connections whose local end is `port` on 127.0.0.1: the
// server's side of each client connection.
int connections_to(std::uint16_t port) {
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  std::getline(tcp, line);  // the heading
  int n = 0;
  while (std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    const auto colon = local.find(':');
    // The address column reads like "0100007F:1F90" with the port in hexadecimal, here 8080, and
    // state 01 is an established connection.
    if (state == "01" && colon != std::string::npos && std::stoul(local.substr(colon + 1), nullptr, 16) == port) ++n;
  }
  return n;
}

// Polls every 10 ms, so the default of 300 tenths is about 30 seconds. The condition is asked once
// more at the end, so it must give the same answer when repeated.
bool wait_for(const std::function<bool()>& done, int tenths = 300) {
  for (int i = 0; i < tenths * 10 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

// Asks for a whole rendition on a connection of its own, left open.
int ask_whole_rendition(Server& s, const std::string& track, const std::string& query) {
  // The caller owns the descriptor and has to close it. The answer is not read here.
  const int fd = server_test::connect_loopback(s.process->port());
  const std::string request = "GET /api/v1/tracks/" + track + "/stream" + query +
                              " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + s.token + "\r\n\r\n";
  EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  return fd;
}

// A folder that does not exist gives an empty list, so a cache that was never created counts as
// having no files.
std::vector<fs::path> files_under(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file()) out.push_back(it->path());
  return out;
}

}  // namespace

TEST(ServerChildren, KilledServerStartsAgainOnItsPortAndLeavesNoChild) {
  struct Case {
    const char* name;
    bool scan;  // killed during a scan, else during a transcode build
  };
  for (const Case c : {Case{"transcode", false}, Case{"scan", true}}) {
    // Kept apart from the server's own directory, so the processes of the fake probe can be
    // counted separately from those working on the server's files.
    TempDir outer;
    // A probe that never answers keeps the scan running.
    const fs::path fake_probe = outer.path() / "ffprobe";
    // Opening a named pipe for reading blocks until something opens it for writing, and nothing
    // does, so the script hangs without using the processor.
    std::ofstream(fake_probe) << "#!/bin/sh\nread never < \"" << (outer.path() / "never").string() << "\"\n";
    fs::permissions(fake_probe, fs::perms::owner_all);
    ASSERT_EQ(::mkfifo((outer.path() / "never").c_str(), 0600), 0);
    // A port of the system's choosing could go to another program between
    // the kill and the new start; a reserved one stays this test's.
    std::map<std::string, std::string> env{
        {"CORVANTIQUE_BIND", "127.0.0.1:" + std::to_string(fixture_gen::reserved_port())}};
    if (c.scan) env["CORVANTIQUE_FFPROBE"] = fake_probe.string();
    Server s(env);
    std::string job;
    int held = -1;
    if (c.scan) {
      fs::create_directories(s.music());
      for (int i = 0; i < 4; ++i) std::ofstream(s.music() / ("t" + std::to_string(i) + ".wma")) << "not really wma";
      // Not done through scan(), which waits for the job's end; with this probe it would not come.
      ASSERT_EQ(s.call("POST", "/api/v1/library/paths", json{{"path", s.music().string()}}).status, 201);
      auto started = s.call("POST", "/api/v1/library/scan", json::object());
      ASSERT_EQ(started.status, 202) << started.body;
      job = json::parse(started.body)["id"];
      // A process naming the outer directory is the fake probe at work, so the scan is really
      // under way when the kill comes.
      ASSERT_TRUE(wait_for([&] { return processes_under(outer.path(), s.process->pid()) > 0; })) << s.log();
    } else {
      sox(s.music() / "long.flac", "44100", "600", "Long");
      s.scan();
      held = ask_whole_rendition(s, s.track_of("long.flac"), "?mode=transcode&format=opus&maxBitrate=64");
      ASSERT_TRUE(wait_for([&] { return ffmpeg_runs_under(s.dir.path()) > 0; })) << s.log();
    }
    // Read before the kill, as the second start has to take the same port.
    const std::uint16_t port = s.process->port();
    // SIGKILL cannot be caught, so the server has no chance to stop its children; they have to end
    // without its help.
    s.process->signal(SIGKILL);
    ASSERT_TRUE(s.process->wait_exit());
    // Polled, because the children may take a moment to end after their parent.
    EXPECT_TRUE(wait_for([&] { return processes_under(s.dir.path()) == 0 && processes_under(outer.path()) == 0; }))
        << c.name;
    if (held >= 0) ::close(held);

    // Starts on the same data directory and without the fake probe, so it meets the database as
    // the kill left it.
    ServerProcess again(s.dir.path(), {{"CORVANTIQUE_BIND", "127.0.0.1:" + std::to_string(port)},
                                       {"CORVANTIQUE_SCANNER", SCANNER_TEST_BIN}});
    ASSERT_TRUE(again.wait_ready()) << c.name << ": " << again.err();
    EXPECT_EQ(server_test::http_request(port, "GET", "/health").status, 200) << c.name;
    if (c.scan) {
      // No process is left to finish the old job, so the new start must have closed it as failed
      // and not left it running. The newline comes from sql().
      EXPECT_EQ(sql(s.db(), "SELECT state FROM scan_jobs WHERE id = '" + job + "'"), "failed\n") << c.name;
    }
  }
}

TEST(ServerChildren, CtrlCDuringABuildLeavesNoFfmpegNorHalfFile) {
  struct Case {
    const char* format;  // opus: through the registry; wav: built whole per request
    const char* query;
  };
  for (const Case c : {Case{"opus", "?mode=transcode&format=opus&maxBitrate=64"},
                       Case{"wav", "?mode=transcode&format=wav&sampleRate=22050"}}) {
    Server s;
    sox(s.music() / "long.flac", "44100", "600", "Long");
    s.scan();
    // The client stays connected during the shutdown, so an open request must not keep the server
    // from ending.
    const int held = ask_whole_rendition(s, s.track_of("long.flac"), c.query);
    ASSERT_TRUE(wait_for([&] { return ffmpeg_runs_under(s.dir.path()) > 0; })) << s.log();
    s.process->signal(SIGINT);
    EXPECT_EQ(s.process->wait_exit(), 0) << c.format << ": " << s.log();
    // No polling here, unlike after SIGKILL: an orderly exit has to wait for ffmpeg, so it must be
    // gone by the time the server is.
    EXPECT_EQ(ffmpeg_runs_under(s.dir.path()), 0) << c.format;
    // The whole cache has to be empty, temporary names included.
    EXPECT_EQ(files_under(s.cache()), std::vector<fs::path>{}) << c.format;
    ::close(held);
  }
}

TEST_F(StreamProcess, HeadAnswersAsTheGetWithoutABody) {
  Server& s = *server_;
  const std::string flac = "/api/v1/tracks/" + s.track_of("a.flac") + "/stream";
  struct Case {
    std::string target;
    Headers headers;
  };
  const Headers auth = {{"Authorization", "Bearer " + s.token}};
  Headers ranged = auth;
  ranged.emplace_back("Range", "bytes=100-199");
  // Covers plain routes, a file, a range, a rendition and two refusals, since each may set its
  // headers in a different way.
  const Case cases[] = {
      {"/health", {}},
      {"/api/v1/system/info", {}},
      {"/api/v1/library/albums", auth},
      {flac, auth},
      {flac, ranged},
      {flac + "?mode=transcode&format=wav&sampleRate=22050", auth},
      {flac, {}},  // refused: the error's head, without its envelope
      {"/api/v1/tracks/nope/stream", auth},
  };
  // What differs between any two answers.
  auto comparable = [](const HttpAnswer& a) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& h : a.headers)
      if (h.first != "date" && h.first != "x-request-id") out.push_back(h);
    return out;
  };
  for (const auto& c : cases) {
    // GET goes first, so for the rendition its answer gives the length that HEAD must report.
    const auto get = server_test::http_request(s.process->port(), "GET", c.target, c.headers);
    const auto head = server_test::http_request(s.process->port(), "HEAD", c.target, c.headers);
    // If both methods were refused as not allowed, the two answers would match and the row would
    // prove nothing.
    EXPECT_NE(get.status, 405) << c.target;
    EXPECT_EQ(head.status, get.status) << c.target;
    EXPECT_EQ(comparable(head), comparable(get)) << c.target;
    EXPECT_EQ(head.body, "") << c.target;
    // For a refused request too, this is the size of the error body that GET sent.
    EXPECT_EQ(head.header("content-length"), std::to_string(get.body.size())) << c.target;
  }
}

TEST(StreamProcessAlone, WaitingRenditionsHoldNoHandlerThread) {
  // ffmpeg held back until the test lets it go: the rendition requests stay
  // open for as long as the test looks at the rest of the API, whatever the
  // machine's load.
  TempDir outer;
  const fs::path release = outer.path() / "go";
  const fs::path held_ffmpeg = outer.path() / "ffmpeg";
  // The script lets a -version call through at once and holds the others until the release file
  // exists. exec then replaces the shell, so the real ffmpeg keeps the same process.
  std::ofstream(held_ffmpeg) << "#!/bin/sh\n[ \"$1\" = -version ] || while [ ! -e \"" << release.string()
                             << "\" ]; do sleep 0.05; done\nexec /usr/bin/ffmpeg \"$@\"\n";
  fs::permissions(held_ffmpeg, fs::perms::owner_all);
  Server s(std::map<std::string, std::string>{{"CORVANTIQUE_FFMPEG", held_ffmpeg.string()}});
  sox(s.music() / "a.flac", "44100", "20", "Song");
  s.scan();
  const std::string track = s.track_of("a.flac");
  // Twelve renditions of their own: more than the handler threads (8) and
  // the ffmpeg slots (4), so most builds wait for a slot.
  std::vector<std::string> queries;
  // Bitrates 40 to 49 make ten different renditions; equal queries could share a build and take up
  // fewer slots.
  for (int i = 0; i < 10; ++i) queries.push_back("?mode=transcode&format=opus&maxBitrate=" + std::to_string(40 + i));
  queries.push_back("?mode=transcode&format=wav&sampleRate=22050");
  queries.push_back("?mode=transcode&format=wav&sampleRate=48000");
  // Each request blocks a thread of its own in the test until its answer is complete, so they are
  // all in flight together.
  std::vector<std::future<HttpAnswer>> waits;
  for (const auto& q : queries)
    waits.push_back(std::async(std::launch::async, [&s, &track, q] { return s.stream(track, q); }));
  // The held script's path lies in this directory, so four such processes mean that the ffmpeg
  // slots are taken.
  ASSERT_TRUE(wait_for([&] { return processes_under(outer.path()) >= 4; })) << s.log();
  // Every rendition request has its connection to the server.
  ASSERT_TRUE(wait_for([&] { return connections_to(s.process->port()) >= static_cast<int>(queries.size()); }))
      << connections_to(s.process->port());
  // Twelve waiting requests outnumber the eight handler threads. If each kept one, these calls
  // would get none and run into the ten-second limit.
  for (const char* target : {"/health", "/api/v1/library/albums"}) {
    const auto a = server_test::http_request(s.process->port(), "GET", target, {{"Authorization", "Bearer " + s.token}},
                                             "", std::chrono::seconds(10));
    EXPECT_EQ(a.status, 200) << target << " did not answer while the renditions waited";
  }
  // Confirms that the renditions were still waiting while the other routes answered; had they
  // finished, the calls above would have shown nothing.
  for (auto& w : waits) EXPECT_NE(w.wait_for(std::chrono::milliseconds(0)), std::future_status::ready);
  // Creating the file frees the scripts now waiting, and those started later find it at once.
  std::ofstream(release) << "";
  // The futures were added in the order of the queries, so the index names the right one in a
  // failure.
  for (std::size_t i = 0; i < waits.size(); ++i) {
    const auto a = waits[i].get();
    EXPECT_EQ(a.status, 200) << queries[i] << ": " << a.body;
    EXPECT_EQ(a.header("content-length"), std::to_string(a.body.size())) << queries[i];
  }
}
