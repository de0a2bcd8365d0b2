// Accounts over an application state in this process, for what a loopback
// client cannot reach: a peer from another machine, stored rows set up by
// hand, the once-a-minute use record of API keys.

#include "server_core/auth/extractor.hpp"
#include "server_core/auth/routes.hpp"
#include "server_core/auth/service.hpp"
#include "server_core/auth/tokens.hpp"
#include "shared_types/time.hpp"

#include "fixture_gen/temp_dir.hpp"
#include "shared_types/expected.hpp"

#include <gtest/gtest.h>

namespace auth = server_core::auth;
namespace extract = server_core::extract;
using server_core::http::Request;
using server_core::state::AppState;

namespace {

// Each test builds its own application over an empty temporary directory. The directory is
// declared before the app, so it is destroyed after it, and the destructor body hands the app to
// shutdown before either member goes. The data files therefore still exist while the app closes.
struct State {
  fixture_gen::TempDir dir;
  std::shared_ptr<AppState> app;
  State() {
    server_core::config::Config c;
    c.data_dir = dir.path() / "data";
    auto built = AppState::build(std::move(c), {});
    EXPECT_TRUE(built) << (built ? "" : built.error().text());
    app = std::move(*built);
  }
  ~State() { AppState::shutdown(std::move(app)); }

  // Builds the request in memory, with no socket behind it, so peer can be any text in the
  // "address:port" form, or empty for a caller whose address is unknown.
  Request json_request(std::string peer, std::string body) {
    Request r;
    r.method = "POST";
    r.peer = std::move(peer);
    r.headers.append("Content-Type", "application/json");
    r.body = std::move(body);
    return r;
  }
  // Two steps of unwrapping: the query result, then the row in it, so the id must exist. An empty
  // return value means the column holds NULL.
  std::optional<std::string> last_used(const std::string& id) {
    return (*db::auth::get_token(app->db->pool(), id))->last_used_at;
  }
};

}  // namespace

TEST(AuthState, SetupOnlyFromThisMachine) {
  State s;
  const std::string body = R"({"username":"Ann Lee","password":"correct horse"})";
  // A private network address, an IPv6 link-local one, an IPv4 address mapped into IPv6 and an
  // unknown peer. An unknown peer is refused like a foreign one.
  for (const char* peer : {"192.168.1.20:5000", "[fe80::1]:5000", "[::ffff:10.0.0.1]:5000", ""}) {
    auto r = s.json_request(peer, body);
    auto a = server_core::handlers::setup(*s.app, r);
    EXPECT_EQ(a.status, 409) << peer;
    EXPECT_NE(a.body.find("Setup must be done on the server's own machine"), std::string::npos) << a.body;
  }
  // The refusals must leave no user behind, or the local setup that follows would not be the first
  // one.
  EXPECT_EQ(*db::auth::count_users(s.app->db->pool()), 0);
  auto r = s.json_request("[::ffff:127.0.0.1]:5000", body);
  EXPECT_EQ(server_core::handlers::setup(*s.app, r).status, 201);
  // With an owner in place every peer gets the ordinary answer.
  auto again = s.json_request("192.168.1.20:5000", body);
  // The first peer of the loop above now gets a different refusal, which shows that the existing
  // owner is looked for before the peer's address is judged.
  EXPECT_NE(server_core::handlers::setup(*s.app, again).body.find("Setup already completed"), std::string::npos);
}

TEST(AuthState, ApiKeyUseIsRecordedAtMostOncePerMinute) {
  State s;
  auto setup = s.json_request("127.0.0.1:1", R"({"username":"Ann Lee","password":"correct horse"})");
  ASSERT_EQ(server_core::handlers::setup(*s.app, setup).status, 201);
  // Setup has just created the only user, so the first entry of the list is the owner.
  const std::string user = (*db::auth::list_users(s.app->db->pool()))[0].id;
  // The row below stores only the hash; the plain key stays in this variable and is what the
  // caller presents to authenticate.
  auto key = *auth::tokens::new_api_key();
  auth::service::NewApiKeyRow row;
  row.id = "to_key";
  row.user_id = user;
  row.secret_hash = key.hash;
  row.issued_at = shared_types::now_utc();
  ASSERT_TRUE(auth::service::insert_api_key(*s.app->db, row));

  // Puts the row in a chosen state through the app's own writer connection. A failed ASSERT_TRUE
  // in here returns from the lambda only, not from the test.
  auto set_last_use = [&](std::optional<std::string> v) {
    auto done = s.app->db->writer().call([&](db::Connection& c) -> tl::expected<void, db::DbError> {
      // NULL needs a statement of its own, since an empty optional has no value to bind.
      auto r = v ? c.execute("UPDATE api_tokens SET last_used_at = ? WHERE id = 'to_key'", *v)
                 : c.execute("UPDATE api_tokens SET last_used_at = NULL WHERE id = 'to_key'");
      if (!r) return shared_types::forward_error(r);
      return {};
    });
    ASSERT_TRUE(done);
  };
  // The stored time of last use, and whether one authentication must replace it.
  struct Case {
    std::optional<std::string> stored;
    bool rewritten;
  };
  // The check reads the clock itself, a little later than this line. The entries 60 s and 3600 s
  // back can only grow older and stay due; a missing or unreadable time is due at any moment.
  const std::int64_t now = shared_types::unix_now();
  // 58 s rather than 59: the second may turn between here and the check.
  const Case cases[] = {{std::nullopt, true},
                        {"not a time", true},
                        {shared_types::format_utc(now - 58), false},
                        {shared_types::format_utc(now - 60), true},
                        {shared_types::format_utc(now - 3600), true}};
  for (const auto& c : cases) {
    set_last_use(c.stored);
    // Refusing media tokens has no effect on an API key, which still authenticates here.
    auto caller = extract::authenticate_token(*s.app, key.key, extract::MediaTokens::refused);
    ASSERT_TRUE(caller) << caller.error().message;
    EXPECT_EQ(caller->kind, extract::TokenKind::api_key);
    EXPECT_EQ(caller->token_id, "to_key");
    // A rewrite shows as a changed value. No due case holds the present time, so a fresh record
    // differs from what was stored; at 58 s back the text must come back unchanged.
    EXPECT_EQ(s.last_used("to_key") != c.stored, c.rewritten) << c.stored.value_or("NULL");
  }
}

