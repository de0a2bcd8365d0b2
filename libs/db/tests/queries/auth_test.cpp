// The owner account and its tokens.

#include <gtest/gtest.h>

#include <future>
#include <string>

#include "db/auth.hpp"
#include "query_db.hpp"

namespace db::test {
namespace {

using auth::Audience;
using auth::NewToken;
using auth::TokenKind;

// Users and tokens are written through the writer and read back through the pool, so every check
// sees committed rows.
class AuthTest : public ::testing::Test {
 protected:
  QueryDb q;

  // False stands both for a failed write and for a refused account; a test that must tell them
  // apart calls the writer itself.
  bool create(std::string_view id, std::string_view name) {
    std::string i(id), n(name);
    auto r = q.write(
        [&](Connection& c) { return auth::create_user(c, i, n, "$argon2id$hash", "2026-01-01T00:00:00Z"); });
    return r && *r;
  }
  // The token always belongs to us_1, so a test creates that user first. A session gets the native
  // audience and an API key the subsonic one.
  void token(std::string_view id, TokenKind kind, std::string_view issued,
             std::optional<std::string> secret = std::nullopt) {
    NewToken t;
    t.id = id;
    t.user_id = "us_1";
    t.kind = kind;
    t.audience = kind == TokenKind::session ? Audience::native : Audience::subsonic;
    t.secret_hash = secret;
    t.issued_at = issued;
    t.client_agent = "agent";
    q.write([&](Connection& c) { return auth::insert_token(c, t); });
  }
};

TEST_F(AuthTest, ThereIsOnlyOneOwner) {
  EXPECT_EQ(auth::count_users(q.pool()), 0);
  EXPECT_TRUE(create("us_1", "owner"));
  // The first refusal differs from the owner only in case and the second has another name
  // altogether: once there is an owner, the name no longer matters.
  EXPECT_FALSE(create("us_2", "Owner"));
  EXPECT_FALSE(create("us_3", "someone else"));
  EXPECT_EQ(auth::count_users(q.pool()), 1);
  auto user = auth::get_user(q.pool(), "us_1");
  ASSERT_TRUE(user && *user);
  EXPECT_EQ((*user)->username, "owner");
  EXPECT_EQ((*user)->tokens_epoch, 0);
  EXPECT_EQ((*user)->created_at, (*user)->updated_at);
  EXPECT_EQ(auth::list_users(q.pool())->size(), 1u);
}

TEST_F(AuthTest, ConcurrentSetUpsLetExactlyOneThrough) {
  // Two requests race, each through the writer as the handlers submit them.
  auto attempt = [&](std::string id) {
    return q.db().writer().call(
        [id](Connection& c) { return auth::create_user(c, id, "name-" + id, "hash", "2026-01-01T00:00:00Z"); });
  };
  auto a = std::async(std::launch::async, attempt, "us_a");
  auto b = std::async(std::launch::async, attempt, "us_b");
  auto ra = a.get();
  auto rb = b.get();
  // Both calls must succeed as database calls; losing the race is the answer false and not an
  // error.
  ASSERT_TRUE(ra && rb);
  EXPECT_NE(*ra, *rb);
  EXPECT_EQ(auth::count_users(q.pool()), 1);
}

TEST_F(AuthTest, TokensAndSessions) {
  ASSERT_TRUE(create("us_1", "owner"));
  // Issued out of order on purpose: the list below comes sorted by issue time, as t_early, t_key,
  // t_late.
  token("t_late", TokenKind::session, "2026-01-03T00:00:00Z");
  token("t_key", TokenKind::api_key, "2026-01-02T00:00:00Z", "abc123");
  token("t_early", TokenKind::session, "2026-01-01T00:00:00Z");

  auto list = auth::list_tokens(q.pool(), "us_1");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0].id, "t_early");
  EXPECT_EQ((*list)[1].kind, "api_key");
  EXPECT_EQ((*list)[1].audience, "subsonic");
  EXPECT_FALSE((*list)[0].revoked_at);
  EXPECT_FALSE((*list)[0].last_used_at);

