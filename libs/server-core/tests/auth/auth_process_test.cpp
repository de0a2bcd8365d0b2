// Accounts over the wire, against the real server process: owner set-up,
// login and its attempt limit, sessions, sign-outs, media tokens, API keys,
// tokens made outside the server, and the factory reset.

#include "support/server_process.hpp"
#include "support/signed_token.hpp"
#include "shared_types/time.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <ctime>
#include <fstream>
#include <regex>
#include <thread>

using nlohmann::json;
using server_test::HttpAnswer;
using server_test::ServerProcess;
using server_test::sql;
using server_test::TempDir;

namespace {

const std::string kPassword = "correct horse battery";

// A real server process on a temporary directory of its own. dir is declared before process, so on
// destruction the process goes first, while its directory still exists.
struct Server {
  TempDir dir;
  std::optional<ServerProcess> process;
  Server() { start(); }
  // Calling this again replaces the old process with a new one on the same directory, which is how
  // the reset test restarts the server and finds the earlier data.
  void start() {
    process.emplace(dir.path());
    EXPECT_TRUE(process->wait_ready()) << process->err();
  }
  std::filesystem::path data() const { return dir.path() / "data"; }
  std::filesystem::path db() const { return data() / "corvantique.db"; }

  // An empty token sends no Authorization header at all, which the auth.required checks rely on.
  // The port is asked from the current process on each call, so calls still reach the server after
  // a restart.
  HttpAnswer call(const std::string& method, const std::string& target, const std::string& token = "",
                  const std::optional<json>& body = std::nullopt) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
    if (body) headers.emplace_back("Content-Type", "application/json");
    return server_test::http_request(process->port(), method, target, headers, body ? body->dump() : "");
  }
  HttpAnswer setup(const std::string& name = "Ann Lee", const std::string& password = kPassword) {
    return call("POST", "/api/v1/auth/setup", "", json{{"username", name}, {"password", password}});
  }
  // The default name is in lower case while setup uses "Ann Lee", so each default login also
  // checks that names match without regard to case.
  HttpAnswer login(const std::string& name = "ann lee", const std::string& password = kPassword) {
    return call("POST", "/api/v1/auth/login", "", json{{"username", name}, {"password", password}});
  }
  // Each call logs in anew: it opens another session and uses up one login attempt.
  std::string session() {
    auto a = login();
    EXPECT_EQ(a.status, 200) << a.body;
    return json::parse(a.body).value("token", "");
  }
};

// "status code message" of an answer.
std::string verdict(const HttpAnswer& a) {
  // Only failures are parsed as JSON, so an answer without a body, such as a 204, gives just its
  // status.
  if (a.status >= 400) {
    auto e = json::parse(a.body)["error"];
    return std::to_string(a.status) + " " + e["code"].get<std::string>() + " " + e["message"].get<std::string>();
  }
  return std::to_string(a.status);
}