TEST(AuthState, MediaTokensOnlyWhereAdmitted) {
  State s;
  auto setup = s.json_request("127.0.0.1:1", R"({"username":"Ann Lee","password":"correct horse"})");
  auto created = server_core::handlers::setup(*s.app, setup);
  ASSERT_EQ(created.status, 201);
  // Cuts the token out of the JSON text. The marker before it is 9 characters long, so with the
  // marker at 10 the token starts at 19, and an end at 50 gives 50 - 10 - 9 = 31 characters. This
  // needs tokenType to follow token directly in the body.
  const std::string token = created.body.substr(
      created.body.find("\"token\":\"") + 9,
      created.body.find("\",\"tokenType\"") - created.body.find("\"token\":\"") - 9);
  auto session = extract::authenticate_token(*s.app, token, extract::MediaTokens::refused);
  ASSERT_TRUE(session);
  // The media token is issued with the session's user, token id and epoch, so it can be traced
  // back to that session when it is presented.
  auto media = auth::tokens::issue_media_token(*s.app->keys, session->user_id, session->token_id,
                                               extract::Audience::native, session->tokens_epoch,
                                               shared_types::unix_now(), 120);
  auto admitted = extract::authenticate_token(*s.app, media->token, extract::MediaTokens::admitted);
  ASSERT_TRUE(admitted);
  EXPECT_EQ(admitted->token_id, session->token_id);  // the session's own context
  // The very token admitted above is turned away once the endpoint does not take media tokens, so
  // the refusal depends on the argument and not on the token.
  EXPECT_EQ(extract::authenticate_token(*s.app, media->token, extract::MediaTokens::refused).error().message,
            "A media token is not valid on this endpoint");

  // A scope the server never issues is an unusable record.
  auth::tokens::Claims odd = *s.app->keys->decode(media->token);
  // The other claims come from a media token that was just accepted, and the result is signed with
  // the app's own keys, so the scope alone can cause the failure.
  odd.scope = "admin";
  EXPECT_EQ(
      extract::authenticate_token(*s.app, *auth::tokens::sign_claims(*s.app->keys, odd), extract::MediaTokens::admitted)
          .error()
          .message,
      "Token record is unusable");
}

TEST(TokenStore, LivenessAndListingRecords) {
  db::auth::SessionRow row;
  row.expires_at = "2027-01-01T00:00:00Z";
  // The expiry moment itself is already too late: one second before it the token is live, at that
  // second it is not.
  EXPECT_TRUE(auth::service::token_is_live(row, "2026-12-31T23:59:59Z"));
  EXPECT_FALSE(auth::service::token_is_live(row, "2027-01-01T00:00:00Z"));
  // Without an expiry the token lives on until it is revoked.
  row.expires_at.reset();
  EXPECT_TRUE(auth::service::token_is_live(row, "2099-01-01T00:00:00Z"));
  row.revoked_at = "2026-01-01T00:00:00Z";
  // The time asked about lies before the revocation and the token is still dead: that revoked_at
  // is set decides, not how it compares with now.
  EXPECT_FALSE(auth::service::token_is_live(row, "2020-01-01T00:00:00Z"));

  db::auth::ApiTokenRow stored;
  stored.id = "to_1";
  stored.kind = "api_key";
  stored.audience = "subsonic";
  // These are not timestamps, yet the row converts and revoked_at comes back as it was: the
  // conversion does not parse it.
  stored.issued_at = "A";
  stored.revoked_at = "B";
  auto view = auth::service::api_key_from_row(stored);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->audience, extract::Audience::subsonic);
  EXPECT_EQ(view->revoked_at, std::optional<std::string>("B"));
  // The capital letter makes this an unknown audience. The conversion reports inconsistent storage
  // rather than falling back to a default.
  stored.audience = "Native";
  auto bad = auth::service::api_key_from_row(stored);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code.text(), "internal.database");
  EXPECT_EQ(bad.error().message, "Token storage is inconsistent");
}
