/*
 * Stores and reads the rows of `users` and `api_tokens`, and joins the two into the session row
 * that a login check needs. Queries that take the pool borrow a read connection for one statement,
 * while the writes take a Connection, so they run inside whatever transaction the caller has open.
 * Session lookups filter on neither expiry, revocation nor epoch: the row carries all three and
 * the caller has to judge them. The column lists, the `from_row` decoders and the INSERT must stay
 * in step.
 */
#include "db/auth.hpp"

#include "db/writer.hpp"
#include "shared_types/expected.hpp"

namespace db::auth {

const std::string_view kUserColumns = "id, username, password_hash, tokens_epoch, created_at, updated_at";
// The order matters here: `insert_token` uses this list as its INSERT columns and matches its
// values to them by position.
const std::string_view kTokenColumns =
    "id, user_id, kind, audience, label, secret_hash, issued_at, expires_at, revoked_at, last_used_at, client_agent, "
    "client_address";
// The aliases `t` and `u` are those of `token_lookup_sql`, the only FROM clause this list fits.
// `t.id` is renamed because the decoder asks for `token_id`.
const std::string_view kSessionColumns =
    "t.id AS token_id, t.user_id, u.username, t.kind, t.audience, t.issued_at, t.expires_at, t.revoked_at, "
    "t.last_used_at, t.client_agent, t.client_address, u.tokens_epoch";

namespace {

// `rest` is appended as it is, so it has to begin with a space.
std::string select(std::string_view columns, std::string_view rest) {
  return "SELECT " + std::string(columns) + std::string(rest);
}

// A two-way choice: whatever is not a session is stored as 'api_key'. `revoke_all_sessions`
// compares with the literal 'session', so the two spellings must agree.
std::string_view kind_text(TokenKind kind) { return kind == TokenKind::session ? "session" : "api_key"; }
std::string_view audience_text(Audience audience) { return audience == Audience::native ? "native" : "subsonic"; }

}  // namespace

// Fields are matched by column name, not position, so a new field needs its name both here and in
// `kUserColumns`.
tl::expected<UserRow, DbError> UserRow::from_row(const Row& row) {
  UserRow r;
  Decoder d(row);
  d("id", r.id)("username", r.username)("password_hash", r.password_hash)("tokens_epoch", r.tokens_epoch)(
      "created_at", r.created_at)("updated_at", r.updated_at);
  return d.finish(std::move(r));
}

tl::expected<ApiTokenRow, DbError> ApiTokenRow::from_row(const Row& row) {
  ApiTokenRow r;
  Decoder d(row);
  d("id", r.id)("user_id", r.user_id)("kind", r.kind)("audience", r.audience)("label", r.label)(
      "secret_hash", r.secret_hash)("issued_at", r.issued_at)("expires_at", r.expires_at)("revoked_at", r.revoked_at)(
      "last_used_at", r.last_used_at)("client_agent", r.client_agent)("client_address", r.client_address);
  return d.finish(std::move(r));
}

tl::expected<SessionRow, DbError> SessionRow::from_row(const Row& row) {
  SessionRow r;
  Decoder d(row);
  d("token_id", r.token_id)("user_id", r.user_id)("username", r.username)("kind", r.kind)("audience", r.audience)(
      "issued_at", r.issued_at)("expires_at", r.expires_at)("revoked_at", r.revoked_at)("last_used_at", r.last_used_at)(
      "client_agent", r.client_agent)("client_address", r.client_address)("tokens_epoch", r.tokens_epoch);
  return d.finish(std::move(r));
}

// The inner join means a token without its user yields no row. `filter` becomes part of the SQL
// text, so values belong in a bound `?`, never in the string itself.
std::string token_lookup_sql(std::string_view filter) {
  return select(kSessionColumns, " FROM api_tokens t JOIN users u ON u.id = t.user_id WHERE ") + std::string(filter);
}

tl::expected<std::int64_t, DbError> count_users(const pool::Pool& pool) {
  return pool.read([](Connection& c) { return c.fetch_one<std::int64_t>("SELECT count(*) FROM users"); });
}

// An empty optional means there is no such user; a failed read comes back as the error instead.
tl::expected<std::optional<UserRow>, DbError> get_user(const pool::Pool& pool, std::string_view id) {
  const std::string sql = select(kUserColumns, " FROM users WHERE id = ?");
  return pool.read([&](Connection& c) { return c.fetch_optional<UserRow>(sql, id); });
}

tl::expected<std::vector<UserRow>, DbError> list_users(const pool::Pool& pool) {
  const std::string sql = select(kUserColumns, " FROM users");
  return pool.read([&](Connection& c) { return c.fetch_all<UserRow>(sql); });
}

tl::expected<std::optional<ApiTokenRow>, DbError> get_token(const pool::Pool& pool, std::string_view id) {
  const std::string sql = select(kTokenColumns, " FROM api_tokens WHERE id = ?");
  return pool.read([&](Connection& c) { return c.fetch_optional<ApiTokenRow>(sql, id); });
}

// Oldest first, with revoked and expired tokens still in the list.
tl::expected<std::vector<ApiTokenRow>, DbError> list_tokens(const pool::Pool& pool, std::string_view user_id) {
  const std::string sql = select(kTokenColumns, " FROM api_tokens WHERE user_id = ? ORDER BY issued_at");
  return pool.read([&](Connection& c) { return c.fetch_all<ApiTokenRow>(sql, user_id); });
}

// The text has no part that varies by call, so it is built once, on first use. A revoked token is
// still found, with `revoked_at` set.
tl::expected<std::optional<SessionRow>, DbError> session_by_id(Connection& connection, std::string_view token_id) {
  static const std::string sql = token_lookup_sql("t.id = ?");  // every authenticated request
  return connection.fetch_optional<SessionRow>(sql, token_id);
}

tl::expected<std::optional<SessionRow>, DbError> session_by_secret_hash(Connection& connection,
                                                                        std::string_view secret_hash) {
  static const std::string sql = token_lookup_sql("t.secret_hash = ?");  // every authenticated request
  return connection.fetch_optional<SessionRow>(sql, secret_hash);
}

tl::expected<std::optional<SessionRow>, DbError> session_by_id(const pool::Pool& pool, std::string_view token_id) {
  // Passing the Connection selects the overload above, so this is no recursion.
  return pool.read([&](Connection& c) { return session_by_id(c, token_id); });
}

tl::expected<std::optional<SessionRow>, DbError> session_by_secret_hash(const pool::Pool& pool,
                                                                        std::string_view secret_hash) {
  return pool.read([&](Connection& c) { return session_by_secret_hash(c, secret_hash); });
}

// `now` is bound twice, so a new user starts with equal created and updated times, and with epoch
// 0.
tl::expected<bool, DbError> create_user(Connection& connection, std::string_view id, std::string_view username,
                                        std::string_view password_hash, std::string_view now) {
  auto r = connection.execute(
      "INSERT INTO users (id, username, password_hash, tokens_epoch, created_at, updated_at) VALUES (?, ?, ?, 0, ?, ?)",
      id, username, password_hash, now, now);
  if (r) return true;
  // A clash is an expected answer and becomes false; other failures stay errors. False does not
  // tell which unique column clashed.
  if (writer::is_unique_violation(r.error())) return false;
  return shared_types::forward_error(r);
}

// Twelve columns take ten bound values: the two NULLs after `expires_at` fill `revoked_at` and
// `last_used_at`, so a token starts unrevoked and unused.
tl::expected<void, DbError> insert_token(Connection& connection, const NewToken& t) {
  auto r = connection.execute(
      "INSERT INTO api_tokens (" + std::string(kTokenColumns) + ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, NULL, NULL, ?, ?)",
      t.id, t.user_id, kind_text(t.kind), audience_text(t.audience), t.label, t.secret_hash, t.issued_at, t.expires_at,
      t.client_agent, t.client_address);
  if (!r) return shared_types::forward_error(r);
  return {};
}

