// The stream pull against a loopback server that logs its Range headers:
// the probe, the 1 MiB requests, unknown lengths ended by 416, short bodies,
// seeks inside and outside the reserve, renewed addresses, and the texts of
// failures (always without the query).

#include <gtest/gtest.h>

#include <cstdlib>

#include "fixture_gen/temp_dir.hpp"
#include "heartbeats.hpp"
#include "http_server.hpp"
#include "prefetch/supply.hpp"
#include "pull/pull.hpp"
#include "session/session.hpp"

namespace {

using namespace endpoint_daemon::pull;
using endpoint_test::TestHttpServer;

// Fills n bytes from a fixed seed with a 32-bit generator whose multiplication wraps, keeping the
// top byte of each step. The same n gives the same bytes on each run, and the contents vary enough
// that a piece delivered twice, dropped or put at the wrong offset shows up in a body comparison.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  std::uint32_t x = 12345;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

// Reads until a read returns 0, which is the end of the stream. A failed read is recorded as a
// test failure and ends the loop too, so the caller then compares only the bytes gathered so far.
std::string read_all(PullReader& r) {
  std::string out;
  // 1 MiB is not a multiple of 70000 (14 full buffers leave 68576 bytes), so the buffer size does
  // not line up with the request borders.
  std::vector<std::uint8_t> buf(70000);
  for (;;) {
    auto n = r.read(buf);
    EXPECT_TRUE(n) << (n ? "" : n.error());
    if (!n || *n == 0) return out;
    out.append(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
  }
}

TEST(EndpointPull, RequestsFollowTheTotal) {
  struct Row {
    std::size_t size;
    std::vector<std::string> ranges;
  };
  // Each row starts with the one-byte probe. For 3000000 bytes two full 1 MiB requests follow, and
  // the third is cut at the last byte, 2999999. For a single byte the probe and the fetch ask for
  // the same range, and both are expected.
  const Row rows[] = {
      {3000000, {"bytes=0-0", "bytes=0-1048575", "bytes=1048576-2097151", "bytes=2097152-2999999"}},
      {12345, {"bytes=0-0", "bytes=0-12344"}},
      {1, {"bytes=0-0", "bytes=0-0"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.size);
    const std::string body = pattern(row.size);
    TestHttpServer server({.body = body});
    auto reader = open(HttpClient{}, StreamUrl::make(server.url("/api/v1/tracks/t/stream?mt=tok")));
    ASSERT_TRUE(reader) << reader.error();
    EXPECT_TRUE((*reader)->length_known());
    EXPECT_EQ(read_all(**reader), body);
    // Comparing the whole log also shows that nothing is requested after the last byte: with a
    // known total the end needs no 416.
    EXPECT_EQ(server.ranges(), row.ranges);
  }
}

TEST(EndpointPull, ProbeFailures) {
  const std::string envelope = R"({"error":{"code":"media.token_expired","message":"m","retryable":false}})";
  struct Row {
    TestHttpServer::Options options;
    std::string text;  // after the address
  };
  // A 200 fails even though its body is complete, because the range was ignored. An empty body has
  // no byte 0, hence 416. A JSON envelope supplies its own code in the error text, while a body
  // that is not one falls back to daemon.status.
  const Row rows[] = {
      {{.body = "abc", .ignore_range = true}, "daemon.status|{} HTTP 200"},
      {{.body = ""}, "media.range_not_satisfiable|{} HTTP 416"},
      {{.body = "abc", .refuse_status = 403, .refuse_body = envelope}, "media.token_expired|{} HTTP 403"},
      {{.body = "abc", .refuse_status = 502, .refuse_body = "<html>bad gateway</html>"}, "daemon.status|{} HTTP 502"},
  };
  for (const Row& row : rows) {
    TestHttpServer server(row.options);
    const std::string plain = server.url("/s");
    auto reader = open(HttpClient{}, StreamUrl::make(plain + "?mt=SECRET"));
    ASSERT_FALSE(reader);
    std::string expected = row.text;
    // The address put in has no query, so the exact comparison below also proves that SECRET is
    // not in the text.
    expected.replace(expected.find("{}"), 2, plain);
    EXPECT_EQ(reader.error(), expected);
  }
  // Nobody listening.
  std::string nobody;
  {
    // The server lives only in this block, so its address must be copied out before the block
    // ends.
    TestHttpServer gone({.body = "x"});
    nobody = gone.url("/s");
  }
  auto reader = open(HttpClient{}, StreamUrl::make(nobody + "?mt=SECRET"));
  ASSERT_FALSE(reader);
  // rfind with position 0 is a prefix test; the detail inside the parentheses is left open.
  EXPECT_EQ(reader.error().rfind("daemon.no_response|" + nobody + " (", 0), 0u) << reader.error();
  EXPECT_EQ(reader.error().find("SECRET"), std::string::npos);
}

TEST(EndpointPull, UnknownLengthEndsAt416AndStaysEnded) {
  const std::string body = pattern(1500000);
  TestHttpServer server({.body = body, .unknown_total = true});
  auto reader = open(HttpClient{}, StreamUrl::make(server.url("/s")));
  ASSERT_TRUE(reader) << reader.error();
  PullReader& r = **reader;
  EXPECT_FALSE(r.length_known());
  // Without a total there is no end to count from. The full read that follows shows that the
  // refused seek did not move the position.
  EXPECT_EQ(r.seek(SeekFrom::end, 0).error(), "daemon.seek_unknown_end");
  EXPECT_EQ(read_all(r), body);
  // The second request yields only 451424 bytes, up to 1500000. The next one starts there and
  // still spans 1 MiB, to 2548575, since no total is known to cut it.
  EXPECT_EQ(server.ranges(), (std::vector<std::string>{"bytes=0-0", "bytes=0-1048575", "bytes=1048576-2097151",
                                                       "bytes=1500000-2548575"}));  // the last answered 416
  // The server ended the stream: a seek outside the reserve reads as the
  // end instead of waiting for a fetch that never comes; what was read is
  // still held.
  ASSERT_TRUE(r.seek(SeekFrom::start, 1600000));
  std::vector<std::uint8_t> buf(10);
  EXPECT_EQ(r.read(buf), 0u);
  ASSERT_TRUE(r.seek(SeekFrom::start, 0));
  ASSERT_EQ(r.read(buf), 10u);
  EXPECT_EQ(std::string(buf.begin(), buf.end()), body.substr(0, 10));
}

TEST(EndpointPull, ShortBodiesAreContinuedFromTheFirstMissingByte) {
  const std::string body = pattern(2500);
  TestHttpServer server({.body = body, .max_piece = 1000});
  auto reader = open(HttpClient{}, StreamUrl::make(server.url("/s")));
  ASSERT_TRUE(reader) << reader.error();
  EXPECT_EQ(read_all(**reader), body);
  // Each answer holds at most 1000 bytes, so the start moves to 1000 and then 2000 while the end
  // stays at 2499.
  EXPECT_EQ(server.ranges(),
            (std::vector<std::string>{"bytes=0-0", "bytes=0-2499", "bytes=1000-2499", "bytes=2000-2499"}));
}

TEST(EndpointPull, SeeksInsideTheReserveFetchNothing) {
  const std::string body = pattern(2000000);
  TestHttpServer server({.body = body});
  // The test keeps this handle because replacing the address through it later must reach the
  // reader that is already open.
  auto url = StreamUrl::make(server.url("/old?mt=1"));
  auto reader = open(HttpClient{}, url);
  ASSERT_TRUE(reader) << reader.error();
  PullReader& r = **reader;
  std::vector<std::uint8_t> buf(100);
  ASSERT_EQ(r.read(buf), 100u);
  const auto requests = server.ranges().size();
  // Back to 0 and forward within what arrived.
  EXPECT_EQ(r.seek(SeekFrom::current, -100), 0u);
  ASSERT_EQ(r.read(buf), 100u);
  EXPECT_EQ(std::string(buf.begin(), buf.end()), body.substr(0, 100));
  EXPECT_EQ(server.ranges().size(), requests);
  // The position is 100 here, so -101 would land at -1. Adding INT64_MAX to 100 would overflow,
  // and 2000001 back from the end of 2000000 is again -1.
  EXPECT_EQ(r.seek(SeekFrom::current, -101).error(), "daemon.seek_before_start");
  EXPECT_EQ(r.seek(SeekFrom::current, INT64_MAX).error(), "daemon.seek_overflow");
  EXPECT_EQ(r.seek(SeekFrom::end, -2000001).error(), "daemon.seek_before_start");

  // Outside the reserve: a fetch from the target, on the renewed address.
  url->replace(server.url("/new?mt=2"));
  ASSERT_EQ(r.seek(SeekFrom::end, -10), 1999990u);
  // The buffer has room for 100 bytes but only 10 remain, so the read comes back short, and the
  // next one at the end returns 0.
  ASSERT_EQ(r.read(buf), 10u);
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + 10), body.substr(1999990));
  EXPECT_EQ(server.ranges().back(), "bytes=1999990-1999999");
  EXPECT_EQ(server.paths().back(), "/new?mt=2");
  EXPECT_EQ(server.paths().front(), "/old?mt=1");
  EXPECT_EQ(r.read(buf), 0u);
}

TEST(EndpointPull, AStalledServerBecomesAReadErrorOnce) {
  TestHttpServer server({.body = pattern(5000), .stall = true});
  HttpClient client;
  // Bounds the wait on the stalled server. Opening still succeeds, so the stall shows only in the
  // read.
  client.read_timeout = std::chrono::milliseconds(1000);
  auto reader = open(client, StreamUrl::make(server.url("/s?mt=SECRET")));
  ASSERT_TRUE(reader) << reader.error();
  std::vector<std::uint8_t> buf(10);
  auto r = (*reader)->read(buf);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().rfind("daemon.no_response|" + server.url("/s") + " (", 0), 0u) << r.error();
  EXPECT_EQ(r.error().find("SECRET"), std::string::npos);
}

}  // namespace

