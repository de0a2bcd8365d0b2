// The outbound client against a scripted loopback server: whole answers,
// redirects judged hop by hop, pinned addresses, limits, and streamed bodies
// that are read only as fast as the caller takes them.

#include "server_core/outbound.hpp"

#include "support/fake_http.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace outbound = server_core::outbound;
using test_support::FakeHttp;
using test_support::FakeReply;
using test_support::FakeRequest;

namespace {

const server_core::state::HttpClient kClient{};

// Leaves admit unset, so a plain request is sent without any judging. The five seconds keep a
// stuck server from hanging a test; tests that need another limit overwrite it.
outbound::Request get(std::string url) {
  outbound::Request r;
  r.url = std::move(url);
  r.timeout = std::chrono::seconds(5);
  return r;
}

}  // namespace

TEST(Outbound, FetchReadsStatusHeadersAndBodyAndSendsOurAgent) {
  FakeHttp fake([](const FakeRequest&) {
    return FakeReply::of(200, {{"X-Total-Count", "42"}, {"Content-Type", "application/json"}}, "[1,2]");
  });
  auto r = outbound::fetch(kClient, get(fake.base() + "/json/tags?limit=5"));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "[1,2]");
  // Header lookup ignores case and returns a pointer, null when the header is absent. The check
  // has to stop the test before the pointer is followed.
  ASSERT_NE(r->header("x-total-count"), nullptr);
  EXPECT_EQ(*r->header("X-TOTAL-COUNT"), "42");
  EXPECT_EQ(r->header("absent"), nullptr);
  const auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/json/tags?limit=5");
  // The agent carries the version, so a version bump has to be repeated here.
  EXPECT_EQ(seen[0].header("user-agent"), "corvantique-server/0.2.1");
}

TEST(Outbound, EveryRedirectTargetIsJudgedBeforeItIsContacted) {
  // The chain is /a, then /b, then /forbidden. The last answer is served for any other path and
  // would show up as a success if the refused target were contacted.
  FakeHttp fake([](const FakeRequest& req) {
    if (req.path == "/a") return FakeReply::of(302, {{"Location", "/b"}});
    if (req.path == "/b") return FakeReply::of(301, {{"Location", "/forbidden"}});
    return FakeReply::of(200, {}, "should not be reached");
  });
  std::vector<std::string> judged;
  auto request = get(fake.base() + "/a");
  // Called for the first URL and for each redirect target, which arrives already resolved to a
  // full URL although the Location headers hold bare paths.
  request.admit = [&](std::string_view url) -> tl::expected<outbound::Admission, outbound::Refusal> {
    judged.emplace_back(url);
    if (url.find("forbidden") != std::string_view::npos) return tl::unexpected(outbound::Refusal{"нельзя"});
    return outbound::Admission{};
  };
  auto r = outbound::fetch(kClient, request);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, outbound::Error::Kind::refused);
  // The text of the refusal reaches the caller unchanged.
  EXPECT_EQ(r.error().text, "нельзя");
  // Three URLs judged against two requests served shows that judging comes before contact.
  ASSERT_EQ(judged.size(), 3u);
  EXPECT_EQ(judged[1], fake.base() + "/b");
  EXPECT_EQ(judged[2], fake.base() + "/forbidden");
  EXPECT_EQ(fake.requests().size(), 2u);  // /forbidden never asked
}

TEST(Outbound, RedirectLoopStopsAtTheLimit) {
  FakeHttp fake([](const FakeRequest&) { return FakeReply::of(302, {{"Location", "/again"}}); });
  auto request = get(fake.base() + "/again");
  // Three redirects may be followed, so the server sees the first request plus three more, four in
  // all. The fourth answer is again a redirect, and that one ends the fetch.
  request.max_redirects = 3;
  auto r = outbound::fetch(kClient, request);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, outbound::Error::Kind::too_many_redirects);
  EXPECT_EQ(fake.requests().size(), 4u);
}

TEST(Outbound, PinnedAddressIsWhereTheNameGoes) {
  FakeHttp fake([](const FakeRequest& req) { return FakeReply::of(200, {}, req.header("host")); });
  // Names under .invalid are reserved and don't resolve, so an answer can come only through the
  // pinned address.
  const std::string host = "station.example.invalid";
  auto request = get("http://" + host + ":" + std::to_string(fake.port()) + "/live");
  request.admit = [&](std::string_view) -> tl::expected<outbound::Admission, outbound::Refusal> {
    // The pin is written as host, port and address joined by colons. It changes where the
    // connection goes, not the Host header, which the server echoes back as the body.
    return outbound::Admission{{host + ":" + std::to_string(fake.port()) + ":127.0.0.1"}};
  };
  auto r = outbound::fetch(kClient, request);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->body, host + ":" + std::to_string(fake.port()));
}

