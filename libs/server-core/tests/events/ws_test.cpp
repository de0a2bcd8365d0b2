// The event channel before the upgrade: the query, the token, the handshake
// and the topic list, and the message of one event.

#include "server_core/events/ws.hpp"

#include "fixture_gen/temp_dir.hpp"
#include "shared_types/expected.hpp"

#include <gtest/gtest.h>

using server_core::http::Request;
using server_core::state::AppState;
namespace ws = server_core::library::ws;
namespace events = server_core::library::events;

namespace {

using List = std::vector<std::string>;

}  // namespace

TEST(EventChannel, TopicList) {
  struct Case {
    std::string text;
    List expected;
  };
  // Entries are trimmed, empty ones dropped and repeats removed, keeping first-seen order.
  // Trimming covers the ideographic space U+3000 as well as the tab, and names differing in case
  // stay separate.
  const Case cases[] = {
      {"", {}},
      {" , ,,", {}},
      {"queue.updated,,zone.updated ,queue.updated", {"queue.updated", "zone.updated"}},
      {"\u3000fs.updated\t", {"fs.updated"}},
      {"Zone.updated,zone.updated", {"Zone.updated", "zone.updated"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ws::parse_topics(c.text), c.expected) << c.text;
  // An empty list means no filter, so a client that names no topics receives everything.
  EXPECT_TRUE(ws::topic_matches({}, "anything"));
  EXPECT_TRUE(ws::topic_matches({"a", "zone.updated"}, "zone.updated"));
  EXPECT_FALSE(ws::topic_matches({"Zone.updated"}, "zone.updated"));
}

TEST(EventChannel, MessageOfAnEvent) {
  server_core::dto::JsonValue::Object payload;
  // Keys are written in byte order, where capitals precede lower case: Beta, added, zoneId,
  // whatever the order of insertion.
  payload["zoneId"] = server_core::dto::JsonValue("z");
  payload["added"] = server_core::dto::JsonValue(true);
  payload["Beta"] = server_core::dto::JsonValue(nullptr);
  const events::EventEnvelope e{1, "2026-12-17T00:00:00Z", "library.updated",
                                server_core::dto::JsonValue(std::move(payload))};
  EXPECT_EQ(
      ws::serialize_event_or_fallback(e),
      R"({"seq":1,"ts":"2026-12-17T00:00:00Z","topic":"library.updated","payload":{"Beta":null,"added":true,"zoneId":"z"}})");
}

TEST(EventChannel, ChecksBeforeTheUpgrade) {
  fixture_gen::TempDir dir;
  server_core::config::Config config;
  config.data_dir = dir.path() / "data";
  auto app = *AppState::build(std::move(config), {});
  // Invoked on the spot, so key holds the plain key text for the queries below. The database row
  // gets made.hash instead, which is what a presented key has to be matched against.
  auto key = [&] {
    // An API key of the owner, made through the token store directly.
    auto made = *server_core::auth::tokens::new_api_key();
    auto ok = app->db->writer().call([&](db::Connection& c) -> tl::expected<void, db::DbError> {
      // The token row names us_1 as its owner, so the user is inserted first; a failure here is
      // forwarded and the token is never written.
      auto u = c.execute(
          "INSERT INTO users (id, username, password_hash, tokens_epoch, created_at, updated_at) "
          "VALUES ('us_1', 'ann', 'x', 0, '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')");
      if (!u) return shared_types::forward_error(u);
      db::auth::NewToken t;
      t.id = "to_1";
      t.user_id = "us_1";
      t.kind = db::auth::TokenKind::api_key;
      t.secret_hash = made.hash;
      t.issued_at = "2026-01-01T00:00:00Z";
      return db::auth::insert_token(c, t);
    });
    EXPECT_TRUE(ok);
    return made.key;
  }();

  struct Case {
    std::string query;
    bool handshake;
    bool with_header;
    std::string expected;  // "ok", or status and the start of the body
  };
  // Encoded spaces on both sides of a valid key. The row using it expects ok, so the token is
  // trimmed after decoding.
  const std::string pct_key = "%20" + key + "%20";
  // The rows also pin the order of checks. Without a token the answer is 401 even when the
  // handshake is missing; the 400 for a bad handshake needs a valid key. In token=+ the plus
  // decodes to a space and counts as no token. A negative since and an unknown parameter are
  // accepted, but an empty or non-numeric since is refused.
  const Case cases[] = {
      {"", true, false,
       "401 {\"error\":{\"code\":\"auth.required\",\"message\":\"A bearer token is required in the token query parameter\""},
      {"", false, false,
       "401 {\"error\":{\"code\":\"auth.required\",\"message\":\"A bearer token is required in the token query parameter\""},
      {"token=+", true, false, "401 {\"error\":{\"code\":\"auth.required\",\"message\":\"A bearer token is required"},
      {"topics=a", true, true, "401 {\"error\":{\"code\":\"auth.required\",\"message\":\"A bearer token is required"},
      {"token=a&token=b", true, false, "400 Failed to deserialize query string: duplicate field `token`"},
      {"token=" + key + "&since=", true, false, "400 Failed to deserialize query string: since: "},
      {"token=" + key + "&since=x", true, false, "400 Failed to deserialize query string: since: "},
      {"token=nonsense", true, false, "401 {\"error\":{\"code\":\"auth.invalid_credentials\""},
      {"token=cv_a%0Ab", true, false,
       "401 {\"error\":{\"code\":\"auth.required\",\"message\":\"Authorization header is required\""},
      {"token=" + key, false, false,
       "400 {\"error\":{\"code\":\"validation.not_websocket\",\"message\":\"The request is not a WebSocket upgrade handshake\""},
      {"token=" + pct_key + "&since=-5&other=1", true, false, "ok"},
      {"token=" + key + "&topics=queue.updated,,zone.updated", true, false, "ok"},
  };
  for (const auto& c : cases) {
    Request r;
    r.method = "GET";
    r.query = c.query;
    // The header carries a working key, yet its row still expects 401: on this channel the
    // credential has to come in the query.
    if (c.with_header) r.headers.append("Authorization", "Bearer " + key);
    auto got = ws::check_subscription(*app, r, c.handshake);
    if (c.expected == "ok") {
      ASSERT_TRUE(got) << c.query << ": " << got.error().body;
      EXPECT_EQ(got->user_id, "us_1");
    } else {
      ASSERT_FALSE(got) << c.query;
      const std::string text = std::to_string(got.error().status) + " " + got.error().body;
      // rfind with position 0 can match just at the start, making this a prefix test. Expected
      // texts may therefore stop early, as the since rows do before the parser's own wording.
      EXPECT_EQ(text.rfind(c.expected, 0), 0u) << c.query << " -> " << text;
    }
  }
  Request topics;
  // The list goes through the same parsing after URL decoding: %20 becomes a space and is trimmed,
  // the empty entry vanishes and the second queue.updated is dropped, leaving two topics.
  topics.query = "token=" + key + "&topics=queue.updated,,zone.updated%20,queue.updated";
  EXPECT_EQ(ws::check_subscription(*app, topics, true)->topics, (List{"queue.updated", "zone.updated"}));
  AppState::shutdown(std::move(app));
}
