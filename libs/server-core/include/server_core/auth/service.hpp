#pragma once

// The stored side of credentials: issuing a session (signed token plus its
// api_tokens row), the global sign-out, one revocation, API-key rows and
// their listing, and the liveness rule the authenticator applies. Every
// change is one job of the single writer; callers wait for it.

#include "server_core/auth/client_info.hpp"
#include "server_core/dto/auth.hpp"
#include "server_core/error.hpp"

#include "db/auth.hpp"
#include "db/db.hpp"

#include <tl/expected.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace server_core::state {
struct AppState;
}

namespace server_core::auth::service {

struct UserRef {
  std::string id;
  std::string username;
  std::string created_at;
  std::int64_t tokens_epoch = 0;
};

// A fresh "to" id, a signed session token for it and its row (issued_at and
// expires_at equal the token's iat and exp). Signing failure: its
// internal.runtime; the insert failing: internal.busy / internal.database.
tl::expected<dto::SessionCreated, ApiError> issue_session(const state::AppState& state, const UserRef& user,
                                                          db::auth::Audience audience,
                                                          const extract::ClientInfo& client);

// Revokes every open session of the user and raises its epoch, one writer
// job; API keys stay. internal.busy / internal.database on failure.
tl::expected<dto::SignOutResult, ApiError> global_sign_out(const state::AppState& state, std::string_view user_id);

// revoked_at = now where it is still NULL; whether a row changed.
tl::expected<bool, db::DbError> revoke_one(const db::Db& database, std::string_view token_id, std::string_view now);

struct NewApiKeyRow {
  std::string id;
  std::string user_id;
  db::auth::Audience audience = db::auth::Audience::native;
  std::optional<std::string> label;
  std::string secret_hash;
  std::string issued_at;
  std::optional<std::string> expires_at;
  extract::ClientInfo client;
};
tl::expected<void, db::DbError> insert_api_key(const db::Db& database, const NewApiKeyRow& row);

// last_used_at = now (the changed-row count is not looked at).
tl::expected<void, db::DbError> touch_last_used(const db::Db& database, std::string_view token_id,
                                                std::string_view now);

// Not revoked, and no expiry or now strictly before it (UTC texts compared
// byte by byte).
bool token_is_live(const db::auth::SessionRow& row, std::string_view now) noexcept;

// The listing record of an api_key row; an audience the schema does not
// allow is internal.database "Token storage is inconsistent" (logged).
tl::expected<dto::ApiKeyView, ApiError> api_key_from_row(const db::auth::ApiTokenRow& row);

}  // namespace server_core::auth::service