// The answer without its request id.
std::string anonymous(const HttpAnswer& a) {
  // The request id would make two otherwise equal refusals differ; with it removed, whole bodies
  // can be compared.
  return std::regex_replace(a.body, std::regex(R"("requestId":"[^"]*")"), "");
}

// Gives the timestamp form that the API expects: 0 becomes "1970-01-01T00:00:00Z", 20 characters
// plus the NUL, well within the buffer.
std::string utc(std::time_t t) {
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
  return buf;
}

}  // namespace

// The numbers at the ends of lines count login attempts. Ten are let through and the eleventh is
// refused; successful logins count as well, so adding a login here shifts the limit.
TEST(AuthProcess, SetupLoginAndTheAttemptLimit) {
  Server s;
  // Refused for want of an owner, yet it already counts as the first attempt.
  EXPECT_EQ(verdict(s.login()),
            "400 auth.setup_required This server has no owner yet — call POST /api/v1/auth/setup first");  // 1
  auto created = s.setup("  Ann Lee ");
  ASSERT_EQ(created.status, 201) << created.body;
  auto body = json::parse(created.body);
  // Blanks around the name are dropped, while its capitals are kept.
  EXPECT_EQ(body["user"]["username"], "Ann Lee");
  EXPECT_EQ(body["audience"], "native");
  EXPECT_EQ(body["tokenType"], "Bearer");
  EXPECT_EQ(verdict(s.setup("Ann Lee")), "409 auth.setup_done Setup already completed: this server has an owner");
  // The length rule comes before the question of an owner: a one-letter name gets 400 here, not
  // the 409 of the call above.
  EXPECT_EQ(verdict(s.setup("A")), "400 validation.field Username must be 2–64 characters");
  EXPECT_EQ(sql(s.db(), "SELECT count(*) FROM users"), "1\n");

  auto unknown = s.login("Bob", kPassword);          // 2
  auto wrong = s.login("Ann Lee", kPassword + "!");  // 3
  EXPECT_EQ(verdict(unknown), "401 auth.invalid_credentials Username or password is wrong");
  // An unknown name and a wrong password must look the same, so the answer doesn't reveal which
  // names exist.
  EXPECT_EQ(anonymous(unknown), anonymous(wrong));
  // Matches "Ann Lee" although the blanks, the case and the hyphen in place of the space differ:
  // names are compared in a normalised form.
  EXPECT_EQ(s.login("  ANN-lee ").status, 200);  // 4
  auto subsonic = s.call("POST", "/api/v1/auth/login", "",
                         json{{"username", "ann lee"}, {"password", kPassword}, {"audience", "subsonic"}});  // 5
  ASSERT_EQ(subsonic.status, 200);
  EXPECT_EQ(json::parse(subsonic.body)["audience"], "subsonic");
  // The login itself succeeded, so a token of the other audience is refused with 403 and not 401.
  EXPECT_EQ(verdict(s.call("GET", "/api/v1/auth/session", json::parse(subsonic.body)["token"])),
            "403 auth.audience_mismatch This session is not valid for the native API");
  // A body that does not decode counts no attempt.
  EXPECT_EQ(s.call("POST", "/api/v1/auth/login", "", json{{"username", "ann"}}).status, 400);
  // Five attempts went before, and these five make ten. The 401 shows that they were still judged
  // by their password.
  for (int i = 6; i <= 10; ++i) EXPECT_EQ(s.login("ann lee", "nope nope").status, 401) << i;
  auto limited = s.login();  // 11, with the right password
  EXPECT_EQ(limited.status, 429);
  auto e = json::parse(limited.body)["error"];
  EXPECT_EQ(e["code"], "auth.rate_limited");
  EXPECT_EQ(e["retryable"], true);
  std::smatch wait;
  const std::string message = e["message"];
  // The pattern takes 1 to 60 without a leading zero, so a wait of 0 seconds fails. The captured
  // number is compared with the header below.
  EXPECT_TRUE(std::regex_match(
      message, wait, std::regex("Too many attempts from this address; try again in ([1-9]|[1-5][0-9]|60) seconds")))
      << message;
  // The same wait, for clients that read it from the head.
  EXPECT_EQ(limited.header("retry-after"), wait[1].str());
  // The set-up keeps its own count.
  EXPECT_EQ(s.setup().status, 409);
}

// Both set-ups run at once, and either may win, so the statuses are compared as a multiset without
// regard to order.
TEST(AuthProcess, ConcurrentSetupsMakeOneOwner) {
  Server s;
  HttpAnswer a, b;
  // Each thread writes only its own answer, and the answers are read only after both joins, so no
  // lock is needed.
  std::thread t1([&] { a = s.setup("Ann Lee"); });
  std::thread t2([&] { b = s.setup("Bob Stone"); });
  t1.join();
  t2.join();
  std::multiset<int> statuses{a.status, b.status};
  EXPECT_EQ(statuses, (std::multiset<int>{201, 409})) << a.body << b.body;
  // The refused set-up must leave no user row behind.
  EXPECT_EQ(sql(s.db(), "SELECT count(*) FROM users"), "1\n");
}

TEST(AuthProcess, SessionsSignOutsAndMediaTokens) {
  Server s;
  ASSERT_EQ(s.setup().status, 201);
  // Two separate logins, so that the logout of the first can be shown to leave the second working.
  const std::string first = s.session();
  const std::string second = s.session();

  auto view = s.call("GET", "/api/v1/auth/session", first);
  ASSERT_EQ(view.status, 200) << view.body;
  auto v = json::parse(view.body);
  EXPECT_EQ(v["clientAddress"], "127.0.0.1");
  EXPECT_EQ(v["user"]["username"], "Ann Lee");

  EXPECT_EQ(verdict(s.call("POST", "/api/v1/auth/logout", first)), "204");
  // A repeated logout is refused at authentication, since the first one already revoked the token
  // it is sent with.
  EXPECT_EQ(verdict(s.call("POST", "/api/v1/auth/logout", first)), "401 auth.token_revoked Token has been revoked");

  auto media = s.call("POST", "/api/v1/media-token", second);
  ASSERT_EQ(media.status, 200) << media.body;
  const auto m = json::parse(media.body);
  EXPECT_TRUE(std::regex_match(m["expiresAt"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
  // The loop picks POST for the media-token route and GET for the session route. A media token
  // must open neither, so it can't be used to obtain a further media token.
  for (const char* target : {"/api/v1/auth/session", "/api/v1/media-token"})
    EXPECT_EQ(verdict(s.call(std::string(target) == "/api/v1/media-token" ? "POST" : "GET", target, m["token"])),
              "401 auth.invalid_credentials A media token is not valid on this endpoint");

  // Made before the global sign-out on purpose, to show below that the key survives it.
  auto key = s.call("POST", "/api/v1/auth/api-keys", second, json::object());
  ASSERT_EQ(key.status, 201) << key.body;
  const std::string api_key = json::parse(key.body)["key"];

  auto out = s.call("DELETE", "/api/v1/auth/sessions", second);
  ASSERT_EQ(out.status, 200) << out.body;
  // The set-up's session and the second one; the first was logged out.
  EXPECT_EQ(json::parse(out.body), json::parse(R"({"revoked":2,"tokensEpoch":1})"));
  EXPECT_EQ(verdict(s.call("GET", "/api/v1/auth/session", second)),
            "401 auth.token_revoked Session was revoked by a global sign-out");
  // A global sign-out ends sessions but not API keys: the key still authenticates after the epoch
  // was raised.
  EXPECT_EQ(verdict(s.call("GET", "/api/v1/auth/session", api_key)), "200");
  // Signing out with an API key and no live session still raises the epoch.
  auto again = s.call("DELETE", "/api/v1/auth/sessions", api_key);
  // No session is left, so the count is 0, while the epoch still goes from 1 to 2.
  EXPECT_EQ(json::parse(again.body), json::parse(R"({"revoked":0,"tokensEpoch":2})"));
  // The key is recognised, so this is a 400 that points to the proper route and not a 401.
  EXPECT_EQ(verdict(s.call("POST", "/api/v1/auth/logout", api_key)),
            "400 validation.field API keys are revoked at DELETE /api/v1/auth/api-keys/{id}");
  EXPECT_EQ(verdict(s.call("GET", "/api/v1/auth/session")), "401 auth.required Authorization header is required");
}

TEST(AuthProcess, ApiKeys) {
  Server s;
  ASSERT_EQ(s.setup().status, 201);
  const std::string session = s.session();

  auto created = s.call("POST", "/api/v1/auth/api-keys", session, json{{"label", "  backup script "}});
  ASSERT_EQ(created.status, 201) << created.body;
  const auto c = json::parse(created.body);
  EXPECT_EQ(c["label"], "backup script");
  // Without expiresAt in the request the key has no expiry, and the answer says so with an
  // explicit null.
  EXPECT_EQ(c["expiresAt"], nullptr);
  const std::string key = c["key"];
  EXPECT_EQ(key.size(), 46u);
  // The key's text must not be stored as it is: neither the hash column nor the label may hold it.
  EXPECT_EQ(sql(s.db(), "SELECT count(*) FROM api_tokens WHERE secret_hash = '" + key + "' OR label = '" + key + "'"),
            "0\n");

  auto listed = s.call("GET", "/api/v1/auth/api-keys", session);
  ASSERT_EQ(listed.status, 200);
  auto list = json::parse(listed.body);
  ASSERT_EQ(list.size(), 1u);  // the session is not listed
  EXPECT_EQ(list[0]["id"], c["id"]);
  EXPECT_EQ(list[0]["kind"], "api_key");
  // The key is shown once, on creation; the list must not repeat it.
  EXPECT_EQ(listed.body.find(key), std::string::npos);

  // A key authenticates and records its use, but manages no keys.
  EXPECT_EQ(verdict(s.call("GET", "/api/v1/auth/session", key)), "200");
  // Read straight from the database, after the key was used in the call above; sql prints an unset
  // column as NULL.
  EXPECT_NE(sql(s.db(), "SELECT last_used_at FROM api_tokens WHERE id = '" + c["id"].get<std::string>() + "'"),
            "NULL\n");
  // Creating, listing and deleting are each refused with 400 when sent with a key, even for the
  // key's own id. Only the POST carries a body.
  for (const auto& [method, target] : std::vector<std::pair<std::string, std::string>>{
           {"POST", "/api/v1/auth/api-keys"},
           {"GET", "/api/v1/auth/api-keys"},
           {"DELETE", "/api/v1/auth/api-keys/" + c["id"].get<std::string>()}})
    EXPECT_EQ(s.call(method, target, key, method == "POST" ? std::optional<json>(json::object()) : std::nullopt).status,
              400)
        << target;

  // Rules of the body.
  EXPECT_EQ(verdict(s.call("POST", "/api/v1/auth/api-keys", session, json{{"expiresAt", utc(std::time(nullptr) - 5)}})),
            "400 validation.field Timestamp must be in the future");
  // The year lies far ahead, but the month has one digit: the form is checked strictly, and its
  // message differs from the one for a past time.
  EXPECT_EQ(verdict(s.call("POST", "/api/v1/auth/api-keys", session, json{{"expiresAt", "2099-1-01T00:00:00Z"}})),
            "400 validation.field Expected an ISO-8601 UTC timestamp like 2026-12-31T00:00:00Z");

  // A key whose expiry is this very second is refused.
  auto expiring = json::parse(
      s.call("POST", "/api/v1/auth/api-keys", session, json{{"expiresAt", "2099-01-01T00:00:00Z"}}).body);
  // The API refuses an expiry that isn't in the future, so the row is made with a far date and
  // then changed in the database. An expiry equal to the present second already counts as expired.
  sql(s.db(), "UPDATE api_tokens SET expires_at = strftime('%Y-%m-%dT%H:%M:%SZ', 'now') WHERE id = '" +
                  expiring["id"].get<std::string>() + "'");
  EXPECT_EQ(verdict(s.call("GET", "/api/v1/auth/session", expiring["key"])),
            "401 auth.token_expired Token has expired");

  auto subsonic = json::parse(s.call("POST", "/api/v1/auth/api-keys", session, json{{"audience", "subsonic"}}).body);
  // The message speaks of a token here, while a login session of the same audience is called a
  // session.
  EXPECT_EQ(verdict(s.call("GET", "/api/v1/auth/session", subsonic["key"])),
            "403 auth.audience_mismatch This token is not valid for the native API");

  // Revocation: twice is fine, a session id is not a key.
  const std::string id = c["id"];
  EXPECT_EQ(verdict(s.call("DELETE", "/api/v1/auth/api-keys/" + id, session)), "204");
  // Revoking a key that is already revoked gives the same 204, so a client may repeat the call.
  EXPECT_EQ(verdict(s.call("DELETE", "/api/v1/auth/api-keys/" + id, session)), "204");
  EXPECT_EQ(verdict(s.call("GET", "/api/v1/auth/session", key)), "401 auth.token_revoked Token has been revoked");
  const std::string session_id = json::parse(s.call("GET", "/api/v1/auth/session", session).body)["sessionId"];
  // The id belongs to a live session, yet the answer is the same as for an id that doesn't exist.
  // The session keeps working, as the check further down shows.
  EXPECT_EQ(verdict(s.call("DELETE", "/api/v1/auth/api-keys/" + session_id, session)),
            "404 not_found.token Key not found");
  EXPECT_EQ(verdict(s.call("DELETE", "/api/v1/auth/api-keys/to_nothing", session)),
            "404 not_found.token Key not found");
  EXPECT_EQ(verdict(s.call("GET", "/api/v1/auth/session", session)), "200");
  // The prefix decides how a token is read, and its case matters: "cv_" is looked up as a key and
  // found unknown, while "CV_" is judged as a malformed token.
  EXPECT_EQ(verdict(s.call("GET", "/api/v1/auth/session", "cv_")),
            "401 auth.token_revoked Token is unknown to this server");
  EXPECT_EQ(verdict(s.call("GET", "/api/v1/auth/session", "CV_")), "401 auth.invalid_credentials Token is not valid");
  const auto listed_after = json::parse(s.call("GET", "/api/v1/auth/api-keys", session).body);
  // The labelled key, the expired one and the subsonic one. The refused requests left no row, and
  // a revoked key stays in the list.
  ASSERT_EQ(listed_after.size(), 3u);
  // Only the deleted key may have a revocation time; the expired one is not marked as revoked.
  for (const auto& k : listed_after) EXPECT_EQ(k["revokedAt"] != nullptr, k["id"] == id) << k;
}

// Signs tokens with the server's own secret, so that each case can break one thing while the rest
// stays valid.
TEST(AuthProcess, TokensMadeOutsideTheServer) {
  Server s;
  auto created = json::parse(s.setup().body);
  // The user and session ids come from the real set-up, so the unchanged claims point to a row
  // that exists.
  const std::string user = created["user"]["id"], jti = created["sessionId"];
  // The secret is stored as 64 hex digits; the cut drops the newline that sql prints after it.
  // Decoding gives 32 key bytes.
  const std::string secret = sql(s.db(), "SELECT value FROM settings WHERE key = 'auth.jwt_secret'").substr(0, 64);
  const std::string key = server_test::hex_bytes(secret);

  // Epoch 0 is that of a server that has seen no global sign-out. Each call returns a fresh
  // object, so a case can change its copy without affecting the next.
  auto claims = [&](std::int64_t exp) {
    return json{{"sub", user},      {"jti", jti}, {"aud", "native"}, {"iss", "corvantique"},
                {"iat", exp - 100}, {"exp", exp}, {"epoch", 0}};
  };
  auto make = [&](const json& c, const std::string& alg = "HS256") {
    return server_test::signed_token(alg == "none" ? R"({"alg":"none"})" : server_test::jwt_header(alg), c.dump(), key,
                                     alg);
  };
  auto get = [&](const std::string& token) { return verdict(s.call("GET", "/api/v1/auth/session", token)); };

  const std::int64_t later = std::time(nullptr) + 3600;
  // The base case: it shows that the helper's tokens are accepted, so the refusals below come from
  // the one change made in each.
  EXPECT_EQ(get(make(claims(later))), "200");
  const std::string not_valid = "401 auth.invalid_credentials Token is not valid";
  std::string tampered = make(claims(later));
  // Changes a character of the signature, A to B or anything else to A, so that it surely differs.
  // The last character isn't used, because some of its base64 bits carry no data and a change
  // there might decode to the same bytes.
  tampered[tampered.size() - 5] = tampered[tampered.size() - 5] == 'A' ? 'B' : 'A';
  EXPECT_EQ(get(tampered), not_valid);
  // The signature is right and made with the right key, but the algorithm differs; that alone must
  // be enough to refuse the token.
  EXPECT_EQ(get(make(claims(later), "HS512")), not_valid);
  EXPECT_EQ(get(make(claims(later), "none")), not_valid);
  // Each of these claims is required: the token stays correctly signed and lacks just the one
  // named.
  for (const char* drop : {"iss", "epoch", "sub", "exp"}) {
    auto c = claims(later);
    c.erase(drop);
    EXPECT_EQ(get(make(c)), not_valid) << drop;
  }
  auto other_issuer = claims(later);
  other_issuer["iss"] = "elsewhere";
  EXPECT_EQ(get(make(other_issuer)), not_valid);
  auto unknown_row = claims(later);
  unknown_row["jti"] = "to_unknown";
  // The signature holds, so the server gets as far as the lookup; a missing row gives
  // token_revoked and not invalid_credentials.
  EXPECT_EQ(get(make(unknown_row)), "401 auth.token_revoked Token is unknown to this server");
  auto other_user = claims(later);
  other_user["sub"] = "us_other";
  // Here the row exists but belongs to another user, which has a message of its own.
  EXPECT_EQ(get(make(other_user)), "401 auth.token_revoked Token record is unusable");

  // The leeway, both sides: retried when the second turned during the call.
  // The seconds are read from the server's own clock: std::time may lag it by
  // a tick, so that the server had already seen the next second.
  for (const auto& [back, expected] :
       std::vector<std::pair<int, std::string>>{{60, "200"}, {61, "401 auth.token_expired Session has expired"}}) {
    // An expiry 60 seconds back still passes and one 61 seconds back doesn't, so the boundary
    // belongs to the leeway. A result counts only if the clock shows the same second before and
    // after the call.
    for (int attempt = 0; attempt < 5; ++attempt) {
      const std::int64_t before = shared_types::unix_now();
      const std::string got = get(make(claims(before - back)));
      if (shared_types::unix_now() != before) continue;
      EXPECT_EQ(got, expected) << back;
      break;
    }
  }
}

TEST(AuthProcess, FactoryResetWipesAtTheNextStart) {
  Server s;
  ASSERT_EQ(s.setup().status, 201);
  const std::string session = s.session();
  // Files two levels deep, so the reset must remove whole trees and not just empty directories.
  for (const char* dir : {"images/ab", "transcode/cd"}) {
    std::filesystem::create_directories(s.data() / dir);
    std::ofstream(s.data() / dir / "f.bin") << "x";
  }
  auto reset = [&](const std::string& password) {
    return s.call("POST", "/api/v1/system/reset", session, json{{"password", password}});
  };
  EXPECT_EQ(verdict(s.call("POST", "/api/v1/system/reset", "", json{{"password", kPassword}})),
            "401 auth.required Authorization header is required");
  // A valid session alone isn't enough: the password is asked for again, and a wrong one must not
  // leave the marker file.
  EXPECT_EQ(verdict(reset("wrong password")), "401 auth.invalid_credentials Username or password is wrong");
  EXPECT_FALSE(std::filesystem::exists(s.data() / "reset-pending"));

  auto accepted = reset(kPassword);
  ASSERT_EQ(accepted.status, 202) << accepted.body;
  // The two sessions are the one from the set-up and the one from the login.
  EXPECT_EQ(json::parse(accepted.body), json::parse(R"({"revoked":2,"tokensEpoch":1})"));
  // The request itself only ends the sessions and leaves this marker; the wipe is done by the next
  // start that finds it.
  EXPECT_TRUE(std::filesystem::exists(s.data() / "reset-pending"));
  EXPECT_EQ(verdict(s.call("GET", "/api/v1/auth/session", session)),
            "401 auth.token_revoked Session was revoked by a global sign-out");

  // The server stops by itself shortly after the answer.
  ASSERT_EQ(s.process->wait_exit(10), 0) << s.process->err();
  EXPECT_NE(s.process->out().find("получен запрос заводского сброса"), std::string::npos);
  // After the exit the database is still there, which shows that nothing was wiped before the
  // restart.
  EXPECT_TRUE(std::filesystem::exists(s.db()));
  // SQLite keeps these files beside its database. Left over from the old one, they must not be
  // taken up by the new one, so the reset has to remove them too.
  std::ofstream(s.data() / "corvantique.db-wal") << "stale";
  std::ofstream(s.data() / "corvantique.db-shm") << "stale";

  s.start();
  for (const char* gone : {"reset-pending", "images", "transcode"})
    EXPECT_FALSE(std::filesystem::exists(s.data() / gone)) << gone;
  // The new database has companions of its own; the stale ones are gone.
  for (const char* companion : {"corvantique.db-wal", "corvantique.db-shm"})
    EXPECT_NE(server_test::read_file(s.data() / companion).substr(0, 5), "stale") << companion;
  EXPECT_NE(s.process->out().find("заводской сброс применён"), std::string::npos);
  EXPECT_EQ(s.call("GET", "/health").body, "ok, owners: 0");
  // With the old signing secret, a missing row would read "Token is unknown to this server", as in
  // the test above. This message shows that the secret was replaced as well.
  EXPECT_EQ(verdict(s.call("GET", "/api/v1/auth/session", session)), "401 auth.invalid_credentials Token is not valid");
  EXPECT_EQ(s.setup().status, 201);
}

// The first run creates the database with its secret and has to end cleanly before the value is
// changed from outside.
TEST(AuthProcess, StoredSecretOfTheWrongLengthStopsTheStart) {
  TempDir dir;
  {
    ServerProcess s(dir.path());
    ASSERT_TRUE(s.wait_ready());
    s.signal(SIGINT);
    ASSERT_EQ(s.wait_exit(), 0);
  }
  // The 62 digits are valid hex, two fewer than the 64 of a proper secret, so only the length can
  // be the cause of the refusal.
  sql(dir.path() / "data" / "corvantique.db",
      "UPDATE settings SET value = '" + std::string(62, 'a') + "' WHERE key = 'auth.jwt_secret'");
  ServerProcess s(dir.path());
  // There is no wait for readiness, since this process is expected to end by itself with code 1
  // and not to replace the bad secret.
  EXPECT_EQ(s.wait_exit(), 1);
  EXPECT_NE(s.err().find("internal.runtime"), std::string::npos) << s.err();
}

// Both routes can carry a token in the query, so the request log may hold the path but nothing
// after the question mark.
TEST(AuthProcess, RequestLogLeavesQueriesOut) {
  Server s;
  ASSERT_EQ(s.setup().status, 201);
  const std::string token = s.session();
  // The answers are ignored here; the requests are made only for the log lines they leave.
  s.call("GET", "/api/v1/ws?token=" + token + "&topics=zone.updated");
  s.call("GET", "/api/v1/tracks/t1/stream?mt=" + token);
  const std::string log = s.process->out();
  // Checked first so that the two absences below mean something: they would also hold for an empty
  // log.
  EXPECT_NE(log.find("path=\"/api/v1/ws\""), std::string::npos) << log;
  EXPECT_EQ(log.find(token), std::string::npos);
  EXPECT_EQ(log.find("topics="), std::string::npos);
}