// An unknown id updates no row and still counts as success.
tl::expected<void, DbError> touch_token(Connection& connection, std::string_view last_used_at,
                                        std::string_view token_id) {
  auto r = connection.execute("UPDATE api_tokens SET last_used_at = ? WHERE id = ?", last_used_at, token_id);
  if (!r) return shared_types::forward_error(r);
  return {};
}

// The IS NULL test keeps the time of the first revocation. A second call changes 0 rows and gives
// false, as does an unknown id.
tl::expected<bool, DbError> revoke_token(Connection& connection, std::string_view revoked_at,
                                         std::string_view token_id) {
  return connection
      .execute("UPDATE api_tokens SET revoked_at = ? WHERE id = ? AND revoked_at IS NULL", revoked_at, token_id)
      .map([](std::int64_t changed) { return changed > 0; });
}

// Two separate statements, which take effect as one only within a transaction of the caller. API
// keys keep their `revoked_at`, but the epoch belongs to the user and is raised even when no
// session was open: with epoch 4 and no open session the result is 0 revoked and epoch 5.
tl::expected<SignOut, DbError> revoke_all_sessions(Connection& connection, std::string_view now,
                                                   std::string_view user_id) {
  auto revoked = connection.execute(
      "UPDATE api_tokens SET revoked_at = ? WHERE user_id = ? AND kind = 'session' AND revoked_at IS NULL", now,
      user_id);
  if (!revoked) return shared_types::forward_error(revoked);
  // RETURNING gives the value after the increment, so no second read can see a different epoch.
  auto epoch = connection.fetch_one<std::int64_t>(
      "UPDATE users SET tokens_epoch = tokens_epoch + 1, updated_at = ? WHERE id = ? RETURNING tokens_epoch", now,
      user_id);
  if (!epoch) return shared_types::forward_error(epoch);
  return SignOut{*revoked, *epoch};
}

}  // namespace db::auth