  auto by_secret = auth::session_by_secret_hash(q.pool(), "abc123");
  ASSERT_TRUE(by_secret && *by_secret);
  EXPECT_EQ((*by_secret)->token_id, "t_key");
  EXPECT_EQ((*by_secret)->username, "owner");
  // The star opens the result of the query, which must have succeeded; what is false is the
  // optional inside it, as no token matches.
  EXPECT_FALSE(*auth::session_by_secret_hash(q.pool(), "nope"));
  EXPECT_FALSE(*auth::session_by_id(q.pool(), "t_none"));

  q.write([](Connection& c) { return auth::touch_token(c, "2026-02-01T00:00:00Z", "t_early"); });
  EXPECT_EQ((*auth::get_token(q.pool(), "t_early"))->last_used_at, "2026-02-01T00:00:00Z");

  // A repeated secret hash is a database failure, not a silent success.
  NewToken dup;
  dup.id = "t_dup";
  dup.user_id = "us_1";
  dup.kind = TokenKind::api_key;
  dup.secret_hash = "abc123";
  dup.issued_at = "t";
  // Runs on the writer directly and keeps the result, since here the failure is what the test
  // expects.
  auto r = q.db().writer().call([&](Connection& c) { return auth::insert_token(c, dup); });
  EXPECT_FALSE(r);
}

TEST_F(AuthTest, RevokeOnceKeepsTheFirstTime) {
  ASSERT_TRUE(create("us_1", "owner"));
  token("t1", TokenKind::session, "t");
  // Answers whether this call revoked the token. The second call finds it revoked already, changes
  // nothing and answers false.
  auto revoke = [&](std::string_view at) {
    std::string a(at);
    return *q.write([&](Connection& c) { return auth::revoke_token(c, a, "t1"); });
  };
  EXPECT_TRUE(revoke("2026-01-01T00:00:00Z"));
  EXPECT_FALSE(revoke("2026-01-02T00:00:00Z"));
  auto found = auth::session_by_id(q.pool(), "t1");  // a revoked token is still found
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->revoked_at, "2026-01-01T00:00:00Z");
}

TEST_F(AuthTest, GlobalSignOut) {
  ASSERT_TRUE(create("us_1", "owner"));
  token("s1", TokenKind::session, "t");
  token("s2", TokenKind::session, "t");
  token("s_old", TokenKind::session, "t");
  token("key", TokenKind::api_key, "t", "h");
  // This session is revoked beforehand with a time of its own, to show that the global sign-out
  // neither counts it nor overwrites its time.
  q.write([](Connection& c) { return auth::revoke_token(c, "earlier", "s_old"); });

  auto out = q.write([](Connection& c) { return auth::revoke_all_sessions(c, "now", "us_1"); });
  ASSERT_TRUE(out);
  // Of the four tokens only s1 and s2 count: s_old was revoked before, and the API key is not a
  // session and stays valid.
  EXPECT_EQ(out->sessions_revoked, 2);
  EXPECT_EQ(out->tokens_epoch, 1);
  EXPECT_EQ((*auth::get_token(q.pool(), "s_old"))->revoked_at, "earlier");
  EXPECT_FALSE((*auth::get_token(q.pool(), "key"))->revoked_at);
  // A session lookup carries the user's epoch, which the sign-out raised from 0 to 1.
  EXPECT_EQ((*auth::session_by_id(q.pool(), "s1"))->tokens_epoch, 1);

  // A user who does not exist is an error here, not a sign-out of 0 sessions.
  auto unknown = q.db().writer().call([](Connection& c) { return auth::revoke_all_sessions(c, "now", "us_x"); });
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind(), DbError::Kind::Query);
}

}  // namespace
}  // namespace db::test