namespace {

// Waits (bounded) for the prefetching decoder to reach the end.
bool decoded_to_end(endpoint_daemon::prefetch::SupplyShared& shared) {
  // The predicate is checked under the mutex before waiting, so an end reached earlier is not
  // missed. The wait releases the mutex so that the decoder can go on, and the result is false if
  // 20 seconds pass without an end.
  std::unique_lock lock(shared.mutex);
  return shared.changed.wait_for(lock, std::chrono::seconds(20), [&] { return shared.state.ended; });
}

TEST(EndpointPull, ALoadReadsTheFileOnceAndASeekInsideItFetchesNothing) {
  fixture_gen::TempDir dir("endpoint-pull");
  // FLAC through libFLAC, the others through the container decoder.
  struct Row {
    const char* name;
    const char* sox_out;
  };
  // Durations differ because the formats pack noise differently: 2.5 seconds of 16-bit stereo WAV
  // is already about 441000 bytes. They must keep every file within the size limits asserted
  // below.
  const Row rows[] = {{"n.flac", "6"}, {"n.wav", "2.5"}, {"n.ogg", "28"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto file = dir / row.name;
    // -R makes sox repeat the same noise on each run, so file sizes do not drift across those
    // limits.
    ASSERT_EQ(std::system(("sox -D -R -n -r 44100 -c 2 -b 16 '" + file.string() + "' synth " + row.sox_out +
                           " whitenoise vol 0.8")
                              .c_str()),
              0);
    const std::string body = endpoint_test::read_file(file);
    // More than the decoders read before they first look at the end, less
    // than one request; under the prefetch's 30 s.
    ASSERT_GT(body.size(), 200000u);
    ASSERT_LT(body.size(), 1048576u);
    TestHttpServer server({.body = body});
    protocol::endpoint::Load load{
        server.url(std::string("/api/v1/tracks/t/stream/") + row.name + "?mt=tok"), "t", {}, {}, {}, {}, {}, {}, {}};
    auto prepared = endpoint_daemon::session::prepare_load(load);
    ASSERT_TRUE(prepared) << prepared.error();
    // The request log is compared only after decoding has ended, when a second fetch would already
    // have been logged.
    ASSERT_TRUE(decoded_to_end(*prepared->supply)) << ::testing::PrintToString(server.ranges());
    const std::vector<std::string> once = {"bytes=0-0", "bytes=0-" + std::to_string(body.size() - 1)};
    EXPECT_EQ(server.ranges(), once) << "the file was fetched more than once";
    // Back into the middle of what was fetched: decoded again from the bytes held.
    ASSERT_TRUE(prepared->source->seek(44100));
    {
      std::unique_lock lock(prepared->supply->mutex);
      // Both conditions are needed: ended was already true from the first pass, so alone it could
      // end the wait before the seek had been taken up.
      ASSERT_TRUE(prepared->supply->changed.wait_for(lock, std::chrono::seconds(20), [&] {
        return !prepared->supply->state.pending_seek && prepared->supply->state.ended;
      }));
    }
    EXPECT_EQ(server.ranges(), once) << "a seek inside the fetched file asked for it again";
  }
}

}  // namespace
