#pragma once

// The owner's account and the tokens that authenticate requests. A token
// row is a session (id = the jti of its signed token, no secret hash) or an
// API key (found by the SHA-256 of its secret). Reads run on the read pool;
// mutations are steps of writer jobs. Times are UTC text from the caller.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "db/connection.hpp"
#include "db/error.hpp"
#include "db/pool.hpp"
#include "db/row.hpp"

namespace db::auth {

struct UserRow {
  std::string id;
  std::string username;
  std::string password_hash;  // PHC string: algorithm and parameters included
  std::int64_t tokens_epoch = 0;
  std::string created_at;
  std::string updated_at;

  static tl::expected<UserRow, DbError> from_row(const Row& row);
};

struct ApiTokenRow {
  std::string id;
  std::string user_id;
  std::string kind;      // "session" or "api_key"
  std::string audience;  // "native" or "subsonic"
  std::optional<std::string> label;
  std::optional<std::string> secret_hash;
  std::string issued_at;
  std::optional<std::string> expires_at;
  std::optional<std::string> revoked_at;
  std::optional<std::string> last_used_at;
  std::optional<std::string> client_agent;
  std::optional<std::string> client_address;

  static tl::expected<ApiTokenRow, DbError> from_row(const Row& row);
};

// A token joined with its user.
struct SessionRow {
  std::string token_id;
  std::string user_id;
  std::string username;
  std::string kind;
  std::string audience;
  std::string issued_at;
  std::optional<std::string> expires_at;
  std::optional<std::string> revoked_at;
  std::optional<std::string> last_used_at;
  std::optional<std::string> client_agent;
  std::optional<std::string> client_address;
  std::int64_t tokens_epoch = 0;  // the user's current epoch

  static tl::expected<SessionRow, DbError> from_row(const Row& row);
};

enum class TokenKind { session, api_key };
enum class Audience { native, subsonic };

struct NewToken {
  std::string id;
  std::string user_id;
  TokenKind kind = TokenKind::session;
  Audience audience = Audience::native;
  std::optional<std::string> label;
  std::optional<std::string> secret_hash;
  std::string issued_at;
  std::optional<std::string> expires_at;
  std::optional<std::string> client_agent;
  std::optional<std::string> client_address;
};

extern const std::string_view kUserColumns;
extern const std::string_view kTokenColumns;
extern const std::string_view kSessionColumns;

// "SELECT <session columns> FROM api_tokens t JOIN users u ON u.id =
// t.user_id WHERE <filter>"
std::string token_lookup_sql(std::string_view filter);

tl::expected<std::int64_t, DbError> count_users(const pool::Pool& pool);
tl::expected<std::optional<UserRow>, DbError> get_user(const pool::Pool& pool, std::string_view id);
tl::expected<std::vector<UserRow>, DbError> list_users(const pool::Pool& pool);
tl::expected<std::optional<ApiTokenRow>, DbError> get_token(const pool::Pool& pool, std::string_view id);
// Sessions and API keys together, oldest first.
tl::expected<std::vector<ApiTokenRow>, DbError> list_tokens(const pool::Pool& pool, std::string_view user_id);
// Revoked and expired tokens are found too; the caller judges them.
tl::expected<std::optional<SessionRow>, DbError> session_by_id(const pool::Pool& pool, std::string_view token_id);
tl::expected<std::optional<SessionRow>, DbError> session_by_secret_hash(const pool::Pool& pool,
                                                                        std::string_view secret_hash);
// The same on a connection the caller holds (a read scope's).
tl::expected<std::optional<SessionRow>, DbError> session_by_id(Connection& connection, std::string_view token_id);
tl::expected<std::optional<SessionRow>, DbError> session_by_secret_hash(Connection& connection,
                                                                        std::string_view secret_hash);

// False when the insert hit a unique constraint: the schema admits one
// owner, so a second set-up (even a concurrent one) and a taken name end
// here.
tl::expected<bool, DbError> create_user(Connection& connection, std::string_view id, std::string_view username,
                                        std::string_view password_hash, std::string_view now);
// A repeated id or secret hash is a Query error.
tl::expected<void, DbError> insert_token(Connection& connection, const NewToken& token);
tl::expected<void, DbError> touch_token(Connection& connection, std::string_view last_used_at,
                                        std::string_view token_id);
// False when the token is unknown or already revoked (its time stays).
tl::expected<bool, DbError> revoke_token(Connection& connection, std::string_view revoked_at,
                                         std::string_view token_id);

struct SignOut {
  std::int64_t sessions_revoked = 0;
  std::int64_t tokens_epoch = 0;  // the user's new epoch
};
// Revokes the user's open sessions (API keys stay) and raises the epoch.
// An unknown user is a Query error (no row comes back).
tl::expected<SignOut, DbError> revoke_all_sessions(Connection& connection, std::string_view now,
                                                   std::string_view user_id);

}  // namespace db::auth
