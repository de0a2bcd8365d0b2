// The event channel over the wire: the server's own routes on a loopback
// port in this process (nothing in the server publishes yet, so the test
// publishes on the application state's bus itself).

#include "server_core/auth/routes.hpp"
#include "server_core/routes.hpp"
#include "support/in_process.hpp"
#include "support/server_process.hpp"
#include "support/ws_client.hpp"

#include "fixture_gen/temp_dir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>
#include <thread>

using server_core::state::AppState;

namespace {

// One test's world: a fresh data directory, the application state built in it, a server on that
// state and the token of the first user. Members are destroyed in reverse order, so the server
// goes first and the directory last, after everything that keeps files in it.
struct Channel {
  fixture_gen::TempDir dir;
  std::shared_ptr<AppState> app;
  server_test::InProcessServer server;
  std::string token;

  Channel() {
    server_core::config::Config c;
    c.data_dir = dir.path() / "data";
    app = std::move(*AppState::build(std::move(c), {}));
    // Setup is called as a plain function before the server starts, so the peer address and
    // content type that a connection would supply are filled in by hand. Its JSON answer carries
    // the session token the tests use.
    server_core::http::Request setup;
    setup.method = "POST";
    setup.peer = "127.0.0.1:1";
    setup.headers.append("Content-Type", "application/json");
    setup.body = R"({"username":"Ann Lee","password":"correct horse"})";
    auto created = server_core::handlers::setup(*app, setup);
    token = nlohmann::json::parse(created.body)["token"];
    // The router works on the same state that app points to. That is why an event published on
    // app->events in the test reaches sockets opened through the server.
    server.router = std::make_shared<server_core::http::Router>(server_core::router(app));
    server.start();
  }

  server_test::HttpAnswer get(const std::string& target,
                              std::vector<std::pair<std::string, std::string>> headers = {}) {
    return server_test::http_request(server.port, "GET", target, headers);
  }

  // Sends a request under a given credential, which lets one test act as several sessions of the
  // same user. The content type goes out only together with a body.
  server_test::HttpAnswer as(const std::string& bearer, const std::string& method, const std::string& target,
                             const std::string& body = "") {
    std::vector<std::pair<std::string, std::string>> headers{{"Authorization", "Bearer " + bearer}};
    if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
    return server_test::http_request(server.port, method, target, headers, body);
  }
  // Opens a further session for the user made in the constructor, so a test can end one session
  // and watch what happens to the other.
  std::string login() {
    auto a = server_test::http_request(server.port, "POST", "/api/v1/auth/login",
                                       {{"Content-Type", "application/json"}},
                                       R"({"username":"Ann Lee","password":"correct horse"})");
    EXPECT_EQ(a.status, 200) << a.body;
    return nlohmann::json::parse(a.body, nullptr, false).value("token", "");
  }

  // Waits for the subscriptions without publishing: a stream of warm-up
  // events could make a subscriber whose pump is slow to run lag, and a
  // lagging subscriber is closed, so the count would never be reached.
  void wait_subscribers(std::size_t n) {
    while (app->events.receivers() < n) std::this_thread::yield();
  }
};

}  // namespace

TEST(EventChannelWire, RefusalsBeforeTheUpgrade) {
  Channel c;
  struct Case {
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string body_start;
  };
  // The first two cases give the same 401, so a token in the Authorization header does not count
  // here. The third has a valid token and fails only for want of a handshake. The duplicate tokens
  // are not valid ones, yet the answer is 400 and not 401: the query string is parsed before the
  // token is checked.
  const Case cases[] = {
      {"/api/v1/ws",
       {},
       401,
       R"({"error":{"code":"auth.required","message":"A bearer token is required in the token query parameter")"},
      {"/api/v1/ws",
       {{"Authorization", "Bearer " + c.token}},
       401,
       R"({"error":{"code":"auth.required","message":"A bearer token is required in the token query parameter")"},
      {"/api/v1/ws?token=" + c.token,
       {},
       400,
       R"({"error":{"code":"validation.not_websocket","message":"The request is not a WebSocket upgrade handshake")"},
      {"/api/v1/ws?token=a&token=b", {}, 400, "Failed to deserialize query string: duplicate field `token`"},
      {"/api/v1/ws?token=" + c.token + "&since=x", {}, 400, "Failed to deserialize query string: since: "},
  };
  for (const auto& k : cases) {
    auto a = c.get(k.target, k.headers);
    EXPECT_EQ(a.status, k.status) << k.target;
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // The expected texts stop short of the rest of the message.
    EXPECT_EQ(a.body.rfind(k.body_start, 0), 0u) << k.target << " -> " << a.body;
  }
  server_test::WsClient refused;
  // A true result from open means the handshake failed; the other tests assert false to get a
  // working socket.
  EXPECT_TRUE(refused.open(c.server.port, "/api/v1/ws?token=nonsense"));
}