TEST(Outbound, FailuresAreToldApart) {
  FakeHttp fake([](const FakeRequest& req) {
    // Each path stands for one kind of failure: a body of 2000 bytes, an answer held back for 60
    // seconds, or a connection closed without an answer.
    auto reply = FakeReply::of(200, {}, req.path == "/big" ? std::string(2000, 'x') : "late");
    if (req.path == "/slow") reply.delay = std::chrono::seconds(60);
    if (req.path == "/hangup") reply.close_without_answer = true;
    return reply;
  });
  auto slow = get(fake.base() + "/slow");
  slow.timeout = std::chrono::milliseconds(300);
  const auto t0 = std::chrono::steady_clock::now();
  auto r = outbound::fetch(kClient, slow);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, outbound::Error::Kind::timeout);
  // Far above the 300 ms for a loaded machine, far below the answer's 60 s.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));

  auto big = get(fake.base() + "/big");
  // The 2000-byte body is twice this limit, so the fetch has to fail instead of returning a
  // shortened body.
  big.max_body = 1000;
  r = outbound::fetch(kClient, big);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, outbound::Error::Kind::too_large);

  r = outbound::fetch(kClient, get(fake.base() + "/hangup"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, outbound::Error::Kind::transport);
  EXPECT_FALSE(r.error().text.empty());

  // Nothing listens on a port just freed.
  std::uint16_t dead = 0;
  {
    FakeHttp gone([](const FakeRequest&) { return FakeReply{}; });
    // The port is copied before the server goes out of scope, which is what frees it.
    dead = gone.port();
  }
  r = outbound::fetch(kClient, get("http://127.0.0.1:" + std::to_string(dead) + "/"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, outbound::Error::Kind::transport);

  // Only failure is required for this scheme; the kind of error is left open.
  r = outbound::fetch(kClient, get("ftp://127.0.0.1/"));
  ASSERT_FALSE(r);
}

TEST(Outbound, StreamIsReadAsTheCallerTakesItAndClosedWhenDropped) {
  FakeHttp fake([](const FakeRequest&) {
    auto reply = FakeReply::of(200, {{"Content-Type", "audio/mpeg"}});
    reply.pieces = {std::string(16 * 1024, 'a')};
    // The 16 KiB piece is repeated without end, so the stream can't finish by itself and a step of
    // end is a failure below.
    reply.endless = true;
    return reply;
  });
  {
    // The stream lives in an inner scope so that it is dropped before the count of departed
    // clients is checked.
    auto stream = outbound::Stream::open(kClient, get(fake.base() + "/live"));
    ASSERT_TRUE(stream) << stream.error().text;
    EXPECT_EQ(stream->status(), 200);
    ASSERT_NE(stream->header("content-type"), nullptr);
    std::string piece;
    std::size_t got = 0;
    // Takes 100 KiB, which is more than six pieces, before it stops reading.
    while (got < 100 * 1024) {
      const auto step = stream->next(piece, std::chrono::milliseconds(200));
      // On a failed step the piece holds something worth printing, so it goes into the message.
      ASSERT_NE(step, outbound::Stream::Step::failed) << piece;
      ASSERT_NE(step, outbound::Stream::Step::end);
      got += piece.size();
    }
    // A caller that stops reading holds the station back: the sending stalls
    // once the socket buffers and our pause threshold are full.
    const std::size_t before = fake.streamed_bytes();
    std::size_t last = before;
    bool settled = false;
    // Samples the sent bytes every 250 ms for at most 10 seconds, and stops once two samples in a
    // row are equal.
    for (int i = 0; i < 40 && !settled; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      const std::size_t now = fake.streamed_bytes();
      settled = now == last;
      last = now;
    }
    EXPECT_TRUE(settled) << last;
    // Bounds what was still sent after reading stopped, in case the buffers are large.
    EXPECT_LT(last - before, 16u * 1024 * 1024);
  }
  // The server notices a closed connection with some delay, so this polls for up to 30 seconds and
  // leaves as soon as the client is gone.
  for (int i = 0; i < 600 && fake.clients_gone() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(fake.clients_gone(), 1);
}

TEST(Outbound, FormAndSegmentEncoding) {
  // Form encoding turns a space into a plus and escapes UTF-8 byte by byte, so é becomes %C3%A9.
  EXPECT_EQ(outbound::form_encode({{"name", "Jazz FM"}, {"tag", "a&b=c"}, {"q", "café/é"}}),
            "name=Jazz+FM&tag=a%26b%3Dc&q=caf%C3%A9%2F%C3%A9");
  EXPECT_EQ(outbound::form_encode({{"x", "*-._~"}}), "x=*-._%7E");
  EXPECT_EQ(outbound::form_encode({}), "");
  EXPECT_EQ(outbound::encode_path_segment("9617a958-0601-11e8-ae97-52543be04c81"),
            "9617a958-0601-11e8-ae97-52543be04c81");
  // A path segment differs from a form: the space becomes %20 and the tilde stays as it is.
  EXPECT_EQ(outbound::encode_path_segment("a/b c%~"), "a%2Fb%20c%25~");
}
