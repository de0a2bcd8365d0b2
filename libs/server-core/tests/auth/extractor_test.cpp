// The request head side of authentication: the bearer header, the caller's
// agent and address, the stream credential and the once-a-minute touch.

#include "server_core/auth/client_info.hpp"
#include "server_core/auth/extractor.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace server_core;

namespace {

// Flattens either outcome into one string so that a table can hold it: "token " and the token, or
// the error's code and message. No value means the header is left out altogether.
std::string bearer(std::optional<std::string> value) {
  http::Headers h;
  if (value) h.append("Authorization", *value);
  auto r = extract::bearer_token(h);
  return r ? "token " + *r : r.error().code.text() + " " + r.error().message;
}

// An absent agent adds no header, which the tests keep apart from a header with an empty value.
http::Request request(std::string peer, std::optional<std::string> agent) {
  http::Request r;
  r.peer = std::move(peer);
  if (agent) r.headers.append("User-Agent", *agent);
  return r;
}

}  // namespace

TEST(BearerToken, HeaderForms) {
  const std::string missing = "auth.required Authorization header is required";
  const std::string scheme = "auth.required Authorization must be Bearer <token>";
  struct Case {
    std::optional<std::string> value;
    std::string expected;
  };
  // The scheme matches in either case and spaces around the token are dropped, while a space
  // inside it stays. A tab does not separate scheme and token. A value with a control byte or a
  // non-ASCII byte counts as no header at all, hence the other message.
  const Case cases[] = {
      {std::nullopt, missing},     {"Bearer abc", "token abc"},
      {"bearer abc", "token abc"}, {"BEARER  abc ", "token abc"},
      {"Bearer a b", "token a b"}, {"Bearer\tabc", scheme},
      {"Bearer", scheme},          {"Bearer    ", scheme},
      {"Basic abc", scheme},       {"Bearerx abc", scheme},
      {"Bearer ab\x01", missing},  {"Bearer \xc3\xa9", missing},
  };
  for (const auto& c : cases) EXPECT_EQ(bearer(c.value), c.expected) << c.value.value_or("(none)");
}

TEST(ClientInfo, AgentAndAddress) {
  const std::string long_agent(250, 'a');
  struct Case {
    std::optional<std::string> agent;
    std::optional<std::string> expected;
  };
  // An agent of 250 characters is cut to 200, and one of exactly 200 is kept whole. A tab is
  // accepted, but DEL or a non-ASCII letter discards the entire agent instead of just that
  // character. An empty header stays an empty string.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"", ""},
      {long_agent, long_agent.substr(0, 200)},
      {std::string(200, 'b'), std::string(200, 'b')},
      {"curl\t8", "curl\t8"},
      {"curl\x7f", std::nullopt},
      {"Ä-agent", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(extract::client_info(request("127.0.0.1:5", c.agent)).agent, c.expected);

  // The port is dropped, and for IPv6 the brackets too; an empty peer has no address.
  EXPECT_EQ(extract::client_info(request("127.0.0.1:40000", std::nullopt)).address, "127.0.0.1");
  EXPECT_EQ(extract::client_info(request("[::1]:40000", std::nullopt)).address, "::1");
  EXPECT_EQ(extract::client_info(request("", std::nullopt)).address, std::nullopt);

  EXPECT_TRUE(extract::peer_is_loopback(request("127.0.0.1:1", std::nullopt)));
  EXPECT_TRUE(extract::peer_is_loopback(request("127.8.9.1:1", std::nullopt)));
  EXPECT_TRUE(extract::peer_is_loopback(request("[::1]:1", std::nullopt)));
  EXPECT_TRUE(extract::peer_is_loopback(request("[::ffff:127.0.0.1]:1", std::nullopt)));
  EXPECT_FALSE(extract::peer_is_loopback(request("192.168.1.2:1", std::nullopt)));
  EXPECT_FALSE(extract::peer_is_loopback(request("[::ffff:192.168.1.2]:1", std::nullopt)));
  // Setup relies on this answer: a peer that is not known must not pass for the local machine.
  EXPECT_FALSE(extract::peer_is_loopback(request("", std::nullopt)));

  // The limit counts characters, not bytes. Each of these letters takes two bytes, so two of them
  // keep four bytes; cutting after two bytes would leave a single letter.
  EXPECT_EQ(extract::truncate_chars("жжж", 2), "жж");
  EXPECT_EQ(extract::truncate_chars("ab", 5), "ab");
}

TEST(StreamCredential, BearerFirstThenMediaTokenQuery) {
  http::Request r;
  // The value is form-decoded: %2B becomes a plus sign and a bare plus becomes a space.
  r.query = "a=1&mt=m%2Bt+x";
  EXPECT_EQ(*extract::stream_credential(r), "m+t x");
  // The query is still in place, so this shows the header winning over it.
  r.headers.append("Authorization", "Bearer head");
  EXPECT_EQ(*extract::stream_credential(r), "head");
  http::Request none;
  EXPECT_EQ(extract::stream_credential(none).error().message, "A bearer token or a ?mt= media token is required");
  // The first mt that holds something wins; empty ones are passed over.
  http::Request repeated;
  repeated.query = "mt=&mt=second&mt=third";
  EXPECT_EQ(*extract::stream_credential(repeated), "second");
  repeated.query = "mt=&mt=";
  // With nothing but empty values the request is treated as if it had no credential.
  EXPECT_FALSE(extract::stream_credential(repeated));
}

TEST(ApiKeyTouch, AtMostOncePerMinute) {
  const std::int64_t now = 1798761600;  // 2027-01-01T00:00:00Z
  EXPECT_TRUE(extract::needs_touch(std::nullopt, now));
  // A stored time that cannot be read counts as due, so the next use replaces it with a proper
  // one.
  EXPECT_TRUE(extract::needs_touch("yesterday", now));
  EXPECT_FALSE(extract::needs_touch("2026-12-31T23:59:01Z", now));  // 59 s back
  EXPECT_TRUE(extract::needs_touch("2026-12-31T23:59:00Z", now));   // 60 s back
  EXPECT_FALSE(extract::needs_touch("2027-01-01T00:00:00Z", now));
}