TEST(EventChannelWire, TopicsFilterAndTheEventMessage) {
  Channel c;
  server_test::WsClient all, library;
  ASSERT_FALSE(all.open(c.server.port, "/api/v1/ws?token=" + c.token + "&since=5"));
  // The %20 around the token decode to spaces and must not spoil the login. The filter names
  // library.updated and zone.x, so zone.updated matches neither entry.
  ASSERT_FALSE(library.open(c.server.port, "/api/v1/ws?token=%20" + c.token + "%20&topics=library.updated,%20zone.x"));
  // Both subscriptions must exist before the first publish, or a socket could miss the event it is
  // read for.
  c.wait_subscribers(2);

  c.app->events.publish("zone.updated", server_core::dto::JsonValue("skipped by the filter"));
  // Keys are given out of order at both levels (b before a, zeta before alpha), while the expected
  // text has them sorted.
  server_core::dto::JsonValue::Object inner{{"b", 2}, {"a", 1}};
  server_core::dto::JsonValue::Object payload{{"zeta", true}, {"alpha", server_core::dto::JsonValue(inner)}};
  c.app->events.publish("library.updated", server_core::dto::JsonValue(payload));

  auto got = library.read();
  ASSERT_TRUE(got);
  // The whole message is matched, so an extra field or another key order fails. Only seq and ts
  // are left open, since they differ from run to run. This being the first message read also shows
  // that zone.updated was filtered out.
  EXPECT_TRUE(std::regex_match(
      *got, std::regex(R"(\{"seq":\d+,"ts":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ","topic":"library.updated",)"
                       R"("payload":\{"alpha":\{"a":1,"b":2\},"zeta":true\}\})")))
      << *got;
  // The unfiltered subscriber sees every topic, in order.
  std::vector<std::string> topics;
  // Reads up to the last published topic instead of counting messages, so other events ahead of
  // the two do not disturb the test.
  while (topics.empty() || topics.back() != "library.updated") {
    auto m = all.read();
    ASSERT_TRUE(m);
    topics.push_back(nlohmann::json::parse(*m)["topic"]);
  }
  EXPECT_EQ(topics[topics.size() - 2], "zone.updated");
}

TEST(EventChannelWire, ALaggingSubscriberIsClosed) {
  Channel c;
  server_test::WsClient slow;
  ASSERT_FALSE(slow.open(c.server.port, "/api/v1/ws?token=" + c.token + "&topics=queue.updated"));
  c.wait_subscribers(1);
  // Big messages fill the socket buffers while the client reads nothing.
  const std::string big(256 * 1024, 'x');
  // 600 messages of 256 KiB are 150 MiB, far more than the socket buffers take, so the server's
  // sending stalls while the bus moves on.
  for (int i = 0; i < 600; ++i) c.app->events.publish("queue.updated", server_core::dto::JsonValue(big));
  int received = 0;
  while (slow.read()) ++received;
  // What was already on its way still arrives before the close. Receiving all 600 would mean the
  // subscriber never lagged.
  EXPECT_LT(received, 600);
  EXPECT_EQ(slow.close_code(), 0);  // a close without status code
}

TEST(EventChannelWire, ShutdownEndsThePumps) {
  Channel c;
  server_test::WsClient a;
  ASSERT_FALSE(a.open(c.server.port, "/api/v1/ws?token=" + c.token));
  c.wait_subscribers(1);
  c.server.finish();
  // Skips events that were sent before the shutdown; the close code is looked at once reading has
  // ended.
  while (a.read()) {
  }
  EXPECT_EQ(a.close_code(), server_core::http::kCloseGoingAway);
  // The subscription is gone with its session.
  for (int i = 0; i < 6000 && c.app->events.publish("test.after", nullptr) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // publish returns 0 when no subscription is left. The loop above allows 6000 waits of 5 ms,
  // about 30 s, because the subscription may end a little after the client sees the close.
  EXPECT_EQ(c.app->events.publish("test.after", nullptr), 0u);
}

TEST(EventChannelWire, AClientMayNotSendMoreThanASmallMessage) {
  Channel c;
  server_test::WsClient client;
  ASSERT_FALSE(client.open(c.server.port, "/api/v1/ws?token=" + c.token));
  c.wait_subscribers(1);
  // A small message is ignored and the events go on.
  ASSERT_FALSE(client.write(std::string(1000, 'm')));
  c.app->events.publish("test.kept", nullptr);
  auto kept = client.read();
  ASSERT_TRUE(kept) << client.error();
  EXPECT_NE(kept->find("test.kept"), std::string::npos);
  // One past the bound closes the socket as too big, before it is held.
  // (Small enough to lie in the socket's buffers whole: the write ends
  // before the server answers it.)
  ASSERT_FALSE(client.write(std::string(server_core::library::ws::EventPump::kClientMessageLimit * 2, 'm'), false));
  while (client.read()) {
  }
  // 1009 is the WebSocket status for a message that is too big.
  EXPECT_EQ(client.close_code(), 1009) << client.error();
}

TEST(EventChannelWire, SocketsOfARevokedCredentialAreClosed) {
  struct Case {
    const char* name;
    bool key;           // the socket runs on an API key rather than a session
    bool other_closes;  // the socket of another session of the owner closes too
  };
  const Case cases[] = {
      {"logout", false, false},
      {"sign out everywhere", false, true},
      {"key revoked", true, false},
  };
  for (const auto& k : cases) {
    Channel c;
    // The credential starts as a second session beside c.token. In the key case an API key made
    // under c.token replaces it, and the id is kept because the key is revoked by id.
    std::string credential = c.login(), key_id;
    if (k.key) {
      auto made = c.as(c.token, "POST", "/api/v1/auth/api-keys", R"({"label":"player"})");
      ASSERT_EQ(made.status, 201) << made.body;
      auto j = nlohmann::json::parse(made.body);
      credential = j["key"];
      key_id = j["id"];
    }
    // Both sockets belong to the same user: one runs on the credential about to be revoked, the
    // other on the first session.
    server_test::WsClient revoked, other;
    ASSERT_FALSE(revoked.open(c.server.port, "/api/v1/ws?token=" + credential)) << k.name;
    ASSERT_FALSE(other.open(c.server.port, "/api/v1/ws?token=" + c.token)) << k.name;
    c.wait_subscribers(2);
    server_test::HttpAnswer done;
    // Logout and sign out everywhere are sent with the credential itself, so it ends its own
    // access. The key is deleted by the owner's session instead.
    if (std::string(k.name) == "logout") done = c.as(credential, "POST", "/api/v1/auth/logout");
    if (std::string(k.name) == "sign out everywhere") done = c.as(credential, "DELETE", "/api/v1/auth/sessions");
    if (k.key) done = c.as(c.token, "DELETE", "/api/v1/auth/api-keys/" + key_id);
    ASSERT_LT(done.status, 300) << k.name << ": " << done.body;
    while (revoked.read()) {
    }
    // Reading also stops on an error, so closed() is checked to tell a proper close from a broken
    // connection. 1008 is the WebSocket status for a policy violation.
    EXPECT_TRUE(revoked.closed()) << k.name << ": " << revoked.error();
    EXPECT_EQ(revoked.close_code(), 1008) << k.name;
    if (k.other_closes) {
      while (other.read()) {
      }
      EXPECT_TRUE(other.closed()) << k.name;
    } else {
      // Silence would not prove that the other socket survived, so a new event is published after
      // the revocation and has to arrive on it.
      c.app->events.publish("test.still", nullptr);
      auto still = other.read();
      ASSERT_TRUE(still) << k.name << ": " << other.error();
      EXPECT_NE(still->find("test.still"), std::string::npos) << k.name;
    }
  }
}
